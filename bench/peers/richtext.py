# The peer of bench/vel/richtext.vel: a regex tag parser over the same
# content written as tags ("<b>x</b><i>y</i>" ...), making the same plain
# text and the same style runs: (start, length, attribute), 1-based,
# ordered by start and the longer first, runs of one range merged.
# Prints "<elements> <seconds>" for n and 2n elements (best of 10 each).
import re
import sys
import time

TOKEN = re.compile(r'<(/?)(b|i|u|s)>|([^<]+)')
NAMES = {'b': 'bold', 'i': 'italic', 'u': 'underline', 's': 'strike'}


def layout(src):
    text = []
    length = 0
    stack = []
    runs = []
    for m in TOKEN.finditer(src):
        closing, tag, chunk = m.groups()
        if chunk is not None:
            text.append(chunk)
            length += len(chunk)
        elif not closing:
            stack.append((length + 1, tag))
        else:
            start, open_tag = stack.pop()
            if open_tag != tag:
                raise ValueError('tag not matching: ' + tag)
            if start < length + 1:
                runs.append((start, length + 1 - start, NAMES[tag]))
    merged = {}
    for start, n, attr in runs:
        merged.setdefault((start, n), []).append(attr)
    ordered = sorted(merged.items(), key=lambda kv: (kv[0][0], -kv[0][1]))
    return ''.join(text), ordered


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
    for count in (n, 2 * n):
        src = '<b>x</b><i>y</i>' * (count // 2)
        best = None
        for _ in range(10):
            t = time.perf_counter()
            text, runs = layout(src)
            t = time.perf_counter() - t
            best = t if best is None else min(best, t)
        assert len(text) == count and len(runs) == count
        print(count, '%.6f' % best)


main()
