#!/usr/bin/env bash
# Configures and builds one configuration: native, sanitize, windows or fuzz.
# Shows the build's progress: on a terminal one line that follows ninja's
# count, elsewhere (a log, or VEL_PROGRESS=lines) a line every tenth of the
# steps. When no file of the source tree is newer than the last successful
# build's stamp, ninja is not even started.
set -eu
# Where this script lives, without starting a process for it.
root=${BASH_SOURCE[0]%/*}
[ "$root" != "${BASH_SOURCE[0]}" ] || root=.
[ "$root" != . ] || root=$PWD
[[ $root == /* ]] || root=$PWD/$root
kind=${1:-native}
case "$kind" in
  native)   args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  sanitize) args=(-DCMAKE_BUILD_TYPE=Debug -DVEL_SANITIZE=ON) ;;
  fuzz)     args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEL_FUZZ=ON -DVEL_TESTS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  windows)  args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake") ;;
  *) echo "build.sh: unknown build '$kind'" >&2; exit 2 ;;
esac
dir=$root/build/$kind
stamp=$dir/.sources-built
if [ -f "$stamp" ] && [ -f "$dir/build.ninja" ] &&
   [ -z "$(find "$root" \( -path "$root/build" -o -path "$root/.git" \) -prune -o -newer "$stamp" -print -quit)" ]; then
  exit 0
fi
jobs=${JOBS:-$(nproc)}
log=$(mktemp)
trap 'rm -f "$log" "$stamp.new"' EXIT
start=$(date +%s)
if [ ! -f "$dir/build.ninja" ]; then
  echo "$kind: configuring"
  cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" >"$log" 2>&1 || { cat "$log"; exit 1; }
fi
# Taken before the build starts: a file changed while it runs is newer.
touch "$stamp.new"

# Reads ninja's output ("[done/total] what"), keeps it in the log and shows
# the count.
progress() {
  local tty=0 shown=-1 built=0 line done total= tenth
  [ -t 1 ] && [ "${VEL_PROGRESS:-}" != lines ] && tty=1
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\ (.*) ]] || continue
    done=${BASH_REMATCH[1]}
    # ninja starts over with a new total once it has regenerated itself.
    if [ "${BASH_REMATCH[2]}" != "${total:-}" ]; then total=${BASH_REMATCH[2]} shown=-1; fi
    # Every run checks the globbed directories and writes the build
    # information (step 1), work or none.
    [ "$done" -gt 1 ] || continue
    if [ $tty = 1 ]; then
      printf '\r\033[K%s: [%s/%s] %.70s' "$kind" "$done" "$total" "${BASH_REMATCH[3]}"
    else
      tenth=$(( done * 10 / total ))
      if [ $tenth -gt $shown ]; then
        echo "$kind: $done/$total steps"
        shown=$tenth
      fi
    fi
    built=1
  done
  if [ $tty = 1 ] && [ $built = 1 ]; then printf '\r\033[K'; fi
  return 0
}

NINJA_STATUS='[%f/%t] ' ninja -C "$dir" -j "$jobs" 2>&1 | progress
if [ "${PIPESTATUS[0]}" -ne 0 ]; then
  grep -E -A5 "FAILED|error" "$log" | head -n 60
  echo "$kind: build failed" >&2
  exit 1
fi
mv "$stamp.new" "$stamp"
# When ninja found nothing to do (step 1 runs every time), nothing to say.
if grep -qE '^\[([2-9]|[1-9][0-9]+)/' "$log"; then
  echo "$kind: built in $(( $(date +%s) - start ))s"
fi
