#!/usr/bin/env python3
"""Plants includes in a small tree of rooms and checks that scripts/check-room-order fails
on exactly the ones that run against the rooms' order, and on a folder of code it does not
rank; and that the same tree without them passes.
  check_room_order_cases.py SOURCE_ROOT"""
import os
import re
import subprocess
import sys
import tempfile

# file -> (its includes, whether the check must list them)
ALLOWED = {
    'procedure/entry.cpp': ['records/cells.h', 'output/output.h', 'procedure/work.h'],
    'capability/tables.cpp': ['records/context.h', 'univariate/univariate.h', 'numeric/normal.h'],
    'numeric/normal.cpp': ['host/machine.h', 'common/numbers.h'],
    'histwidget/model.cpp': ['numeric/densities.h', 'common/strings.h'],
    # a second build tree beside the sources holds no room (CI builds in build-asan/)
    'build-asan/generated/tables.cpp': ['procedure/work.h'],
}
PLANTED = {
    'capability/intervals.cpp': ['procedure/percell.h'],      # up into the step
    'univariate/stats.cpp': ['output/output.h'],               # up past two ranks
    'graphics/axes.cpp': ['capability/capability.h'],          # beside, same rank
    'plots/binning.cpp': ['univariate/edf.h'],                 # past a room's public header
    'records/cells.cpp': ['fitting/fit.h'],                    # beside, same rank
    'numeric/gamma.cpp': ['records/context.h'],                # outside what numbers may see
    'histwidget/draw.cpp': ['univariate/univariate.h'],        # outside what the window may see
}
UNRANKED = 'newroom/thing.cpp'


def plant(root, files):
    for path, includes in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), 'a') as f:
            for header in includes:
                f.write(f'#include "{header}"\n')


def run(source, root):
    result = subprocess.run([sys.executable, os.path.join(source, 'scripts', 'check-room-order'), root],
                            capture_output=True, text=True)
    listed = set(re.findall(r"^include against the rooms' order: (\S+ -> \S+)", result.stdout, re.MULTILINE))
    unranked = set(re.findall(r'^folder of code with no rank.*: (\S+)/$', result.stdout, re.MULTILINE))
    return result.returncode, listed, unranked


def main():
    source = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as root:
        plant(root, ALLOWED)
        status, listed, unranked = run(source, root)
        if status != 0 or listed or unranked:
            failures.append(f'the tree of allowed includes failed: {sorted(listed)} {sorted(unranked)}')
        plant(root, PLANTED)
        plant(root, {UNRANKED: ['host/host.h']})
        status, listed, unranked = run(source, root)
        expected = {f'{path} -> {header}' for path, headers in PLANTED.items() for header in headers}
        if status == 0:
            failures.append('the check passed with planted includes')
        failures += [f'not listed: {item}' for item in sorted(expected - listed)]
        failures += [f'listed although allowed: {item}' for item in sorted(listed - expected)]
        if unranked != {'newroom'}:
            failures.append(f'unranked folders found: {sorted(unranked)} (expected newroom)')
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
