#!/usr/bin/env python3
"""A later run removes only what a run provably gone left: names of exactly the form a run
makes, of a run whose lock file it can take (never a live run's, whatever its process id
says: one in another process-id namespace or on another machine holds its lock), a WORK
folder only when it holds that run's lock file. A user's files of like names stay.
    run_leftovers.py QEL WORK"""
import fcntl
import os
import signal
import subprocess
import sys
import time

from cli_cases import fail, failures, fresh_folder, write

qel, work = sys.argv[1], sys.argv[2]


def fresh(name):
    return fresh_folder(work, name)


def run(folder, args, env=None):
    return subprocess.run([qel] + args, cwd=folder, capture_output=True, text=True, timeout=300, env=env)


def lock_file(folder, mark, hold):
    """A run's lock file as a run makes it; held (an open descriptor kept) for a live run."""
    path = os.path.join(folder, ".qelrun." + mark)
    write(path, mark + "\n")
    if not hold:
        return None
    f = open(path)
    fcntl.flock(f, fcntl.LOCK_EX)
    return f


def names(folder):
    return sorted(os.listdir(folder))


DATA = "g,x\n" + "".join(f"{1 + i % 3},{(i * 37) % 101}.5\n" for i in range(60))
# two outputs: one beside the data (the folder's sweep), one in WORK (TMPDIR's sweep)
PROGRAM = ("libname here '.';\nproc capability data=here.small noprint;\n  var x;\n  output out=here.sum mean=m;\nrun;\n"
           "proc capability data=here.small noprint;\n  var x;\n  output out=work.w mean=m;\nrun;\n")
ALIVE, GONE = "q0123456789abcdef", "qfedcba9876543210"
PID = os.getpid()

# ---- a live run's leftovers and a gone run's, beside a user's files of like names ----
d = fresh("marks")
tmp = os.path.join(d, "tmp")
os.makedirs(tmp)
write(os.path.join(d, "small.csv"), DATA)
write(os.path.join(d, "p.qel"), PROGRAM)
held = [lock_file(d, ALIVE, True)]
lock_file(d, GONE, False)
for mark in [ALIVE, GONE]:
    write(os.path.join(d, f".sum.csv.{mark}.AbCdEf"), "half")  # a data set's temporary
    write(os.path.join(d, f".p.lst.{mark}.GhIj09"), "half")  # a listing's
    folder = os.path.join(tmp, f"qelwork-{mark}-AbCdEf")
    os.makedirs(os.path.join(folder, "graphs"))
    write(os.path.join(folder, "w.csv"), "x\n1\n")
    write(os.path.join(folder, f".qelutil.{mark}.XyZ123"), "")
    held.append(lock_file(folder, mark, mark == ALIVE))
kept_in_folder = [
    # a user's files whose names look like a run's, the gone run's mark in some
    ".notes.q1-22.backup", f".notes.q{PID}-22.backup", f".sum.csv.q{PID}-1.AbCdEf", f".sum.csv.{GONE}.AbCdE",
    f".sum.csv.{GONE}.AbCdEfG", f".sum.csv.{GONE[:-1]}.AbCdEf", f".sum.csv.{GONE.upper()}.AbCdEf", f".qelrun.{GONE}x",
]
for name in kept_in_folder:
    write(os.path.join(d, name), "the user's")
# a folder of a temporary's name is no temporary
os.makedirs(os.path.join(d, f".dir.{GONE}.AbCdEf"))
kept_in_folder.append(f".dir.{GONE}.AbCdEf")
kept_folders = ["qelwork-q1-22-photos", f"qelwork-q{PID}-1-AbCdEf", f"qelwork-{GONE}-AbCdE"]
for name in kept_folders:
    os.makedirs(os.path.join(d, name))
    write(os.path.join(d, name, "photo.jpg"), "the user's")
    os.makedirs(os.path.join(tmp, name))
    write(os.path.join(tmp, name, "thesis.tex"), "the user's")
# a gone run's WORK folder without its lock file is not provably its
no_mark = os.path.join(tmp, f"qelwork-{GONE}-NoMark")
os.makedirs(no_mark)
write(os.path.join(no_mark, "w.csv"), "x\n1\n")
kept_folders_tmp = kept_folders + [f"qelwork-{GONE}-NoMark"]

r = run(d, ["p.qel"], env=dict(os.environ, TMPDIR=tmp))
if r.returncode != 0:
    fail(f"the run failed ({r.returncode}): {r.stderr}")
expected = sorted(["small.csv", "p.qel", "sum.csv", "sum.schema", "tmp", f".qelrun.{ALIVE}", f".sum.csv.{ALIVE}.AbCdEf",
                   f".p.lst.{ALIVE}.GhIj09"] + kept_in_folder + kept_folders)
if names(d) != expected:
    fail(f"the output folder: {sorted(set(names(d)) ^ set(expected))} differ from what should be there")
expected_tmp = sorted([f"qelwork-{ALIVE}-AbCdEf"] + kept_folders_tmp)
if names(tmp) != expected_tmp:
    fail(f"TMPDIR: {sorted(set(names(tmp)) ^ set(expected_tmp))} differ from what should be there")
