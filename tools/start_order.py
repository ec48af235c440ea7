#!/usr/bin/env python3
"""Writes tools/start_order.txt: the code sections a start on an empty
script runs, which the native link places together, so that a
start touches few pages of the executable's code.

Runs the given native executable under valgrind's callgrind on an empty
script and lists, for every function of the executable it ran, the section
the native build (-ffunction-sections: a section a function) puts its code
in. The linker orders the sections it finds by the list and ignores the
names it does not: a stale list costs start-up speed, never the build. Run
it again when the start's code has changed much.

Usage: tools/start_order.py build/native/vel [tools/start_order.txt]
"""
import os
import re
import subprocess
import sys
import tempfile


def functions_run(vel):
    """The (mangled) names of the executable's functions a start runs."""
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "empty.vel")
        with open(script, "w") as f:
            f.write("Vel []\n")
        out = os.path.join(tmp, "callgrind.out")
        env = {k: v for k, v in os.environ.items() if not k.startswith("VEL_")}
        subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no",
                        "--callgrind-out-file=" + out, vel, script],
                       env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        target = os.path.realpath(vel)
        objects, names, run = {}, {}, set()
        current = None
        entry = re.compile(r"(c?ob|c?fn)=\((\d+)\)(?: (.*))?$")
        with open(out) as f:
            for line in f:
                m = entry.match(line.rstrip("\n"))
                if not m:
                    continue
                kind, key, name = m.groups()
                table = objects if kind.endswith("ob") else names
                if name:
                    table[key] = name
                if kind == "ob":
                    current = os.path.realpath(objects[key])
                elif kind == "fn" and current == target:
                    run.add(names[key])
    # A recursive call is told apart by a "'depth" suffix; addresses without
    # a symbol and the entry stub are not functions of a section.
    run = {re.sub(r"'\d+$", "", name) for name in run}
    return sorted(n for n in run if not n.startswith("0x") and not n.startswith("("))


def main():
    vel = sys.argv[1]
    path = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "start_order.txt")
    lines = []
    for name in functions_run(vel):
        if name.endswith(".cold"):
            # The rarely run part of a function: the compiler's section for
            # it is named after the function.
            lines.append(".text.unlikely." + name[:-len(".cold")])
            continue
        # A constructor or destructor is known by its complete-object name,
        # an alias of the base-object one that names its section.
        for each in dict.fromkeys([name, re.sub(r"([CD])1(?=[EI])", r"\g<1>2", name)]):
            lines.append(".text." + each)
            # What only start-up runs (static initialisers, main and what
            # only they call) the compiler puts apart.
            lines.append(".text.startup." + each)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    print(f"{path}: {len(lines)} sections")


if __name__ == "__main__":
    main()
