#!/usr/bin/env python3
"""Statement fuzzing of the capability procedure.

Programs are drawn from the procedure's own grammar (records/grammar/capability.grm: every
statement, keyword and option it lists, with hostile values for its numbers, names, texts
and data sets) and then mutated token by token (tokens dropped, doubled, swapped, replaced
by any keyword). Each program runs in a folder of its own under a time limit, with
statistical graphics, device graphics (PNG, SVG, PDF) or the line printer, and a run is
flagged when it
  - ends by a signal, or with an exit status other than 0, 1 or 2;
  - writes anything to standard error (sanitizer reports, library criticals, aborts);
  - runs past the time limit (a hang);
  - exits 0 with an ERROR line in its log;
  - leaves a file outside its own folder.
Flagged runs are kept (program, log, standard error) and listed; the exit status is 1 when
any run was flagged.

usage: fuzz_statements.py --qel QEL --grammar GRM --data DIR --work DIR
                          [--seed N] [--runs N] [--seconds S] [--jobs N] [--timeout S]
"""
import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

# ---------------------------------------------------------------------------------------
# The grammar: rules of alternatives; items are keywords, token classes, rule references,
# and optional ([ ]), repeated ({ }) and grouped (( )) alternatives. Actions are skipped.
# ---------------------------------------------------------------------------------------

TOKEN = re.compile(r'\s*(?:(#[^\n]*)|("(?:[^"\\]|\\.)*")|(@\d+(?:\([^)]*\))?)|(:=)|([A-Za-z_][A-Za-z0-9_]*)|(.))', re.S)


def tokens(text):
    for m in TOKEN.finditer(text):
        comment, keyword, action, define, word, other = m.groups()
        if comment or action:
            continue
        if keyword:
            yield ("kw", keyword[1:-1])
        elif define:
            yield ("op", ":=")
        elif word:
            yield ("word", word)
        elif other and not other.isspace():
            yield ("op", other)


def parse_grammar(path):
    toks = list(tokens(open(path, encoding="utf-8").read()))
    rules, i = {}, 0

    def alternatives(stop):
        nonlocal i
        alts, seq = [], []
        while i < len(toks) and not (toks[i][0] == "op" and toks[i][1] in stop):
            kind, value = toks[i]
            i += 1
            if kind == "op" and value == "|":
                alts.append(seq)
                seq = []
            elif kind == "op" and value in "[{(":
                closing = {"[": "]", "{": "}", "(": ")"}[value]
                inner = alternatives(closing)
                i += 1
                seq.append(({"[": "opt", "{": "rep", "(": "group"}[value], inner))
            elif kind == "kw":
                seq.append(("kw", value))
            elif kind == "word":
                # a rule reference may carry arguments: they only feed actions
                if i < len(toks) and toks[i] == ("op", "("):
                    depth = 0
                    while i < len(toks):
                        if toks[i] == ("op", "("):
                            depth += 1
                        elif toks[i] == ("op", ")"):
                            depth -= 1
                            if depth == 0:
                                i += 1
                                break
                        i += 1
                seq.append(("class", value) if value.isupper() else ("rule", value))
        alts.append(seq)
        return alts

    while i < len(toks):
        kind, name = toks[i]
        i += 1
        if kind != "word":
            continue
        if i < len(toks) and toks[i] == ("op", "("):  # parameters of a template
            while toks[i] != ("op", ")"):
                i += 1
            i += 1
        if toks[i] != ("op", ":="):
            continue
        i += 1
        rules[name] = alternatives(";")
        i += 1
    return rules


def keywords(rules):
    found = set()

    def walk(alts):
        for seq in alts:
            for item in seq:
                if item[0] == "kw":
                    found.add(item[1])
                elif item[0] in ("opt", "rep", "group"):
                    walk(item[1])

    for alts in rules.values():
        walk(alts)
    return sorted(k.rstrip("$") for k in found if re.match(r"^[A-Z_][A-Z0-9_]*\$?$", k))


