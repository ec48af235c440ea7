# The peer of bench/vel/programs/tokenize.vel.
import time

t0 = time.perf_counter()
names = ["alpha", "beta", "gamma", "delta", "x", "y", "total", "count"]
ops = ["+", "-", "*", "/", "=", "(", ")"]
parts = []
x = 7
for _ in range(120000):
    x = x * 48271 % 2147483647
    parts.append(names[x % 8])
    parts.append(" = ")
    parts.append(str(x % 1000))
    parts.append(" ")
    parts.append(ops[x % 7])
    parts.append(" ")
    parts.append(names[x % 5])
    parts.append(";\n")
src = "".join(parts)
letter = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_")
digit = set("0123456789")
word_char = letter | digit
space = set(" \t\n")
op_char = set("+-*/=();")
words = numbers = total = operators = 0
tokens = []
i = 0
n = len(src)
while i < n:
    c = src[i]
    if c in space:
        while i < n and src[i] in space:
            i += 1
    elif c in letter:
        j = i + 1
        while j < n and src[j] in word_char:
            j += 1
        words += 1
        tokens.append(src[i:j])
        i = j
    elif c in digit:
        j = i + 1
        while j < n and src[j] in digit:
            j += 1
        numbers += 1
        total += int(src[i:j])
        tokens.append(src[i:j])
        i = j
    elif c in op_char:
        operators += 1
        tokens.append(c)
        i += 1
    else:
        break
print("%.4f" % (time.perf_counter() - t0), len(tokens), words, numbers, total, operators)
