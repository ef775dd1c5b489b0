#!/usr/bin/env python3
"""Times list_tree against the yardstick (shared/bench/floor.c) on the same
trees, alternating the two in one run, and prints the median time ratio and
each one's peak memory.

usage: engine_bench.py [--quick]

--quick skips the cold-cache runs and the 1,000,000-file tree. Environment: BUILD_DIR (default
build), BENCH_DIR (trees and reports, default /tmp/orvessa-bench),
SHARED_DIR (default ../shared beside the repository), RUNS (default 5).
"""
import os
import statistics
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHARED = os.environ.get("SHARED_DIR", os.path.join(os.path.dirname(REPO), "shared"))
BUILD = os.environ.get("BUILD_DIR", os.path.join(REPO, "build"))
BENCH = os.environ.get("BENCH_DIR", "/tmp/orvessa-bench")
RUNS = int(os.environ.get("RUNS", "5"))
ALL_OPTIONS = ["--recurse", "--folders", "--files", "--short", "--full", "--datetime"]


def timed(argv):
    """Runs argv; returns (seconds, peak RSS in MB)."""
    # GNU time measures the peak of the program alone: a child spawned from
    # here would carry this interpreter's peak across exec.
    figures = os.path.join(BENCH, "time.out")
    start = time.perf_counter()
    subprocess.run(["/usr/bin/time", "-o", figures, "-f", "%M"] + argv, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    with open(figures) as f:
        return elapsed, int(f.read().split()[-1]) / 1024.0


def tree(name, folders, per_folder, seed=None):
    path = os.path.join(BENCH, name)
    done = path + ".built"
    if not os.path.exists(done):
        subprocess.run(["rm", "-rf", path], check=True)
        subprocess.run([sys.executable, os.path.join(SHARED, "bench", "mktree.py"), path, str(folders),
                        str(per_folder)] + ([str(seed)] if seed is not None else []), check=True,
                       stdout=subprocess.DEVNULL)
        open(done, "w").close()
    return path


def chain(name, depth, files=("f",), side_folders=()):
    """`depth` nested folders named "d", each with `files` and with
    `side_folders` holding a file "f" each, made relative to open folders:
    the paths are far longer than the system takes."""
    path = os.path.join(BENCH, name)
    done = path + ".built"
    if not os.path.exists(done):
        subprocess.run(["rm", "-rf", path], check=True)
        os.makedirs(path)
        fd = os.open(path, os.O_RDONLY)
        for _ in range(depth):
            for file in files:
                os.close(os.open(file, os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=fd))
            for side in side_folders:
                os.mkdir(side, dir_fd=fd)
                os.close(os.open(side + "/f", os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=fd))
            os.mkdir("d", dir_fd=fd)
            below = os.open("d", os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = below
        os.close(fd)
        open(done, "w").close()
    return path


def deep_chain():
    """Peak memory of the count walk alone (--files without --recurse) on a
    chain of 20,000 nested folders: the walk's memory grows with the depth,
    not with its square."""
    root = chain("chain20k", 20000)
    argv = [os.path.join(BUILD, "bench", "list_tree"), "--files", root, os.path.join(BENCH, "report")]
    runs = [timed(argv) for _ in range(3)]
    rss = max(r for _, r in runs)
    print("%-34s list_tree %.3f s  peak RSS %.1f MB (target <= 32) %s" % (
        "20,000 nested folders, count walk", statistics.median(t for t, _ in runs), rss,
        "ok" if rss <= 32 else "MISSED"))


def compare(label, root, extra, target):
    floor = os.path.join(BENCH, "floor")
    list_tree = os.path.join(BUILD, "bench", "list_tree")
    report = os.path.join(BENCH, "report")
    ours = [list_tree] + ALL_OPTIONS + extra + [root, report]
    theirs = [floor, root, report]
    timed(theirs), timed(ours)  # warm-up
    ratios, ours_rss, floor_rss, ours_t, floor_t = [], [], [], [], []
    for _ in range(RUNS):
        ft, fr = timed(theirs)
        lt, lr = timed(ours)
        ratios.append(lt / ft)
        ours_t.append(lt), floor_t.append(ft), ours_rss.append(lr), floor_rss.append(fr)
    ratio = statistics.median(ratios)
    print("%-34s list_tree %.3f s  floor %.3f s  ratio %.3f (target <= %.2f) %s" % (
        label, statistics.median(ours_t), statistics.median(floor_t), ratio, target,
        "ok" if ratio <= target else "MISSED"))
    print("%-34s peak RSS list_tree %.1f MB  floor %.1f MB" % ("", max(ours_rss), max(floor_rss)))
    return ratio, max(ours_rss)


def cold(label, root):
    """Times the floor and list_tree with the page cache dropped before each
    run (as root); prints the medians and their ratio."""
    try:
        with open("/proc/sys/vm/drop_caches", "w"):
            pass
    except OSError:
        print("%-34s skipped: dropping the page cache needs root" % label)
        return
    floor = os.path.join(BENCH, "floor")
    report = os.path.join(BENCH, "report")
    argvs = {"floor": [floor, root, report],
             "list_tree": [os.path.join(BUILD, "bench", "list_tree")] + ALL_OPTIONS + [root, report]}
    times = {name: [] for name in argvs}
    for _ in range(3):
        for name, argv in argvs.items():
            subprocess.run(["sync"], check=True)
            with open("/proc/sys/vm/drop_caches", "w") as f:
                f.write("3\n")
            times[name].append(timed(argv)[0])
    ours, theirs = statistics.median(times["list_tree"]), statistics.median(times["floor"])
    print("%-34s list_tree %.3f s  floor %.3f s  ratio %.3f" % (label, ours, theirs, ours / theirs))


def main(argv):
    os.makedirs(BENCH, exist_ok=True)
    if not os.path.exists(os.path.join(BUILD, "bench", "list_tree")):
        subprocess.run(["bash", os.path.join(REPO, "scripts", "build.sh")], check=True)
    subprocess.run(["cc", "-O2", "-o", os.path.join(BENCH, "floor"), os.path.join(SHARED, "bench", "floor.c")],
                   check=True)

    t200k = tree("t200k", 2000, 100)
    text_ratio, _ = compare("200,000 files, text", t200k, [], 0.75)
    compare("200,000 files, html", t200k, ["--html"], 1.20)
    deep_chain()
    if "--quick" in argv:
        return
    cold("200,000 files, text, cold cache", t200k)
    t1m = tree("t1m", 10000, 100)
    # Five times the files cost at most five times the time, within 2 %:
    # one rule, for the comparison's own line and for this one.
    scaled_target = text_ratio * 1.02
    ratio, rss = compare("1,000,000 files, text", t1m, [], scaled_target)
    print("1,000,000 files: peak RSS %.1f MB (target <= 16) %s; ratio %.3f vs %.3f on 200,000 (at most %.3f) %s" % (
        rss, "ok" if rss <= 16 else "MISSED", ratio, text_ratio, scaled_target,
        "ok" if ratio <= scaled_target else "MISSED"))


if __name__ == "__main__":
    main(sys.argv[1:])
