#!/bin/sh
# Runs tests at each screen DPI given, in a Wine prefix of its own: a program reads the DPI from
# the registry when it starts, and the programs of the shared prefix must not see it change.
# With --screen, on an X screen of that size of its own.
#   at-dpi.sh WINE TEST-PROGRAM GTEST-FILTER [--screen WIDTHxHEIGHT] DPI...
set -eu
wine=$1 program=$2 filter=$3
shift 3
screen=
if [ "${1:-}" = --screen ]; then
  screen=$2
  shift 2
fi
scratch=$(mktemp -d /tmp/tolvane-dpi.XXXXXX)
export WINEPREFIX="$scratch/prefix"
xvfb=
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT INT TERM
if [ -n "$screen" ]; then
  for n in $(seq 200 260); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 "${screen}x24" -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    export DISPLAY=":$n"
    break
  done
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
"$wine" wineboot --init >/dev/null 2>&1
reg() { "$wine" 'C:\windows\system32\reg.exe' add "$@" /f >/dev/null 2>&1; }
# No window manager: Wine draws the frames itself.
reg 'HKCU\Software\Wine\X11 Driver' /v Managed /d N
for dpi in "$@"; do
  reg 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi"
  out="$scratch/out"
  status=0
  "$wine" "$program" --gtest_filter="$filter" >"$out" 2>&1 || status=$?
  cat "$out"
  # A run at another DPI than asked for has shown nothing.
  grep -q "at $dpi DPI" "$out" || { echo "the tests did not run at $dpi DPI"; exit 1; }
  [ "$status" -eq 0 ] || exit "$status"
done
