# The peer of bench/vel/programs/nqueens.vel.
import time

t0 = time.perf_counter()

def safe(queens, col):
    row = len(queens)
    for r in range(1, row + 1):
        q = queens[r - 1]
        if q == col or abs(q - col) == row + 1 - r:
            return False
    return True

solutions = 0
first_solution = None

def place(queens, n):
    global solutions, first_solution
    if n == len(queens):
        solutions += 1
        if first_solution is None:
            first_solution = list(queens)
        return
    for col in range(1, n + 1):
        if safe(queens, col):
            queens.append(col)
            place(queens, n)
            queens.pop()

place([], 10)
perms = 0
derangements = 0

def permute(done, rest):
    global perms, derangements
    if not rest:
        perms += 1
        ok = True
        for i in range(1, len(done) + 1):
            if i == done[i - 1]:
                ok = False
        if ok:
            derangements += 1
        return
    for i in range(1, len(rest) + 1):
        next_rest = list(rest)
        del next_rest[i - 1]
        done.append(rest[i - 1])
        permute(done, next_rest)
        done.pop()

permute([], [1, 2, 3, 4, 5, 6, 7, 8])
print("%.4f" % (time.perf_counter() - t0), solutions, "[" + " ".join(str(q) for q in first_solution) + "]", perms, derangements)