# ---------------------------------------------------------------------------------------
# Values for the token classes: ordinary ones mostly, hostile ones often enough.
# ---------------------------------------------------------------------------------------

# (plain values, hostile values): a value is hostile one time in ten
NAMES = (["width", "depth", "machine", "lot", "RED", "BLUE", "axis1", "n", "mean", "EST"],
         ["_VAR_", "x", "nosuch", "A" * 33, "_ALL_", "w_", "CXFFFFFF", "axis99", "GRAY"])
TEXTS = (["'Cell'", "'x'", "'Width (mm)'"],
         ["''", "\"a 'quoted' text\"", "'%s%n%d'", "'../escape'", "'" + "W" * 300 + "'", "'line\nbreak'",
          "'\u00e9t\u00e9 \u2264 \U0001F600'", "'<script>x</script>'", "'&amp;'", "'.'"])
INTEGERS = (["1", "2", "3", "5", "8"], ["0", "-1", "40", "48", "64", "70", "100", "99999", "2147483647", "4294967297"])
NUMBERS = (["0.5", "1", "12.5", "13", "30", "50", "95", "0.05"],
           ["0", "-3", "99.9", "100", "1e300", "-1e300", "1e-300", "2147483648", "0.001", "4294967297", "1E10"])
DATASETS = (["plant.sweep", "plant.anno", "plant.notes", "plant.sweep_notes", "out.set1", "out.set2"],
            ["plant.empty", "work.tmp", "plant.nosuch", "sweep", "out.sweep"])


def pick(values, rng):
    plain, hostile = values
    return rng.choice(hostile if rng.random() < 0.1 else plain)


def value(cls, rng):
    if cls == "NAMEX":
        return pick(NAMES, rng)
    if cls == "QS":
        return pick(TEXTS, rng)
    if cls == "INT":
        return pick(INTEGERS, rng)
    if cls == "NBR":
        return pick(NUMBERS if rng.random() < 0.7 else INTEGERS, rng)
    if cls == "COMPOUND":
        return pick(DATASETS, rng)
    if cls == "MISSING":
        return "."
    if cls == "FMT":
        return pick((["8.2", "BEST8.", "5.1", "F6.3"], ["F99.", "E32.", "BEST1.", "8.200"]), rng)
    if cls == "ENDJB":
        return ";"
    return pick(NAMES, rng)


class Generator:
    def __init__(self, rules, rng):
        self.rules, self.rng = rules, rng

    def expand(self, alts, depth, out):
        rng = self.rng
        if depth > 12:  # deep enough: the shortest alternative
            seq = min(alts, key=len)
        else:
            seq = rng.choice(alts)
        for item in seq:
            kind = item[0]
            if kind == "kw":
                if item[1] != "$$$":
                    out.append(item[1].rstrip("$") if len(item[1]) > 1 else item[1])
            elif kind == "class":
                out.append(value(item[1], rng))
            elif kind == "rule" and item[1] == "dataset":
                out.append(pick(DATASETS, rng))  # its empty option parentheses are refused anyway
            elif kind == "rule":
                self.expand(self.rules[item[1]], depth + 1, out)
            elif kind == "opt":
                if depth < 10 and rng.random() < 0.4:
                    self.expand(item[1], depth + 1, out)
            elif kind == "rep":
                for _ in range(rng.choice([0, 1, 1, 1, 2, 3]) if depth < 10 else 0):
                    self.expand(item[1], depth + 1, out)
            elif kind == "group":
                self.expand(item[1], depth + 1, out)

    def statement(self, keyword=None):
        alts = self.rules["statement"]
        if keyword:
            alts = [a for a in alts if any(i[0] == "kw" and i[1] == keyword for i in a)
                    or any(i[0] == "group" and any(s and s[0] == ("kw", keyword) for s in i[1]) for i in a)] or alts
        out = []
        self.expand(alts, 0, out)
        return out


