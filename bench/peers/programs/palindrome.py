# The peer of bench/vel/programs/palindrome.vel.
import time

t0 = time.perf_counter()
letters = "abc"
lines = []
x = 7
for _ in range(150000):
    line = ""
    for _ in range(1 + x % 7):
        x = x * 48271 % 2147483647
        line += letters[x % 3]
    lines.append(line)

def is_palindrome(s):
    i = 0
    j = len(s) - 1
    while i < j:
        if s[i] != s[j]:
            return False
        i += 1
        j -= 1
    return True

count = 0
reversed_parts = []
for line in lines:
    if is_palindrome(line):
        count += 1
    reversed_parts.append(line[::-1])
    reversed_parts.append("\n")
reversed_text = "".join(reversed_parts)
print("%.4f" % (time.perf_counter() - t0), count, len(reversed_text))
