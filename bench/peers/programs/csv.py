# The peer of bench/vel/programs/csv.vel.
import time

t0 = time.perf_counter()
cities = ["Paris", "Lyon", "Nice", "Lille", "Nantes"]
parts = []
x = 99
for i in range(1, 100001):
    x = x * 48271 % 2147483647
    parts.append("user%d,%d,%s,%d\n" % (i, 18 + x % 60, cities[x % 5], x % 1000))
text = "".join(parts)
records = []
for line in text.split("\n"):
    if line != "":
        fields = line.split(",")
        records.append([fields[0], int(fields[1]), fields[2], int(fields[3])])
ages = {}
best = 0
for r in records:
    city = r[2]
    if city in ages:
        ages[city] = ages[city] + r[1]
    else:
        ages[city] = r[1]
    if r[3] > best:
        best = r[3]
print("%.4f" % (time.perf_counter() - t0), len(records), len(ages), ages["Paris"], best)
