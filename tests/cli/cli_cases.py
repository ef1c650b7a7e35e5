"""What the command-line case scripts share: the failures found, a fresh folder for each
case, and files written whole."""
import os
import subprocess

failures = []


def fail(what):
    failures.append(what)
    print("FAILED:", what)


def fresh_folder(base, name):
    folder = os.path.join(base, name)
    subprocess.run(["rm", "-rf", folder], check=True)
    os.makedirs(folder)
    return folder


def write(path, text, mode="w"):
    with open(path, mode) as f:
        f.write(text)
