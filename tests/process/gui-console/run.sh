#!/usr/bin/env bash
# The GUI console as its user meets it under Wine: vel.exe started with no
# script opens it, a line typed on the keyboard is evaluated and its result
# shown (read back from the terminal's lines and from a capture of the
# window's pixels), a click on its window's close box ends it with status
# 0, and the settings file is written on the way out (tests/process/run.sh
# ends it by quit).
# Usage: run.sh VEL.EXE WINE-RUNNER NATIVE-VEL   (with a display)
set -u
exe=$1 emu=$2 native=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix}
fail=0
check() {  # name, condition result (0 = holds), detail
  if [ "$2" -ne 0 ]; then
    echo "FAIL: $1: $3"
    fail=1
  fi
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$here/ready.vel" "$here/state.vel" .
# The settings live in the prefix's application-data folder.
folder=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Vel/Vel-Console
rm -rf "$folder"
# Standard input is a terminal or nothing for a user; here it is nothing.
"$emu" "$exe" </dev/null >console.out 2>console.err &
console=$!
# The folder appears as the console loads its settings, just before its
# window shows.
for _ in $(seq 600); do
  [ -d "$folder" ] && break
  kill -0 $console 2>/dev/null || break
  sleep 0.1
done
check "the console starts" $([ -d "$folder" ]; echo $?) "$(cat console.out console.err)"
"$emu" "$exe" "Z:${here//\//\\}\\typer.vel" "Z:${work//\//\\}" close </dev/null >typer.out 2>&1
# Its own output goes nowhere: a sleep left holding the test's output would
# keep the test running until it ends.
( sleep 60; kill $console 2>/dev/null ) >/dev/null 2>&1 &
watchdog=$!
wait $console
status=$?
kill $watchdog 2>/dev/null
check "closed: status 0" $(( status != 0 )) "status $status: $(cat console.out console.err typer.out)"
lines=$(cat lines.txt 2>/dev/null)
check "the terminal's lines" $([[ $lines == *'">> 6 * 7" "== 42" ">> do %state.vel"'* ]]; echo $?) "$lines"
read_back=$("$native" "$here/check.vel" "$work" 2>&1)
want='["--== Vel '
check "the capture" $([[ $read_back == "$want"* && $read_back == *'">> 6 * 7" true "== 42" true]' && $read_back != *false* ]]; echo $?) "$read_back"
cfg=$folder/console-cfg.vel
check "the settings file" $([ -f "$cfg" ] && grep -q '"6 \* 7"' "$cfg"; echo $?) "$(ls -la "$folder" 2>&1; cat "$cfg" 2>&1)"
[ $fail = 0 ] && echo "gui console: passed"
exit $fail
