# The peer of bench/vel/programs/report.vel.
import time

t0 = time.perf_counter()

def format_cents(cents):
    s = str(cents % 100)
    if len(s) < 2:
        s = "0" + s
    return str(cents // 100) + "." + s

items = ["bolt", "nut", "washer", "screw", "hinge", "bracket"]
parts = []
x = 11
grand = 0
for i in range(1, 60001):
    x = x * 48271 % 2147483647
    qty = 1 + x % 20
    price = 5 + x % 995
    total = qty * price
    grand += total
    number = str(i)
    while len(number) < 6:
        number = "0" + number
    parts.append("#")
    parts.append(number)
    parts.append("  ")
    parts.append(items[x % 6].ljust(8))
    parts.append(str(qty).rjust(3))
    parts.append(" x ")
    parts.append(format_cents(price).rjust(7))
    parts.append(" = ")
    parts.append(format_cents(total).rjust(9))
    parts.append("\n")
parts.append("TOTAL ")
parts.append(format_cents(grand))
parts.append("\n")
report = "".join(parts)
lines = 0
for c in report:
    if c == "\n":
        lines += 1
print("%.4f" % (time.perf_counter() - t0), len(report), lines, grand)
