"""Waits for what a server or a share says, not for a time: the line a
server writes once it listens, the mount table's change once a share is
mounted. Each wait has a deadline generous for a busy machine (a minute)."""
import os
import select
import threading
import time

DEADLINE = 60


def line_from(process, text, what, log_path, seconds=DEADLINE):
    """Reads `process`'s output (a pipe, stdout with stderr) until a line
    holds `text`; everything it writes goes on into `log_path`, read by a
    thread of its own, so that the server never waits on a full pipe."""
    log = open(log_path, "ab")
    pending = b""
    deadline = time.monotonic() + seconds
    fd = process.stdout.fileno()
    while True:
        left = deadline - time.monotonic()
        if left <= 0 or process.poll() is not None:
            log.close()
            raise AssertionError("%s: no line '%s' within %d s (see %s)" % (what, text, seconds, log_path))
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        chunk = os.read(fd, 65536)
        log.write(chunk)
        log.flush()
        pending += chunk
        if text.encode() in pending:
            break
        pending = pending[pending.rfind(b"\n") + 1:]

    def drain():
        with log:
            for chunk in iter(lambda: os.read(fd, 65536), b""):
                log.write(chunk)
    threading.Thread(target=drain, daemon=True).start()


def mounted(path, what, seconds=DEADLINE):
    """Returns once `path` is a mount point: the mount table is looked at
    again each time the system says it changed."""
    with open("/proc/self/mountinfo") as table:
        poller = select.poll()
        poller.register(table, select.POLLPRI | select.POLLERR)
        deadline = time.monotonic() + seconds
        while not os.path.ismount(path):
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("%s: %s not mounted within %d s" % (what, path, seconds))
            poller.poll(left * 1000)
