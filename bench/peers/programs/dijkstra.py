# The peer of bench/vel/programs/dijkstra.vel.
import time

t0 = time.perf_counter()
n = 3000
graph = {}
names = ["n" + str(i) for i in range(1, n + 1)]
x = 5
for name in names:
    edges = []
    for _ in range(4):
        x = (x * 75 + 74) % 65537
        edges.append(names[x % n])
        edges.append(x % 97 + 1)
    graph[name] = edges
pushes = 0

def heap_push(heap, item):
    global pushes
    pushes += 1
    heap.append(item)
    i = len(heap)
    while i > 1:
        parent = int(i / 2)
        if heap[parent - 1][0] > heap[i - 1][0]:
            heap[parent - 1], heap[i - 1] = heap[i - 1], heap[parent - 1]
            i = parent
        else:
            break

def heap_pop(heap):
    top = heap[0]
    if len(heap) == 1:
        heap.clear()
    else:
        heap[0] = heap.pop()
        size = len(heap)
        i = 1
        while True:
            child = i * 2
            if child > size:
                break
            if child < size and heap[child][0] < heap[child - 1][0]:
                child = child + 1
            if heap[child - 1][0] < heap[i - 1][0]:
                heap[child - 1], heap[i - 1] = heap[i - 1], heap[child - 1]
                i = child
            else:
                break
    return top

def shortest(source):
    dist = {source: 0}
    heap = []
    heap_push(heap, [0, source])
    while heap:
        item = heap_pop(heap)
        d = item[0]
        node = item[1]
        if d == dist.get(node):
            edges = graph[node]
            for k in range(0, len(edges), 2):
                next_node = edges[k]
                w = edges[k + 1]
                if next_node not in dist or d + w < dist[next_node]:
                    dist[next_node] = d + w
                    heap_push(heap, [d + w, next_node])
    return dist

for _ in range(4):
    out = []
    for source in ["n1", "n700", "n1500", "n2999", "n42", "n2024"]:
        dist = shortest(source)
        total = 0
        far = source
        for node, d in dist.items():
            total += d
            if d > dist[far]:
                far = node
        out += [len(dist), total, far]
print("%.4f" % (time.perf_counter() - t0), *out, pushes)
