#!/usr/bin/env python3
"""The user's files stay safe at the edges of a run, each case in a fresh folder:
output paths that name the program, an input or each other; writes of the listing and the
log that fail; signals in the middle of a run; TMPDIR that is no folder; two runs writing
one data set; the set-up waiting for the package lock.
    run_safety.py QEL INSTALL_DEPS WORK"""
import os
import signal
import subprocess
import sys
import time

from cli_cases import fail, failures, fresh_folder, write

qel, install_deps, work = sys.argv[1], sys.argv[2], sys.argv[3]


def fresh(name):
    return fresh_folder(work, name)


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


def run(folder, args, env=None, **kw):
    e = dict(os.environ)
    e.update(env or {})
    return subprocess.run([qel] + args, cwd=folder, env=e, capture_output=True, text=True, timeout=300, **kw)


def small_data(folder, rows=200):
    lines = ["g,x"] + [f"{1 + i % 3},{(i * 37) % 101}.5" for i in range(rows)]
    write(os.path.join(folder, "small.csv"), "\n".join(lines) + "\n")


PROGRAM = "libname here '.';\nproc capability data=here.small noprint;\n  var x;\n  output out=here.o mean=m_x;\nrun;\n"
LISTED = "libname here '.';\nproc capability data=here.small;\n  var x;\n  output out=here.o mean=m_x;\nrun;\n"

# ---- 1. an output path that names the program, an input or another output ----
for option in ["--listing", "--log", "--html", "--message-ids", "--alloc-counts"]:
    d = fresh("same-program" + option)
    small_data(d)
    write(os.path.join(d, "p.qel"), PROGRAM)
    r = run(d, [option, "p.qel", "p.qel"])
    if r.returncode != 2 or option not in r.stderr or "program file p.qel" not in r.stderr:
        fail(f"{option} p.qel p.qel: exit {r.returncode}, {r.stderr!r}")
    if read(os.path.join(d, "p.qel")) != PROGRAM:
        fail(f"{option} p.qel p.qel: the program was changed")
# another name of the program (a link) is the same file
d = fresh("same-program-link")
write(os.path.join(d, "p.qel"), PROGRAM)
os.symlink("p.qel", os.path.join(d, "other.lst"))
r = run(d, ["--listing", "other.lst", "p.qel"])
if r.returncode != 2 or read(os.path.join(d, "p.qel")) != PROGRAM:
    fail(f"--listing through a link to the program: exit {r.returncode}")
for first, second in [("--listing", "--log"), ("--listing", "--html"), ("--log", "--message-ids")]:
    d = fresh(f"same-outputs{first}{second}")
    small_data(d)
    write(os.path.join(d, "p.qel"), PROGRAM)
    r = run(d, [first, "f", second, "./f", "p.qel"])
    if r.returncode != 2 or first not in r.stderr or second not in r.stderr or os.path.exists(os.path.join(d, "f")):
        fail(f"{first} f {second} ./f: exit {r.returncode}, {r.stderr!r}")
# a data set the run reads: refused before the data are touched
for option in ["--log", "--html", "--listing"]:
    d = fresh("same-input" + option)
    small_data(d)
    data = read(os.path.join(d, "small.csv"))
    write(os.path.join(d, "p.qel"), PROGRAM)
    r = run(d, [option, "small.csv", "p.qel"])
    if r.returncode != 2 or "HERE.SMALL" not in r.stderr:
        fail(f"{option} small.csv: exit {r.returncode}, {r.stderr!r}")
    if read(os.path.join(d, "small.csv")) != data:
        fail(f"{option} small.csv: the data set was changed")
# a data set the program writes, met only while it runs: an error for its step, the listing kept
d = fresh("same-output-data-set")
small_data(d)
write(os.path.join(d, "p.qel"), LISTED)
r = run(d, ["--listing", "o.csv", "--log", "run.log", "p.qel"])
log = read(os.path.join(d, "run.log"))
if r.returncode != 1 or "is the same file as the --listing of this run" not in log:
    fail(f"--listing o.csv with OUT=here.o: exit {r.returncode}, {log!r}")
if "m_x" in read(os.path.join(d, "o.csv")).split("\n")[0]:
    fail("--listing o.csv with OUT=here.o: the data set replaced the listing")

# ---- 2. failed writes of the listing, the log and the counts are reported ----
d = fresh("failed-writes")
small_data(d)
write(os.path.join(d, "p.qel"), LISTED)
r = run(d, ["--listing", "/dev/full", "p.qel"])
if r.returncode != 1 or "listing file /dev/full could not be written" not in r.stderr:
    fail(f"--listing /dev/full: exit {r.returncode}, {r.stderr!r}")
r = run(d, ["--log", "/dev/full", "p.qel"])
if r.returncode != 1 or "log file /dev/full could not be written" not in r.stderr:
    fail(f"--log /dev/full: exit {r.returncode}, {r.stderr!r}")
