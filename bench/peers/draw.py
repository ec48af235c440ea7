# Peer of bench/vel/draw_wine.vel: Pillow's ImageDraw drawing the same 10^4
# lines and 10^4 filled boxes into a 1000x1000 image.
import time

from PIL import Image, ImageDraw

seed = 12345


def next_coord():
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % 1000


lines = [((next_coord(), next_coord()), (next_coord(), next_coord())) for _ in range(10000)]
boxes = []
for _ in range(10000):
    c = next_coord() % 256
    fill = (c, seed % 256, 128)
    a, b, x, y = next_coord(), next_coord(), next_coord(), next_coord()
    boxes.append((fill, (min(a, x), min(b, y), max(a, x), max(b, y))))
img = Image.new("RGB", (1000, 1000), (255, 255, 255))
d = ImageDraw.Draw(img)
t = time.perf_counter()
for p, q in lines:
    d.line([p, q], fill=(0, 0, 0), width=1)
print("lines", time.perf_counter() - t)
img = Image.new("RGB", (1000, 1000), (255, 255, 255))
d = ImageDraw.Draw(img)
t = time.perf_counter()
for fill, box in boxes:
    d.rectangle(box, fill=fill, outline=(0, 0, 0))
print("boxes", time.perf_counter() - t)
