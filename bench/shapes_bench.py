#!/usr/bin/env python3
"""Times the walk on the shapes of tree whose cost once grew faster than the
tree, each against one by one (--serial) and the peers, side by side,
interleaved, medians; prints every figure beside its target.

usage: shapes_bench.py [SHAPE ...]   (chain, sides, order, bushy, flat; default all)

- chain: 20,000 nested folders, each with a file, listed whole
  (--recurse --folders --files; a report of about 400 MB): the default, one
  by one and 4 workers against `bfs -fprintf REPORT '%p %s\\n'`, which writes
  the same path text. Targets: the default at most 4 x bfs, no slower than
  one by one, its processor time at most 1.25 x one by one's, peak RSS at
  most 32 MB.
- sides: a chain of 5,000 nested folders, each with three files and two
  side folders holding a file each, all six options, the reports in memory:
  the default no slower than one by one (within 2 %), its processor time at
  most 1.25 x one by one's; 1 worker and bfs beside them.
- order: a chain of 2,000 folders on a tmpfs (/dev/shm), two side folders
  with three leaf folders each at every seventh level, the chain's next
  folder made last (tmpfs lists the newest first, so the walk goes down
  before its siblings): the folder reads of the default equal one by one's,
  locally and with the chain below the top slowed 1 ms a call like a share
  mounted there.
- bushy: mktree.py 5000 20 12 (100,000 files, depth up to 37), against the
  floor: the default at most 0.45 x the floor on 8 processors (0.80 on 2),
  processor time at most 1.5 x one by one's.
- flat: mktree.py 2000 100 (200,000 files): the default at most 0.30 x the
  floor on 8 processors.

Environment: BUILD_DIR (default build), BENCH_DIR (default
/tmp/orvessa-bench), SHARED_DIR (default ../shared), RUNS (default 5).
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine_bench as eb  # noqa: E402

SHARED, BENCH, RUNS, ALL_OPTIONS = eb.SHARED, eb.BENCH, eb.RUNS, eb.ALL_OPTIONS
LIST_TREE = os.path.join(eb.BUILD, "bench", "list_tree")


def timed(argv):
    """Runs argv; returns (seconds, processor seconds, peak RSS in MB, stderr).
    The processor time is in microseconds, from the rusage of time(1), which
    holds its child's (time(1) itself prints hundredths: a few per cent of a
    run of 0.4 s); the peak RSS is time(1)'s, the program's alone (a child of
    this process would start from this process's peak)."""
    figures = os.path.join(BENCH, "time.out")
    start = time.perf_counter()
    with tempfile.TemporaryFile(mode="w+") as stderr:
        child = subprocess.Popen(["/usr/bin/time", "-o", figures, "-f", "%M"] + argv, stdout=subprocess.DEVNULL,
                                 stderr=stderr)
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        stderr.seek(0)
        errors = stderr.read()
    if child.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(argv), errors))
    with open(figures) as f:
        rss = f.read().split()[-1]
    return elapsed, usage.ru_utime + usage.ru_stime, int(rss) / 1024.0, errors


def side_by_side(programs, runs=RUNS):
    """Each program once for warming up, then `runs` rounds, one run of each a
    round, each round in another order (a run after one that wrote a large
    report pays for its write-back); the medians of wall time, processor
    time, and the peak RSS."""
    for argv in programs.values():
        timed(argv)
    samples = {name: [] for name in programs}
    names = list(programs)
    for round_number in range(runs):
        shift = round_number % len(names)
        for name in names[shift:] + names[:shift]:
            samples[name].append(timed(programs[name]))
    return {name: (statistics.median(s[0] for s in runs_of), statistics.median(s[1] for s in runs_of),
                   max(s[2] for s in runs_of)) for name, runs_of in samples.items()}


def verdict(ok):
    return "ok" if ok else "MISSED"


def report_base(name, room):
    """Where a shape's reports go, each program's its own: in memory where
    there is `room` bytes (on a disk a run after one that wrote a large
    report paid for its write-back, and the figures measured the disk)."""
    shm = "/dev/shm"
    in_memory = os.path.isdir(shm) and shutil.disk_usage(shm).free > room
    return os.path.join(shm if in_memory else BENCH, "orvessa-%s-report-" % name)


def print_figures(label, results):
    for name, (wall, cpu, rss) in results.items():
        print("%s: %-12s %7.3f s  CPU %7.3f s  peak RSS %6.1f MB" % (label, name, wall, cpu, rss))


def chain():
    root = eb.chain("chain20k", 20000)
    # A report each: the next run does not cut the last one's 400 MB (1.6 GB
    # for the four).
    report = report_base("chain", 4 << 30)
    options = ["--recurse", "--folders", "--files", root]
    results = side_by_side({
        "default": [LIST_TREE] + options + [report + "default"],
        "--serial": [LIST_TREE, "--serial"] + options + [report + "serial"],
        "--threads=4": [LIST_TREE, "--threads=4"] + options + [report + "threads"],
        "bfs": ["bfs", root, "-fprintf", report + "bfs", "%p %s\n"],
    }, runs=RUNS)
    print_figures("chain of 20,000", results)
    wall, cpu, rss = results["default"]
    serial = results["--serial"]
    # No slower than one by one: within 2 %, since the two make the same
    # calls here (no folder of a chain is read ahead on a local disk) and
    # their medians differ by that much from one run of the benchmark to
    # the next, either way.
    print("chain of 20,000: default / bfs %.2f (target <= 4) %s; / --serial %.2f (<= 1, within 2 %%) %s; "
          "CPU / --serial's %.2f (<= 1.25) %s; RSS %.1f MB (<= 32) %s" % (
              wall / results["bfs"][0], verdict(wall <= 4 * results["bfs"][0]), wall / serial[0],
              verdict(wall <= 1.02 * serial[0]), cpu / serial[1], verdict(cpu <= 1.25 * serial[1]), rss, verdict(rss <= 32)))
    for name in ("default", "serial", "threads", "bfs"):
        os.remove(report + name)


