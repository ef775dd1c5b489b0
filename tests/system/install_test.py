"""What users get: `cmake --install` and the Debian package made by
`cpack -G DEB`, each started and seen on the X display.

usage: install_test.py BUILD_DIR   (in an X display, e.g. under xvfb-run)

The package case installs the package on this machine with apt-get and
removes it again; it needs root (or sudo without a password) and is skipped
when the machine already has an orvessa package of its own.
"""
import configparser
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import xsession as x

# Another install on the machine holds the package lock for a while: wait
# for it rather than fail.
APT_GET = ["apt-get", "-o", "DPkg::Lock::Timeout=900"]

BUILD = None
TITLE = os.environ["ORVESSA_WINDOW_TITLE"]  # set by the build, from the version


def desktop_entry(path):
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(path, encoding="utf-8")
    return dict(entry["Desktop Entry"])


INSTALLED = [
    "bin/orvessa",
    "share/applications/orvessa.desktop",
    "share/doc/orvessa/changelog.gz",
    "share/doc/orvessa/copyright",
] + ["share/icons/hicolor/%dx%d/apps/orvessa.png" % (size, size) for size in (128, 16, 24, 256, 32, 48, 64)] + [
    "share/icons/hicolor/scalable/apps/orvessa.svg",
    "share/man/man1/orvessa.1.gz",
    "share/metainfo/org.orvessa.Orvessa.metainfo.xml",
]


def check_entry(test, path):
    valid = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
    test.assertEqual(valid.returncode, 0, valid.stdout + valid.stderr)
    entry = desktop_entry(path)
    test.assertEqual(entry.get("Type"), "Application")
    test.assertEqual(entry.get("Name"), "Orvessa")
    test.assertIn("Utility", entry.get("Categories", "").split(";"))
    # The menu shows the program's icon, for its window too, and texts in Portuguese.
    test.assertEqual(entry.get("Icon"), "orvessa")
    test.assertEqual(entry.get("StartupWMClass"), "Orvessa")
    for key in ("Name", "GenericName", "Comment", "Keywords"):
        test.assertTrue(entry.get(key), key)
        test.assertTrue(entry.get(key + "[pt_BR]"), key + "[pt_BR]")
    test.assertEqual(entry["GenericName[pt_BR]"], "Inventário de pastas")
    return entry


def check_metainfo(test, path):
    valid = subprocess.run(["appstreamcli", "validate", "--no-net", path], capture_output=True, text=True)
    test.assertEqual(valid.returncode, 0, valid.stdout + valid.stderr)


def window_class(window):
    """The class half of the window's WM_CLASS ("instance", "Class")."""
    text = subprocess.run(["xprop", "-id", window, "WM_CLASS"], check=True, capture_output=True, text=True).stdout
    return text.rsplit('"', 2)[-2]


