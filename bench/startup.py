#!/usr/bin/env python3
"""Start-up against the peers: rounds of starts that take turns (vel, then
each peer, then vel again), so that a machine whose load changes while the
benchmark runs weighs on every command alike.

Usage: startup.py ROUNDS STARTS -- VEL... [-- PEER...]...
Each command is started STARTS times a round, its output thrown away. A
line a round: the wall time a start of each command takes (microseconds),
and each peer's ratio (vel's time / the peer's, below 1 is faster), its
processor time's ratio and its page faults a start; then the median
ratios of the rounds, one line a peer, as "median <peer> <wall ratio>
<processor ratio>".
"""
import os
import statistics
import sys
import time


def start(argv, null):
    """Wall seconds, processor seconds and minor page faults of one start."""
    t = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1),
                                       (os.POSIX_SPAWN_DUP2, null, 2)])
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - t
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        sys.exit("startup.py: %s failed (status %d)" % (argv[0], status))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_minflt


def main():
    rounds, starts = int(sys.argv[1]), int(sys.argv[2])
    commands, current = [], None
    for arg in sys.argv[3:]:
        if arg == "--":
            current = []
            commands.append(current)
        else:
            current.append(arg)
    if len(commands) < 2 or not all(commands):
        sys.exit(__doc__)
    null = os.open(os.devnull, os.O_RDWR)
    names = [os.path.basename(c[0]) for c in commands]
    ratios = {name: [] for name in names[1:]}
    cpu_ratios = {name: [] for name in names[1:]}
    for r in range(rounds):
        wall = [0.0] * len(commands)
        cpu = [0.0] * len(commands)
        faults = [0] * len(commands)
        for _ in range(starts):
            for k, argv in enumerate(commands):
                w, c, f = start(argv, null)
                wall[k] += w
                cpu[k] += c
                faults[k] += f
        line = ["round %d: %s %.0f us (%d faults)" % (r + 1, names[0], wall[0] / starts * 1e6, faults[0] // starts)]
        for k in range(1, len(commands)):
            ratio, cpu_ratio = wall[0] / wall[k], cpu[0] / cpu[k] if cpu[k] else float("inf")
            ratios[names[k]].append(ratio)
            cpu_ratios[names[k]].append(cpu_ratio)
            line.append("%s %.0f us (%d faults) ratio %.2f, processor %.2f" %
                        (names[k], wall[k] / starts * 1e6, faults[k] // starts, ratio, cpu_ratio))
        print(", ".join(line), flush=True)
    for name in names[1:]:
        print("median %s %.3f %.3f" % (name, statistics.median(ratios[name]), statistics.median(cpu_ratios[name])))
        print("worst %s %.3f" % (name, max(ratios[name])))


if __name__ == "__main__":
    main()
