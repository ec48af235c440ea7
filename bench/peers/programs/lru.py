# The peer of bench/vel/programs/lru.vel.
import time

t0 = time.perf_counter()

class Node:
    def __init__(self, key, value):
        self.key = key
        self.value = value
        self.prev = None
        self.next = None

class Cache:
    def __init__(self, capacity):
        self.capacity = capacity
        self.table = {}
        self.head = None
        self.tail = None
        self.hits = 0
        self.misses = 0
        self.evictions = 0

    def unlink(self, node):
        if node.prev:
            node.prev.next = node.next
        else:
            self.head = node.next
        if node.next:
            node.next.prev = node.prev
        else:
            self.tail = node.prev
        node.prev = None
        node.next = None

    def push_front(self, node):
        node.next = self.head
        if self.head:
            self.head.prev = node
        self.head = node
        if self.tail is None:
            self.tail = node

    def fetch(self, key, loader):
        node = self.table.get(key)
        if node:
            self.hits += 1
            if node is not self.head:
                self.unlink(node)
                self.push_front(node)
        else:
            self.misses += 1
            if self.capacity <= len(self.table):
                old = self.tail
                self.unlink(old)
                del self.table[old.key]
                self.evictions += 1
            node = Node(key, loader(key))
            self.table[key] = node
            self.push_front(node)
        return node.value

loaded = 0

def load_value(k):
    global loaded
    loaded += k
    return k * 3 + 1

cache = Cache(1000)
x = 17
total = 0
for _ in range(400000):
    x = (x * 75 + 74) % 65537
    # a skewed spread: most keys come from a small hot set
    key = x % 5000 if x % 4 == 0 else x % 700
    total += cache.fetch(key, load_value)
recent = []
node = cache.head
for _ in range(5):
    recent.append(node.key)
    node = node.next
print("%.4f" % (time.perf_counter() - t0), cache.hits, cache.misses, cache.evictions, len(cache.table), *recent, loaded, total)