def program_env(home):
    return dict(os.environ, HOME=home, GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")


def close_window_of(test, window, expected_exe):
    """Checks that the window belongs to `expected_exe`, then ends that program."""
    pid = int(x.xdotool("getwindowpid", window))
    test.assertEqual(os.path.realpath("/proc/%d/exe" % pid), expected_exe)
    os.kill(pid, signal.SIGTERM)
    x.wait_for_no_window(TITLE)


def as_root(command):
    return command if os.geteuid() == 0 else ["sudo", "-n"] + command


def can_install_packages():
    if os.geteuid() == 0:
        return True
    return shutil.which("sudo") and subprocess.run(["sudo", "-n", "true"], capture_output=True).returncode == 0


def package_installed(name):
    status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", name], capture_output=True, text=True)
    return status.returncode == 0 and "installed" in status.stdout.split()


class Install(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="orvessa-install-")
        self.addCleanup(self.work.cleanup)
        self.home = os.path.join(self.work.name, "home")
        os.mkdir(self.home)

    def test_cmake_install_puts_the_program_and_its_desktop_entry(self):
        prefix = os.path.join(self.work.name, "prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, capture_output=True)
        installed = sorted(os.path.relpath(os.path.join(d, f), prefix) for d, _, files in os.walk(prefix) for f in files)
        self.assertEqual(installed, INSTALLED)
        entry = check_entry(self, os.path.join(prefix, "share/applications/orvessa.desktop"))
        check_metainfo(self, os.path.join(prefix, "share/metainfo/org.orvessa.Orvessa.metainfo.xml"))
        manual = subprocess.run(["man", "-l", os.path.join(prefix, "share/man/man1/orvessa.1.gz")],
                                capture_output=True, text=True, env=dict(os.environ, MANWIDTH="80"))
        self.assertIn("orvessa - write the inventory of a folder tree", " ".join(manual.stdout.split()))
        # The entry names the program as a launcher looks it up: on the PATH.
        self.assertEqual(entry.get("Exec"), "orvessa")
        program = shutil.which(entry["Exec"], path=os.path.join(prefix, "bin"))
        self.assertIsNotNone(program)
        started = subprocess.Popen([program], env=program_env(self.home), stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: started.poll() is None and started.kill())
        window = x.wait_for_window(TITLE)
        # What StartupWMClass names, so that the desktop gives the window the entry's icon.
        self.assertEqual(window_class(window), entry["StartupWMClass"])
        close_window_of(self, window, os.path.realpath(program))

    def test_debian_package_installs_starts_from_its_menu_entry_and_removes(self):
        if not can_install_packages():
            self.skipTest("installing packages needs root or sudo without a password")
        if package_installed("orvessa"):
            self.skipTest("this machine has an orvessa package already; it is left alone")
        out = os.path.join(self.work.name, "package")
        subprocess.run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake")],
                       check=True, capture_output=True)
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        self.assertEqual(len(debs), 1, os.listdir(out))
        deb = os.path.join(out, debs[0])

        depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], check=True, capture_output=True, text=True).stdout
        self.assertIn("libwxgtk3.2-1", depends)
        self.assertIn("libwxbase3.2-1", depends)
        # Debian's own checks find nothing wrong, pedantic ones included.
        checked = subprocess.run(["lintian", "-E", "--pedantic", "--tag-display-limit", "0", deb],
                                 capture_output=True, text=True)
        findings = [line for line in checked.stdout.splitlines() if line[:2] in ("E:", "W:", "I:", "P:")]
        self.assertEqual(findings, [])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(as_root(APT_GET + ["install", "-y", "--no-install-recommends", deb]),
                       check=True, capture_output=True, env=env)
        self.addCleanup(lambda: package_installed("orvessa") and subprocess.run(
            as_root(APT_GET + ["remove", "-y", "orvessa"]), capture_output=True, env=env))
        self.assertTrue(package_installed("orvessa"))
        files = subprocess.run(["dpkg", "-L", "orvessa"], check=True, capture_output=True, text=True).stdout.split()
        self.assertIn("/usr/bin/orvessa", files)
        for path in INSTALLED:
            self.assertIn("/usr/" + path, files)
        check_entry(self, "/usr/share/applications/orvessa.desktop")
        check_metainfo(self, "/usr/share/metainfo/org.orvessa.Orvessa.metainfo.xml")

        # Started as a menu would start it: through the desktop entry.
        # The program inherits gio's output: a pipe here would stay open.
        subprocess.run(["gio", "launch", "/usr/share/applications/orvessa.desktop"], check=True,
                       env=program_env(self.home), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        close_window_of(self, x.wait_for_window(TITLE), "/usr/bin/orvessa")

        subprocess.run(as_root(APT_GET + ["remove", "-y", "orvessa"]), check=True, capture_output=True, env=env)
        self.assertFalse(package_installed("orvessa"))
        self.assertFalse(os.path.exists("/usr/bin/orvessa"))
        self.assertFalse(os.path.exists("/usr/share/applications/orvessa.desktop"))


if __name__ == "__main__":
    x.require_display()
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main()
