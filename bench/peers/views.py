# The peer of the dispatch part of bench/vel/views.vel: per event the same
# number of calls as awake makes for an over event on a face with one actor
# in a window (seven global event functions, the capture phase of the face
# and its window, the actor, the bubbling to the window), each inside a
# try block as do-safe runs them, 10^5 times.
import time


class Event:
    __slots__ = ('type', 'face', 'offset')

    def __init__(self, type, face, offset):
        self.type = type
        self.face = face
        self.offset = offset


class Face:
    __slots__ = ('type', 'parent', 'actors', 'options', 'state')

    def __init__(self, type, parent=None, actors=None):
        self.type = type
        self.parent = parent
        self.actors = actors or {}
        self.options = None
        self.state = None


def handler(face, event):
    if event.type == 'key-down' and face.type != 'area':
        return 'stop'
    return None


HANDLERS = [handler] * 7
capturing = False


def safe(fn, *args):
    try:
        return fn(*args)
    except Exception as e:
        print(e)
        return None


def capture(face, event):
    if face.parent is not None:
        r = capture(face.parent, event)
        if r in ('stop', 'done'):
            return r
    if capturing:
        return safe(face.actors.get('on-detect'), face, event)
    return None


def do_actor(face, event):
    act = face.actors.get('on-' + event.type)
    if act is None:
        return None
    return safe(act, face, event)


def awake(event, face=None):
    if face is None:
        face = event.face
        for h in HANDLERS:
            r = safe(h, face, event)
            if isinstance(r, Event):
                event = r
            elif r not in (None, False):
                return r
        r = capture(face, event)
        if r in ('stop', 'done'):
            return r
    result = do_actor(face, event)
    if face.parent is not None and result not in ('done', 'continue'):
        if awake(event, face.parent) == 'stop':
            result = 'stop'
    return result


def main():
    w = Face('window')
    b = Face('base', w, {'on-over': lambda f, e: None})
    e = Event('over', b, (1, 1))
    start = time.perf_counter()
    for _ in range(100000):
        awake(e)
    print('over', time.perf_counter() - start)


main()
