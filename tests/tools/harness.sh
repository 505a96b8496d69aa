# What the tools' tests share: a scratch folder that goes at the end, and the count of what
# failed. Sourced; `finish NAME` ends the test.
set -uo pipefail
export LC_ALL=C
scratch=$(mktemp -d /tmp/tolvane-tool-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

finish() {
  if ((failures > 0)); then
    echo "$failures failures" >&2
    exit 1
  fi
  echo "$1: every case as it should be"
}
