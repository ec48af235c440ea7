#!/usr/bin/env python3
"""The functions of the start's list (tools/start_order.txt) that the
executable has lie together: the range they span is little more than the
sum of their sizes, where the usual layout spreads them over all the code.

Usage: start_order.py VEL ORDER_FILE
"""
import re
import subprocess
import sys

vel, order = sys.argv[1], sys.argv[2]
listed = set()
with open(order) as f:
    for line in f:
        line = line.strip()
        # The rarely run parts of functions stay where they were.
        if line and not line.startswith(".text.unlikely."):
            listed.add(re.sub(r"^\.text\.(startup\.)?", "", line))

symbols = subprocess.run(["nm", "-S", "--defined-only", vel], check=True, capture_output=True, text=True).stdout
spans = {}
for line in symbols.splitlines():
    fields = line.split()
    if len(fields) == 4 and fields[2] in "tTwW" and fields[3] in listed:
        # Aliases (a constructor's two names) count once.
        spans[int(fields[0], 16)] = int(fields[1], 16)

if len(spans) < 100:
    sys.exit(f"only {len(spans)} of the listed functions in the executable")
total = sum(spans.values())
low = min(spans)
high = max(start + size for start, size in spans.items())
# Room for the alignment between functions.
if high - low > total * 5 // 4 + 16 * len(spans):
    sys.exit(f"{len(spans)} listed functions of {total} bytes spread over {high - low} bytes")
print(f"{len(spans)} listed functions of {total} bytes lie within {high - low} bytes")
