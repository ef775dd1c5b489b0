#!/usr/bin/env python3
"""Times listing runs on a slow network share: the tree of 201 folders and
20,100 files that shared/bench/mktree.py builds, served through the FUSE
passthrough of shared/bench/slowshare.sh with a delay in every lookup,
status read, folder open and folder read. Prints, for each delay, the
yardstick floor's time, list_tree's reading statuses one by one (--serial,
the engine before statuses were read ahead) and list_tree's own, the
ratios, and whether the three reports are byte-identical.

usage: share_bench.py [DELAY_US ...]   (default: 0 500 1000 2000; as root)

Environment as for engine_bench.py (BUILD_DIR, BENCH_DIR, SHARED_DIR);
RUNS (default 3) runs of list_tree per delay, the median taken; the floor
and --serial, whose spread is small, run once.
"""
import filecmp
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine_bench as eb  # noqa: E402

RUNS = int(os.environ.get("RUNS", "3"))
SLOWSHARE = os.path.join(eb.SHARED, "bench", "slowshare.sh")


def seconds(argv, report):
    start = time.perf_counter()
    subprocess.run(argv + [report], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main(argv):
    delays = [int(d) for d in argv] or [0, 500, 1000, 2000]
    subprocess.run(["bash", os.path.join(eb.REPO, "scripts", "setup.sh"), "--bench"], check=True,
                   stdout=subprocess.DEVNULL)
    os.makedirs(eb.BENCH, exist_ok=True)
    floor = os.path.join(eb.BENCH, "floor")
    subprocess.run(["cc", "-O2", "-o", floor, os.path.join(eb.SHARED, "bench", "floor.c")], check=True)
    list_tree = os.path.join(eb.BUILD, "bench", "list_tree")
    src = eb.tree("t20k", 200, 100)
    mount = os.path.join(eb.BENCH, "share")
    reports = {name: os.path.join(eb.BENCH, "share-%s.txt" % name) for name in ("floor", "serial", "ahead")}
    for delay in delays:
        subprocess.run(["bash", SLOWSHARE, "up", src, mount, str(delay)], check=True)
        try:
            ours = [list_tree] + eb.ALL_OPTIONS + [mount]
            seconds(ours, reports["ahead"])  # warm-up: the share's first lookups do not overlap
            ahead = statistics.median(seconds(ours, reports["ahead"]) for _ in range(RUNS))
            serial = seconds([list_tree, "--serial"] + eb.ALL_OPTIONS + [mount], reports["serial"])
            floor_s = seconds([floor, mount], reports["floor"])
        finally:
            subprocess.run(["bash", SLOWSHARE, "down", mount], check=True)
        same = filecmp.cmp(reports["ahead"], reports["serial"], shallow=False) and filecmp.cmp(
            reports["ahead"], reports["floor"], shallow=False)
        target = " (target >= 40x)" if delay == 1000 else ""
        met = "" if delay != 1000 else (" ok" if floor_s / ahead >= 40 else " MISSED")
        print("%5d us: floor %.2f s  serial %.2f s  list_tree %.2f s  %.1fx faster than the floor%s%s, "
              "%.1fx than serial; reports %s" % (delay, floor_s, serial, ahead, floor_s / ahead, target, met,
                                                  serial / ahead, "identical" if same else "DIFFER"))


if __name__ == "__main__":
    main(sys.argv[1:])
