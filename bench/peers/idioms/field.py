# The peer of bench/vel/idioms/field.vel: an object's field incremented
# 2 * 10^6 times, at module level and inside a function.
import time

class O:
    def __init__(self):
        self.a = 0

n = 2000000
o = O()
t0 = time.perf_counter()
for _ in range(n):
    o.a = o.a + 1
print("top", "%.4f" % (time.perf_counter() - t0), o.a)

def bump(o, n):
    for _ in range(n):
        o.a = o.a + 1
    return o.a

o = O()
t0 = time.perf_counter()
r = bump(o, n)
print("func", "%.4f" % (time.perf_counter() - t0), r)
