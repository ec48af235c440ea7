# The peer of bench/vel/programs/accounts.vel.
import time

t0 = time.perf_counter()

class Account:
    def __init__(self, owner):
        self.owner = owner
        self.balance = 0
        self.refused = 0

    def deposit(self, amount):
        self.balance = self.balance + amount

    def withdraw(self, amount):
        if amount <= self.balance:
            self.balance = self.balance - amount
            return True
        self.refused = self.refused + 1
        return False

accounts = []
for i in range(1, 1001):
    accounts.append(Account("acct-" + str(i)))
x = 5
for _ in range(1200000):
    x = x * 48271 % 2147483647
    acc = accounts[x % 1000]
    if x % 2 == 0:
        acc.deposit(x % 100)
    else:
        acc.withdraw(x % 50)
total = 0
refused = 0
richest = accounts[0]
for acc in accounts:
    total += acc.balance
    refused += acc.refused
    if acc.balance > richest.balance:
        richest = acc
print("%.4f" % (time.perf_counter() - t0), total, refused, richest.owner)
