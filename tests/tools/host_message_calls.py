#!/usr/bin/env python3
"""The host's own message calls against its catalog: every host_note(N, {...}),
host_error(N, {...}) and graph note notes->push_back({N, {...}}) with a literal number or a
name (qel::msg::host::NAME, with .number in a note) must name a message of
qelhost/messages/1.txt with as many placeholders as the braces give texts (the host passes
texts only). The
modules' calls are checked as they compile (host/message_check.h).

usage: host_message_calls.py SOURCE_ROOT
"""
import glob
import os
import re
import sys


def arguments(src, at):
    """The number of top-level items of the braced list that starts at src[at] ('{')."""
    depth, items, content, i = 0, 0, False, at
    while True:
        c = src[i]
        if c in "\"'":
            j = i + 1
            while src[j] != c:
                j += 2 if src[j] == "\\" else 1
            i = j
            content = True
        elif c in "({[":
            depth += 1
            content = content or depth > 1
        elif c in ")}]":
            depth -= 1
            if depth == 0:
                return items + 1 if content else 0
        elif c == "," and depth == 1:
            items += 1
        elif not c.isspace() and depth >= 1:
            content = True
        i += 1


def main():
    root = sys.argv[1]
    placeholders, numbers = {}, {}
    with open(os.path.join(root, "qelhost", "messages", "1.txt"), encoding="utf-8") as f:
        for line in f:
            if line[:1].isdigit():
                placeholders[int(line.split()[0])] = len(re.findall(r"\{[sdg]\}", line))
                name = re.match(r"\d+ ([a-z][a-z0-9_]+) [NWEI]", line)
                if name:
                    numbers[name.group(1)] = int(line.split()[0])
    faults = 0
    for path in sorted(glob.glob(os.path.join(root, "qelhost", "**", "*.cpp"), recursive=True)
                       + glob.glob(os.path.join(root, "apps", "**", "*.cpp"), recursive=True)):
        src = open(path, encoding="utf-8").read()
        for m in re.finditer(r"(?:\bhost_(?:note|error)\(|\bnotes(?:->|\.)push_back\(\{)"
                             r"(\d+|qel::msg::host::(\w+?)(?:\.number)?),\s*(?=\{)", src):
            number, given = int(m.group(1)) if m.group(1).isdigit() else numbers.get(m.group(2), -1), arguments(src, m.end())
            where = "%s:%d" % (os.path.relpath(path, root), src.count("\n", 0, m.start()) + 1)
            if number not in placeholders:
                print("%s: message 1/%d has no text in qelhost/messages/1.txt" % (where, number))
                faults += 1
            elif placeholders[number] != given:
                print("%s: message 1/%d takes %d texts but is given %d" % (where, number, placeholders[number], given))
                faults += 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
