"""list_tree under every address-space limit from where the program cannot
even be loaded up to where the run completes: each run completes, or fails
saying that memory ran out, and nothing in between (an abort, a crash).

usage: memory_limits_test.py LIST_TREE
"""
import os
import resource
import subprocess
import sys
import tempfile
import unittest

LIST_TREE = None


class MemoryLimits(unittest.TestCase):
    def test_every_limit_gives_the_report_or_the_out_of_memory_message(self):
        with tempfile.TemporaryDirectory(prefix="orvessa-memory-") as work:
            tree = os.path.join(work, "tree")
            for i in range(20):
                os.makedirs(os.path.join(tree, f"pasta {i}", "sub"))
                for j in range(20):
                    open(os.path.join(tree, f"pasta {i}", f"arquivo {j}.txt"), "w").close()
            report = os.path.join(work, "r.txt")
            seen = set()
            # From below what loading the program takes to past what a run needs, in 16 KiB steps.
            for limit in range(4 << 20, 16 << 20, 16 << 10):
                def limited(limit=limit):
                    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
                run = subprocess.run([LIST_TREE, "--recurse", "--folders", "--files", tree, report],
                                     capture_output=True, text=True, preexec_fn=limited, timeout=60)
                where = f"at {limit >> 10} KiB: exit {run.returncode}, {run.stderr!r}"
                self.assertGreaterEqual(run.returncode, 0, where)  # no signal
                self.assertNotIn("terminate", run.stderr, where)
                if run.returncode == 0:
                    self.assertTrue(run.stderr.startswith("processed=400 "), where)
                    seen.add("complete")
                elif run.returncode == 3:
                    self.assertTrue(run.stderr.startswith("Memória insuficiente"), where)
                    seen.add("out of memory")
                else:
                    # The system's loader, before the program runs at all.
                    self.assertEqual(run.returncode, 127, where)
            self.assertEqual(seen, {"complete", "out of memory"})


if __name__ == "__main__":
    LIST_TREE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
