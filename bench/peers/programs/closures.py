# The peer of bench/vel/programs/closures.vel.
import time

t0 = time.perf_counter()
fns = []

def make_fn(i):
    k = i % 3
    if k == 0:
        return lambda v: v + i
    if k == 1:
        m = i % 7 + 2
        return lambda v: v * m % 1000003
    return lambda v: v + i * 3 if v % 2 == 1 else v // 2

for i in range(1, 61):
    fns.append(make_fn(i))
ran = [0, 0, 0]
acc = 1
x = 37
for _ in range(1200000):
    x = x * 48271 % 2147483647
    j = x % 60 + 1
    f = fns[j - 1]
    acc = f(acc)
    ran[j % 3] = 1 + ran[j % 3]
last_fn = fns[-1]
print("%.4f" % (time.perf_counter() - t0), acc, " ".join(str(r) for r in ran), last_fn(10))
