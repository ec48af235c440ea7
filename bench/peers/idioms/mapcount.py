# The peer of bench/vel/idioms/mapcount.vel: 10^6 string keys of 1000
# counted in a dict, at module level and inside a function.
import time

keys = ["k%d" % i for i in range(1000)]
items = []
x = 12345
for _ in range(1000000):
    x = x * 48271 % 2147483647
    items.append(keys[x % 1000])

t0 = time.perf_counter()
m = {}
for w in items:
    m[w] = m.get(w, 0) + 1
print("top", "%.4f" % (time.perf_counter() - t0), len(m), m["k7"])

def count(items):
    m = {}
    for w in items:
        m[w] = m.get(w, 0) + 1
    return m

t0 = time.perf_counter()
m = count(items)
print("func", "%.4f" % (time.perf_counter() - t0), len(m), m["k7"])
