#!/usr/bin/env python3
"""Runs scripts/check-bare-numbers on the spellings under tests/tools/bare_numbers and checks
that it fails and lists exactly the lines marked "listed" (and none marked "named").
  check_bare_numbers_cases.py SOURCE_ROOT"""
import os
import re
import subprocess
import sys


def main():
    source = sys.argv[1]
    cases = os.path.join(source, 'tests', 'tools', 'bare_numbers')
    expected = set()
    for folder, _, files in os.walk(cases):
        for name in files:
            path = os.path.join(folder, name)
            with open(path) as f:
                for number, line in enumerate(f, 1):
                    if line.rstrip().endswith('// listed'):
                        expected.add(f'{os.path.relpath(path, cases)}:{number}')
    run = subprocess.run([sys.executable, os.path.join(source, 'scripts', 'check-bare-numbers'), cases],
                         capture_output=True, text=True)
    listed = {m.group(1) for m in re.finditer(r'^(\S+:\d+): (?:bare |message by number)', run.stdout, re.MULTILINE)}
    failures = []
    if run.returncode == 0:
        failures.append('the check passed although the cases hold bare numbers')
    failures += [f'not listed: {where}' for where in sorted(expected - listed)]
    failures += [f'listed although named: {where}' for where in sorted(listed - expected)]
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
