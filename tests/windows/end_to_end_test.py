"""Whole runs of the Windows program under Wine, driven from outside as a
user would with xdotool: the boxes ticked from the keyboard, OK pressed,
the real Wine folder and save dialogs answered by typing, the completion
box closed. The folder is reached through a drive letter of its own (X:),
so the report is compared byte for byte with real Windows paths.

usage: end_to_end_test.py ORVESSA_EXE WINE_PREFIX   (in an X display, e.g. under xvfb-run)
"""
import os
import subprocess
import sys
import time
import unittest

import wine_session

PROGRAM = None
PREFIX = None
TITLE = os.environ["ORVESSA_WINDOW_TITLE"]  # set by the caller, from the version
# Wine titles its folder dialog so, whatever title the program gives it.
FOLDER_DIALOG = "Select Folder"


def crlf(lines):
    return "".join(line + "\r\n" for line in lines).encode()


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True).stdout


def window(title):
    # No window manager: Wine makes its windows anew, so they are looked up by title each time.
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                           capture_output=True, text=True)
    ids = found.stdout.split()
    return ids[0] if ids else None


class EndToEndUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = wine_session.environment(PREFIX)
        wine_session.start_server(PREFIX)

    @classmethod
    def tearDownClass(cls):
        wine_session.stop_server(cls.env)

    def setUp(self):
        self.work = wine_session.drive_x(self, PREFIX, "orvessa-wine-e2e-")
        os.makedirs(os.path.join(self.work, "Dados", "Fotos & Vídeos"))
        os.mkdir(os.path.join(self.work, "out"))
        for name, size in (("notas.txt", 1024), ("R&D.doc", 512)):
            with open(os.path.join(self.work, "Dados", name), "wb") as f:
                f.truncate(size)
        self.program = None
        self.addCleanup(self.stop_program)

    def stop_program(self):
        if self.program is not None and self.program.poll() is None:
            self.program.terminate()
            try:
                self.program.wait(10)
            except subprocess.TimeoutExpired:
                self.program.kill()

    def wait_for(self, title, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            found = window(title)
            if found:
                return found
            self.assertIsNone(self.program.poll(), "the program ended while waiting for \"%s\"" % title)
            time.sleep(0.1)
        self.fail("no window \"%s\" after %d s" % (title, seconds))

    def answer(self, title, *keys, text=None, first=()):
        """Focuses the window `title` (no window manager does), presses the
        keys `first`, types `text` over what the focused field holds, then
        presses `keys`."""
        found = self.wait_for(title)
        xdotool("windowfocus", "--sync", found)
        time.sleep(0.3)  # the dialog takes its focus a moment after it is shown
        if first:
            xdotool("key", "--delay", "60", *first)
        if text is not None:
            xdotool("key", "ctrl+a")
            xdotool("type", "--delay", "15", text)
        if keys:
            xdotool("key", "--delay", "60", *keys)

    def run_window(self, typed, filter_keys=()):
        """A run of a newly started program, the report named `typed` in
        X:\\out, after `filter_keys` in the save dialog's file type box."""
        self.stop_program()
        self.program = subprocess.Popen(["wine", PROGRAM], env=self.env, **wine_session.QUIET)
        # The focus starts on "Listar pastas": tick it, "Listar arquivos",
        # "Percorrer todas as pastas" and "Incluir tamanho abreviado", then
        # on past the two other boxes (the gauge takes no focus) to OK.
        self.answer(TITLE, "space", "Tab", "space", "Tab", "space", "Tab", "space", "Tab", "Tab", "Tab", "space")
        self.answer(FOLDER_DIALOG, "Return", text="X:\\Dados")
        # The file type box follows the name field, and back.
        first = ("Tab", *filter_keys, "shift+Tab") if filter_keys else ()
        self.answer("Salvar como:", "Return", text="X:\\out\\" + typed, first=first)
        self.answer("Concluído", "Return")
        deadline = time.monotonic() + 10
        while window("Concluído") and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertIsNone(window("Concluído"), "the completion box stayed")
        return sorted(os.listdir(os.path.join(self.work, "out")))

    def test_worked_example_through_the_real_dialogs(self):
        # Wine lists a folder's names sorted as NTFS does.
        expected = {
            "r.txt": crlf([
                "Local: X:\\Dados", "", "Pastas:", "Fotos & Vídeos", "", "Arquivos:", "notas.txt (1.00 KB)",
                "R&D.doc (512.00 bytes)", "", "Total de pastas: 1", "Total de arquivos: 2",
                "Volume total no diretório: 1.50 KB", "", "Local: X:\\Dados\\Fotos & Vídeos", "",
                "Total de pastas: 0", "Total de arquivos: 0", "Volume total no diretório: 0.00 bytes", "",
            ]),
            "r.html": crlf([
                "<H0>Local: X:\\Dados</H0>", "<br><H1>Pastas:</H1><br>", "Fotos &amp; Vídeos<br>",
                "<br><H1>Arquivos:</H1><br>", "notas.txt (1.00 KB)<br>", "R&amp;D.doc (512.00 bytes)<br>",
                "<br><br>Total de pastas: 1<br>", "Total de arquivos: 2<br>",
                "Volume total no diretório: 1.50 KB<br>", "<br>", "<H1>Local: X:\\Dados\\Fotos &amp; Vídeos</H1>",
                "<br><br>Total de pastas: 0<br>", "Total de arquivos: 0<br>",
                "Volume total no diretório: 0.00 bytes<br>", "<br>",
            ]),
        }
        # A name typed with its extension, and one without it under the
        # second file type, which the dialog and the program complete.
        self.assertEqual(self.run_window("r.txt"), ["r.txt"])
        self.assertEqual(self.run_window("r", filter_keys=("Down",)), ["r.html", "r.txt"])
        for target, report in expected.items():
            with open(os.path.join(self.work, "out", target), "rb") as f:
                self.assertEqual(f.read(), report, target)

    def test_name_that_names_no_folder_is_neither_created_nor_listed(self):
        self.program = subprocess.Popen(["wine", PROGRAM], env=self.env, **wine_session.QUIET)
        # On past the six boxes to OK.
        self.answer(TITLE, "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "space")
        self.answer(FOLDER_DIALOG, "Return", text="X:\\nao_existe")
        # Wine's dialog takes the name; the program asks again.
        time.sleep(3)
        self.wait_for(FOLDER_DIALOG)
        self.assertFalse(os.path.exists(os.path.join(self.work, "nao_existe")), "the folder was created")
        self.assertIsNone(window("Salvar como:"), "a run went on")
        self.assertEqual(os.listdir(os.path.join(self.work, "out")), [])


if __name__ == "__main__":
    if not os.environ.get("DISPLAY"):
        raise SystemExit("no X display: run under xvfb-run")
    PROGRAM, PREFIX = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
