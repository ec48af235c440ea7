# The peer of bench/vel/programs/isort.vel.
import time

t0 = time.perf_counter()
n = 3000
numbers = []
x = 12345
for _ in range(n):
    x = x * 48271 % 2147483647
    numbers.append(x % 100000)

def insertion_sort(b):
    i = 1
    while i < len(b):
        key = b[i]
        j = i - 1
        while j >= 0 and b[j] > key:
            b[j + 1] = b[j]
            j -= 1
        b[j + 1] = key
        i += 1
    return b

insertion_sort(numbers)
ok = True
for i in range(n - 1):
    if numbers[i] > numbers[i + 1]:
        ok = False
print("%.4f" % (time.perf_counter() - t0), numbers[0], numbers[1499], numbers[-1], "true" if ok else "false")
