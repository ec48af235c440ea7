# The peer of bench/vel/programs/memo.vel.
import sys
import time

sys.setrecursionlimit(10000)
t0 = time.perf_counter()
calls = 0
chain = {1: 1}

def collatz(n):
    global calls
    calls += 1
    known = chain.get(n)
    if known is not None:
        return known
    next_n = int(n / 2) if n % 2 == 0 else 3 * n + 1
    length = 1 + collatz(next_n)
    chain[n] = length
    return length

best = 1
best_len = 1
for i in range(1, 100000):
    length = collatz(i)
    if length > best_len:
        best = i
        best_len = length
parts = {}

def partitions(n, k):
    global calls
    calls += 1
    if n == 0:
        return 1
    if n < 0 or k == 0:
        return 0
    key = (n, k)
    known = parts.get(key)
    if known is not None:
        return known
    r = (partitions(n - k, k) + partitions(n, k - 1)) % 1000000007
    parts[key] = r
    return r

p = partitions(60, 40)
paths = {}

def grid_paths(x, y):
    global calls
    calls += 1
    if x < 1 or y < 1:
        return 0
    if (x * 7 + y * 13) % 11 == 0:
        return 0
    if x == 1 and y == 1:
        return 1
    key = (x, y)
    known = paths.get(key)
    if known is not None:
        return known
    r = grid_paths(x - 1, y) + grid_paths(x, y - 1)
    paths[key] = r
    return r

total_paths = 0
for _ in range(40):
    paths.clear()
    total_paths = grid_paths(16, 16)
print("%.4f" % (time.perf_counter() - t0), best, best_len, len(chain), p, total_paths, calls)
