# The peer of bench/vel/programs/freqsort.vel.
import time
from functools import cmp_to_key

t0 = time.perf_counter()
syllables = ["ka", "lo", "mi", "ne", "su", "ta", "ri", "po", "va", "de", "zo", "bu"]
x = 19
counts = {}
for _ in range(300000):
    word = ""
    x = x * 48271 % 2147483647
    for _ in range(x % 3 + 1):
        word += syllables[x % 12]
        x = x // 12
    if word in counts:
        counts[word] = counts[word] + 1
    else:
        counts[word] = 1
pairs = []
for w, n in counts.items():
    pairs.append(w)
    pairs.append(n)
by_word = sorted(pairs[0::2])
entries = []
for i in range(0, len(pairs), 2):
    entries.append([pairs[i], pairs[i + 1]])

def by_count_cmp(a, b):
    if a[1] == b[1]:
        return -1 if a[0] < b[0] else 1
    return -1 if a[1] > b[1] else 1

def rarest_cmp(a, b):
    if a[1] == b[1]:
        return -1 if a[0] > b[0] else 1
    return -1 if a[1] < b[1] else 1

by_count = sorted(entries, key=cmp_to_key(by_count_cmp))
rarest = sorted(entries, key=cmp_to_key(rarest_cmp))
top = []
for i in range(3):
    top.append(by_count[i][0])
    top.append(by_count[i][1])
print("%.4f" % (time.perf_counter() - t0), len(counts), " ".join(str(t) for t in top), by_word[0], rarest[0][0])
