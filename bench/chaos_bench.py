#!/usr/bin/env python3
"""Times listing runs on a share whose speed changes while it is listed:
the tree that shared/bench/mktree.py builds with 200 folders of 100 files,
served by shared/bench/chaosfs.c (a FUSE passthrough answering up to 256
calls at once, its delay read from a control file), all options. Each
scenario runs the default walk and the fixed settings --threads=16, 64 and
256, interleaved, RUNS times (default 3), and prints the medians and the
default's ratio to its target:

  slows     100 us for the first 0.3 s (or a third of a run at 100 us, where
            that is sooner), then 5 ms: at most 1.2 x --threads=64
  speeds    5 ms for the first 0.3 s, then 100 us: at most 1.2 x the best fixed
  swings    between 0 and 10 ms every 50 to 400 ms: at most 1.2 x the best fixed
  steady-1  1 ms all along: no slower than before (0.60 s on 8 processors)
  steady-5  5 ms: at most 0.55 x before (1.97 s)
  steady-20 20 ms: at most 0.45 x before (7.45 s)

and, each against the best fixed setting (at most 1.2 x):

  fresh-1   1 ms, the share mounted afresh for each run (no warm-up): a
            folder's first lookups are answered one at a time
  fresh-0.1 the same at 100 us
  cached-0.1 the same with attr_timeout=1: a client that keeps attributes
            for a second, as CIFS and NFS clients do
  slowpart  100 us, and the largest top folder's subtree 5 ms
  bigslows  a tree of 100,000 files at 100 us, 5 ms from a third of the way
            through a run at 100 us on (three runs each, by default: the
            share stalls now and then, for seconds, at any setting, and
            each run's figure is printed beside the medians)

usage: chaos_bench.py [SCENARIO ...]   (default: all; as root)

Environment as for engine_bench.py (BUILD_DIR, BENCH_DIR, SHARED_DIR).
"Before" is the default walk of BEFORE (a list_tree built before the pace
followed a changing device), run side by side with the others; without it,
the figures measured so on an 8-processor machine stand.
"""
import filecmp
import os
import random
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine_bench as eb  # noqa: E402

RUNS = int(os.environ.get("RUNS", "3"))
FIXED = ["--threads=16", "--threads=64", "--threads=256"]
BEFORE = {"steady-1": 0.60, "steady-5": 1.97, "steady-20": 7.45}


# When the share slows down: 0.3 s in, or a third of the way through a run at
# 100 us where that is sooner (on a fast machine the whole run at 100 us
# may take less than 0.3 s, and slows nothing down).
SLOWS_AFTER = [0.3]


def slows(control, stop):
    write(control, "delay=100")
    if not stop.wait(SLOWS_AFTER[0]):
        write(control, "delay=5000")


def speeds(control, stop):
    write(control, "delay=5000")
    if not stop.wait(0.3):
        write(control, "delay=100")


def swings(control, stop):
    rng = random.Random(11)
    while True:
        write(control, "delay=%d" % rng.choice([0, 10000]))
        if stop.wait(rng.uniform(0.05, 0.4)):
            return


def steady(delay):
    def follow(control, stop):
        write(control, "delay=%d" % delay)
    return follow


SCENARIOS = {"slows": slows, "speeds": speeds, "swings": swings,
             "steady-1": steady(1000), "steady-5": steady(5000), "steady-20": steady(20000),
             "fresh-1": steady(1000), "fresh-0.1": steady(100), "cached-0.1": steady(100)}
# Mounted afresh for each run, with these options.
AFRESH = {"fresh-1": "entry_timeout=0,attr_timeout=0", "fresh-0.1": "entry_timeout=0,attr_timeout=0",
          "cached-0.1": "entry_timeout=0,attr_timeout=1"}


def write(control, words):
    # Replaced whole: the share never reads half a line.
    with open(control + ".new", "w") as f:
        f.write(words + "\n")
    os.replace(control + ".new", control)


