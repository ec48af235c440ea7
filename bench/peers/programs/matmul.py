# The peer of bench/vel/programs/matmul.vel.
import time

t0 = time.perf_counter()
n = 180

def make_matrix(n, seed):
    m = []
    for i in range(1, n + 1):
        row = []
        for j in range(1, n + 1):
            row.append((i * j + seed) % 10)
        m.append(row)
    return m

def mat_mul(a, b, n):
    c = []
    for i in range(n):
        row = []
        for j in range(n):
            s = 0
            for k in range(n):
                s = s + a[i][k] * b[k][j]
            row.append(s)
        c.append(row)
    return c

a = make_matrix(n, 3)
b = make_matrix(n, 7)
c = mat_mul(a, b, n)
total = 0
trace = 0
for i in range(n):
    for v in c[i]:
        total += v
    trace += c[i][i]
print("%.4f" % (time.perf_counter() - t0), total, trace)
