#!/usr/bin/env bash
# ./run as a user meets it: it passes a script and its arguments on and ends
# with the script's status.
# Usage: run.sh native   (no display: the native build)
#        run.sh display  (a display, as under xvfb-run: the script runs in
#                         the Windows build under Wine, and gives what the
#                         native build gives; no Wine process stays)
set -u
mode=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
fail=0
check() {  # name, condition result (0 = holds), detail
  if [ "$2" -ne 0 ]; then
    echo "FAIL: $1: $3"
    fail=1
  fi
}
# Runs ./run with stdin from $input (nothing by default); sets status, out,
# err.
input=/dev/null
run() {
  local o e
  o=$(mktemp) e=$(mktemp)
  "$root/run" "$@" <"$input" >"$o" 2>"$e"
  status=$?
  out=$(tr -d '\r' <"$o") err=$(tr -d '\r' <"$e")
  rm -f "$o" "$e"
}

# The processes of this tree's Wine prefix: its server, and every process
# started with the prefix in its environment.
wine_left() {
  local prefix=${WINEPREFIX:-$root/build/wineprefix} p
  [ -d "$prefix" ] || return 0
  local server
  server=$(printf 'server-%x-%x' "$(stat -c %d "$prefix")" "$(stat -c %i "$prefix")")
  for p in $( (grep -lsxzF "WINEPREFIX=$prefix" /proc/[0-9]*/environ
               find /proc/[0-9]*/cwd -maxdepth 0 -lname "*/$server" 2>/dev/null) | sed 's|/[a-z]*$||' | sort -u); do
    # A zombie has ended already.
    grep -qs '^State:.*Z' "$p/status" || echo "${p#/proc/} $(tr '\0' ' ' 2>/dev/null <"$p/cmdline")"
  done
}

cd "$here"
if [ "$mode" = native ]; then
  unset DISPLAY
  run scripts/quit.vel
  check "status" $(( status != 3 )) "status $status"
  check "output" $([ "$out" == bye ]; echo $?) "$out"
  run scripts/args.vel a "b c"
  check "arguments" $([ "$out" == 'string 2 a b c {a "b c"}' ]; echo $?) "$status $out $err"
  run "$here/scripts/uncaught.vel"
  check "failure" $(( status != 1 )) "status $status"
  check "its report" $([[ $err == *"*** Math Error"* && $out == before ]]; echo $?) "$out / $err"
  # With a display and no script, or a script the console is to outlast,
  # commands piped or redirected in go to the native text console.
  input=$(mktemp)
  echo 'print 6 * 7' >"$input"
  DISPLAY=:999 run
  check "console: native" $([[ $status == 0 && $out == 42 ]]; echo $?) "status $status: $out / $err"
  DISPLAY=:999 run --catch scripts/quit.vel
  check "--catch: native" $([[ $out == bye && $status == 3 ]]; echo $?) "status $status: $out / $err"
  echo 'print 1 + 1' | DISPLAY=:999 "$root/run" >/dev/null 2>&1
  st=$?
  check "piped: native" $(( st != 0 )) "status $st"
  rm -f "$input"
  input=/dev/null
else
  [ -n "${DISPLAY:-}" ] || { echo "run.sh display: no display"; exit 1; }
  # Whatever ./run still has to build is built first.
  run scripts/quit.vel
  DISPLAY= run scripts/quit.vel
  # The same script through both builds: relative and absolute paths, the
  # script's arguments, its status, what it prints (a report included,
  # where each build puts it).
  for args in "scripts/quit.vel" "$here/scripts/args.vel a b=c" "scripts/cwd.vel" "$here/scripts/uncaught.vel"; do
    # shellcheck disable=SC2086
    run $args
    shown=$(printf '%s\n%s' "$out" "$err" | sed '/^$/d' | sort) native_status=$status
    # shellcheck disable=SC2086
    DISPLAY= run $args
    native=$(printf '%s\n%s' "$out" "$err" | sed '/^$/d' | sort)
    check "$args: status" $(( status != native_status )) "$native_status under Wine, $status natively"
    check "$args: output" $([ "$shown" == "$native" ]; echo $?) "under Wine: $shown; natively: $native"
    left=$(wine_left)
    check "$args: no Wine process left" $([ -z "$left" ]; echo $?) "$left"
  done
  # No script, and no commands piped in: the GUI console, typed into as
  # its user would (tests/process/gui-console), ended by quit; with --catch
  # it comes after the script, which runs in its own folder.
  gui_console() {  # name, then ./run's arguments; in $work
    local name=$1 folder
    shift
    folder=${WINEPREFIX:-$root/build/wineprefix}/drive_c/users/$(id -un)/AppData/Roaming/Vel/Vel-Console
    rm -rf "$folder"
    (cd "$work" && "$root/run" "$@" </dev/null >out 2>err; echo $? >status) &
    # (Three minutes at most each: on a loaded machine the console's first
    # start under Wine has been seen to take over one.)
    for _ in $(seq 1800); do
      [ -d "$folder" ] && break
      sleep 0.1
    done
    "$root/tools/wine-run" "$root/build/windows/vel.exe" "Z:${here//\//\\}\\gui-console\\typer.vel" \
      "Z:${work//\//\\}" </dev/null >/dev/null 2>&1
    for _ in $(seq 1800); do
      [ -f "$work/status" ] && break
      sleep 0.1
    done
    check "$name: status" $([ "$(cat "$work/status" 2>/dev/null)" == 0 ]; echo $?) \
      "$(cat "$work/status" "$work/out" "$work/err" 2>&1)"
    if [ ! -f "$work/status" ]; then
      # A console nobody could type into stays open: it is ended here, or
      # the test would wait for it until its time runs out.
      wine_left | awk '/vel\.exe/ {print $1}' | xargs -r kill 2>/dev/null
      wait
    fi
    lines=$(cat "$work/lines.txt" 2>&1)
    left=$(wine_left)
    check "$name: no Wine process left" $([ -z "$left" ]; echo $?) "$left"
  }
  work=$(mktemp -d)
  cp "$here/gui-console/ready.vel" "$here/gui-console/state.vel" "$work"
  gui_console "GUI console"
  check "GUI console: answered" $([[ $lines == *'">> 6 * 7" "== 42"'* ]]; echo $?) "$lines"
  rm -f "$work"/{status,lines.txt,shot.png,ready.txt}
  printf 'Vel []\nprint "from the script"\n' >"$work/script.vel"
  gui_console "--catch" --catch "$work/script.vel"
  check "--catch: the script, then the console" \
    $([[ $lines == *'["from the script" ">> do %ready.vel"'*'"== 42"'* ]]; echo $?) "$lines"
  rm -rf "$work"
fi
[ $fail -eq 0 ] && echo "all passed"
exit $fail
