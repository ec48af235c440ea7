# The peer of bench/vel/idioms/strbuild.vel: the text of 1 to 10^6
# separated by spaces, parts joined at module level and inside a function.
import time

n = 1000000
t0 = time.perf_counter()
parts = []
for i in range(1, n + 1):
    parts.append(str(i))
    parts.append(" ")
s = "".join(parts)
print("top", "%.4f" % (time.perf_counter() - t0), len(s))

def build(n):
    parts = []
    for i in range(1, n + 1):
        parts.append(str(i))
        parts.append(" ")
    return "".join(parts)

t0 = time.perf_counter()
r = build(n)
print("func", "%.4f" % (time.perf_counter() - t0), len(r))
