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
# The end of the installer's title, "Instalação do Orvessa": xdotool's
# patterns match no accented letter outside a UTF-8 locale.
INSTALLER_TITLE = " do Orvessa$"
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
        return self.window_titled("^" + TITLE + "$", seconds) is not None

    def window_titled(self, pattern, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--name", pattern], capture_output=True, text=True)
            if found.stdout.strip():
                return found.stdout.split()[-1]
            time.sleep(0.2)
        return None

    def uninstall_silently(self):
        # The uninstaller copies itself away and returns at once: wait for its files to go.
        self.wine("C:\\Program Files\\Orvessa\\uninstall.exe", "/S")
        deadline = time.monotonic() + 20
        while os.path.exists(self.program_files) and time.monotonic() < deadline:
            time.sleep(0.2)

    def test_pages_speak_portuguese_and_the_last_one_runs_the_program(self):
        setup = subprocess.Popen(["wine", SETUP], env=self.env, **self.quiet)
        try:
            window = self.window_titled(INSTALLER_TITLE)
            self.assertIsNotNone(window, "no window titled Instalação do Orvessa")

            def picture():
                # What the window shows; Wine's window keeps its id but not
                # always its name where xdotool looks.
                shot = subprocess.run(["import", "-window", window, "rgb:-"], capture_output=True)
                return shot.stdout if shot.returncode == 0 else None

            def shown_still():
                """What the window shows once it has stopped changing."""
                deadline = time.monotonic() + 60
                last = picture()
                while time.monotonic() < deadline:
                    time.sleep(0.3)
                    now = picture()
                    if now and now == last and len(set(now)) > 1:
                        return now
                    last = now
                self.fail("the installer's page never settled")

            def accept_page():
                """Return on the page shown, as a user accepting it, once it
                is there; returns when the next one shows instead."""
                page = shown_still()
                subprocess.run(["xdotool", "windowfocus", "--sync", window], check=False)
                subprocess.run(["xdotool", "key", "--window", window, "Return"], check=False)
                deadline = time.monotonic() + 60
                while picture() == page and time.monotonic() < deadline:
                    time.sleep(0.2)

            # Welcome, then the folder, which starts the installation.
            accept_page()
            accept_page()
            # The finish page, with "Executar Orvessa" ticked, comes once the
            # files and the shortcut are in place and the uninstaller is
            # registered. Return on the progress page does nothing (its
            # buttons are off), so it is pressed again until the program
            # the finish page starts is there.
            shortcut = os.path.join(PREFIX, "drive_c", "ProgramData", "Microsoft", "Windows", "Start Menu",
                                    "Programs", "Orvessa.lnk")
            deadline = time.monotonic() + 60
            while not os.path.isfile(shortcut) and time.monotonic() < deadline:
                time.sleep(0.2)
            self.assertTrue(os.path.isfile(shortcut), "the installation did not finish")
            started = False
            while not started and time.monotonic() < deadline:
                shown_still()
                subprocess.run(["xdotool", "windowfocus", "--sync", window], check=False)
                subprocess.run(["xdotool", "key", "--window", window, "Return"], check=False)
                started = self.window_shown(10)
            self.assertTrue(started, "the finish page did not start the program")
        finally:
            subprocess.run(["wineserver", "-k"], env=self.env, check=False)
            setup.wait(10)
        self.uninstall_silently()

    def test_installs_starts_and_uninstalls_silently(self):
        self.wine(SETUP, "/S")
        program = os.path.join(self.program_files, "orvessa.exe")
        self.assertTrue(os.path.isfile(program), os.listdir(os.path.dirname(self.program_files)))
        self.assertTrue(os.path.isfile(os.path.join(self.program_files, "uninstall.exe")))
        shortcuts = os.path.join(PREFIX, "drive_c", "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs")
        self.assertTrue(os.path.isfile(os.path.join(shortcuts, "Orvessa.lnk")), shortcuts)
        self.assertTrue(self.key_exists())
        # The size "Programs and Features" shows, in KB, and the program without its symbols.
        size = subprocess.run(["wine", "reg", "query", KEY, "/v", "EstimatedSize"], env=self.env, capture_output=True,
                              text=True).stdout
        kilobytes = int(size.split("REG_DWORD")[1].split()[0], 16)
        self.assertAlmostEqual(kilobytes, (os.path.getsize(program) + os.path.getsize(
            os.path.join(self.program_files, "uninstall.exe"))) // 1024, delta=4)
        sections = subprocess.run(["x86_64-w64-mingw32-objdump", "-h", program], capture_output=True, text=True,
                                  check=True).stdout
        self.assertNotIn(".debug_info", sections)

        started = subprocess.Popen(["wine", "C:\\Program Files\\Orvessa\\orvessa.exe"], env=self.env, **self.quiet)
        try:
            self.assertTrue(self.window_shown(), "the installed program showed no window")
        finally:
            subprocess.run(["wineserver", "-k"], env=self.env, check=False)
            started.wait(10)

        self.uninstall_silently()
        self.assertFalse(os.path.exists(self.program_files), "files left behind")
        self.assertFalse(os.path.exists(os.path.join(shortcuts, "Orvessa.lnk")))
        self.assertFalse(self.key_exists())


if __name__ == "__main__":
    SETUP, PREFIX = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(PREFIX, exist_ok=True)
    unittest.main(argv=sys.argv[:1], verbosity=2)