def mount(src, at, control, options="entry_timeout=0,attr_timeout=0"):
    server = os.path.join(eb.BENCH, "chaosfs")
    source = os.path.join(eb.SHARED, "bench", "chaosfs.c")
    if not os.path.exists(server) or os.path.getmtime(source) > os.path.getmtime(server):
        flags = subprocess.run(["pkg-config", "fuse3", "--cflags", "--libs"], check=True, capture_output=True,
                               text=True).stdout.split()
        subprocess.run(["cc", "-O2", "-o", server, source] + flags + ["-lpthread"], check=True)
    os.makedirs(at, exist_ok=True)
    write(control, "delay=0")
    process = subprocess.Popen([server, "--src=" + src, "--ctl=" + control, "-f", "-o",
                                "ro,max_threads=256,fsname=chaosfs," + options, at],
                               stderr=subprocess.DEVNULL)
    for _ in range(200):
        if subprocess.run(["mountpoint", "-q", at]).returncode == 0:
            return process
        time.sleep(0.05)
    process.kill()
    sys.exit("chaosfs did not mount " + at)


def unmount(at, process):
    subprocess.run(["fusermount3", "-u", at], check=False)
    process.wait(timeout=30)


def timed_run(argv, control, follow, afresh=None):
    """`afresh`: (source, mount point, options) of a share mounted for this run alone."""
    server = mount(afresh[0], afresh[1], control, afresh[2]) if afresh else None
    try:
        return timed(argv, control, follow)
    finally:
        if server:
            unmount(afresh[1], server)


def timed(argv, control, follow):
    # The share's control file is read every 50 ms: a change is written as
    # the run starts and whenever the scenario says.
    write(control, "delay=0")
    time.sleep(0.06)
    stop = threading.Event()
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    driver = threading.Thread(target=follow, args=(control, stop))
    driver.start()
    code = child.wait()
    elapsed = time.perf_counter() - start
    stop.set()
    driver.join()
    if code != 0:
        sys.exit("list_tree failed (%d): %s" % (code, " ".join(argv)))
    return elapsed


def main(argv):
    names = argv or list(SCENARIOS) + ["slowpart", "bigslows"]
    subprocess.run(["bash", os.path.join(eb.REPO, "scripts", "setup.sh"), "--bench"], check=True,
                   stdout=subprocess.DEVNULL)
    os.makedirs(eb.BENCH, exist_ok=True)
    list_tree = os.path.join(eb.BUILD, "bench", "list_tree")
    src = eb.tree("t20k", 200, 100)
    at = os.path.join(eb.BENCH, "chaos")
    control = os.path.join(eb.BENCH, "chaos.control")
    process = mount(src, at, control)
    try:
        before = os.environ.get("BEFORE")
        settings = [None] + FIXED + (["before"] if before else [])
        reports = {s: os.path.join(eb.BENCH, "chaos-%s.txt" % (s or "default").strip("-")) for s in settings}
        argvs = {s: [list_tree] + ([s] if s else []) + eb.ALL_OPTIONS + [at, reports[s]] for s in [None] + FIXED}
        if before:
            argvs["before"] = [before] + eb.ALL_OPTIONS + [at, reports["before"]]
        timed_run(argvs[None], control, steady(1000))  # warm-up: the first lookups do not overlap
        if "slows" in names:
            fast = statistics.median(timed_run(argvs["--threads=64"], control, steady(100)) for _ in range(3))
            SLOWS_AFTER[0] = min(0.3, fast / 3)
            print("slows after %.2f s (a run at 100 us takes %.2f s with 64 threads)" % (SLOWS_AFTER[0], fast),
                  flush=True)
        for name in names:
            if name in ("slowpart", "bigslows"):
                compare(name, list_tree, control, at, src, before)
                continue
            follow = SCENARIOS[name]
            afresh = (src, at + "-afresh", AFRESH[name]) if name in AFRESH else None
            argv_of = {s: [a if a != at else afresh[1] for a in v] for s, v in argvs.items()} if afresh else argvs
            # At 20 ms a call 16 workers take a minute a run, and no target needs them.
            ran = [s for s in settings if not (name == "steady-20" and s == "--threads=16")]
            figures = {s: [] for s in ran}
            for _ in range(RUNS):
                for s in ran:
                    figures[s].append(timed_run(argv_of[s], control, follow, afresh))
            medians = {s: statistics.median(v) for s, v in figures.items()}
            same = all(filecmp.cmp(reports[None], reports[s], shallow=False) for s in ran[1:])
            fixed = "  ".join("%s %.2f s" % (s.strip("-"), medians[s]) for s in ran[1:])
            default = medians[None]
            if name == "slows":
                bound, what = 1.2 * medians["--threads=64"], "1.2 x threads=64"
            elif name in BEFORE:
                share = {"steady-1": 1.0, "steady-5": 0.55, "steady-20": 0.45}[name]
                was = medians["before"] if before else BEFORE[name]
                bound, what = share * was, "%.2f x before (%.2f s)" % (share, was)
            else:
                bound, what = 1.2 * min(medians[s] for s in FIXED if s in medians), "1.2 x the best fixed"
            print("%-9s default %.2f s  %s; target <= %.2f s (%s) %s; reports %s"
                  % (name, default, fixed, bound, what, "ok" if default <= bound else "MISSED",
                     "identical" if same else "DIFFER"), flush=True)
    finally:
        unmount(at, process)


