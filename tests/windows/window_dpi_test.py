"""The Windows program on a screen of 144 DPI (150 %), under Wine: its window
grows by half, as a program that scales itself does, instead of keeping the
pixel sizes of 96 DPI.

usage: window_dpi_test.py ORVESSA_EXE WINE_PREFIX   (in an X display, e.g. under xvfb-run)
"""
import os
import re
import subprocess
import sys
import time
import unittest

import wine_session

PROGRAM = PREFIX = None
TITLE = os.environ["ORVESSA_WINDOW_TITLE"]
FONTS_KEY = r"HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts"


class WindowDpi(unittest.TestCase):
    def setUp(self):
        self.env = wine_session.environment(PREFIX)
        wine_session.start_server(PREFIX)

    def tearDown(self):
        self.set_dpi(96)
        wine_session.stop_server(self.env)

    def set_dpi(self, dpi):
        subprocess.run(["wine", "reg", "add", FONTS_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"],
                       env=self.env, check=True, **wine_session.QUIET)

    def window_size(self):
        started = subprocess.Popen(["wine", PROGRAM], env=self.env, **wine_session.QUIET)
        try:
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                found = subprocess.run(["xdotool", "search", "--name", "^" + TITLE + "$"], capture_output=True,
                                       text=True).stdout.split()
                if found:
                    geometry = subprocess.run(["xdotool", "getwindowgeometry", found[-1]], capture_output=True,
                                              text=True).stdout
                    width, height = re.search(r"Geometry: (\d+)x(\d+)", geometry).groups()
                    return int(width), int(height)
                time.sleep(0.2)
            self.fail("no window " + TITLE)
        finally:
            subprocess.run(["wineserver", "-k"], env=self.env, check=False)
            started.wait(10)
            wine_session.start_server(PREFIX)

    def test_window_grows_by_half_at_144_dpi(self):
        self.set_dpi(96)
        self.assertEqual(self.window_size(), (350, 350))
        self.set_dpi(144)
        self.assertEqual(self.window_size(), (525, 525))


if __name__ == "__main__":
    PROGRAM, PREFIX = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
