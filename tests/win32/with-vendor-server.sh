#!/bin/sh
# Runs a command with tools/vendor-server listening on 127.0.0.1, once plain and once over https
# with a certificate nobody vouches for, both on one fresh content folder. The command learns
# of them from TOLVANE_TEST_SERVER, TOLVANE_TEST_TLS_SERVER, TOLVANE_TEST_CONTENT and
# TOLVANE_TEST_LOG.
#   with-vendor-server.sh SERVER-BINARY COMMAND [ARGS...]
set -eu
server=$1
shift
dir=$(mktemp -d /tmp/tolvane-contract.XXXXXX)
mkdir -p "$dir/content/software"
pids=
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT INT TERM

# Starts the server with the given arguments; sets `announced` to the address it names.
start() {
  out=$dir/out.$#
  "$server" --content "$dir/content" "$@" >"$out" 2>&1 &
  pids="$pids $!"
  for _ in $(seq 100); do
    line=$(head -n 1 "$out" 2>/dev/null || true)
    case $line in "listening on "*) announced=${line#listening on }; return 0 ;; esac
    sleep 0.1
  done
  echo "vendor-server did not start: $(cat "$out")" >&2
  return 1
}

start --log "$dir/requests.log"
TOLVANE_TEST_SERVER=$announced
TOLVANE_TEST_TLS_SERVER=
if openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
     -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
     -keyout "$dir/key.pem" -out "$dir/cert.pem" >/dev/null 2>&1; then
  start --log "$dir/tls.log" --tls-cert "$dir/cert.pem" --tls-key "$dir/key.pem"
  TOLVANE_TEST_TLS_SERVER=$announced
fi
export TOLVANE_TEST_SERVER TOLVANE_TEST_TLS_SERVER
export TOLVANE_TEST_CONTENT=$dir/content TOLVANE_TEST_LOG=$dir/requests.log
"$@"
