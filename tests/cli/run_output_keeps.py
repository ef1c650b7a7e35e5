#!/usr/bin/env python3
"""What is at an output's name decides how it is written, each case in a fresh folder:
a replaced output keeps the mode, group, access list and extended attributes of the file it
replaces (every kind of output), and a refused set-up leaves an earlier log as it was; a
standard stream named as an output is written as the shell opened it (appended, shared with
the listing in order); a hard link under /dev/shm is replaced, never written through; a
device reached through a link, and a block device, are refused.
    run_output_keeps.py QEL WORK"""
import errno
import grp
import os
import stat
import struct
import subprocess
import sys

from cli_cases import fail, failures, fresh_folder, write

qel, work = sys.argv[1], sys.argv[2]


def skip(what):
    print("skipped:", what)


def fresh(name, base=None):
    return fresh_folder(base or work, name)


def read(path):
    with open(path, "rb") as f:
        return f.read().decode(errors="replace")


def run(folder, args, umask=None, **kw):
    def before():
        if umask is not None:
            os.umask(umask)

    return subprocess.run([qel] + args, cwd=folder, capture_output=True, text=True, timeout=300, preexec_fn=before, **kw)


DATA = "g,x\n" + "".join(f"{1 + i % 3},{(i * 37) % 101}.5\n" for i in range(60))
# every kind of output in one run: the listing, the log, the message ids, the request
# counts, the report, a data set's data and schema, a graph file and a graph-data file
PROGRAM = ("libname here '.';\nproc capability data=here.small;\n  var x;\n  histogram x;\n"
           "  output out=here.o mean=m_x;\nrun;\n")
OUTPUTS = ["list.lst", "run.log", "ids.txt", "counts.txt", "report.html", "o.csv", "o.schema", "g/Histogram.png",
           "gd/HistogramData.csv"]
ARGS = ["--listing", "list.lst", "--log", "run.log", "--message-ids", "ids.txt", "--alloc-counts", "counts.txt", "--html",
        "report.html", "--gpath", "g", "--graph-data", "gd", "p.qel"]


def setup(d):
    write(os.path.join(d, "small.csv"), DATA)
    write(os.path.join(d, "p.qel"), PROGRAM)
    os.makedirs(os.path.join(d, "g"))
    os.makedirs(os.path.join(d, "gd"))


# ---- 1. a replaced output keeps the permission bits of the file it replaces ----
for mode in [0o600, 0o640, 0o444]:
    d = fresh(f"mode-{mode:o}")
    setup(d)
    for name in OUTPUTS:
        write(os.path.join(d, name), "EARLIER\n")
        os.chmod(os.path.join(d, name), mode)
    if mode == 0o444:
        # a read-only schema is read as the old pair's: give it a real one
        write(os.path.join(d, "o.schema"), "name,type,length,format,label\nm_x,num,8,,\n")
        os.chmod(os.path.join(d, "o.schema"), mode)
    r = run(d, ARGS)
    if r.returncode != 0:
        fail(f"outputs of mode {mode:o}: exit {r.returncode}, {read(os.path.join(d, 'run.log'))[-300:]!r}")
    for name in OUTPUTS:
        st = os.lstat(os.path.join(d, name))
        rewritten = read(os.path.join(d, name)) != "EARLIER\n"
        if stat.S_IMODE(st.st_mode) != mode or not rewritten:
            fail(f"{name} of mode {mode:o}: mode {stat.S_IMODE(st.st_mode):o} after the run, rewritten {rewritten}")
# a new name keeps the mode from the umask
d = fresh("mode-new")
setup(d)
r = run(d, ARGS, umask=0o027)
for name in OUTPUTS:
    path = os.path.join(d, name)
    if not os.path.exists(path) or stat.S_IMODE(os.lstat(path).st_mode) != 0o640:
        fail(f"new {name} under umask 027: {oct(stat.S_IMODE(os.lstat(path).st_mode)) if os.path.exists(path) else 'missing'}")

# ---- 1. ... its group where the user may, its access list and other extended attributes ----
d = fresh("attributes")
setup(d)
own_gid = os.stat(d).st_gid
other_gids = [g.gr_gid for g in grp.getgrall() if g.gr_gid != own_gid] if os.geteuid() == 0 else \
    [g for g in os.getgroups() if g != own_gid]
