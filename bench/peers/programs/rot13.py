# The peer of bench/vel/programs/rot13.vel.
import time

t0 = time.perf_counter()
words = ["Lorem", "ipsum", "Dolor", "sit", "amet", "consectetur", "Adipiscing", "elit", "sed", "do"]
text = ""
x = 23
while len(text) < 20000:
    x = x * 48271 % 2147483647
    text += words[x % 10]
    text += ". " if x % 9 == 0 else " "

def rot13(s):
    out = []
    for c in s:
        n = ord(c)
        if 97 <= n <= 122:
            out.append(chr((n - 97 + 13) % 26 + 97))
        elif 65 <= n <= 90:
            out.append(chr((n - 65 + 13) % 26 + 65))
        else:
            out.append(c)
    return "".join(out)

def reversed_text(s):
    out = []
    i = len(s)
    while i > 0:
        out.append(s[i - 1])
        i = i - 1
    return "".join(out)

for _ in range(60):
    text = reversed_text(rot13(text))
vowels = 0
total = 0
for c in text:
    if c in "aeiouAEIOU":
        vowels += 1
    total = (total + ord(c)) % 1000003
print("%.4f" % (time.perf_counter() - t0), len(text), vowels, total, text[:24])
