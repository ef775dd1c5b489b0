#!/usr/bin/env python3
"""Times the walk's own pace (the default) against every fixed one, in the
conditions a user meets: a quiet machine, a busy one, one processor, a
million files, one folder of a million files, an address-space limit and a
share mounted below a local folder. Each condition runs the default walk,
--serial and --threads=1,2,4,8,16,64 interleaved, RUNS times (default 5),
and prints the medians, the default's ratio to the best fixed setting, its
processor time and its peak memory, each against its target.

usage: pace_bench.py [CONDITION ...]
       conditions: quiet busy one-processor million one-folder ulimit mixed (default: all)

Environment as for engine_bench.py (BUILD_DIR, BENCH_DIR, SHARED_DIR).
"mixed" mounts shared/bench/slowshare.sh's share (FUSE, as root).
"""
import filecmp
import os
import resource
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine_bench as eb  # noqa: E402

RUNS = int(os.environ.get("RUNS", "5"))
FIXED = ["--serial"] + ["--threads=%d" % n for n in (1, 2, 4, 8, 16, 64)]
LIST_TREE = os.path.join(eb.BUILD, "bench", "list_tree")
FLOOR = os.path.join(eb.BENCH, "floor")
TIME_OUT = os.path.join(eb.BENCH, "pace-time.out")


def run(argv, prefix=(), address_space=None):
    """Runs argv; returns (wall seconds, processor seconds, peak RSS in MB, exit code)."""
    def limit():
        if address_space:
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-o", TIME_OUT, "-f", "%U %S %M"] + list(prefix) + argv,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=limit)
    wall = time.perf_counter() - start
    with open(TIME_OUT) as f:
        user, system, rss = f.read().split()[-3:]
    return wall, float(user) + float(system), int(rss) / 1024.0, done.returncode


def listing(setting, root, report, extra=()):
    return [LIST_TREE] + ([setting] if setting else []) + eb.ALL_OPTIONS + list(extra) + [root, report]


def compare(root, settings, prefix=(), with_floor=False):
    """Every setting (None: the default) RUNS times, interleaved; returns
    {setting: (median wall, median processor, max RSS)} and checks that
    every report is the same."""
    names = list(settings) + (["floor"] if with_floor else [])
    reports = {name: os.path.join(eb.BENCH, "pace-%s.txt" % (name or "default").strip("-")) for name in names}
    argvs = {name: ([FLOOR, root, reports[name]] if name == "floor" else listing(name, root, reports[name]))
             for name in names}
    figures = {name: [] for name in names}
    for name in names:
        run(argvs[name], prefix)  # warm-up
    for _ in range(RUNS):
        for name in names:
            figures[name].append(run(argvs[name], prefix))
    first = reports[names[0]]
    for name in names[1:]:
        if not filecmp.cmp(first, reports[name], shallow=False):
            print("  reports DIFFER: %s and %s" % (names[0] or "default", name or "default"))
    return {name: (statistics.median(f[0] for f in figs), statistics.median(f[1] for f in figs),
                   max(f[2] for f in figs)) for name, figs in figures.items()}


def show(label, figures):
    for name, (wall, cpu, rss) in figures.items():
        print("  %-28s %7.3f s wall  %7.3f s processor  %6.1f MB" % (label + " " + (name or "default"), wall,
                                                                         cpu, rss))


def verdict(text, met):
    print("  %s %s" % (text, "ok" if met else "MISSED"))


def best_fixed(figures):
    name = min((n for n in figures if n not in (None, "floor")), key=lambda n: figures[n][0])
    return name, figures[name][0]


def quiet(t200k):
    print("quiet machine, 200,000 files, warm (%d processors)" % os.cpu_count())
    figures = compare(t200k, [None] + FIXED, with_floor=True)
    show("quiet", figures)
    name, best = best_fixed(figures)
    default, floor = figures[None][0], figures["floor"][0]
    target = 0.30 if os.cpu_count() >= 8 else 0.60
    verdict("default %.3f x the floor (target <= %.2f)" % (default / floor, target), default / floor <= target)
    verdict("default %.3f x the best fixed (%s) (target <= 1.10)" % (default / best, name), default / best <= 1.10)


def busy(t200k):
    loops = [subprocess.Popen(["yes"], stdout=subprocess.DEVNULL) for _ in range(2 * os.cpu_count())]
    try:
        print("busy machine: %d busy loops beside it, 200,000 files" % len(loops))
        figures = compare(t200k, [None, "--serial", "--threads=4"])
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()
    show("busy", figures)
    (wall, cpu, rss), (serial_wall, serial_cpu, _) = figures[None], figures["--serial"]
    verdict("default wall %.2f x --serial's (target <= 1.25)" % (wall / serial_wall), wall / serial_wall <= 1.25)
    verdict("default processor time %.2f x --serial's (target <= 1.5)" % (cpu / serial_cpu), cpu / serial_cpu <= 1.5)
    verdict("default peak RSS %.1f MB in every run (target < 16)" % rss, rss < 16)


