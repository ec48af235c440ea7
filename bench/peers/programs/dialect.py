# The peer of bench/vel/programs/dialect.vel.
import time

t0 = time.perf_counter()
x = 0
y = 0
heading = 0
pen = True
ink = 0
marks = 0
commands = 0
cells = {}

def step(n):
    global x, y, ink
    if heading == 0:
        y = y + n
    elif heading == 90:
        x = x + n
    elif heading == 180:
        y = y - n
    elif heading == 270:
        x = x - n
    if pen:
        ink = ink + n

def run_turtle(code):
    global heading, pen, marks, commands
    i = 0
    while True:
        commands += 1
        if i >= len(code):
            break
        w = code[i]
        if w == "forward" and isinstance(code[i + 1], int):
            step(code[i + 1])
            i += 2
        elif w == "back" and isinstance(code[i + 1], int):
            step(-code[i + 1])
            i += 2
        elif w == "turn" and code[i + 1] == "left":
            heading = (heading + 270) % 360
            i += 2
        elif w == "turn" and code[i + 1] == "right":
            heading = (heading + 90) % 360
            i += 2
        elif w == "pen" and code[i + 1] == "up":
            pen = False
            i += 2
        elif w == "pen" and code[i + 1] == "down":
            pen = True
            i += 2
        elif w == "repeat" and isinstance(code[i + 1], int) and isinstance(code[i + 2], list):
            for _ in range(code[i + 1]):
                run_turtle(code[i + 2])
            i += 3
        elif w == "mark":
            marks += 1
            cells[(x, y)] = 1 + cells.get((x, y), 0)
            i += 1
        else:
            break

program = [
    "pen", "down",
    "repeat", 12, [
        "forward", 3, "turn", "right", "forward", 2,
        "repeat", 4, ["forward", 1, "turn", "left", "mark"],
        "pen", "up", "forward", 5, "pen", "down", "turn", "left",
        "back", 2, "mark",
        "repeat", 3, ["turn", "right", "forward", 1, "repeat", 2, ["forward", 2, "turn", "left"], "mark"],
    ],
    "turn", "right", "forward", 7, "mark",
]
for _ in range(1500):
    run_turtle(program)
print("%.4f" % (time.perf_counter() - t0), x, y, heading, ink, marks, len(cells), commands)
