#!/usr/bin/env python3
"""No output ever writes through a name into another file, each case in a fresh folder:
outputs that are symbolic or hard links to the program, a data file or a schema under other
names (with LIBNAME spelled as the parser takes it); a dangling link joining two outputs;
graph files and graph data named as an input or the log; /dev/null named twice; the
listing under a file-size limit; a signal at set moments; a NUL byte in a header.
    run_output_names.py QEL WORK"""
import os
import signal
import subprocess
import sys
import time

from cli_cases import fail, failures, fresh_folder, write

qel, work = sys.argv[1], sys.argv[2]
# the stop's message id, from the host's catalog beside the runner
STOPPED_ID = None
for line in open(os.path.join(os.path.dirname(os.path.abspath(qel)), "messages", "1.txt")):
    fields = line.split()
    if len(fields) > 1 and fields[1] == "run_stopped_signal":
        STOPPED_ID = "1/" + fields[0]


def fresh(name):
    return fresh_folder(work, name)


def read(path):
    with open(path, "rb") as f:
        return f.read().decode(errors="replace")


def run(folder, args, **kw):
    return subprocess.run([qel] + args, cwd=folder, capture_output=True, text=True, timeout=300, **kw)


def dot_files(folder):
    return [os.path.join(p, n) for p, _, names in os.walk(folder) for n in names if n.startswith(".")]


DATA = "g,x\n" + "".join(f"{1 + i % 3},{(i * 37) % 101}.5\n" for i in range(60))
SCHEMA = "name,type,length,format,label\nx,num,8,,Diameter of the part\n"
READS = "libname here '.';\nproc capability data=here.small;\n  var x;\nrun;\n"

# ---- 1. an output that is a link to an input, under another name ----
# every output option, a symbolic and a hard link, to the data file, its schema and the
# program; LIBNAME spelled three ways the parser takes
SPELLINGS = {"plain": "libname here '.';", "comment": "/* data */libname here '.';", "no-space": "libname here'.';"}
for option in ["--listing", "--log", "--message-ids", "--alloc-counts", "--html"]:
    for kind in ["symbolic", "hard"]:
        for target in ["small.csv", "small.schema", "p.qel"]:
            for spelling, libname in SPELLINGS.items():
                if target == "p.qel" and spelling != "plain":
                    continue
                d = fresh(f"link{option}-{kind}-{target}-{spelling}")
                program = READS.replace("libname here '.';", libname)
                write(os.path.join(d, "small.csv"), DATA)
                write(os.path.join(d, "small.schema"), SCHEMA)
                write(os.path.join(d, "p.qel"), program)
                out = os.path.join(d, "out.lst")
                if kind == "symbolic":
                    os.symlink(target, out)
                else:
                    os.link(os.path.join(d, target), out)
                r = run(d, [option, "out.lst", "p.qel"])
                what = f"{option} out.lst as a {kind} link to {target} ({spelling})"
                kept = {"small.csv": DATA, "small.schema": SCHEMA, "p.qel": program}
                for name, text in kept.items():
                    if read(os.path.join(d, name)) != text:
                        fail(f"{what}: {name} was changed (exit {r.returncode})")
                if r.returncode != 2 or ("HERE.SMALL" not in r.stderr and "program file" not in r.stderr):
                    fail(f"{what}: not refused up front: exit {r.returncode}, {r.stderr[-300:]!r}")

# a link to a file that is no input: replaced by the output, never written through
for option in ["--listing", "--log", "--message-ids", "--alloc-counts", "--html"]:
    d = fresh("link-other" + option)
    write(os.path.join(d, "small.csv"), DATA)
    write(os.path.join(d, "p.qel"), READS)
    write(os.path.join(d, "notes.txt"), "my notes\n")
    os.symlink("notes.txt", os.path.join(d, "out.lst"))
    r = run(d, [option, "out.lst", "p.qel"])
    if r.returncode != 0 or read(os.path.join(d, "notes.txt")) != "my notes\n":
        fail(f"{option} out.lst linked to notes.txt: exit {r.returncode}, notes {read(os.path.join(d, 'notes.txt'))!r}")
    if os.path.islink(os.path.join(d, "out.lst")) or os.path.getsize(os.path.join(d, "out.lst")) == 0:
        fail(f"{option} out.lst linked to notes.txt: the output is not in place of the link")
    if dot_files(d):
        fail(f"{option} out.lst linked to notes.txt: left behind {dot_files(d)}")