def sides():
    root = eb.chain("chain5k-sides", 5000, files=("f1", "f2", "f3"), side_folders=("s1", "s2"))
    report = report_base("sides", 1 << 30)
    results = side_by_side({
        "default": [LIST_TREE] + ALL_OPTIONS + [root, report + "default"],
        "--serial": [LIST_TREE, "--serial"] + ALL_OPTIONS + [root, report + "serial"],
        "--threads=1": [LIST_TREE, "--threads=1"] + ALL_OPTIONS + [root, report + "threads"],
        "bfs": ["bfs", root, "-fprintf", report + "bfs", "%p %s %TY-%Tm-%Td %TH:%TM:%TS\n"],
    })
    print_figures("chain with sides", results)
    wall, cpu, _ = results["default"]
    serial = results["--serial"]
    print("chain with sides: default / --serial %.3f (<= 1, within 2 %%) %s; CPU / --serial's %.2f (<= 1.25) %s" % (
        wall / serial[0], verdict(wall <= 1.02 * serial[0]), cpu / serial[1], verdict(cpu <= 1.25 * serial[1])))
    for name in ("default", "serial", "threads", "bfs"):
        os.remove(report + name)


def build_order_tree(path, depth=2000):
    """The chain's next folder is made after the side folders of its level,
    so that a file system listing the newest first lists it first."""
    done = path + ".built"
    if os.path.exists(done):
        return path
    subprocess.run(["rm", "-rf", path], check=True)
    os.makedirs(path)
    fd = os.open(path, os.O_RDONLY)
    for level in range(depth):
        if level % 7 == 0:
            for side in ("s1", "s2"):
                os.mkdir(side, dir_fd=fd)
                for leaf in ("a", "b", "c"):
                    os.mkdir(side + "/" + leaf, dir_fd=fd)
        os.mkdir("c", dir_fd=fd)
        below = os.open("c", os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = below
    os.close(fd)
    open(done, "w").close()
    return path


def folder_reads(argv):
    stderr = timed(argv)[3]
    found = re.search(r"folder_reads=(\d+)", stderr)
    if not found:
        sys.exit("no folder_reads from %s: %s" % (" ".join(argv), stderr))
    return int(found.group(1))


def order():
    if not os.path.isdir("/dev/shm"):
        print("tmpfs order: skipped: no /dev/shm")
        return
    base = os.path.join("/dev/shm", "orvessa-bench")
    os.makedirs(base, exist_ok=True)
    root = build_order_tree(os.path.join(base, "order"))
    report = os.path.join(BENCH, "order-report")
    conditions = [("local", ["--slowed-us=1"]),
                  ("1 ms share below the top", ["--slowed-us=1000", "--slowed-subtree=" + os.path.join(root, "c")])]
    for label, slowed in conditions:
        argv = [LIST_TREE] + slowed + ["--recurse", "--folders", root, report]
        serial = folder_reads(argv[:1] + ["--serial"] + argv[1:])
        reads = [folder_reads(argv) for _ in range(3)]
        print("tmpfs order, %-25s folder reads: --serial %d, default %s (equal) %s" % (
            label, serial, "/".join(map(str, reads)), verdict(all(r == serial for r in reads))))
    os.remove(report)


def against_floor(label, root, target, cpu_target=None):
    report = os.path.join(BENCH, "report-")
    floor = os.path.join(BENCH, "floor")
    results = side_by_side({
        "floor": [floor, root, report + "floor"],
        "default": [LIST_TREE] + ALL_OPTIONS + [root, report + "default"],
        "--threads=4": [LIST_TREE, "--threads=4"] + ALL_OPTIONS + [root, report + "threads"],
        "--serial": [LIST_TREE, "--serial"] + ALL_OPTIONS + [root, report + "serial"],
        "bfs": ["bfs", root, "-fprintf", report + "bfs", "%p %s %TY-%Tm-%Td %TH:%TM:%TS\n"],
    })
    floor_wall = results["floor"][0]
    for name, (wall, cpu, rss) in results.items():
        print("%s: %-12s %7.3f s  x floor %.3f  CPU %7.3f s  peak RSS %6.1f MB" % (
            label, name, wall, wall / floor_wall, cpu, rss))
    ratio = results["default"][0] / floor_wall
    line = "%s: default %.3f x the floor (target <= %.2f on %d processors) %s" % (
        label, ratio, target, os.cpu_count(), verdict(ratio <= target))
    if cpu_target:
        cpu = results["default"][1] / results["--serial"][1]
        line += "; CPU / --serial's %.2f (<= %.2f) %s" % (cpu, cpu_target, verdict(cpu <= cpu_target))
    print(line)


def bushy():
    root = eb.tree("bushy", 5000, 20, seed=12)
    against_floor("bushy 5000x20", root, 0.45 if (os.cpu_count() or 1) >= 8 else 0.80, 1.5)


def flat():
    root = eb.tree("t200k", 2000, 100)
    against_floor("flat 200,000", root, 0.30)


def main(argv):
    os.makedirs(BENCH, exist_ok=True)
    if not shutil.which("bfs"):
        subprocess.run(["apt-get", "install", "-y", "-q", "bfs"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cc", "-O2", "-o", os.path.join(BENCH, "floor"), os.path.join(SHARED, "bench", "floor.c")],
                   check=True)
    shapes = {"chain": chain, "sides": sides, "order": order, "bushy": bushy, "flat": flat}
    for name in argv or shapes:
        shapes[name]()


if __name__ == "__main__":
    main(sys.argv[1:])
