#!/usr/bin/env python3
"""Times list_tree on a tree of 2,000 folders read through the slowed folder
source (--slowed-us: every folder open and every folder read waits, like a
round trip to a share far away), the default walk against one folder in
flight (--serial), and checks that the two reports are byte-identical. On
Windows a share cannot be timed under Wine (its folder search holds one
lock for the whole process), so the slowed source stands for the share
there; it runs the same on Linux.

usage: slowed_bench.py [--windows BUILD_DIR] [DELAY_US]   (default 1000)

Without --windows, the Linux list_tree of BUILD_DIR (environment, default
build); with it, BUILD_DIR/bench/list_tree.exe under Wine in the prefix
BUILD_DIR/wine. Environment as for engine_bench.py; RUNS (default 3) runs
of the default walk, the median taken; the serial walk runs once. Under
Wine it also times the serial walk without waits: Wine reads one folder at
a time however many threads ask, so that time bounds every walk there.
"""
import filecmp
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine_bench as eb  # noqa: E402

RUNS = int(os.environ.get("RUNS", "3"))
# (under Wine, delay in us): the least ratio to one folder in flight.
TARGETS = {(False, 1000): 8.0, (True, 5000): 13.0}
# Under Wine at 1 ms: the least share of the best any walk can do there.
BOUND_SHARE = 0.75


def main(argv):
    windows = None
    if argv[:1] == ["--windows"]:
        windows, argv = os.path.abspath(argv[1]), argv[2:]
    delay = int(argv[0]) if argv else 1000
    os.makedirs(eb.BENCH, exist_ok=True)
    src = eb.tree("t2k-folders", 2000, 5)
    reports = {name: os.path.join(eb.BENCH, "slowed-%s.txt" % name) for name in ("serial", "ahead")}
    if windows:
        run_wine = os.path.join(eb.REPO, "tests", "windows", "wine_run.sh")
        prefix = os.path.join(windows, "wine")
        command = [run_wine, prefix, os.path.join(windows, "bench", "list_tree.exe")]
        # Wine's drive Z: is the root of the Linux file system.
        folder = "Z:" + src.replace("/", "\\")
        target = lambda path: "Z:" + path.replace("/", "\\")  # noqa: E731
        subprocess.run([run_wine, prefix, "cmd", "/c", "exit"], check=True)
    else:
        command = [os.path.join(eb.BUILD, "bench", "list_tree")]
        folder = src
        target = lambda path: path  # noqa: E731

    reads = {}

    def seconds(extra, name, slowed_us=delay):
        start = time.perf_counter()
        done = subprocess.run(command + eb.ALL_OPTIONS + ["--slowed-us=%d" % slowed_us] + extra +
                              [folder, target(reports[name])],
                              check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        took = time.perf_counter() - start
        reads[name] = re.search(r"folder_reads=(\d+)", done.stderr).group(1)
        return took

    seconds([], "ahead")  # warm-up
    ahead = statistics.median(seconds([], "ahead") for _ in range(RUNS))
    serial = seconds(["--serial"], "serial")
    same = filecmp.cmp(reports["ahead"], reports["serial"], shallow=False)
    ratio = serial / ahead
    # Under Wine at 1 ms no walk can beat the bound below: there the target
    # is a share of it. Elsewhere a ratio.
    least = TARGETS.get((bool(windows), delay))
    print("%s, 2,001 folders, %d us a folder open or read: one folder in flight %.2f s, default walk %.2f s, "
          "%.1fx faster%s; reports %s; folders read by the count and the report: %s one by one, %s by default" % (
              "Windows under Wine" if windows else "Linux", delay, serial, ahead, ratio,
              " (target >= %.0fx) %s" % (least, "ok" if ratio >= least else "MISSED") if least else "",
              "identical" if same else "DIFFER", reads["serial"], reads["ahead"]))
    if windows:
        # Wine makes each folder search under one lock of the process, with
        # requests to its one server thread: the searches themselves, one by
        # one, are as fast as any walk of this tree can be there.
        wine_own = statistics.median(seconds(["--serial"], "serial", 0) for _ in range(RUNS))
        best = serial / wine_own
        share = ratio / best
        print("Windows under Wine, the same walk one by one without waiting: %.2f s, so at best %.1fx here; "
              "the default walk reaches %.2f of that%s" % (
                  wine_own, best, share,
                  " (target >= %.2f) %s" % (BOUND_SHARE, "ok" if share >= BOUND_SHARE else "MISSED")
                  if delay == 1000 else ""))


if __name__ == "__main__":
    main(sys.argv[1:])
