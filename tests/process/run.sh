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
# Runs ./run with stdin empty; sets status, out, err.
run() {
  local o e
  o=$(mktemp) e=$(mktemp)
  "$root/run" "$@" </dev/null >"$o" 2>"$e"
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
  # With a display and no script, or a script the console is to outlast:
  # the text console, said so.
  DISPLAY=:999 run
  check "console: status" $(( status != 0 )) "status $status"
  check "console: said" $([[ $err == *"starting the text console"* ]]; echo $?) "$err"
  DISPLAY=:999 run --catch scripts/quit.vel
  check "--catch: native" $([[ $out == bye && $status == 3 && $err == *"starting the text console"* ]]; echo $?) \
    "status $status: $out / $err"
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
fi
[ $fail -eq 0 ] && echo "all passed"
exit $fail
