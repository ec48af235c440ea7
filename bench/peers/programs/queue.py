# The peer of bench/vel/programs/queue.vel.
import time
from collections import deque

t0 = time.perf_counter()
w = 500
h = 500
walls = []
x = 3
for _ in range(w * h):
    x = x * 48271 % 2147483647
    walls.append(x % 4 == 0)
walls[0] = False
walls[w * h - 1] = False
dist = [-1] * (w * h)
queue = deque()
queue.append(0)
dist[0] = 0
reached = 1
farthest = 0
while queue:
    cell = queue.popleft()
    d = 1 + dist[cell]
    col = cell % w
    for next_cell in [cell - 1 if col > 0 else -1, cell + 1 if col < w - 1 else -1, cell - w, cell + w]:
        if 0 <= next_cell < w * h and not walls[next_cell] and dist[next_cell] < 0:
            dist[next_cell] = d
            queue.append(next_cell)
            reached += 1
            if d > farthest:
                farthest = d
print("%.4f" % (time.perf_counter() - t0), reached, dist[w * h - 1], farthest)
