#!/usr/bin/env python3
"""Ctrl+C (SIGINT) as a script meets it when its output goes to a pipe: the
script stops, the process ends as an interrupted one (killed by SIGINT, so
that a shell reports 130), and nothing reports a crash, however the signal
falls against what the process is doing.

Usage: interrupt.py VEL
"""
import os
import random
import signal
import subprocess
import sys
import threading

VEL = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
CHATTER = os.path.join(HERE, "scripts", "chatter.vel")
BUSY = os.path.join(HERE, "scripts", "busy.vel")
WAIT = 120  # seconds a run may take before it counts as hung
failures = []


def check(name, cond, detail=""):
    if not cond:
        failures.append(f"{name}: {detail}")


def start(args, ignore_sigint=False, stdin=subprocess.DEVNULL):
    def before():
        # What a shell does for a background job.
        signal.signal(signal.SIGINT, signal.SIG_IGN if ignore_sigint else signal.SIG_DFL)

    return subprocess.Popen([VEL, *args], stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            preexec_fn=before)


def finish(p):
    """Drains both streams and answers (status, stdout, stderr); a process
    that does not end is killed and answers status None."""
    try:
        out, err = p.communicate(timeout=WAIT)
        return p.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
        return None, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def crash_report(text):
    return "Runtime Error" in text or "Vel App Error" in text


# The race: SIGINT lands while the script writes to a pipe, at a time chosen
# at random from the first line to some milliseconds later (the boot, the
# loop, a write under way). A reader thread keeps the pipe drained.
def race(i, delay):
    p = start([CHATTER])
    first = p.stdout.readline()
    timer = threading.Timer(delay, lambda: p.send_signal(signal.SIGINT))
    timer.start()
    status, out, err = finish(p)
    timer.join()
    name = f"race {i} ({delay * 1000:.1f} ms)"
    check(name + ": started", first.strip() == b"1", repr(first))
    check(name + ": ended by SIGINT", status == -signal.SIGINT, f"status {status}; stderr {err[-300:]!r}")
    check(name + ": no crash report", not crash_report(err) and not crash_report(out), err[-300:])


rng = random.Random(50)
for i in range(50):
    race(i, rng.choice([0, 0.0005, 0.002, 0.01, 0.03]))

# A SIGINT that lands before the script has printed anything (the boot
# under way) ends the process just as quietly.
for i in range(10):
    p = start([CHATTER])
    threading.Timer(0.001 * i, lambda p=p: p.send_signal(signal.SIGINT)).start()
    status, out, err = finish(p)
    check(f"early {i}", status in (-signal.SIGINT,) and not crash_report(err), f"status {status}; {err[-300:]!r}")

# A shell sees the interrupted script's status as 130.
p = subprocess.Popen(["sh", "-c", '"$0" "$1"; echo "status $?"', VEL, CHATTER], stdout=subprocess.PIPE,
                     stderr=subprocess.PIPE)
# The shell's child is the one to interrupt: wait for its first line.
first = p.stdout.readline()
child = subprocess.run(["pgrep", "-P", str(p.pid)], capture_output=True, text=True).stdout.split()
for pid in child:
    os.kill(int(pid), signal.SIGINT)
status, out, err = finish(p)
check("shell status", out.rstrip().endswith("status 130"), f"{first!r} {child} {out[-100:]!r} {err[-300:]!r}")

# SIGINT ignored at entry (a background job) stays ignored: the script runs
# to its end and succeeds.
p = start([BUSY], ignore_sigint=True)
first = p.stdout.readline()
p.send_signal(signal.SIGINT)
status, out, err = finish(p)
check("ignored", first == b"go\n" and out == "done\n" and status == 0, f"status {status}; {out!r} {err!r}")

# The console reading commands from a pipe is stopped as a script is.
p = start([], stdin=subprocess.PIPE)
p.stdin.write(b'print "go" forever []\nprint "never"\n')
p.stdin.flush()
first = p.stdout.readline()
p.send_signal(signal.SIGINT)
status, out, err = finish(p)
check("piped console", first == b"go\n" and status == -signal.SIGINT and "never" not in out,
      f"status {status}; {out!r} {err!r}")

for f in failures:
    print("FAIL:", f)
print(f"{len(failures)} failed" if failures else "all passed")
sys.exit(1 if failures else 0)
