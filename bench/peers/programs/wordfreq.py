# The peer of bench/vel/programs/wordfreq.vel.
import time

t0 = time.perf_counter()
vocabulary = [
    "the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "and", "then",
    "runs", "away", "from", "a", "big", "red", "barn", "while", "it", "rains",
]
parts = []
x = 42
for _ in range(400000):
    x = x * 48271 % 2147483647
    parts.append(vocabulary[x % 20])
    parts.append("\n" if x % 17 == 0 else " ")
text = "".join(parts)
counts = {}
for line in text.split("\n"):
    for word in line.split(" "):
        if word != "":
            if word in counts:
                counts[word] += 1
            else:
                counts[word] = 1
best = None
best_count = 0
for word, c in counts.items():
    if c > best_count:
        best, best_count = word, c
print("%.4f" % (time.perf_counter() - t0), len(counts), best, best_count, counts["the"])