alive_work = os.path.join(tmp, f"qelwork-{ALIVE}-AbCdEf")
if os.path.isdir(alive_work) and names(alive_work) != sorted([".qelrun." + ALIVE, f".qelutil.{ALIVE}.XyZ123", "graphs", "w.csv"]):
    fail(f"the live run's WORK folder was changed: {names(alive_work)}")
for name in kept_in_folder + kept_folders:
    path = os.path.join(d, name)
    if os.path.isfile(path) and open(path).read() != "the user's":
        fail(f"{name} was changed")

# once the live run is gone, the next run removes what it left
for f in held:
    if f:
        f.close()
r = run(d, ["p.qel"], env=dict(os.environ, TMPDIR=tmp))
left = [n for n in names(d) if ALIVE in n] + [n for n in names(tmp) if ALIVE in n]
if r.returncode != 0 or left:
    fail(f"after the run ended: exit {r.returncode}, its leftovers stay: {left}")

# ---- two real runs side by side in one folder and one TMPDIR: neither removes the other's ----
d = fresh("side-by-side")
tmp = os.path.join(d, "tmp")
os.makedirs(tmp)
with open(os.path.join(d, "big.csv"), "w") as f:
    f.write("g,x\n")
    for i in range(300000):
        f.write(f"{1 + i % 50},{(i * 7919) % 10007 / 100:.2f}\n")
write(os.path.join(d, "small.csv"), DATA)
write(os.path.join(d, "slow.qel"), "libname here '.';\n" + "proc capability data=here.big noprint;\n  class g;\n  var x;\n"
      "  output out=work.sum mean=m std=s;\nrun;\n" * 3 + "proc capability data=here.small;\n  var x;\nrun;\n")
write(os.path.join(d, "p.qel"), PROGRAM)
env = dict(os.environ, TMPDIR=tmp)
p = subprocess.Popen([qel, "--listing", "slow.lst", "slow.qel"], cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                     env=env)
deadline = time.time() + 120
while time.time() < deadline and p.poll() is None and not (
        [n for n in os.listdir(d) if n.startswith(".slow.lst.")] and [n for n in os.listdir(tmp) if n.startswith("qelwork-")]):
    time.sleep(0.005)
if p.poll() is not None:
    fail("the slow run ended before its temporaries were seen; make its data larger")
r = run(d, ["p.qel"], env=env)
if r.returncode != 0:
    fail(f"the run beside a live run failed ({r.returncode}): {r.stderr}")
err = p.communicate(timeout=300)[1]
if p.returncode != 0 or "The CAPABILITY Procedure" not in open(os.path.join(d, "slow.lst")).read():
    fail(f"the live run beside another failed ({p.returncode}) or lost its listing: {err}")
left = [n for n in names(d) if n.startswith(".")] + names(tmp)
if left:
    fail(f"two runs that ended left {left}")

# ---- killed: the lock file stays with its leftovers, and the next run removes them all ----
d = fresh("killed")
tmp = os.path.join(d, "tmp")
os.makedirs(tmp)
os.rename(os.path.join(work, "side-by-side", "big.csv"), os.path.join(d, "big.csv"))
write(os.path.join(d, "small.csv"), DATA)
write(os.path.join(d, "slow.qel"), "libname here '.';\n" + "proc capability data=here.big noprint;\n  class g;\n  var x;\n"
      "  output out=work.sum mean=m std=s;\nrun;\n" * 3)
write(os.path.join(d, "p.qel"), PROGRAM)
env = dict(os.environ, TMPDIR=tmp)
p = subprocess.Popen([qel, "--listing", "slow.lst", "slow.qel"], cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                     env=env)
# killed once its WORK folder holds the run's mark: a folder killed before it has one is not
# provably the run's, and stays
def work_marked():
    try:
        for n in os.listdir(tmp):
            if not n.startswith("qelwork-"):
                continue
            for m in os.listdir(os.path.join(tmp, n)):
                # the mark is whole once the lock file holds its text
                if m.startswith(".qelrun.") and open(os.path.join(tmp, n, m)).read() == m[len(".qelrun."):] + "\n":
                    return True
    except OSError:
        pass
    return False


deadline = time.time() + 120
while time.time() < deadline and p.poll() is None and not (
        [n for n in os.listdir(d) if n.startswith(".slow.lst.")] and work_marked()):
    time.sleep(0.005)
p.send_signal(signal.SIGKILL)
p.wait(timeout=120)
locks = [n for n in names(d) if n.startswith(".qelrun.")]
if len(locks) != 1 or not [n for n in names(d) if n.startswith(".slow.lst.")]:
    fail(f"a killed run's listing temporary and lock file: {names(d)}")
r = run(d, ["p.qel"], env=env)
left = [n for n in names(d) if n.startswith(".")] + names(tmp)
if r.returncode != 0 or left:
    fail(f"after a kill the next run (exit {r.returncode}) left {left}")

if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("leftover tests passed")
