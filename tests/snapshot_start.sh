#!/usr/bin/env bash
# Start-up from the snapshot gives the state that evaluating the boot
# image gives: the same executable starts both ways (VEL_BOOT=eval for the
# second) in a folder and with arguments of its own, and a script molds
# every global word's value, word by word, and counts the values by type.
# The per-process values the boot code takes (the command line, the boot
# arguments, the current folder) are among them. A third start finds the
# address the snapshot's heap was written for taken
# (VEL_TEST_IMAGE_BASE_TAKEN=1), and moves it: the same state again. Both
# starts from the snapshot take the library bodies it carries as they are.
# Usage: snapshot_start.sh VEL.
set -u
vel=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat >"$dir/dump.vel" <<'VEL'
Vel []
words: words-of system/words
print ["words:" length? words]
counts: make map! []
foreach word words [
	set/any 'value get/any in system/words word
	type: type?/word get/any 'value
	counts/:type: 1 + any [select counts type 0]
	print [mold word mold/all/flat get/any 'value]
]
print mold/all counts
print mold/all system/options
print mold/all system/script/args
VEL
cd "$dir" || exit 1
unset VEL_TEST_IMAGE_BASE_TAKEN
# The address the heap was written for is, about one start in two
# hundred, taken by what the system places at random there, and the
# start moves its heap: such a start is no fault, and is made again.
for try in 1 2 3 4 5; do
  VEL_TRACE_INIT=1 "$vel" dump.vel one "two words" >snap.out 2>snap.err
  s1=$?
  grep -q '^init: boot library from the snapshot (its heap moved' snap.err || break
done
VEL_BOOT=eval VEL_TRACE_INIT=1 "$vel" dump.vel one "two words" >eval.out 2>eval.err
s2=$?
VEL_TEST_IMAGE_BASE_TAKEN=1 VEL_TRACE_INIT=1 "$vel" dump.vel one "two words" >moved.out 2>moved.err
s3=$?
fail=0
if ! grep -q '^init: boot library from the snapshot$' snap.err; then
  echo "the default start did not take the snapshot where it was written for:"
  grep '^init: boot' snap.err
  fail=1
fi
if ! grep -q '^init: boot library from the snapshot (its heap moved' moved.err; then
  echo "with the address taken, the start did not take the snapshot, moved:"
  grep '^init: boot' moved.err
  fail=1
fi
# The library bodies' table as the snapshot's writer checked it, taken
# without reading the bodies again, in place and moved.
for err in snap.err moved.err; do
  if ! grep -q '^init: library bodies from the snapshot$' $err; then
    echo "the start from the snapshot ($err) did not take the library bodies it carries:"
    grep '^init: library bodies' $err
    fail=1
  fi
done
if ! grep -q '^init: boot library evaluated' eval.err; then
  echo "VEL_BOOT=eval did not evaluate the boot image"
  fail=1
fi
if [ $s1 -ne 0 ] || [ $s2 -ne 0 ] || [ $s3 -ne 0 ]; then
  echo "status: snapshot $s1, evaluated $s2, snapshot moved $s3"
  grep -v '^init:' snap.err eval.err moved.err
  fail=1
fi
if ! cmp -s snap.out eval.out; then
  echo "the two starts differ (snapshot <, evaluated >):"
  diff snap.out eval.out | head -20 | cut -c1-400
  fail=1
fi
if ! cmp -s snap.out moved.out; then
  echo "the snapshot's starts differ (in place <, moved >):"
  diff snap.out moved.out | head -20 | cut -c1-400
  fail=1
fi
if ! grep -q '"two words"' snap.out || ! grep -q "^words: [0-9]" snap.out; then
  echo "the dump is not what it should be:"
  head -3 snap.out | cut -c1-200
  fail=1
fi
[ $fail -eq 0 ] && echo "snapshot (in place and moved) and evaluated start agree: $(wc -l <snap.out) lines"
exit $fail
