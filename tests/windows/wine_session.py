"""What the Wine tests share: the environment Wine runs quietly in, a server
kept running for a test class, and the drive letter X: on a fresh folder."""
import os
import shutil
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
QUIET = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wait_until(condition, seconds):
    """The first true value of `condition`, looked at until `seconds` have
    gone by (once at least); None when it stayed false."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value or None
        time.sleep(0.05)


def environment(prefix, tz="UTC0"):
    """Wine without prompts or debug output, in `prefix`; LANG: Wine maps
    accented names through it; TZ: a Windows process takes its zone when it
    starts."""
    return dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", LANG="C.UTF-8", TZ=tz,
                WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")


def start_server(prefix):
    """Makes the prefix when needed and keeps a server running (wine_run.sh
    starts Wine's background services with no pipe of the caller's)."""
    subprocess.run([os.path.join(HERE, "wine_run.sh"), prefix, "cmd", "/c", "exit"], check=True, **QUIET)


def stop_server(env):
    subprocess.run(["wineserver", "-k"], env=env, check=False, **QUIET)


def drive_x(test, prefix, prefix_name):
    """A fresh folder that X: stands for, removed after `test`."""
    work = tempfile.mkdtemp(prefix=prefix_name)
    test.addCleanup(shutil.rmtree, work, True)
    drive = os.path.join(prefix, "dosdevices", "x:")
    if os.path.lexists(drive):
        os.remove(drive)
    os.symlink(work, drive)
    return work
