# The peer of bench/vel/programs/anagrams.vel.
import functools
import time

t0 = time.perf_counter()
syllables = ["ka", "lo", "mi", "ne", "su", "ta", "ri", "po", "va", "de", "zo", "bu", "ak", "ol", "im"]
words = []
x = 41
for _ in range(80000):
    word = ""
    x = (x * 75 + 74) % 65537
    n = x % 3 + 2
    for _ in range(n):
        x = (x * 75 + 74) % 65537
        word += syllables[x % 15]
    words.append(word)
distinct = list(dict.fromkeys(words))
groups = {}
for w in distinct:
    key = "".join(sorted(w))
    g = groups.get(key)
    if g is not None:
        g.append(w)
    else:
        groups[key] = [w]
multi = 0
largest = 0
largest_key = None
for key, g in groups.items():
    if len(g) > 1:
        multi += 1
    if len(g) > largest or (len(g) == largest and key < largest_key):
        largest = len(g)
        largest_key = key
shared = 0
apart = 0
prev = distinct[0]
for w in distinct[1:]:
    letters = set(w)
    common = [c for c in dict.fromkeys(prev) if c in letters]
    shared += len(common)
    if not common:
        apart += 1
    prev = w

def order(a, b):
    if len(a) == len(b):
        return -1 if a < b else (1 if a > b else 0)
    return -1 if len(a) > len(b) else 1

ranked = sorted(distinct, key=functools.cmp_to_key(order))
print("%.4f" % (time.perf_counter() - t0), len(distinct), multi, largest, largest_key, shared, apart, ranked[0], ranked[-1])