# an access list naming another user, read only: version 2, then (tag, permissions, id)
# entries sorted by tag: the owner, the named user, the owning group, the mask, others
ACL = struct.pack("<I", 2) + b"".join(struct.pack("<HHI", tag, perm, ident) for tag, perm, ident in [
    (0x01, 6, 0xFFFFFFFF), (0x02, 4, 65534), (0x04, 0, 0xFFFFFFFF), (0x10, 4, 0xFFFFFFFF), (0x20, 0, 0xFFFFFFFF)])
kinds = {"group": bool(other_gids), "user.qel": True, "system.posix_acl_access": True}
for name in OUTPUTS:
    path = os.path.join(d, name)
    write(path, "EARLIER\n")
    os.chmod(path, 0o640)
    if other_gids:
        os.chown(path, -1, other_gids[0])
    for attribute, value in [("user.qel", b"kept"), ("system.posix_acl_access", ACL)]:
        try:
            os.setxattr(path, attribute, value)
        except OSError as e:
            if e.errno not in (errno.ENOTSUP, errno.EOPNOTSUPP, errno.EPERM, errno.EINVAL):
                raise
            kinds[attribute] = False
for attribute, kept in kinds.items():
    if not kept:
        skip(f"the {attribute} of a replaced output: the file system or the user cannot set it here")
r = run(d, ARGS)
if r.returncode != 0:
    fail(f"outputs with attributes: exit {r.returncode}, {read(os.path.join(d, 'run.log'))[-300:]!r}")
for name in OUTPUTS:
    path = os.path.join(d, name)
    st = os.lstat(path)
    if read(path) == "EARLIER\n" or stat.S_IMODE(st.st_mode) != 0o640:
        fail(f"{name} with attributes: not rewritten, or mode {stat.S_IMODE(st.st_mode):o}")
    if kinds["group"] and st.st_gid != other_gids[0]:
        fail(f"{name}: group {st.st_gid} after the run, {other_gids[0]} before")
    for attribute, value in [("user.qel", b"kept"), ("system.posix_acl_access", ACL)]:
        if kinds[attribute]:
            try:
                now = os.getxattr(path, attribute)
            except OSError:
                now = None
            if now != value:
                fail(f"{name}: {attribute} {now!r} after the run, {value!r} before")

# ---- 1. a set-up that is refused leaves an earlier log, message ids and listing as they were ----
d = fresh("log-kept")
setup(d)
for name in ["run.log", "ids.txt", "list.lst"]:
    write(os.path.join(d, name), "EARLIER\n")
r = run(d, ["--log", "run.log", "--message-ids", "ids.txt", "--listing", "list.lst", "-o", "nosuchoption=1", "p.qel"])
if r.returncode != 2 or "nosuchoption" not in r.stderr.lower():
    fail(f"an unknown option: exit {r.returncode}, {r.stderr!r}")
for name in ["run.log", "ids.txt", "list.lst"]:
    if read(os.path.join(d, name)) != "EARLIER\n":
        fail(f"a refused set-up replaced {name}: {read(os.path.join(d, name))[:100]!r}")
if [n for n in os.listdir(d) if n.startswith(".")]:
    fail(f"a refused set-up left {[n for n in os.listdir(d) if n.startswith('.')]}")
# a run that fails with its log in place says so in the log
r = run(d, ["--log", "run.log", "nosuch.qel"])
if r.returncode != 1 or "nosuch.qel" not in read(os.path.join(d, "run.log")):
    fail(f"a missing program: exit {r.returncode}, the log {read(os.path.join(d, 'run.log'))!r}")

# ---- 2. a standard stream named as an output is written as the shell opened it ----
d = fresh("streams")
setup(d)
reference = fresh("streams-reference")
setup(reference)
r = run(reference, ["--log", "run.log", "--listing", "list.lst", "--message-ids", "ids.txt", "p.qel"])
log, listing, ids = (read(os.path.join(reference, n)) for n in ["run.log", "list.lst", "ids.txt"])
if r.returncode != 0 or not log or not listing or not ids:
    fail(f"the reference run: exit {r.returncode}")
