"""The Windows installer under Wine: installed silently, the installed
program started from Program Files shows its window (in an X display), the
uninstaller registered with Windows removes every file and the key.

usage: installer_test.py SETUP_EXE WINE_PREFIX   (in an X display, e.g. under xvfb-run)
"""
import os
import subprocess
import sys
import time
import unittest

import wine_session

SETUP = None
PREFIX = None
TITLE = os.environ["ORVESSA_WINDOW_TITLE"]  # set by build-windows.sh, from the version
KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvessa"


class Installer(unittest.TestCase):
    def setUp(self):
        self.env = wine_session.environment(PREFIX)
        self.quiet = wine_session.QUIET
        # A server left running for good by earlier tests would never end,
        # and the waits below wait for the server to end.
        wine_session.stop_server(self.env)
        if not os.path.isdir(os.path.join(PREFIX, "dosdevices")):
            subprocess.run(["wineboot", "--init"], env=self.env, check=True, **self.quiet)
        subprocess.run(["wineserver", "-w"], env=self.env, check=False)
        self.program_files = os.path.join(PREFIX, "drive_c", "Program Files", "Orvessa")

    def wine(self, *args, check=True):
        done = subprocess.run(["wine"] + list(args), env=self.env, check=check, **self.quiet)
        subprocess.run(["wineserver", "-w"], env=self.env, check=False)
        return done.returncode

    def key_exists(self):
        return self.wine("reg", "query", KEY, check=False) == 0

    def window_shown(self, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--name", "^" + TITLE + "$"], capture_output=True, text=True)
            if found.stdout.strip():
                return True
            time.sleep(0.2)
        return False

    def test_installs_starts_and_uninstalls_silently(self):
        self.wine(SETUP, "/S")
        program = os.path.join(self.program_files, "orvessa.exe")
        self.assertTrue(os.path.isfile(program), os.listdir(os.path.dirname(self.program_files)))
        self.assertTrue(os.path.isfile(os.path.join(self.program_files, "uninstall.exe")))
        shortcuts = os.path.join(PREFIX, "drive_c", "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs")
        self.assertTrue(os.path.isfile(os.path.join(shortcuts, "Orvessa.lnk")), shortcuts)
        self.assertTrue(self.key_exists())

        started = subprocess.Popen(["wine", "C:\\Program Files\\Orvessa\\orvessa.exe"], env=self.env, **self.quiet)
        try:
            self.assertTrue(self.window_shown(), "the installed program showed no window")
        finally:
            subprocess.run(["wineserver", "-k"], env=self.env, check=False)
            started.wait(10)

        # The uninstaller copies itself away and returns at once: wait for the server.
        self.wine("C:\\Program Files\\Orvessa\\uninstall.exe", "/S")
        deadline = time.monotonic() + 20
        while os.path.exists(self.program_files) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertFalse(os.path.exists(self.program_files), "files left behind")
        self.assertFalse(os.path.exists(os.path.join(shortcuts, "Orvessa.lnk")))
        self.assertFalse(self.key_exists())


if __name__ == "__main__":
    SETUP, PREFIX = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(PREFIX, exist_ok=True)
    unittest.main(argv=sys.argv[:1], verbosity=2)