r = run(d, ["--alloc-counts", "/dev/full", "p.qel"])
if r.returncode == 0 or "request-count file /dev/full" not in r.stderr:
    fail(f"--alloc-counts /dev/full: exit {r.returncode}, {r.stderr!r}")
with open("/dev/full", "w") as full:
    r = subprocess.run([qel, "p.qel"], cwd=d, stdout=full, stderr=subprocess.PIPE, text=True, timeout=300)
if r.returncode != 1 or "listing (standard output) could not be written" not in r.stderr:
    fail(f"standard output to /dev/full: exit {r.returncode}, {r.stderr!r}")
r = subprocess.run([qel, "p.qel"], cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=300,
                   pass_fds=(), preexec_fn=lambda: os.close(1))
if r.returncode != 1 or "could not be written" not in r.stderr:
    fail(f"standard output closed: exit {r.returncode}, {r.stderr!r}")
# a broken pipe with SIGPIPE ignored (Python ignores it, and the child keeps that)
read_end, write_end = os.pipe()
os.close(read_end)
r = subprocess.run([qel, "p.qel"], cwd=d, stdout=write_end, stderr=subprocess.PIPE, text=True, timeout=300,
                   restore_signals=False)
os.close(write_end)
if r.returncode != 1 or "could not be written" not in r.stderr:
    fail(f"broken pipe, SIGPIPE ignored: exit {r.returncode}, {r.stderr!r}")

# ---- 3. a signal in the middle of a run: no temporary file and no WORK folder left ----
def big_data(folder, rows):
    with open(os.path.join(folder, "big.csv"), "w") as f:
        f.write("g,x\n")
        for i in range(rows):
            f.write(f"{1 + i % 50},{(i * 7919) % 10007 / 100:.2f}\n")


SLOW = ("libname here '.';\n"
        "proc capability data=here.big;\n  var x;\n  histogram x / normal;\n  output out=work.keep mean=m;\nrun;\n"
        "proc capability data=here.big;\n  class g;\n  var x;\n  histogram x / normal;\n  output out=here.sum mean=m;\nrun;\n")


def catalog_id(name):
    """The catalog/number of a message of the host's catalog, by its name."""
    catalog = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(install_deps))), "qelhost", "messages", "1.txt")
    for line in read(catalog).splitlines():
        fields = line.split()
        if len(fields) > 1 and fields[1] == name:
            return "1/" + fields[0]
    sys.exit(f"no message {name} in {catalog}")


STOPPED_ID = catalog_id("run_stopped_signal")


def left_behind(folder, tmp):
    left = [os.path.join(p, n) for p, _, names in os.walk(folder) for n in names if n.startswith(".")]
    return left + [n for n in os.listdir(tmp)]


for name, number in [("TERM", signal.SIGTERM), ("INT", signal.SIGINT), ("HUP", signal.SIGHUP), ("PIPE", signal.SIGPIPE)]:
    d = fresh("signal-" + name)
    tmp = os.path.join(d, "tmp")
    os.makedirs(tmp)
    big_data(d, 400000)
    write(os.path.join(d, "slow.qel"), SLOW)
    p = subprocess.Popen([qel, "--log", "run.log", "--html", "r.html", "--message-ids", "run.ids", "slow.qel"], cwd=d,
                         env=dict(os.environ, TMPDIR=tmp),
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, restore_signals=True)
    # the moment: the first step has ended (its note is in the log, written as the run goes)
    # and the second one runs, with the WORK folder made
    deadline = time.time() + 120
    while time.time() < deadline and p.poll() is None:
        log_path = os.path.join(d, "run.log")
        if os.path.exists(log_path) and "step ended" in read(log_path) and os.listdir(tmp):
            break
        time.sleep(0.02)
    time.sleep(0.1)
    if p.poll() is not None:
        fail(f"SIG{name}: the run ended before the signal ({p.returncode}); make the data larger")
        continue
    p.send_signal(number)
    p.wait(timeout=120)
    if p.returncode != -number:
        fail(f"SIG{name}: the run did not end by the signal: {p.returncode}")
    if left_behind(d, tmp):
        fail(f"SIG{name}: left behind: {left_behind(d, tmp)}")
    log = read(os.path.join(d, "run.log"))
    if not log.rstrip("\n").split("\n")[-1].startswith(f"ERROR: The run was stopped by the signal SIG{name}"):
        fail(f"SIG{name}: the log does not end with the stop: {log[-300:]!r}")
    # the message-id file says what the log says: the ids of the messages before the stop,
    # the first step's end among them, then the stop's id, once
    ids = read(os.path.join(d, "run.ids")).split()
    if not ids or ids[-1] != STOPPED_ID or ids.count(STOPPED_ID) != 1:
        fail(f"SIG{name}: the message ids do not end with the stop's {STOPPED_ID}: {ids[-5:]!r}")
    elif len(ids) < 2 or len(ids) - 1 < log.count("NOTE:"):
        fail(f"SIG{name}: the message ids before the stop are lost: {len(ids) - 1} ids for {log.count('NOTE:')} notes")

