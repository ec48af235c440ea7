# The peer of bench/vel/programs/markdown.vel.
import time

t0 = time.perf_counter()
words = ["the", "quick", "*brown*", "fox", "`jumps`", "over", "a", "lazy", "dog", "<and>", "cats", "&", "**bold**"]
parts = []
x = 3
for _ in range(40000):
    x = (x * 75 + 74) % 65537
    if x % 5 == 0:
        parts.append("## ")
    elif x % 5 == 1:
        parts.append("- ")
    for _ in range(x % 9 + 3):
        x = (x * 75 + 74) % 65537
        parts.append(words[x % 13])
        parts.append(" ")
    parts.append("\n")
doc = "".join(parts)
emphs = 0
codes = 0

def spans(s, marker, tag):
    global emphs, codes
    out = ""
    n = len(marker)
    while True:
        mark = s.find(marker)
        if mark < 0:
            break
        end = s.find(marker, mark + n)
        if end < 0:
            break
        out += s[:mark]
        out += "<" + tag + ">"
        out += s[mark + n:end]
        out += "</" + tag + ">"
        if tag == "code":
            codes += 1
        else:
            emphs += 1
        s = s[end + n:]
    out += s
    return out

def escape_html(s):
    s = s.replace("&", "&amp;")
    s = s.replace("<", "&lt;")
    return s.replace(">", "&gt;")

html = []
headings = 0
items = 0
paras = 0
last_line = None
pos = 0
while pos < len(doc):
    end = doc.find("\n", pos)
    if end < 0:
        end = len(doc)
    line = doc[pos:end]
    pos = end + 1
    line = escape_html(line)
    line = spans(spans(spans(line, "`", "code"), "**", "b"), "*", "em")
    if line.startswith("## "):
        headings += 1
        last_line = "<h2>" + line[3:] + "</h2>"
    elif line.startswith("- "):
        items += 1
        last_line = "<li>" + line[2:] + "</li>"
    else:
        paras += 1
        last_line = "<p>" + line + "</p>"
    html.append(last_line)
    html.append("\n")
html = "".join(html)
print("%.4f" % (time.perf_counter() - t0), len(html), headings, items, paras, emphs, codes, last_line)
