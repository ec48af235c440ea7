# The peer of bench/vel/idioms/wordsplit.vel: a text of 300000 words cut
# at its spaces, at module level and inside a function.
import time

names = ["alpha", "be", "gamma", "delta", "epsilon", "z", "omicron", "pi"]
x = 12345
picked = []
for i in range(300000):
    x = x * 48271 % 2147483647
    picked.append(names[x % 8])
text = " ".join(picked)

t0 = time.perf_counter()
words = text.split(" ")
print("top", "%.4f" % (time.perf_counter() - t0), len(words), words[-1])


def cut(text):
    return text.split(" ")


t0 = time.perf_counter()
r = cut(text)
print("func", "%.4f" % (time.perf_counter() - t0), len(r), r[-1])
