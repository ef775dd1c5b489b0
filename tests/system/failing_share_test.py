"""A share whose server refuses one folder with a reason a local disk gives
only for a process that has ended ("Invalid argument", "No such process"):
the run ends naming the folder in every reading mode, and never leaves the
folder out as if it were gone.

usage: failing_share_test.py LIST_TREE HELD_SHARE   (as root, with /dev/fuse)
"""
import errno
import os
import subprocess
import sys
import tempfile
import unittest

import waiting

LIST_TREE = HELD_SHARE = None
MODES = [[], ["--serial"], ["--threads=1"], ["--threads=64"]]


class FailingShare(unittest.TestCase):
    def test_folder_refused_with_a_reason_of_the_process_file_system_ends_the_run_naming_it(self):
        if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
            self.skipTest("the share is mounted as root, through FUSE")
        with tempfile.TemporaryDirectory(prefix="orvessa-failing-") as work:
            source, mount, control = (os.path.join(work, n) for n in ("source", "mount", "control"))
            for folder in ("ok", "refused/below", "later"):
                os.makedirs(os.path.join(source, folder))
            for i in range(20):
                open(os.path.join(source, "refused", f"f{i}"), "w").close()
            os.mkdir(mount)
            for reason in (errno.EINVAL, errno.ESRCH):
                # Read by the share as it starts.
                with open(control, "w") as f:
                    f.write(f"refuse=/refused errno={reason}")
                server = subprocess.Popen([HELD_SHARE, "--source=" + source, "--control=" + control, "-f", mount])
                try:
                    waiting.mounted(mount, "the held share")
                    for mode in MODES:
                        name = f"{os.strerror(reason)}, {' '.join(mode) or 'default'}"
                        run = subprocess.run([LIST_TREE, "--recurse", "--folders", "--files", *mode, mount,
                                              os.path.join(work, "r.txt")], capture_output=True, text=True,
                                             timeout=120)
                        self.assertEqual(run.returncode, 3, f"{name}: {run.stderr}")
                        self.assertEqual(run.stderr.strip(), "Não foi possível abrir a pasta "
                                         + os.path.join(mount, "refused") + ": " + os.strerror(reason), name)
                finally:
                    subprocess.run(["fusermount3", "-u", mount], capture_output=True)
                    server.terminate()
                    server.wait(10)

if __name__ == "__main__":
    LIST_TREE = os.path.abspath(sys.argv.pop(1))
    HELD_SHARE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
