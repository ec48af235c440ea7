# The peer of bench/vel/programs/stackvm.vel.
import time

t0 = time.perf_counter()
# sums i * i % 7 for i from 1 to n, n on the stack at the start
code = [
    "store", 0,
    "push", 0, "store", 1,
    "push", 1, "store", 2,
    "load", 2, "load", 0, "gt", "jump-if", 40,
    "load", 1, "load", 2, "load", 2, "mul", "push", 7, "mod", "add", "store", 1,
    "load", 2, "push", 1, "add", "store", 2,
    "jump", 11,
    "load", 1, "halt",
]

def run(prog, n):
    stack = []
    vars = [0, 0, 0, 0]
    stack.append(n)
    pc = 1
    steps = 0
    depth = 0
    while True:
        op = prog[pc - 1]
        pc = pc + 1
        steps = steps + 1
        if op == "push":
            stack.append(prog[pc - 1]); pc = pc + 1
        elif op == "store":
            vars[prog[pc - 1]] = stack.pop(); pc = pc + 1
        elif op == "load":
            stack.append(vars[prog[pc - 1]]); pc = pc + 1
        elif op == "add":
            b = stack.pop(); a = stack.pop(); stack.append(a + b)
        elif op == "mul":
            b = stack.pop(); a = stack.pop(); stack.append(a * b)
        elif op == "mod":
            b = stack.pop(); a = stack.pop(); stack.append(a % b)
        elif op == "gt":
            b = stack.pop(); a = stack.pop(); stack.append(a > b)
        elif op == "jump":
            pc = prog[pc - 1]
        elif op == "jump-if":
            if stack.pop():
                pc = prog[pc - 1]
            else:
                pc = pc + 1
        elif op == "halt":
            break
        if len(stack) > depth:
            depth = len(stack)
    return [stack.pop(), steps, depth]

steps = 0
result = None
depth = 0
for k in range(1, 401):
    r = run(code, 200 + k)
    result = r[0]
    steps = steps + r[1]
    depth = max(depth, r[2])
print("%.4f" % (time.perf_counter() - t0), steps, result, depth)
