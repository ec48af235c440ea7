# The peer of bench/vel/programs/jsonish.vel.
import time

t0 = time.perf_counter()
tag_names = ["red", "green", "blue", "admin", "guest", "staff"]
cities = ["Oslo", "Lima", "Perth", "Quito", "Accra"]
records = []
x = 11
for i in range(1, 3001):
    x = x * 48271 % 2147483647
    r = {}
    r["id"] = i
    r["name"] = "user" + str(i)
    r["active"] = x % 2 == 0
    tags = []
    for k in range(1, x % 4 + 1):
        tags.append(tag_names[(x + k) % 6])
    r["tags"] = tags
    r["scores"] = [x % 100, x % 37, x % 11]
    address = {}
    address["city"] = cities[x % 5]
    address["zip"] = x % 90000 + 10000
    address["note"] = None if x % 3 == 0 else "ok"
    r["address"] = address
    records.append(r)

def to_json(v):
    if isinstance(v, dict):
        out = "{"
        first = True
        for k, val in v.items():
            if not first:
                out += ", "
            first = False
            out += '"' + k + '": ' + to_json(val)
        return out + "}"
    if isinstance(v, list):
        out = "["
        first = True
        for val in v:
            if not first:
                out += ", "
            first = False
            out += to_json(val)
        return out + "]"
    if isinstance(v, str):
        return '"' + v + '"'
    if v is None:
        return "null"
    if v is True:
        return "true"
    if v is False:
        return "false"
    return str(v)

text = None
for _ in range(8):
    text = to_json(records)
braces = 0
for c in text:
    if c == "{":
        braces += 1
print("%.4f" % (time.perf_counter() - t0), len(text), braces, text[-20:])
