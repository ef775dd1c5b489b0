"""What the built Windows programs carry, read back from their resources:
the program's manifest (per-monitor DPI awareness), its version information
in the right text, and the installer's own version information and icon.

usage: resources_test.py ORVESSA_EXE SETUP_EXE VERSION
"""
import os
import subprocess
import sys
import unittest

PROGRAM = SETUP = VERSION = None


def resource(exe, kind):
    """The raw bytes of the resources of one type (24 manifest, 16 version, 14 icon group)."""
    done = subprocess.run(["wrestool", "-x", "--raw", "--type=%d" % kind, exe], capture_output=True, check=True)
    return done.stdout


def version_strings(exe):
    """The StringFileInfo values of a version resource, by name."""
    text = resource(exe, 16).decode("utf-16-le", "replace")
    values = {}
    for name in ("CompanyName", "FileDescription", "FileVersion", "ProductName", "ProductVersion"):
        at = text.find(name + "\0")
        if at < 0:
            continue
        value = text[at + len(name) + 1:].lstrip("\0")
        values[name] = value[:value.index("\0")]
    return values


class Resources(unittest.TestCase):
    def test_program_declares_per_monitor_dpi_awareness(self):
        manifest = resource(PROGRAM, 24).decode("utf-8")
        self.assertIn("<dpiAwareness", manifest)
        self.assertIn("PerMonitorV2", manifest)
        # The common controls of the system's current look stay declared.
        self.assertIn("Microsoft.Windows.Common-Controls", manifest)

    def test_program_version_information_reads_as_written(self):
        self.assertEqual(version_strings(PROGRAM), {
            "CompanyName": "Orvessa",
            "FileDescription": "Orvessa: inventário de pastas",
            "FileVersion": VERSION,
            "ProductName": "Orvessa",
            "ProductVersion": VERSION,
        })

    def test_installer_carries_its_version_information_and_the_program_icon(self):
        strings = version_strings(SETUP)
        self.assertEqual(strings.get("ProductName"), "Orvessa")
        self.assertEqual(strings.get("ProductVersion"), VERSION)
        self.assertEqual(strings.get("FileDescription"), "Instalação do Orvessa " + VERSION)
        # The installer's icon is the program's: as many images as its .ico file.
        with open(os.path.join(os.path.dirname(__file__), "..", "..", "app", "orvessa.ico"), "rb") as f:
            images = int.from_bytes(f.read(6)[4:6], "little")
        group = resource(SETUP, 14)
        self.assertEqual(int.from_bytes(group[4:6], "little"), images)


if __name__ == "__main__":
    PROGRAM, SETUP, VERSION = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
