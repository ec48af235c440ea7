#!/usr/bin/env bash
# The executable names no math library among the shared libraries a start
# loads: its math functions open it when first called
# (runtime/platform/posix/math_library.cpp). A script then calls them, the
# first call opening the library, and prints what the library computes.
# Usage: start_libraries.sh VEL
set -u
vel=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0
needed=$(objdump -p "$vel" | awk '$1 == "NEEDED" {print $2}')
if grep -q '^libm\.' <<<"$needed"; then
  echo "the executable links the math library, which every start then loads:"
  echo "$needed"
  fail=1
fi
cat >"$dir/math.vel" <<'VEL'
Vel []
print [cos 0.0 sin 0.0 tan 0.0 arcsine 1.0 arccosine 1.0 arctangent 1.0 arctangent2 1.0 1.0]
print [power 2 10 square-root 16 log-10 1000 log-e 1.0 round 2.5 round/floor -2.5 round/to 7.25 0.5 mod 7.5 2 remainder -7.5 2]
print [to integer! 3.7 to percent! 0.125 1.5 * 3 form 1e300 * 1e10]
VEL
expected='1.0 0.0 0.0 90.0 0.0 45.0 45.0
1024 4.0 3.0 0.0 3.0 -3.0 7.5 1.5 -1.5
3 12.5% 4.5 1.#INF'
out=$("$vel" "$dir/math.vel" 2>&1)
status=$?
if [ $status -ne 0 ] || [ "$out" != "$expected" ]; then
  echo "the math script (status $status) printed:"
  echo "$out"
  echo "instead of:"
  echo "$expected"
  fail=1
fi
[ $fail -eq 0 ] && echo "no math library at start; $(wc -l <<<"$out") lines of math from it once opened"
exit $fail
