# The peer of bench/vel/faces.vel: a face whose offset setter does what the
# face's change handler does for a face that is not shown (the ownership
# test of the old and new values, the change bit looked up by name, or-ed
# into the state when there is one), 10^6 times; then list(map(str, ...))
# of 10^5 numbers, ten times.
import time

BITS = {'type': 1, 'offset': 2, 'size': 4, 'text': 8, 'image': 16, 'color': 32,
        'menu': 64, 'data': 128, 'enabled?': 256, 'visible?': 512}


class Pair:
    __slots__ = ('x', 'y')

    def __init__(self, x, y):
        self.x = x
        self.y = y

    def __mul__(self, k):
        return Pair(self.x * k, self.y * k)


class Face:
    __slots__ = ('_offset', 'state', 'owned')

    def __init__(self):
        self._offset = None
        self.state = None
        self.owned = {}

    @property
    def offset(self):
        return self._offset

    @offset.setter
    def offset(self, new):
        old = self._offset
        self._offset = new
        if isinstance(old, list):
            self.owned.pop(id(old), None)
        if isinstance(new, list):
            self.owned[id(new)] = 'offset'
        bit = BITS.get('offset')
        if self.state is not None and bit:
            self.state[1] |= bit


def main():
    f = Face()
    one = Pair(1, 1)
    start = time.perf_counter()
    for i in range(1, 1000001):
        f.offset = one * i
    print("assign", time.perf_counter() - start)

    start = time.perf_counter()
    for _ in range(10):
        big = list(map(str, range(1, 100001)))
    print("bind", time.perf_counter() - start)
    print(f.offset.x, len(big))


main()