# two outputs joined by a dangling link: each goes to its own name
d = fresh("dangling")
write(os.path.join(d, "small.csv"), DATA)
write(os.path.join(d, "p.qel"), READS)
os.symlink("b.lst", os.path.join(d, "a.log"))
r = run(d, ["--log", "a.log", "--listing", "b.lst", "p.qel"])
if r.returncode != 0 or "NOTE:" not in read(os.path.join(d, "a.log")) or "Mean" not in read(os.path.join(d, "b.lst")):
    fail(f"--log a.log --listing b.lst joined by a link: exit {r.returncode}")
if "NOTE:" in read(os.path.join(d, "b.lst")):
    fail("--log a.log --listing b.lst joined by a link: the log went into the listing")
d = fresh("dangling-ids")
write(os.path.join(d, "small.csv"), DATA)
write(os.path.join(d, "p.qel"), READS)
os.symlink("run.log", os.path.join(d, "run.ids"))
r = run(d, ["--log", "run.log", "--message-ids", "run.ids", "p.qel"])
log = read(os.path.join(d, "run.log"))
ids = read(os.path.join(d, "run.ids"))
if r.returncode != 0 or "step ended" not in log or os.path.islink(os.path.join(d, "run.ids")) or "/" not in ids or "step ended" in ids:
    fail(f"--message-ids linked to the log: exit {r.returncode}, log {log[:80]!r}")

# ---- 6. /dev/null named twice is no clash; a device is never renamed onto ----
d = fresh("dev-null")
write(os.path.join(d, "small.csv"), DATA)
write(os.path.join(d, "p.qel"), READS)
r = run(d, ["--log", "/dev/null", "--listing", "/dev/null", "--message-ids", "/dev/null", "p.qel"])
if r.returncode != 0:
    fail(f"--log /dev/null --listing /dev/null: exit {r.returncode}, {r.stderr!r}")
if os.path.isfile("/dev/null"):
    fail("/dev/null was replaced by a regular file")
# two regular files under one identity are still refused
r = run(d, ["--log", "same.txt", "--listing", "./same.txt", "p.qel"])
if r.returncode != 2 or "name the same file" not in r.stderr:
    fail(f"--log same.txt --listing ./same.txt: exit {r.returncode}, {r.stderr!r}")

# ---- 83.6: a failed write of the request counts is the run's error, not a refused command line
r = run(d, ["--alloc-counts", "/dev/full", "p.qel"])
if r.returncode != 1 or "request-count file /dev/full" not in r.stderr:
    fail(f"--alloc-counts /dev/full: exit {r.returncode}, {r.stderr!r}")

# ---- 2. graph files and graph data over an input or the log ----
HIST = ("libname here '.';\nproc capability data=here.HistogramData noprint;\n  var x;\n  histogram x / normal;\nrun;\n")
d = fresh("graph-data-over-input")
write(os.path.join(d, "HistogramData.csv"), DATA)
write(os.path.join(d, "p.qel"), HIST)
r = run(d, ["--graph-data", ".", "--gpath", "g", "--log", "run.log", "p.qel"])
log = read(os.path.join(d, "run.log"))
if read(os.path.join(d, "HistogramData.csv")) != DATA:
    fail(f"--graph-data . over an input data set: the input was replaced (exit {r.returncode})")
if r.returncode != 1 or "HistogramData.csv" not in log or "HERE.HISTOGRAMDATA" not in log:
    fail(f"--graph-data . over an input data set: exit {r.returncode}, no error naming both: {log[-400:]!r}")
d = fresh("graph-over-log")
write(os.path.join(d, "HistogramData.csv"), DATA)
write(os.path.join(d, "p.qel"), HIST)
os.makedirs(os.path.join(d, "g"))
r = run(d, ["--log", "g/Histogram.png", "--gpath", "g", "p.qel"])
log = read(os.path.join(d, "g", "Histogram.png"))
if r.returncode != 1 or "ERROR: The graph file g/Histogram.png cannot be written" not in log or "--log" not in log:
    fail(f"--log g/Histogram.png --gpath g: exit {r.returncode}, the log {log[:200]!r}")

