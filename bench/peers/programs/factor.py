# The peer of bench/vel/programs/factor.vel.
import time

t0 = time.perf_counter()

def factorise(n):
    factors = []
    while n % 2 == 0:
        factors.append(2)
        n = n // 2
    d = 3
    while True:
        if d * d > n:
            break
        while n % d == 0:
            factors.append(d)
            n = n // d
        d = d + 2
    if n > 1:
        factors.append(n)
    return factors

primes = 0
factor_sum = 0
most = 0
most_n = 0
last_factors = None
n = 2
while n <= 120000:
    fs = factorise(n)
    if len(fs) == 1:
        primes += 1
    for f in fs:
        factor_sum += f
    if len(fs) > most:
        most = len(fs)
        most_n = n
    last_factors = fs
    n = n + 1
print("%.4f" % (time.perf_counter() - t0), primes, factor_sum, most_n, most, last_factors[-1])
