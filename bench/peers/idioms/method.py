# The peer of bench/vel/idioms/method.vel: a method called 2 * 10^6 times,
# at module level and inside a function.
import time

class Counter:
    def __init__(self):
        self.n = 0
    def bump(self, k):
        self.n = self.n + k

n = 2000000
counter = Counter()
t0 = time.perf_counter()
for _ in range(n):
    counter.bump(1)
print("top", "%.4f" % (time.perf_counter() - t0), counter.n)

def call(c, n):
    for _ in range(n):
        c.bump(1)
    return c.n

t0 = time.perf_counter()
r = call(Counter(), n)
print("func", "%.4f" % (time.perf_counter() - t0), r)
