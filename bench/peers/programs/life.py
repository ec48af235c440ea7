# The peer of bench/vel/programs/life.vel.
import time

t0 = time.perf_counter()
size = 64
grid = []
x = 31
for _ in range(size):
    row = []
    for _ in range(size):
        x = x * 48271 % 2147483647
        row.append(1 if x % 3 == 0 else 0)
    grid.append(row)

def count_live(g):
    n = 0
    for row in g:
        for c in row:
            n = n + c
    return n

start = count_live(grid)

def step(g):
    next_grid = []
    for r, row in enumerate(g, 1):
        new_row = []
        for c in range(1, size + 1):
            n = 0
            for dr in (-1, 0, 1):
                rr = r + dr
                if rr >= 1 and rr <= size:
                    for dc in (-1, 0, 1):
                        cc = c + dc
                        if cc >= 1 and cc <= size and (dr != 0 or dc != 0):
                            n = n + g[rr - 1][cc - 1]
            new_row.append(1 if n == 3 or (n == 2 and row[c - 1] == 1) else 0)
        next_grid.append(new_row)
    return next_grid

for _ in range(60):
    grid = step(grid)
best_row = 0
best = -1
for r, row in enumerate(grid, 1):
    n = 0
    for c in row:
        n = n + c
    if n > best:
        best = n
        best_row = r
print("%.4f" % (time.perf_counter() - t0), start, count_live(grid), best_row, best)
