# The peer of bench/vel/layout.vel: the placement loop of a VID layout
# written in Python, on a panel of 20 columns holding 2,000 `base 10x10`
# faces. Per face it does what the Vel layout does: the style looked up and
# its template copied into a new face, the option walk over the values
# after the style word (dispatch on the value's type), the face finished
# (paddings, automatic size, margins), its layout options set, the grid's
# row start or spacing, the cursor moved, the column taken from the first
# row, the colour from the metrics, the range check and the pane's extent;
# each finished row aligned. Best of five.
import copy
import time


class Pair:
    __slots__ = ('x', 'y')

    def __init__(self, x, y):
        self.x = x
        self.y = y

    def __add__(self, o):
        return Pair(self.x + o.x, self.y + o.y)

    def __eq__(self, o):
        return isinstance(o, Pair) and self.x == o.x and self.y == o.y

    def max(self, o):
        return Pair(max(self.x, o.x), max(self.y, o.y))

    def get(self, axis):
        return self.x if axis == 'x' else self.y

    def with_axis(self, axis, v):
        return Pair(v, self.y) if axis == 'x' else Pair(self.x, v)


FIELDS = ['type', 'offset', 'size', 'text', 'image', 'color', 'menu', 'data', 'enabled?', 'visible?',
          'selected', 'flags', 'options', 'parent', 'pane', 'state', 'rate', 'edge', 'para', 'font',
          'actors', 'extra', 'draw']
OPT_FIELDS = ['type', 'offset', 'size', 'size-x', 'text', 'color', 'enabled?', 'visible?', 'selected',
              'image', 'rate', 'font', 'flags', 'options', 'para', 'data', 'extra', 'actors', 'draw',
              'now?', 'init']


class Face:
    def __init__(self, template):
        self.__dict__['f'] = dict.fromkeys(FIELDS)
        self.f['enabled?'] = True
        self.f['visible?'] = True
        for k, v in template:
            self.set(k, copy.deepcopy(v))

    def set(self, word, value):
        # What the change handler does for a face that is not shown.
        old = self.f.get(word)
        self.f[word] = value
        if old == value and word in ('size', 'offset'):
            return
        if isinstance(old, list) or isinstance(value, list):
            pass
        if self.f['state'] is not None:
            pass

    def get(self, word):
        return self.f[word]


STYLES = {
    'window': {'default-actor': 'on-down', 'template': [('type', 'window'), ('size', Pair(100, 100))]},
    'base': {'default-actor': 'on-down',
             'template': [('type', 'base'), ('size', Pair(80, 80)), ('color', (128, 128, 128))]},
    'panel': {'default-actor': 'on-down', 'template': [('type', 'panel'), ('size', Pair(200, 200))]},
}
PADDINGS = {'check': [Pair(16, 0), Pair(0, 0)], 'button': [Pair(8, 8), Pair(0, 0)]}
MARGINS = {'button': [Pair(1, 1), Pair(1, 1)]}
DEF_HEIGHTS = {}
FIXED_HEIGHTS = {}
COLORS = {'tab-panel': (255, 255, 255)}
CONTAINERS = ('panel', 'tab-panel', 'group-box')
LIMIT = 2 ** 31


def fetch_options(face, opts, style, spec, pos):
    for k in OPT_FIELDS:
        opts[k] = None
    opt = True
    while opt:
        pos += 1
        if pos >= len(spec):
            break
        value = spec[pos]
        if isinstance(value, str) and value in STYLES:
            opt = False
        elif isinstance(value, Pair):
            if opts['size'] is None:
                opts['size'] = value
            else:
                opt = False
        elif isinstance(value, int):
            opt = False
        else:
            opt = False
    if not opt:
        pos -= 1
    user_size = opts['size'] is not None
    for k in OPT_FIELDS:
        v = opts[k]
        if v is not None and k in face.f:
            face.set(k, v)
    pad = PADDINGS.get(face.get('type'))
    pad = Pair(pad[0].x + pad[0].y, pad[1].x + pad[1].y) if pad else Pair(0, 0)
    if not user_size or opts['size-x'] is not None:
        sz = face.get('size') or Pair(0, 0)
        needed = sz if face.get('type') in CONTAINERS else pad + sz
        new = sz.max(needed)
        if new != face.get('size'):
            face.set('size', new)
    m = MARGINS.get(face.get('type'))
    if m:
        face.set('size', face.get('size') + Pair(m[0].x + m[0].y, m[1].x + m[1].y))
    return pos


