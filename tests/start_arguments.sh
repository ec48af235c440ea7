#!/usr/bin/env bash
# A start from the snapshot takes the command line again (the program
# path, the boot arguments, the script's raw arguments, the current
# folder) as a start that evaluates the boot image takes it through the
# library's extract-boot-args: the same executable starts both ways on a
# table of argument lists, and a script shows what each start took.
# Usage: start_arguments.sh VEL.
set -u
vel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/a folder"
cat >"$dir/a folder/show.vel" <<'VEL'
Vel []
print mold/all reduce [
	system/options/boot system/options/args system/script/args
	system/options/path system/options/script
	length? system/options/args
]
; The fields are the options' own: a change in place is reported.
append system/options/args "more"
print mold/all system/options/args
VEL
cd "$dir/a folder" || exit 1
unset VEL_TEST_IMAGE_BASE_TAKEN
fail=0
cases=0
# Each case: its arguments after the script, separated by '|'.
while IFS= read -r line; do
  [ -z "$line" ] && continue
  IFS='|' read -r -a args <<<"$line"
  [ "$line" = "<none>" ] && args=()
  cases=$((cases + 1))
  snap=$("$vel" show.vel "${args[@]}" 2>&1); s1=$?
  eval_=$(VEL_BOOT=eval "$vel" show.vel "${args[@]}" 2>&1); s2=$?
  if [ $s1 -ne 0 ] || [ $s2 -ne 0 ] || [ "$snap" != "$eval_" ]; then
    echo "arguments [$line]: the starts differ (status $s1 and $s2)"
    echo "  snapshot:  $snap"
    echo "  evaluated: $eval_"
    fail=1
  fi
  if ! grep -q '"more"' <<<"$snap"; then
    echo "arguments [$line]: the script did not run: $snap"
    fail=1
  fi
done <<'CASES'
<none>
one
one|two words
|
"
x"y
"quoted"
"half
tail"
 lead|trail |	tab	
h€llo wörld|ünï
--catch|after
--|--catch
a|b|c|d|e|f|g|h|i|j|k
a""b|"" ""|"a b" c
CASES
[ $fail -eq 0 ] && echo "start arguments: $cases argument lists taken alike by both starts"
exit $fail