# a graph named as the listing, whose name is held for it until the end
d = fresh("graph-over-listing")
write(os.path.join(d, "HistogramData.csv"), DATA)
write(os.path.join(d, "p.qel"), HIST)
os.makedirs(os.path.join(d, "g"))
r = run(d, ["--listing", "g/Histogram.png", "--log", "run.log", "--gpath", "g", "p.qel"])
log = read(os.path.join(d, "run.log"))
if r.returncode != 1 or "ERROR: The graph file g/Histogram.png cannot be written" not in log or "--listing" not in log:
    fail(f"--listing g/Histogram.png --gpath g: exit {r.returncode}, the log {log[-300:]!r}")
if "CAPABILITY" not in read(os.path.join(d, "g", "Histogram.png")):
    fail("--listing g/Histogram.png --gpath g: the listing is not in its place")
# a report or graph data on a device is written there, never renamed onto it
r = run(d, ["--html", "/dev/null", "--graph-data", "/dev", "--gpath", "g", "p.qel"])
if os.path.isfile("/dev/null") or os.path.exists("/dev/HistogramData.csv"):
    fail("--html /dev/null --graph-data /dev: a file was put in /dev")

# ---- 7. graphs beside a listing that is no regular file go where they would without it ----
d = fresh("graphs-dev-null")
write(os.path.join(d, "HistogramData.csv"), DATA)
write(os.path.join(d, "p.qel"), HIST)
r = run(d, ["--listing", "/dev/null", "p.qel"])
if r.returncode != 0 or not os.path.exists(os.path.join(d, "graphs", "Histogram.png")):
    fail(f"--listing /dev/null with a graph: exit {r.returncode}, graphs not in the current folder: {r.stderr[-300:]!r}")
if os.path.exists("/dev/graphs"):
    fail("--listing /dev/null with a graph: a graphs folder was made in /dev")

# ---- 5. the listing under a file-size limit: whole or not at all, the earlier one kept ----
d = fresh("listing-limit")
write(os.path.join(d, "small.csv"), DATA)
program = "libname here '.';\n" + "".join("proc capability data=here.small;\n  var x;\n  spec lsl=1 usl=99;\nrun;\n" for _ in range(30))
write(os.path.join(d, "p.qel"), program)
write(os.path.join(d, "l.lst"), "earlier listing\n")
r = subprocess.run(["prlimit", "--fsize=32768", qel, "--log", "run.log", "--listing", "l.lst", "p.qel"], cwd=d, capture_output=True,
                   text=True, timeout=300)
if r.returncode != 1 or "l.lst could not be written" not in r.stderr + read(os.path.join(d, "run.log")):
    fail(f"the listing under a file-size limit: exit {r.returncode}, {r.stderr!r}")
if read(os.path.join(d, "l.lst")) != "earlier listing\n":
    fail(f"the listing under a file-size limit: the earlier listing was not kept ({os.path.getsize(os.path.join(d, 'l.lst'))} bytes)")
if dot_files(d):
    fail(f"the listing under a file-size limit: left behind {dot_files(d)}")

# the same on a full disk (a small memory file system; only where this user may mount one)
full = os.path.join(d, "full")
os.makedirs(full)
if os.geteuid() == 0 and subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", full], capture_output=True).returncode == 0:
    try:
        write(os.path.join(full, "l.lst"), "earlier listing\n")
        r = subprocess.run([qel, "--log", "run.log", "--listing", "full/l.lst", "p.qel"], cwd=d, capture_output=True, text=True,
                           timeout=300)
        if r.returncode != 1 or "l.lst could not be written" not in r.stderr + read(os.path.join(d, "run.log")):
            fail(f"the listing on a full disk: exit {r.returncode}, {r.stderr!r}")
        if read(os.path.join(full, "l.lst")) != "earlier listing\n":
            fail("the listing on a full disk: the earlier listing was not kept")
        if dot_files(full):
            fail(f"the listing on a full disk: left behind {dot_files(full)}")
    finally:
        subprocess.run(["umount", full])
else:
    print("the full-disk case is skipped: no memory file system can be mounted here")

