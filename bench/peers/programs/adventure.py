# The peer of bench/vel/programs/adventure.vel.
import time

t0 = time.perf_counter()
room_names = ["hall", "kitchen", "library", "cellar", "garden", "tower", "study", "vault"]
dirs = ["north", "south", "east", "west"]
items = ["lamp", "key", "coin", "book", "sword", "rope", "map", "gem"]

class Room:
    def __init__(self, name, monster):
        self.title = name
        self.exits = {}
        self.things = []
        self.visits = 0
        self.monster = monster

class Player:
    def __init__(self):
        self.room = "hall"
        self.inventory = []
        self.score = 0
        self.moves = 0
        self.health = 10
        self.state = "exploring"
        self.won = 0
        self.lost = 0

rooms = {}
for i in range(1, 9):
    name = room_names[i - 1]
    rooms[name] = Room(name, i % 3 == 0)
for i in range(1, 9):
    r = rooms[room_names[i - 1]]
    for d in range(1, 5):
        r.exits[dirs[d - 1]] = room_names[(i * 3 + d * 5) % 8]
    r.things.append(items[i - 1])
player = Player()
commands = ["go", "go", "go", "take", "drop", "look", "rest", "go", "take"]
x = 11
for _ in range(600000):
    x = (x * 75 + 74) % 65537
    here = rooms[player.room]
    if player.state == "exploring":
        cmd = commands[x % 9]
        if cmd == "go":
            player.room = here.exits[dirs[int(x / 9) % 4]]
            player.moves = player.moves + 1
            there = rooms[player.room]
            there.visits = there.visits + 1
            if there.monster and x % 4 == 0:
                player.state = "fighting"
        elif cmd == "take":
            if here.things:
                player.inventory.append(here.things.pop(0))
                player.score = player.score + 5
        elif cmd == "drop":
            if player.inventory:
                here.things.append(player.inventory.pop())
                player.score = player.score - 1
        elif cmd == "look":
            player.score = player.score + len(here.things)
        elif cmd == "rest":
            if player.health < 10:
                player.health = player.health + 1
    elif player.state == "fighting":
        if "sword" in player.inventory:
            player.won = player.won + 1
            player.score = player.score + 20
            player.state = "exploring"
        else:
            player.health = player.health - 1
            if player.health <= 0:
                player.lost = player.lost + 1
                player.health = 10
                player.room = "hall"
                player.state = "resting"
    elif player.state == "resting":
        player.health = player.health - 1 + 2
        if player.health >= 10:
            player.state = "exploring"
        if x % 2 == 0:
            player.state = "exploring"
best = None
for name in room_names:
    r = rooms[name]
    if best is None or r.visits > best.visits:
        best = r
print("%.4f" % (time.perf_counter() - t0), player.moves, player.score, len(player.inventory), player.room, best.title, best.visits, player.won, player.lost)
