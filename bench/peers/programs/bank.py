# The peer of bench/vel/programs/bank.vel.
import time

t0 = time.perf_counter()

class Account:
    def __init__(self, owner):
        self.owner = owner
        self.balance = 1000
        self.history = 0

bank = {}
names = []
for i in range(1, 501):
    name = "acct-" + str(i)
    names.append(name)
    bank[name] = Account(name)
made = 0
refused = 0
x = 29
for _ in range(300000):
    x = x * 48271 % 2147483647
    frm = bank[names[x % 500]]
    to = bank[names[int(x / 500) % 500]]
    amount = x % 300
    if frm is not to and frm.balance >= amount:
        frm.balance = frm.balance - amount
        to.balance = to.balance + amount
        frm.history = frm.history + 1
        to.history = to.history + 1
        made += 1
    else:
        refused += 1
total = 0
richest = None
busiest = None
for name, acct in bank.items():
    total += acct.balance
    if richest is None or acct.balance > richest.balance:
        richest = acct
    if busiest is None or acct.history > busiest.history:
        busiest = acct
print("%.4f" % (time.perf_counter() - t0), total, made, refused, richest.owner, richest.balance, busiest.owner, busiest.history)
