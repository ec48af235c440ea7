# The peer of bench/vel/idioms/charloop.vel: the character loop of
# textscan over 2 MB, at module level (globals) and inside a function.
import time

WORDS = ["alpha", "beta", "gamma", "delta", "block", "word", "path", "series",
         "parse", "rule", "vel", "script", "Value", "String", "Map", "Index"]
SEPS = [" ", " ", " ", ", ", ". ", "; ", "!\n", "?\n"]
PUNCT = ".,;:!?()-'\""

def chunk():
    x = 12345
    parts = []
    for _ in range(10000):
        x = x * 48271 % 2147483647
        kind = x % 10
        if kind < 7:
            parts.append(WORDS[x // 10 % 16])
        elif kind < 9:
            parts.append(str(x // 10 % 100000))
        else:
            parts.append("(" + WORDS[x // 10 % 16] + ")")
        x = x * 48271 % 2147483647
        parts.append(SEPS[x % 8])
    return "".join(parts)

text = chunk() * 32

t0 = time.perf_counter()
words = digits = punct = 0
inword = False
for c in text:
    if "a" <= c <= "z" or "A" <= c <= "Z":
        if not inword:
            words += 1
            inword = True
    else:
        inword = False
        if "0" <= c <= "9":
            digits += 1
        elif c in PUNCT:
            punct += 1
print("top", "%.4f" % (time.perf_counter() - t0), words, digits, punct)

def count(text):
    words = digits = punct = 0
    inword = False
    for c in text:
        if "a" <= c <= "z" or "A" <= c <= "Z":
            if not inword:
                words += 1
                inword = True
        else:
            inword = False
            if "0" <= c <= "9":
                digits += 1
            elif c in PUNCT:
                punct += 1
    return words, digits, punct

t0 = time.perf_counter()
r = count(text)
print("func", "%.4f" % (time.perf_counter() - t0), *r)