def mutate(toks, vocabulary, rng):
    toks = list(toks)
    for _ in range(rng.choice([1, 1, 2, 3])):
        if not toks:
            break
        at = rng.randrange(len(toks))
        what = rng.random()
        if what < 0.25:
            del toks[at]
        elif what < 0.45:
            toks.insert(at, toks[at])
        elif what < 0.7:
            toks.insert(at, rng.choice(vocabulary))
        elif what < 0.85:
            toks[at] = rng.choice(vocabulary + ["=", "(", ")", "/", ";", "-", ":"])
        else:
            other = rng.randrange(len(toks))
            toks[at], toks[other] = toks[other], toks[at]
    return toks


PLOTS = ["HISTOGRAM", "COMPHISTOGRAM", "CDFPLOT", "PPPLOT", "PROBPLOT", "QQPLOT"]


def program(gen, vocabulary, rng, lineprinter=False):
    """A step with a VAR statement, a plot or two (often with an INSET), and some of any
    statement; a third of the steps mutated."""
    proc = ["PROC", "CAPABILITY", "DATA=plant.sweep"] + (["LINEPRINTER"] if lineprinter else [])
    body = []
    for _ in range(rng.choice([0, 1, 2])):
        proc += gen.statement("CAPABILITY")[1:-1]
    if rng.random() < 0.9:
        body.append(["VAR", rng.choice(["width", "width", "width depth", "width depth", "depth"]), ";"])
    if rng.random() < 0.3:
        body.append(["CLASS", rng.choice(["machine", "machine", "lot", "machine lot"]), ";"])
    if rng.random() < 0.2:
        body.insert(0, ["BY", "lot", ";"])
    for _ in range(rng.choice([1, 1, 2, 3])):
        plot = gen.statement(rng.choice(PLOTS))
        # mostly the analysis variable, then the options
        if rng.random() < 0.8:
            rest = plot[plot.index("/"):] if "/" in plot else [";"]
            plot = plot[:1] + ["width"] + rest
        body.append(plot)
        if rng.random() < 0.4:
            body.append(gen.statement("INSET"))
    for _ in range(rng.choice([0, 1, 2])):
        body.append(gen.statement())
    toks = proc + [";"] + [t for s in body for t in s]
    if rng.random() < 0.25:
        toks = mutate(toks, vocabulary, rng)
    lines = ["libname plant 'data';", "libname out 'out';"]
    if rng.random() < 0.2:
        lines.append("axis1 order=(10 to 16 by 0.5) label=('Width' height=%s pct);" % rng.choice(["1", "3", "50", "4294967297"]))
    text = " ".join(toks).replace(" ;", ";\n ")
    return "\n".join(lines) + "\n" + text + "\nrun;\n"


OUTPUT_MODES = [[], [], ["--graphics", "device", "--device", "png"], ["--graphics", "device", "--device", "svg"],
                ["--graphics", "device", "--device", "pdf"], ["lineprinter"]]


def listing(folder):
    found = set()
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            found.add(os.path.relpath(os.path.join(root, name), folder))
    return found


