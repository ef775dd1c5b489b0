#!/usr/bin/env python3
"""Runs list_tree over and over on random trees with random options, worker
counts, delays (of the whole tree or of one subtree) and a failing or
refused folder, each run against the same
run made one by one (--serial): both must end alike (exit code and message)
and write the same report to the byte. A run that does not end within a
minute is a hang; one that ends otherwise than with 0 or 3, or with a
sanitizer's report, is a crash.

usage: soak.py [--seconds N] [--seed N] LIST_TREE

Environment: BENCH_DIR (trees and reports, default /tmp/orvessa-bench).
Prints every hang, crash and difference with the command that shows it,
then one line of totals; exits 1 when there was any.
"""
import os
import random
import shutil
import subprocess
import sys
import time

BENCH = os.environ.get("BENCH_DIR", "/tmp/orvessa-bench")
OPTIONS = ["--recurse", "--folders", "--files", "--short", "--full", "--datetime", "--html"]
NAMES = ["a", "b c", "dados", "relatório", "R&D", ".oculto", "x" * 40, "ção", "2024"]


def make_tree(rng, root):
    """A random tree below root; returns its folders' paths (root first)."""
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    folders, count = [root], 0
    pending = [(root, 0)]
    while pending:
        folder, depth = pending.pop()
        for i in range(rng.randint(0, 6)):
            path = os.path.join(folder, "%s%d" % (rng.choice(NAMES), i))
            with open(path, "wb") as f:
                f.write(b"x" * rng.choice([0, 1, 100, 1500, 70000]))
        if rng.random() < 0.15:
            os.symlink(os.path.join(root, "nowhere"), os.path.join(folder, "dangling"))
        if rng.random() < 0.1:
            os.symlink(root, os.path.join(folder, "back to the top"))
        if depth < 4 and count < 60:
            for i in range(rng.randint(0, 4)):
                path = os.path.join(folder, "pasta %s%d" % (rng.choice(NAMES), i))
                os.mkdir(path)
                folders.append(path)
                pending.append((path, depth + 1))
                count += 1
    return folders


def run(argv):
    """(exit code, message, report bytes, seconds); exit code None when it hung."""
    report = argv[-1]
    if os.path.exists(report):
        os.remove(report)
    start = time.monotonic()
    try:
        done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    except subprocess.TimeoutExpired:
        return None, "hang", b"", time.monotonic() - start
    message = done.stderr.decode("utf-8", "replace")
    written = open(report, "rb").read() if os.path.exists(report) else b""
    return done.returncode, message, written, time.monotonic() - start


def main(argv):
    seconds, seed = 120, int(time.time())
    while argv and argv[0].startswith("--"):
        if argv[0] == "--seconds":
            seconds = float(argv[1])
        elif argv[0] == "--seed":
            seed = int(argv[1])
        else:
            sys.exit(__doc__)
        argv = argv[2:]
    if len(argv) != 1:
        sys.exit(__doc__)
    list_tree = os.path.abspath(argv[0])
    rng = random.Random(seed)
    work = os.path.join(BENCH, "soak")
    os.makedirs(work, exist_ok=True)
    runs, failures, problems = 0, 0, []
    deadline = time.monotonic() + seconds
    print("soak: seed %d, %d s, %s" % (seed, seconds, list_tree), flush=True)
    while time.monotonic() < deadline:
        root = os.path.join(work, "tree")
        folders = make_tree(rng, root)
        for _ in range(8):
            options = [o for o in OPTIONS if rng.random() < 0.6]
            failing = []
            if rng.random() < 0.5:
                kind = rng.choice(["--failing-folder=", "--refused-folder="])
                failing = [kind + rng.choice(folders)]
            reading = []
            threads = rng.choice([None, 1, 2, 8, 64])
            if threads:
                reading.append("--threads=%d" % threads)
            delay = rng.choice([None, 0, 50, 300])
            if delay is not None:
                reading.append("--slowed-us=%d" % delay)
                # Now and then only a subtree is slowed, like a share mounted there.
                if rng.random() < 0.3:
                    reading.append("--slowed-subtree=" + rng.choice(folders))
            serial = [list_tree] + options + failing + ["--serial", root, os.path.join(work, "serial.txt")]
            ahead = [list_tree] + options + failing + reading + [root, os.path.join(work, "ahead.txt")]
            expected, got = run(serial), run(ahead)
            runs += 1
            failures += expected[0] == 3
            command = " ".join("'%s'" % a for a in ahead)
            for name, result in (("one by one", expected), ("read ahead", got)):
                code, message = result[0], result[1]
                if code is None:
                    problems.append("hang (%s): %s" % (name, command))
                elif code not in (0, 3) or "Sanitizer" in message or "runtime error" in message:
                    problems.append("crash (%s, exit %s): %s\n%s" % (name, code, command, message[-2000:]))
            if expected[0] is None or got[0] is None:
                continue
            # A slowed run prints the folders it read; the one-by-one run does not wait.
            got_message = got[1].split(" folder_reads=")[0].rstrip("\n") + ("\n" if got[1].endswith("\n") else "")
            if (expected[0], expected[1]) != (got[0], got_message) or expected[2] != got[2]:
                problems.append("difference: %s\n  one by one: exit %s %s  read ahead: exit %s %s" % (
                    command, expected[0], expected[1].strip(), got[0], got[1].strip()))
            if problems:
                break
        if problems:
            break
    shutil.rmtree(work, ignore_errors=True)
    for problem in problems:
        print(problem)
    print("soak: %d runs against one by one (%d of them ending at a failure), %d problems (seed %d)" % (
        runs, failures, len(problems), seed))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
