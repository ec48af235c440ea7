# 1,000 reactors chained a->b->c..., 10,000 changes at the head, through
# the propagation of the Vel library's reactivity (bench/vel/reactivity.vel):
# the relations indexed by source object, the reaction of a change run at
# once, those it triggers queued and run from the queue's tail, each
# (reactor, reaction) at most once per propagation, errors printed and
# passed over.
class Engine:
    def __init__(self):
        self.relations = []      # source, field, reaction, target
        self.sources = {}        # id(source) -> [[field, entry, mark], ...]
        self.queue = []          # reactor, reaction, target, done
        self.round = 1

    def add_relation(self, obj, field, reaction, target):
        rels = self.sources.setdefault(id(obj), [])
        for f, entry, mark in rels:
            if f == field and entry[1] is reaction and entry[2] is target:
                return
        self.relations += [obj, field, reaction, target]
        mark = next((m for f, e, m in rels if e[1] is reaction), [0])
        rels.append([field, [obj, reaction, target, False], mark])

    def run_reaction(self, reaction, target):
        try:
            reaction()
        except Exception as e:
            print(e)

    def propagate(self, entry):
        q = self.queue
        q.clear()
        q += entry
        q[3] = True
        self.run_reaction(entry[1], entry[2])
        p = len(q)
        while True:
            after = p
            p -= 4
            if q[p + 3]:
                del q[p:]
            else:
                self.run_reaction(q[p + 1], q[p + 2])
                if after == len(q):
                    del q[p:]
                else:
                    q[p + 3] = True
                    p = len(q)
            if p == 0:
                break
        q.clear()
        self.round += 1

    def check(self, reactor, field):
        if not self.relations:
            return None
        rels = self.sources.get(id(reactor))
        if rels is None:
            return
        for f, entry, mark in rels:
            if (field is None or f == field) and mark[0] != self.round:
                mark[0] = self.round
                if not self.queue:
                    self.propagate(entry)
                else:
                    self.queue += entry

engine = Engine()

class Reactor:
    def __setattr__(self, name, value):
        object.__setattr__(self, name, value)
        engine.check(self, name)

def main():
    n = 1000
    chain = []
    for _ in range(n):
        r = Reactor()
        r.x = 0
        r.prev = None
        chain.append(r)
    for i in range(1, n):
        r = chain[i]
        r.prev = chain[i - 1]
        engine.add_relation(r.prev, "x", (lambda r: lambda: setattr(r, "x", r.prev.x + 1))(r), None)
    first = chain[0]
    for i in range(1, 10001):
        first.x = i
    print(chain[-1].x)

main()