# each output appended to a history (`>> h`, `2>> h`, `N>> h`): the history stays, the run follows
for option, name, stream, expected in [("--log", "/dev/stdout", "stdout", log), ("--listing", "/dev/stdout", "stdout", listing),
                                       ("--message-ids", "/dev/stdout", "stdout", ids), ("--log", "/dev/stderr", "stderr", log),
                                       ("--log", "/dev/fd/N", "N", log), ("--listing", "/proc/self/fd/N", "N", listing)]:
    history = os.path.join(d, "h")
    write(history, "EARLIER\n")
    # the listing elsewhere, so that the stream holds only the output named
    others = [] if option == "--listing" else ["--listing", "/dev/null"]
    with open(history, "a") as h:
        if stream == "N":
            name = name.replace("N", str(h.fileno()))
            r = subprocess.run([qel, option, name] + others + ["p.qel"], cwd=d, capture_output=True, text=True, timeout=300,
                               pass_fds=(h.fileno(),))
        else:
            r = subprocess.run([qel, option, name] + others + ["p.qel"], cwd=d, text=True, timeout=300,
                               stdout=h if stream == "stdout" else subprocess.PIPE,
                               stderr=h if stream == "stderr" else subprocess.PIPE)
    got = read(history)
    if r.returncode != 0 or got != "EARLIER\n" + expected:
        fail(f"{option} {name} appended to a history: exit {r.returncode}, {got[:200]!r}")
# two outputs on one stream: each whole, in order, nothing written over
for extra, parts, stream in [(["--log", "/dev/stdout"], [log, listing], "stdout"),
                             (["--log", "/dev/stdout", "--message-ids", "/dev/stdout"], [log, listing, ids], "stdout"),
                             (["--listing", "/dev/stdout", "--log", "/dev/stdout"], [log, listing], "stdout"),
                             (["--listing", "/dev/stderr"], [log, listing], "stderr"),
                             (["--listing", "/dev/stderr", "--message-ids", "/dev/stdout"], [log, listing, ids], "both")]:
    with open(os.path.join(d, "all.txt"), "w") as out:
        r = subprocess.run([qel] + extra + ["p.qel"], cwd=d, stdout=out if stream != "stderr" else subprocess.PIPE,
                           stderr=out if stream != "stdout" else subprocess.PIPE, text=True, timeout=300)
    got = read(os.path.join(d, "all.txt"))
    lines = got.splitlines(keepends=True)
    ok = r.returncode == 0 and len(got) == sum(len(p) for p in parts)
    # every output's lines are found in order, whole, among the stream's
    taken = [False] * len(lines)
    for part in parts:
        at = 0
        for line in part.splitlines(keepends=True):
            while at < len(lines) and (taken[at] or lines[at] != line):
                at += 1
            if at == len(lines):
                ok = False
                break
            taken[at] = True
    if not ok or not all(taken):
        fail(f"{' '.join(extra)} > all.txt: exit {r.returncode}, {len(got)} bytes for {sum(len(p) for p in parts)}: {got[:300]!r}")
    # the log's first line comes before the listing it announces
    if got.find(log.splitlines()[0]) > got.find(listing.strip().splitlines()[0]):
        fail(f"{' '.join(extra)} > all.txt: the listing went out before the log line before it")

# ---- 3. a hard link under /dev/shm is replaced, never written through; new files are made there ----
if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK):
    d = fresh(f"qel-keeps-{os.getpid()}", "/dev/shm")
    try:
        setup(d)
        linked = ["list.lst", "report.html", "g/Histogram.png", "gd/HistogramData.csv", "o.csv"]
        keeps = [os.path.join(d, f"keep{i}.txt") for i in range(len(linked))]
        for name, keep in zip(linked, keeps):
            write(keep, "KEEP\n")
            os.link(keep, os.path.join(d, name))
        os.link(os.path.join(d, "small.csv"), os.path.join(d, "ids.txt"))
        r = run(d, ARGS)
        if any(read(k) != "KEEP\n" for k in keeps) or read(os.path.join(d, "small.csv")) != DATA:
            fail(f"hard links under /dev/shm: a linked file was written through (exit {r.returncode})")
        if r.returncode != 2 or "--message-ids" not in r.stderr:
            fail(f"--message-ids as a hard link to the data under /dev/shm: exit {r.returncode}, {r.stderr!r}")
        os.unlink(os.path.join(d, "ids.txt"))
        r = run(d, ARGS)
        log = read(os.path.join(d, "run.log"))
        if r.returncode != 0 or any(read(k) != "KEEP\n" for k in keeps):
            fail(f"hard links under /dev/shm: exit {r.returncode}, {log[-300:]!r}")
        for name in OUTPUTS:
            path = os.path.join(d, name)
            if not os.path.isfile(path) or os.lstat(path).st_nlink != 1 or read(path) == "KEEP\n":
                fail(f"{name} under /dev/shm: not made new")
        # graph files in a new folder there
        r = run(d, ["--gpath", "new-graphs", "--graph-data", "gd", "--listing", "/dev/null", "p.qel"])
        if r.returncode != 0 or not os.path.isfile(os.path.join(d, "new-graphs", "Histogram.png")):
            fail(f"a new graph folder under /dev/shm: exit {r.returncode}, {r.stderr[-300:]!r}")
    finally:
        subprocess.run(["rm", "-rf", d])