def run_one(args, index, text, mode):
    folder = os.path.join(args.work, "runs", "run-%d" % index)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copytree(args.data, os.path.join(folder, "data"))
    for sub in ("out", "work", "graphs", "tmp"):
        os.makedirs(os.path.join(folder, sub))
    with open(os.path.join(folder, "program.qel"), "w", encoding="utf-8") as f:
        f.write(text)
    command = [args.qel, "--log", "log", "--listing", "listing", "--work", "work", "--gpath", "graphs",
               "--html", "report.html"] + mode + ["program.qel"]
    env = dict(os.environ, TMPDIR=os.path.join(folder, "tmp"))
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1:exitcode=86")
    env.setdefault("UBSAN_OPTIONS", "halt_on_error=1:exitcode=87:print_stacktrace=1")
    if args.lsan:
        env["LSAN_OPTIONS"] = "suppressions=%s:print_suppressions=0" % args.lsan
    faults = []
    with open(os.path.join(folder, "stderr"), "wb") as err:
        proc = subprocess.Popen(command, cwd=folder, stdout=subprocess.DEVNULL, stderr=err, env=env,
                                start_new_session=True)
        try:
            status = proc.wait(timeout=args.timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            status = None
            faults.append("no end within %s s" % args.timeout)
    if status is not None and status < 0:
        faults.append("ended by signal %d" % -status)
    elif status is not None and status not in (0, 1, 2):
        faults.append("exit status %d" % status)
    stderr = open(os.path.join(folder, "stderr"), encoding="utf-8", errors="replace").read()
    if stderr.strip():
        faults.append("standard error: " + stderr.strip().splitlines()[0][:200])
    log = ""
    if os.path.exists(os.path.join(folder, "log")):
        log = open(os.path.join(folder, "log"), encoding="utf-8", errors="replace").read()
    if status == 0 and re.search(r"^ERROR", log, re.M):
        faults.append("exit status 0 with an ERROR in the log")
    if not faults:
        shutil.rmtree(folder, ignore_errors=True)
    return faults, status


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--qel", required=True)
    parser.add_argument("--grammar", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--lsan", default="", help="leak-sanitizer suppressions file")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--seconds", type=float, default=0, help="stop starting runs after this long (0: no limit)")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--show", action="store_true", help="print the programs, run nothing")
    args = parser.parse_args()
    args.qel = os.path.abspath(args.qel)
    args.data = os.path.abspath(args.data)
    args.work = os.path.abspath(args.work)

    # an absolute path into the work folder, outside every run's own folder
    TEXTS[1].append("'%s'" % os.path.join(args.work, "absolute-escape"))
    rules = parse_grammar(args.grammar)
    vocabulary = keywords(rules)
    rng = random.Random(args.seed)
    gen = Generator(rules, rng)
    cases = []
    for index in range(args.runs):
        mode = rng.choice(OUTPUT_MODES)
        cases.append((index, program(gen, vocabulary, rng, mode == ["lineprinter"]), [] if mode == ["lineprinter"] else mode))
    if args.show:
        for index, text, mode in cases:
            print("--- run %d %s\n%s" % (index, " ".join(mode), text))
        return 0

    shutil.rmtree(os.path.join(args.work, "runs"), ignore_errors=True)
    os.makedirs(os.path.join(args.work, "runs"))
    before = listing(args.work) | {"runs"}
    data_before = {p: os.stat(os.path.join(args.data, p)).st_mtime_ns for p in listing(args.data)}
    started = time.monotonic()
    flagged, ran, statuses = [], 0, {}

    def job(case):
        index, text, mode = case
        if args.seconds and time.monotonic() - started > args.seconds:
            return None
        return (index, mode) + run_one(args, index, text, mode)

    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for result in pool.map(job, cases):
            if result is None:
                continue
            ran += 1
            index, mode, faults, status = result
            statuses[status] = statuses.get(status, 0) + 1
            if faults:
                flagged.append(index)
                print("run-%d (%s): %s" % (index, " ".join(mode) or "statistical graphics", "; ".join(faults)), flush=True)

    # anything written outside the runs' own folders
    outside = sorted(p for p in listing(args.work) - before
                     if not re.match(r"^runs(/run-\d+(/.*)?)?$", p))
    for p in outside:
        print("written outside its run folder: %s" % p)
    changed = [p for p in listing(args.data) if data_before.get(p) != os.stat(os.path.join(args.data, p)).st_mtime_ns]
    for p in changed:
        print("the shared data folder changed: %s" % p)
    elapsed = time.monotonic() - started
    print("%d runs (seed %d) in %.0f s (exit status: %s), %d flagged, %d files outside the run folders"
          % (ran, args.seed, elapsed, ", ".join("%s %d" % (k, v) for k, v in sorted(statuses.items(), key=str)),
             len(flagged), len(outside) + len(changed)))
    return 1 if flagged or outside or changed else 0


if __name__ == "__main__":
    sys.exit(main())
