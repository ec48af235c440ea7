#!/usr/bin/env bash
# Fails when a C++ file includes a header of a layer above its own, or lies
# in a folder that is no layer. The layers are the folders of
# tests/layers.txt. One pass: a single grep reads every include, and the
# ranks are looked up in the shell, with no process per file.
#
# Usage: tests/layers.sh [repository directory]
set -u
here=$(dirname "${BASH_SOURCE[0]}")
root=$(cd "${1:-$here/..}" && pwd)
table=$(cd "$here" && pwd)/layers.txt

# Allowed includes up, one per line: including file (a glob, relative to
# the repository) and included header. Each must still be needed: an entry
# that matches no include fails too, so the list stays true.
allowed=()

declare -A exact=() deep=()
while read -r folder rank _; do
  case $folder in
    '' | '#'*) continue ;;
    */\*) deep[${folder%/\*}]=$rank ;;
    *) exact[$folder]=$rank ;;
  esac
done < "$table"

# rank_of path: sets rank to the layer of the path's folder, or to "" when
# the folder is in no layer.
rank_of() {
  local dir=${1%/*}
  rank=${exact[$dir]:-}
  [ -n "$rank" ] && return
  while :; do
    rank=${deep[$dir]:-}
    [ -n "$rank" ] && return
    [ "$dir" = "${dir%/*}" ] && break
    dir=${dir%/*}
  done
  rank=
}

cd "$root" || exit 2
declare -A used=()
fail=0
files=()
while IFS= read -r file; do files+=("${file#./}"); done < <(
  find runtime gui console -name '*.cpp' -o -name '*.h' 2>/dev/null | sort)
[ ${#files[@]} -gt 100 ] || { echo "layers: the C++ sources were not found under $root"; exit 2; }

for file in "${files[@]}"; do
  rank_of "$file"
  if [ -z "$rank" ]; then
    echo "layers: $file is in a folder that is no layer (tests/layers.txt)"
    fail=1
  fi
done

# Quoted includes are looked up beside the file first, then from runtime/
# and from the repository (the include directories).
checked=0
while IFS= read -r line; do
  file=${line%%:*}
  header=${line#*:}
  header=${header#*\"}
  header=${header%%\"*}
  dir=${file%/*}
  if [ -f "$dir/$header" ]; then target=$dir/$header
  elif [ -f "runtime/$header" ]; then target=runtime/$header
  elif [ -f "$header" ]; then target=$header
  else continue  # a generated or system header
  fi
  case $target in *../*) echo "layers: $file includes $header: name headers from runtime/ or the repository, not with .."; fail=1; continue ;; esac
  checked=$((checked + 1))
  rank_of "$file"; from=$rank
  rank_of "$target"; to=$rank
  [ -z "$from" ] || [ -z "$to" ] || [ "$to" -le "$from" ] && continue
  ok=0
  for entry in "${allowed[@]}"; do
    # shellcheck disable=SC2053
    if [[ $file == ${entry% *} ]] && [ "${entry#* }" = "$target" ]; then
      ok=1
      used[$entry]=1
    fi
  done
  if [ $ok = 0 ]; then
    echo "layers: $file includes $target, a layer above its own"
    fail=1
  fi
done < <(grep -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "${files[@]}")

for entry in "${allowed[@]}"; do
  if [ -z "${used[$entry]:-}" ]; then
    echo "layers: the allowed include '$entry' is no longer needed: remove it from $0"
    fail=1
  fi
done

[ $fail = 0 ] && echo "layers: every include goes down or across ($checked includes of ${#files[@]} files)"
exit $fail
