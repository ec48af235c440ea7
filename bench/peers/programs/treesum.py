# The peer of bench/vel/programs/treesum.vel.
import time

t0 = time.perf_counter()

def make_tree(depth, seed):
    b = []
    if depth == 0:
        b.append(seed % 10)
        b.append(seed % 7)
    else:
        for i in range(1, 4):
            b.append(make_tree(depth - 1, seed * 3 + i))
        b.append(depth)
    return b

def tree_sum(t):
    s = 0
    for x in t:
        if isinstance(x, list):
            s = s + tree_sum(x)
        else:
            s = s + x
    return s

def count_leaves(t):
    n = 0
    for x in t:
        if isinstance(x, list):
            n = n + count_leaves(x)
    return 1 if n == 0 else n

def depth_of(t):
    d = 0
    for x in t:
        if isinstance(x, list):
            d = max(d, depth_of(x))
    return d + 1

tree = make_tree(10, 1)
total = 0
for _ in range(20):
    total = tree_sum(tree)
print("%.4f" % (time.perf_counter() - t0), total, count_leaves(tree), depth_of(tree))
