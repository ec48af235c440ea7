#!/usr/bin/env bash
# The executable carries the pages of its snapshot's heap that a start
# writes, as its build recorded them: a start of it recording them again
# (into a copy of the executable, as the build does) records nothing else,
# and says nothing.
# Usage: start_pages.sh VEL SCRIPT (the build's empty script).
set -u
vel=$1
script=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$vel" "$dir/vel"
# As the build does: a plain start, whatever mode the suite runs in.
"$(dirname "$0")/../tools/record_start_pages.sh" "$vel" "$dir/vel" "$script" >"$dir/out" 2>"$dir/err"
status=$?
# A start that had to move its heap said so; one that did not is what counts.
[ $status -eq 0 ] && grep -v '^\*\*\* Snapshot: the pages a start writes were not recorded: its heap moved$' "$dir/err" >"$dir/err.rest"
[ $status -eq 0 ] && mv "$dir/err.rest" "$dir/err"
fail=0
if [ $status -ne 0 ] || [ -s "$dir/out" ] || [ -s "$dir/err" ]; then
  echo "recording the pages: status $status, said:"
  cat "$dir/out" "$dir/err"
  fail=1
fi
if cmp -s "$vel" "$dir/vel"; then
  echo "the executable carries the pages a start records"
else
  echo "the executable's list of pages is not the one a start records:"
  cmp "$vel" "$dir/vel"
  fail=1
fi
exit $fail
