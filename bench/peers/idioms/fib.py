# The peer of bench/vel/idioms/fib.vel: fib(27) four times.
import time

def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)

t0 = time.perf_counter()
total = 0
for _ in range(4):
    total += fib(27)
print("func", "%.4f" % (time.perf_counter() - t0), total)