# ---- 3b. a file-size limit: the write fails cleanly, the earlier file stays ----
d = fresh("file-size-limit")
small_data(d)
write(os.path.join(d, "r.html"), "earlier\n")
write(os.path.join(d, "p.qel"), "libname here '.';\nproc capability data=here.small;\n  var x;\n  histogram x / normal;\nrun;\n")
# no trap: the run itself must not be killed by SIGXFSZ
r = subprocess.run(["prlimit", "--fsize=16384", qel, "--log", "run.log", "--listing", "l.lst", "--html", "r.html", "p.qel"],
                   cwd=d, capture_output=True, text=True, timeout=300)
log = read(os.path.join(d, "run.log"))
if r.returncode != 1 or "r.html cannot be written: File too large" not in log:
    fail(f"a file-size limit: exit {r.returncode}, {log[-500:]!r} {r.stderr!r}")
if read(os.path.join(d, "r.html")) != "earlier\n":
    fail("a file-size limit: the earlier report was not kept")
if [n for n in os.listdir(d) if n.startswith(".")]:
    fail(f"a file-size limit: temporary files left: {os.listdir(d)}")

# ---- 9. TMPDIR that is no folder ----
for name, value in [("missing", "no/such/folder"), ("file", "afile")]:
    d = fresh("tmpdir-" + name)
    small_data(d)
    write(os.path.join(d, "afile"), "x")
    # WORK is needed: the first step writes there
    write(os.path.join(d, "p.qel"), "libname here '.';\nproc capability data=here.small noprint;\n  var x;\n"
          "  output out=work.w mean=m;\nrun;\nproc capability data=work.w;\n  var m;\nrun;\n")
    r = run(d, ["--listing", "l.lst", "p.qel"], env={"TMPDIR": os.path.join(d, value)})
    if r.returncode != 0 or "TMPDIR names" not in r.stderr or "go to /tmp" not in r.stderr:
        fail(f"TMPDIR {name}: exit {r.returncode}, {r.stderr!r}")
    if "The WORK library folder cannot be made" in r.stderr or os.path.getsize(os.path.join(d, "l.lst")) == 0:
        fail(f"TMPDIR {name}: no listing")

# ---- 5. two runs writing one data set: the pair changes under its lock ----
def run_while_locked(folder, program):
    """Runs the program while another process holds the lock of the library folder for 3 s;
    the result and the seconds the run took."""
    held = os.path.join(os.path.dirname(folder), os.path.basename(folder) + ".held")
    if os.path.exists(held):
        os.remove(held)
    # the holder says when it has the lock: on a loaded machine taking it can be slow
    holder = subprocess.Popen(["flock", folder, "sh", "-c", 'touch "$0"; sleep 3', held])
    deadline = time.time() + 120
    while not os.path.exists(held) and time.time() < deadline:
        time.sleep(0.02)
    started = time.time()
    r = run(folder, [program])
    waited = time.time() - started
    holder.wait()
    return r, waited


d = fresh("pair-lock")
small_data(d)
write(os.path.join(d, "p.qel"), PROGRAM)
write(os.path.join(d, "q.qel"), "libname here '.';\nproc capability data=here.o noprint;\n  var m_x;\nrun;\n")

# a writer waits to put its pair in place, then a reader waits to read it
for program, what in [("p.qel", "put its pair in place"), ("q.qel", "read a pair")]:
    r, waited = run_while_locked(d, program)
    if r.returncode != 0 or waited < 2:
        fail(f"a run {what} while another held the lock (waited {waited:.1f} s, exit {r.returncode}): {r.stderr!r}")

# ---- 8. the set-up waits for the package lock and says so ----
d = fresh("install-deps")
fake = os.path.join(d, "bin")
os.makedirs(fake)
for tool, body in [("dpkg-query", "exit 1"), ("fuser", "exit 0"), ("sudo", 'exec "$@"'),
                   ("apt-get", f'echo "$@" >> {d}/apt-get.args')]:
    write(os.path.join(fake, tool), "#!/bin/sh\n" + body + "\n")
    os.chmod(os.path.join(fake, tool), 0o755)
r = subprocess.run(["bash", install_deps], env=dict(os.environ, PATH=fake + ":" + os.environ["PATH"], QEL_APT_LOCK_WAIT="240"),
                   capture_output=True, text=True, timeout=60)
args = read(os.path.join(d, "apt-get.args")) if os.path.exists(os.path.join(d, "apt-get.args")) else ""
if r.returncode != 0 or "waiting" not in r.stdout or args.count("DPkg::Lock::Timeout=240") != 2:
    fail(f"install-deps on a busy machine: exit {r.returncode}, {r.stdout!r} {r.stderr!r}, apt-get {args!r}")

if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("safety tests passed")
