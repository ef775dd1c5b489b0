#!/usr/bin/env python3
"""Times whole runs in the real window (bench/window_bench under xvfb-run)
against list_tree on the same tree, alternating the two in one run, and
prints the median ratio, the window's peak memory above its idle memory on
the 1,000,000-file tree, and how long a close during a run takes.

usage: window_bench.py [--quick]

Environment as for engine_bench.py (BUILD_DIR, BENCH_DIR, SHARED_DIR, RUNS).
"""
import os
import re
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine_bench as eb  # noqa: E402

XVFB = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24"]


def window(mode, root):
    out = subprocess.run(XVFB + [os.path.join(eb.BUILD, "bench", "window_bench"), mode, root,
                                 os.path.join(eb.BENCH, "window-report.txt")],
                         check=True, capture_output=True, text=True).stdout
    figures = dict(re.findall(r"(\w+)=([\d.]+)", out))
    if figures.get("failed") == "1":
        sys.exit("the window run failed")
    return figures


def main(argv):
    os.makedirs(eb.BENCH, exist_ok=True)
    t200k = eb.tree("t200k", 2000, 100)
    list_tree = [os.path.join(eb.BUILD, "bench", "list_tree")] + eb.ALL_OPTIONS + [
        t200k, os.path.join(eb.BENCH, "report")]
    window("run", t200k), eb.timed(list_tree)  # warm-up
    ratios, run_ratios, ours, theirs = [], [], [], []
    for _ in range(eb.RUNS):
        f = window("run", t200k)
        w = float(f["seconds"])
        lt, _ = eb.timed(list_tree)
        ratios.append(w / lt), run_ratios.append(float(f["run_seconds"]) / lt), ours.append(w), theirs.append(lt)
    ratio = statistics.median(ratios)
    # The same span less the two GTK dialogs, from the save dialog's answer on.
    print("200,000 files, window run alone: median ratio %.3f to list_tree" % statistics.median(run_ratios))
    print("200,000 files, window OK to message %.3f s  list_tree %.3f s  ratio %.3f (target <= 1.15) %s" % (
        statistics.median(ours), statistics.median(theirs), ratio, "ok" if ratio <= 1.15 else "MISSED"))
    if "--quick" in argv:
        return
    t1m = eb.tree("t1m", 10000, 100)
    f = window("run", t1m)
    above = (int(f["peak_rss_kb"]) - int(f["idle_rss_kb"])) / 1024.0
    print("1,000,000 files, window run %.3f s  idle RSS %.1f MB  peak %.1f MB  above idle %.1f MB (target <= 20) %s" % (
        float(f["seconds"]), int(f["idle_rss_kb"]) / 1024.0, int(f["peak_rss_kb"]) / 1024.0, above,
        "ok" if above <= 20 else "MISSED"))
    closes = [float(window("close", t1m)["close_seconds"]) for _ in range(3)]
    print("1,000,000 files, close during the run until the loop ended: max %.3f s (target <= 1) %s" % (
        max(closes), "ok" if max(closes) <= 1 else "MISSED"))


if __name__ == "__main__":
    main(sys.argv[1:])
