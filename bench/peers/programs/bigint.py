# The peer of bench/vel/programs/bigint.vel.
import time

t0 = time.perf_counter()

def big_add(a, b):
    r = []
    carry = 0
    i = 0
    while i < len(a) or i < len(b) or carry > 0:
        s = carry
        if i < len(a):
            s = s + a[i]
        if i < len(b):
            s = s + b[i]
        if s >= 10000:
            r.append(s - 10000)
            carry = 1
        else:
            r.append(s)
            carry = 0
        i = i + 1
    return r

def big_mul_small(a, n):
    r = []
    carry = 0
    for limb in a:
        s = limb * n + carry
        r.append(s % 10000)
        carry = int(s / 10000)
    while carry > 0:
        r.append(carry % 10000)
        carry = int(carry / 10000)
    return r

def big_mul(a, b):
    r = [0] * (len(a) + len(b))
    i = 0
    for x in a:
        carry = 0
        j = i
        for y in b:
            s = r[j] + x * y + carry
            r[j] = s % 10000
            carry = int(s / 10000)
            j = j + 1
        while carry > 0:
            s = r[j] + carry
            r[j] = s % 10000
            carry = int(s / 10000)
            j = j + 1
        i = i + 1
    while len(r) > 1 and r[-1] == 0:
        r.pop()
    return r

def big_text(a):
    out = str(a[-1])
    i = len(a) - 2
    while i >= 0:
        part = str(a[i])
        out += "000"[:4 - len(part)]
        out += part
        i = i - 1
    return out

def digit_sum(s):
    n = 0
    for c in s:
        n = n + ord(c) - 48
    return n

fact = [1]
for k in range(1, 701):
    fact = big_mul_small(fact, k)
fa = [0]
fb = [1]
for _ in range(3999):
    t = big_add(fa, fb)
    fa = fb
    fb = t
sq = big_mul(fact, fact)
for _ in range(6):
    sq2 = big_mul(fact, fact)
f_text = big_text(fact)
fib_text = big_text(fb)
sq_text = big_text(sq)
print("%.4f" % (time.perf_counter() - t0), len(f_text), digit_sum(f_text), len(fib_text), digit_sum(fib_text), len(sq_text), digit_sum(sq_text), sq_text[-12:], "true" if sq == sq2 else "false")