def compare(name, list_tree, control, at, src, before):
    """The scenarios of a tree of their own: the default against every fixed setting."""
    if name == "slowpart":
        # The largest top folder's subtree, far slower than the rest.
        tops = [n for n in os.listdir(src) if os.path.isdir(os.path.join(src, n))]
        largest = max(tops, key=lambda n: sum(len(f) for _, _, f in os.walk(os.path.join(src, n))))
        tree, runs = src, RUNS
        follow = lambda c, stop: write(c, "delay=100 slowpath=/%s slow=5000" % largest)  # noqa: E731
    else:
        tree, runs = eb.tree("t100k", 1000, 100), int(os.environ.get("BIG_RUNS", "3"))
    share = at + "-" + name
    server = mount(tree, share, control)
    try:
        # Warmed once, as the other scenarios' share: a folder's first lookups do not overlap.
        warm = os.path.join(eb.BENCH, name + "-warm.txt")
        timed([list_tree, "--threads=256"] + eb.ALL_OPTIONS + [share, warm], control, steady(0))
        if name == "bigslows":
            fast = timed([list_tree, "--threads=64"] + eb.ALL_OPTIONS + [share, warm], control, steady(100))
            print("bigslows slows after %.2f s (a run at 100 us takes %.2f s with 64 threads)" % (fast / 3, fast),
                  flush=True)

            def follow(c, stop):
                write(c, "delay=100")
                if not stop.wait(fast / 3):
                    write(c, "delay=5000")
        settings = [None] + FIXED + (["before"] if before else [])
        reports = {s: os.path.join(eb.BENCH, "%s-%s.txt" % (name, (s or "default").strip("-"))) for s in settings}
        argvs = {s: ([before] if s == "before" else [list_tree] + ([s] if s else [])) + eb.ALL_OPTIONS
                 + [share, reports[s]] for s in settings}
        figures = {s: [] for s in settings}
        for _ in range(runs):
            for s in settings:
                figures[s].append(timed(argvs[s], control, follow))
    finally:
        unmount(share, server)
    medians = {s: statistics.median(v) for s, v in figures.items()}
    if name == "bigslows":
        print("bigslows runs: " + "  ".join("%s %s" % ((s or "default").strip("-"), "/".join("%.1f" % t for t in v))
                                           for s, v in figures.items()), flush=True)
    same = all(filecmp.cmp(reports[None], reports[s], shallow=False) for s in FIXED)
    best = min(medians[s] for s in FIXED)
    others = "  ".join("%s %.2f s" % (s.strip("-"), medians[s]) for s in settings[1:])
    print("%-9s default %.2f s  %s; target <= %.2f s (1.2 x the best fixed) %s; reports %s"
          % (name, medians[None], others, 1.2 * best, "ok" if medians[None] <= 1.2 * best else "MISSED",
             "identical" if same else "DIFFER"), flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