def one_processor(t200k):
    print("one processor (taskset -c 0), 200,000 files")
    figures = compare(t200k, [None, "--serial", "--threads=1"], prefix=["taskset", "-c", "0"])
    show("one processor", figures)
    ratio = figures[None][0] / figures["--serial"][0]
    verdict("default %.2f x --serial (target <= 1.10)" % ratio, ratio <= 1.10)


def million():
    t1m = eb.tree("t1m", 10000, 100)
    print("1,000,000 files")
    figures = compare(t1m, [None, "--serial", "--threads=1", "--threads=2", "--threads=4", "--threads=8"])
    show("1,000,000", figures)
    name, best = best_fixed(figures)
    verdict("default %.3f x the best fixed (%s) (target <= 1.10)" % (figures[None][0] / best, name),
            figures[None][0] / best <= 1.10)
    verdict("default peak RSS %.1f MB (target < 16)" % figures[None][2], figures[None][2] < 16)


def one_folder():
    folder = os.path.join(eb.BENCH, "one-folder-1m")
    if not os.path.exists(folder + ".built"):
        subprocess.run(["rm", "-rf", folder], check=True)
        os.makedirs(folder)
        for i in range(1000000):
            open(os.path.join(folder, "f%07d" % i), "w").close()
        open(folder + ".built", "w").close()
    print("one folder of 1,000,000 files")
    figures = compare(folder, [None, "--serial", "--threads=64"])
    show("one folder", figures)
    serial_wall, _, serial_rss = figures["--serial"]
    for name in (None, "--threads=64"):
        wall, _, rss = figures[name]
        verdict("%s peak RSS %.2f x --serial's (target <= 1.5)" % (name or "default", rss / serial_rss),
                rss / serial_rss <= 1.5)
        verdict("%s %.2f x --serial's time (target <= 1.0, a tenth of noise allowed)" % (
            name or "default", wall / serial_wall), wall / serial_wall <= 1.10)


def address_space():
    med = eb.tree("t2k-folders", 2000, 5)
    print("address space limited (ulimit -v), 2,001 folders")
    for mb in range(32, 257, 16):
        outcomes = {}
        for name in ("--serial", None, "--threads=64"):
            report = os.path.join(eb.BENCH, "pace-as-%s.txt" % (name or "default").strip("-"))
            code = run(listing(name, med, report), address_space=mb * 1024 * 1024)[3]
            outcomes[name] = (code, report)
        serial_code = outcomes["--serial"][0]
        line = "  %3d MB: --serial exit %d, default exit %d, --threads=64 exit %d" % (
            mb, serial_code, outcomes[None][0], outcomes["--threads=64"][0])
        if serial_code != 0:
            print(line + " (one by one cannot: nothing asked)")
            continue
        same = all(outcomes[n][0] == 0 and filecmp.cmp(outcomes["--serial"][1], outcomes[n][1], shallow=False)
                   for n in (None, "--threads=64"))
        verdict(line + ", reports %s:" % ("identical" if same else "DIFFER or missing"), same)


def mixed():
    local = eb.tree("mixed-local", 60, 100)
    src = eb.tree("mixed-src", 200, 100)
    mount = os.path.join(local, "zz_share")
    slowshare = os.path.join(eb.SHARED, "bench", "slowshare.sh")
    subprocess.run(["bash", os.path.join(eb.REPO, "scripts", "setup.sh"), "--bench"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["bash", slowshare, "up", src, mount, "1000"], check=True)
    try:
        print("a 1 ms share mounted as a local tree's last subfolder")
        figures = compare(local, [None, "--threads=64", "--threads=4"])
    finally:
        subprocess.run(["bash", slowshare, "down", mount], check=True)
    show("mixed", figures)
    ratio = figures[None][0] / figures["--threads=64"][0]
    verdict("default %.2f x --threads=64 (target <= 1.3)" % ratio, ratio <= 1.3)


def main(argv):
    chosen = argv or ["quiet", "busy", "one-processor", "million", "one-folder", "ulimit", "mixed"]
    os.makedirs(eb.BENCH, exist_ok=True)
    if not os.path.exists(LIST_TREE):
        subprocess.run(["bash", os.path.join(eb.REPO, "scripts", "build.sh")], check=True)
    subprocess.run(["cc", "-O2", "-o", FLOOR, os.path.join(eb.SHARED, "bench", "floor.c")], check=True)
    t200k = eb.tree("t200k", 2000, 100)
    conditions = {"quiet": lambda: quiet(t200k), "busy": lambda: busy(t200k),
                  "one-processor": lambda: one_processor(t200k), "million": million, "one-folder": one_folder,
                  "ulimit": address_space, "mixed": mixed}
    for name in chosen:
        conditions[name]()


if __name__ == "__main__":
    main(sys.argv[1:])
