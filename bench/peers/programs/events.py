# The peer of bench/vel/programs/events.vel.
import time

t0 = time.perf_counter()

class Machine:
    def __init__(self, i):
        self.id = i
        self.speed = i % 4 + 1
        self.busy = 0
        self.job = None
        self.done = 0
        self.broken = 0
        self.wear = 0

machines = [Machine(i) for i in range(1, 201)]
waiting = []
log = []
x = 23
done = 0
breakdowns = 0
waited = 0
for tick in range(1, 3001):
    for _ in range(12):
        x = (x * 75 + 74) % 65537
        if x % 3 > 0:
            waiting.append([tick, x % 80 + 20])
    for m in machines:
        if m.broken > 0:
            m.broken = m.broken - 1
            if m.broken == 0:
                log += ["repaired", m.id, tick]
        elif m.job:
            m.busy = m.busy - m.speed
            if m.busy <= 0:
                m.done = m.done + 1
                done += 1
                log += ["finished", m.id, tick]
                m.job = None
                m.wear = m.wear + 1
                if m.wear % 7 == 0:
                    m.broken = 5 + m.speed
                    breakdowns += 1
                    log += ["broke", m.id, tick]
        elif waiting:
            m.job = waiting.pop(0)
            m.busy = m.job[1]
            waited += tick - m.job[0]
            log += ["started", m.id, tick]
busiest = machines[0]
for m in machines:
    if m.done > busiest.done:
        busiest = m
print("%.4f" % (time.perf_counter() - t0), done, len(waiting), breakdowns, len(log) // 3, busiest.id, busiest.done, waited)