else:
    skip("hard links under /dev/shm: no writable /dev/shm")

# ---- 3. a device reached through a link at an output's name is refused; the others go on ----
d = fresh("device-links")
setup(d)
os.symlink("/dev/null", os.path.join(d, "report.html"))
os.symlink("/dev/zero", os.path.join(d, "ids.txt"))
os.symlink("/dev/null", os.path.join(d, "g", "Histogram.png"))
os.symlink("/dev/null", os.path.join(d, "gd", "HistogramData.csv"))
os.symlink("/dev/null", os.path.join(d, "counts.txt"))
r = run(d, ["--listing", "list.lst", "--log", "run.log", "--html", "report.html", "--gpath", "g", "--graph-data", "gd",
            "--alloc-counts", "counts.txt", "p.qel"])
log = read(os.path.join(d, "run.log"))
for name in ["report.html", "g/Histogram.png", "gd/HistogramData.csv", "counts.txt"]:
    if not os.path.islink(os.path.join(d, name)):
        fail(f"a link to a device at {name} was replaced")
    if f"ERROR: " not in log or f"{name} " not in log.replace(":", " "):
        fail(f"a link to a device at {name}: no ERROR naming it in the log: {log[-600:]!r}")
if r.returncode != 1 or "CAPABILITY" not in read(os.path.join(d, "list.lst")):
    fail(f"links to devices: exit {r.returncode}, or the listing was not written")
r = run(d, ["--message-ids", "ids.txt", "--log", "run.log", "p.qel"])
if r.returncode != 1 or "ids.txt" not in read(os.path.join(d, "run.log")) or not os.path.islink(os.path.join(d, "ids.txt")):
    fail(f"--message-ids through a link to /dev/zero: exit {r.returncode}")
for option in ["--listing", "--log"]:
    r = run(d, [option, "report.html", "p.qel"])
    if r.returncode != 2 or "report.html" not in r.stderr or "link" not in r.stderr:
        fail(f"{option} through a link to /dev/null: exit {r.returncode}, {r.stderr!r}")
# a character device named itself is written as it is
r = run(d, ["--html", "/dev/null", "--log", "/dev/null", "p.qel"])
if r.returncode != 0:
    fail(f"--html /dev/null --log /dev/null: exit {r.returncode}, {r.stderr!r}")

# ---- 3. a block device, named or through a link, is refused without being opened ----
# a node of a block device number left to local use that no driver has: opening it could
# only fail, so nothing is at stake should it be opened
free_major = None
with open("/proc/devices") as f:
    block = f.read().split("Block devices:")[1]
used = {int(line.split()[0]) for line in block.splitlines() if line.split()}
free_major = next((m for m in range(254, 239, -1) if m not in used), None)
d = fresh("block-device")
setup(d)
try:
    os.mknod(os.path.join(d, "disk"), stat.S_IFBLK | 0o600, os.makedev(free_major, 250))
except (OSError, TypeError) as e:
    skip(f"a block device: no node can be made here ({e})")
else:
    os.symlink("disk", os.path.join(d, "report.html"))
    os.symlink("disk", os.path.join(d, "ids.txt"))
    r = run(d, ["--log", "run.log", "--html", "report.html", "--message-ids", "ids.txt", "p.qel"])
    log = read(os.path.join(d, "run.log"))
    if r.returncode != 1 or "ids.txt" not in log or "link" not in log:
        fail(f"--message-ids through a link to a block device: exit {r.returncode}, {log[-300:]!r}")
    r = run(d, ["--log", "run.log", "--html", "disk", "--gpath", "g", "p.qel"])
    log = read(os.path.join(d, "run.log"))
    if r.returncode != 1 or "ERROR: The HTML report disk cannot be written: it is a block device" not in log:
        fail(f"--html naming a block device: exit {r.returncode}, {log[-300:]!r}")
    if not stat.S_ISBLK(os.lstat(os.path.join(d, "disk")).st_mode):
        fail("the block device node was replaced")

if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("output keeps tests passed")