# ---- 4. signals: before the handler could have been installed, and with --work DIR ----
d = fresh("early-signal")
write(os.path.join(d, "small.csv"), DATA)
write(os.path.join(d, "p.qel"), READS)
# a signal at moments through the run's start: a log or id file that exists says the run
# was stopped (before main the default action ends the process, and nothing is made yet)
for attempt in range(25):
    for name in ["run.log", "run.ids"]:
        if os.path.exists(os.path.join(d, name)):
            os.remove(os.path.join(d, name))
    p = subprocess.Popen([qel, "--log", "run.log", "--message-ids", "run.ids", "p.qel"], cwd=d, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    time.sleep(0.008 * attempt)
    p.send_signal(signal.SIGTERM)
    _, err = p.communicate(timeout=120)
    if p.returncode == 0:
        continue
    moment = f"SIGTERM after {8 * attempt} ms"
    for name in ["run.log", "run.ids"]:
        path = os.path.join(d, name)
        if os.path.exists(path) and os.path.getsize(path) == 0:
            fail(f"{moment}: an empty {name} without the stop")
    if os.path.exists(os.path.join(d, "run.log")) and "stopped by the signal SIGTERM" not in read(os.path.join(d, "run.log")):
        fail(f"{moment}: the log does not say the run was stopped")
    if os.path.exists(os.path.join(d, "run.ids")) and not read(os.path.join(d, "run.ids")).endswith(STOPPED_ID + "\n"):
        fail(f"{moment}: the message ids do not end with the stop's")
    if dot_files(d):
        fail(f"{moment}: left behind {dot_files(d)}")

d = fresh("work-signal")
os.makedirs(os.path.join(d, "w"))
with open(os.path.join(d, "big.csv"), "w") as f:
    f.write("g,x\n")
    for i in range(300000):
        f.write(f"{1 + i % 50},{(i * 7919) % 10007 / 100:.2f}\n")
write(os.path.join(d, "slow.qel"), "libname here '.';\n" + "proc capability data=here.big noprint;\n  class g;\n  var x;\n"
      "  output out=work.sum mean=m std=s;\nrun;\n" * 3)
p = subprocess.Popen([qel, "--work", "w", "--log", "run.log", "slow.qel"], cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
deadline = time.time() + 120
while time.time() < deadline and p.poll() is None and not [n for n in os.listdir(os.path.join(d, "w")) if n.startswith(".qelutil")]:
    time.sleep(0.005)
p.send_signal(signal.SIGTERM)
p.wait(timeout=120)
if p.returncode != -signal.SIGTERM:
    fail(f"SIGTERM with --work: the run was not stopped by it ({p.returncode}); make the data larger")
elif dot_files(os.path.join(d, "w")):
    fail(f"SIGTERM with --work: left behind {dot_files(os.path.join(d, 'w'))}")

# killed while its utility file is open: the next run in that --work folder removes the file
p = subprocess.Popen([qel, "--work", "w", "slow.qel"], cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
deadline = time.time() + 120
while time.time() < deadline and p.poll() is None and not [n for n in os.listdir(os.path.join(d, "w")) if n.startswith(".qelutil")]:
    time.sleep(0.005)
p.kill()
p.wait(timeout=120)
write(os.path.join(d, "small.csv"), DATA)
write(os.path.join(d, "quick.qel"), "libname here '.';\nproc capability data=here.small noprint;\n  var x;\n"
      "  output out=work.w mean=m;\nrun;\n")
r = run(d, ["--work", "w", "quick.qel"])
if r.returncode != 0 or dot_files(os.path.join(d, "w")):
    fail(f"SIGKILL with --work: the next run (exit {r.returncode}) left {dot_files(os.path.join(d, 'w'))}")

# which leftovers of a killed run a later run removes (and which never): run_leftovers.py

# ---- 7. a NUL byte in a header shows escaped in the log ----
d = fresh("nul-header")
write(os.path.join(d, "small.csv"), "g,x\0y\n" + "".join(f"1,{i}.5\n" for i in range(20)), "w")
write(os.path.join(d, "p.qel"), "libname here '.';\nproc capability data=here.small noprint;\n  var x_y;\nrun;\n")
r = run(d, ["--log", "run.log", "p.qel"])
with open(os.path.join(d, "run.log"), "rb") as f:
    raw = f.read()
if b"\0" in raw or b"\\0" not in raw:
    fail(f"a NUL byte in a header: written raw or not shown escaped: {raw[-300:]!r}")

if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("output name tests passed")
