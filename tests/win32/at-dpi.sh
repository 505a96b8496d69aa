#!/bin/sh
# Runs tests at each screen DPI given, in a Wine prefix of its own: a program reads the DPI from
# the registry when it starts, and the programs of the shared prefix must not see it change.
#   at-dpi.sh WINE TEST-PROGRAM GTEST-FILTER DPI...
set -eu
wine=$1 program=$2 filter=$3
shift 3
scratch=$(mktemp -d /tmp/tolvane-dpi.XXXXXX)
export WINEPREFIX="$scratch/prefix"
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT INT TERM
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
