#!/usr/bin/env python3
"""Lists every (catalog, number) message the design documents refer to and reports which
have no text yet in qelhost/messages/CATALOG.txt.

Usage: scripts/message-coverage.py [--docs DIR] [--catalogs 189,308,...] [--strict]

Only numbers are read from the documents; nothing of their text is copied. References are
written as "CAT/NUM", "CAT/A-B" (a range), "(CAT, NUM)" or "CAT/(BASE + ...)" (a computed
number, reported by its base since its range depends on the code added).
"""
import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
DEFAULT_DOCS = os.path.join(os.path.dirname(REPO), "shared", "spec")
DEFAULT_CATALOGS = "189,308,431,435,439,580"


def references(text, catalogs):
    explicit, computed = set(), set()
    cats = "|".join(str(c) for c in sorted(catalogs))
    for m in re.finditer(r"\b(%s)/(\d{1,5})\s*[-\u2013]\s*(\d{1,5})\b" % cats, text):
        cat, a, b = int(m.group(1)), int(m.group(2)), int(m.group(3))
        if a <= b <= a + 200:
            explicit.update((cat, n) for n in range(a, b + 1))
    for m in re.finditer(r"\b(%s)/(\d{1,5})\b" % cats, text):
        explicit.add((int(m.group(1)), int(m.group(2))))
    for m in re.finditer(r"\((%s),\s*(\d{1,5})\)" % cats, text):
        explicit.add((int(m.group(1)), int(m.group(2))))
    for m in re.finditer(r"\b(%s)/\((\d{1,5})\s*\+" % cats, text):
        computed.add((int(m.group(1)), int(m.group(2))))
    return explicit, computed


def catalog_numbers(folder, catalog):
    path = os.path.join(folder, "%d.txt" % catalog)
    numbers = set()
    if not os.path.exists(path):
        return numbers
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            fields = line.split(None, 1)
            if fields and fields[0].isdigit():
                numbers.add(int(fields[0]))
    return numbers


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--docs", default=DEFAULT_DOCS)
    parser.add_argument("--messages", default=os.path.join(REPO, "qelhost", "messages"))
    parser.add_argument("--catalogs", default=DEFAULT_CATALOGS)
    parser.add_argument("--strict", action="store_true", help="exit 1 when a message has no text")
    args = parser.parse_args()

    catalogs = {int(c) for c in args.catalogs.split(",") if c.strip()}
    explicit, computed = set(), set()
    if not os.path.isdir(args.docs):
        print("message-coverage: no documents in %s" % args.docs, file=sys.stderr)
        return 2
    for name in sorted(os.listdir(args.docs)):
        if name.endswith(".md"):
            with open(os.path.join(args.docs, name), encoding="utf-8") as f:
                e, c = references(f.read(), catalogs)
            explicit |= e
            computed |= c

    missing_total = 0
    for cat in sorted(catalogs):
        used = sorted(n for c, n in explicit if c == cat)
        have = catalog_numbers(args.messages, cat)
        missing = [n for n in used if n not in have]
        missing_total += len(missing)
        print("catalog %d: %d referenced, %d with text, %d without" % (cat, len(used), len(used) - len(missing), len(missing)))
        if missing:
            print("  without text: " + " ".join(str(n) for n in missing))
        bases = sorted(n for c, n in computed if c == cat)
        if bases:
            print("  computed from bases: " + " ".join("%d+" % n for n in bases))
    return 1 if args.strict and missing_total else 0


if __name__ == "__main__":
    sys.exit(main())
