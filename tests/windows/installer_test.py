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
        def found():
            ids = subprocess.run(["xdotool", "search", "--name", pattern], capture_output=True, text=True).stdout
            return ids.split()[-1] if ids.strip() else None

        return wine_session.wait_until(found, seconds)

    def uninstall_silently(self):
        # The uninstaller copies itself away and returns at once: wait for its files to go.
        self.wine("C:\\Program Files\\Orvessa\\uninstall.exe", "/S")
        wine_session.wait_until(lambda: not os.path.exists(self.program_files), 20)

    def test_pages_speak_portuguese_and_the_last_one_runs_the_program(self):
        setup = subprocess.Popen(["wine", SETUP], env=self.env, **self.quiet)
        try:
            window = self.window_titled(INSTALLER_TITLE)
            self.assertIsNotNone(window, "no window titled Instalação do Orvessa")

            def picture():
                # What the window shows, once it shows something; Wine's
                # window keeps its id but not always its name where xdotool
                # looks. `import` holds the display while it waits for a
                # window that is not mapped (the installer's, as it closes),
                # which would keep Wine from ever mapping it: it is given
                # up after a while, and the display let go with it.
                try:
                    shot = subprocess.run(["import", "-window", window, "rgb:-"], capture_output=True, timeout=5)
                except subprocess.TimeoutExpired:
                    return None
                return shot.stdout if shot.returncode == 0 and len(set(shot.stdout)) > 1 else None

            # Every page is accepted with Return, as a user does, from the
            # welcome page to the finish page, whose ticked "Executar
            # Orvessa" starts the program. Return on the progress page (its
            # buttons are off), or on a page not yet taking keys, does
            # nothing: it is pressed again once the window shows something
            # else, or after a while, until the program is there. A press
            # too many lands on the next page, which leads the same way.
            deadline = time.monotonic() + 180
            started = self.window_shown(0)
            while not started and time.monotonic() < deadline:
                page = picture()
                if page is not None:
                    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=False)
                    subprocess.run(["xdotool", "key", "--window", window, "Return"], check=False)
                # The next page, the installer gone, or the program there.
                wine_session.wait_until(lambda: self.window_shown(0) or picture() != page, 10)
                started = self.window_shown(0)
            self.assertTrue(started, "the finish page did not start the program")
            # The program starts once the files and the shortcut are in place.
            shortcut = os.path.join(PREFIX, "drive_c", "ProgramData", "Microsoft", "Windows", "Start Menu",
                                    "Programs", "Orvessa.lnk")
            self.assertTrue(os.path.isfile(shortcut), "the installation did not finish")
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