def align_faces(faces, direction, align, max_sz):
    axis = 'y' if direction == 'across' else 'x'
    for face in faces:
        if face.get('options').get('at-offset'):
            continue
        shift = 0 if align in ('top', 'left') else max_sz - face.get('size').get(axis)
        if shift:
            if align in ('center', 'middle'):
                shift = shift // 2
            face.set('offset', face.get('offset').with_axis(axis, face.get('offset').get(axis) + shift))


def in_range(p):
    return -LIMIT <= p.x < LIMIT and -LIMIT <= p.y < LIMIT


def layout(spec, panel=None, divides=None):
    origin = Pair(10, 10)
    spacing = Pair(10, 10)
    if panel is None:
        panel = Face(STYLES['window']['template'])
    lst = []
    panel.set('pane', lst)
    st = {'cursor': origin, 'bound': origin, 'max': 0, 'begin': 0, 'align': 'top', 'dir': 'across'}
    top_left = origin
    pane_size = Pair(0, 0)
    opts = dict.fromkeys(OPT_FIELDS)

    def re_align():
        align_faces(lst[st['begin']:], st['dir'], st['align'], st['max'])
        st['begin'] = len(lst)
        st['align'] = 'top'

    def reset_row(axis, anti):
        st['bound'] = st['bound'].max(st['cursor'])
        if st['max'] == 0:
            st['max'] = spacing.get(anti)
            st['cursor'] = st['cursor'].with_axis(anti, st['cursor'].get(anti) + st['max'])
        re_align()
        c = st['cursor'].with_axis(axis, origin.get(axis))
        st['cursor'] = c.with_axis(anti, spacing.get(anti) + max(st['bound'].get(anti), c.get(anti) + st['max']))
        st['max'] = 0

    pos = 0
    while pos < len(spec):
        value = spec[pos]
        axis, anti = ('x', 'y') if st['dir'] == 'across' else ('y', 'x')
        style = STYLES.get(value)
        if style is None:
            raise ValueError('VID - invalid syntax at:', spec[pos:pos + 3])
        face = Face(style['template'])
        face.set('parent', panel)
        if face.get('type') == 'panel' and isinstance(spec[pos + 1], int):
            n = spec[pos + 1]
            layout(spec[pos + 2], face, n)
            pos += 2
        else:
            pos = fetch_options(face, opts, style, spec, pos)
        face.set('options', {'style': value, 'vid-align': st['align'], 'at-offset': None, 'next': None, 'prev': None})
        grid = divides is not None and divides <= len(lst)
        index = len(lst) % divides if grid else 0
        if grid and index == 0:
            reset_row(axis, anti)
        elif st['max'] > 0 and st['cursor'].get(axis) != origin.get(axis):
            st['cursor'] = st['cursor'].with_axis(axis, st['cursor'].get(axis) + spacing.get(axis))
        st['max'] = max(st['max'], face.get('size').get(anti))
        face.set('offset', st['cursor'])
        st['cursor'] = st['cursor'].with_axis(axis, st['cursor'].get(axis) + face.get('size').get(axis))
        if grid and index > 0:
            face.set('offset', face.get('offset').with_axis(axis, lst[index].get('offset').get(axis)))
        if face.get('color') is None and panel.get('type') != 'tab-panel' and face.get('type') != 'text':
            c = COLORS.get(face.get('type'))
            if c is not None:
                face.set('color', c)
        corner = face.get('offset') + face.get('size')
        if not (in_range(face.get('size')) and in_range(corner)):
            raise OverflowError(corner)
        lst.append(face)
        pane_size = pane_size.max(corner)
        pos += 1
    re_align()
    if pane_size != Pair(0, 0):
        panel.set('size', pane_size + top_left)
    return panel


content = []
for _ in range(2000):
    content += ['base', Pair(10, 10)]
spec = ['panel', 20, content]
best = 999.0
for _ in range(5):
    start = time.perf_counter()
    w = layout(spec)
    best = min(best, time.perf_counter() - start)
p = w.get('pane')[0]
print('layout', best)
print('faces', len(p.get('pane')))
last = p.get('pane')[-1].get('offset')
print('last %dx%d' % (last.x, last.y))
