# The peer of bench/vel/programs/sieve.vel.
import time

t0 = time.perf_counter()
n = 2000000
flags = [True] * (n + 1)
flags[0] = flags[1] = False
i = 2
while i * i <= n:
    if flags[i]:
        j = i * i
        while j <= n:
            flags[j] = False
            j += i
    i += 1
count = 0
largest = 0
for k in range(1, n + 1):
    if flags[k]:
        count += 1
        largest = k
print("%.4f" % (time.perf_counter() - t0), count, largest)
