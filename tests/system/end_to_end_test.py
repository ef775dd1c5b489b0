"""Whole runs of the program as a user makes them, through the real GTK folder
chooser and save dialog, driven with xdotool's keyboard input only.

usage: end_to_end_test.py PROGRAM   (in an X display, e.g. under xvfb-run)
"""
import os
import subprocess
import sys
import tempfile
import time
import unittest

import fixture
import xsession as x

PROGRAM = None
MAIN_TITLE = os.environ["ORVESSA_WINDOW_TITLE"]  # set by the build, from the version
# The six boxes in the order the keyboard reaches them.
BOXES = ["list_folders", "list_files", "recurse_folders", "size_short", "size_full", "include_datetime"]


class EndToEnd(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="orvessa-e2e-")
        self.addCleanup(self.work.cleanup)
        base = self.work.name
        self.root = fixture.make_tree(base)
        self.out = os.path.join(base, "saida")
        os.mkdir(self.out)
        home = os.path.join(base, "home")
        os.mkdir(home)
        # A fresh home: no recent files, bookmarks or settings from the machine.
        self.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_DATA_HOME=home + "/.local/share",
                        XDG_CACHE_HOME=home + "/.cache", GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1",
                        TZ=fixture.TIME_ZONE)
        self.shots = os.path.join(os.getcwd(), "end-to-end-shots")
        os.makedirs(self.shots, exist_ok=True)

    def start_program(self):
        # The program's own output goes with the test's, for a failure report.
        program = subprocess.Popen([PROGRAM], env=self.env)
        x.watched = program

        def stop():
            x.watched = None
            if program.poll() is None:
                program.terminate()
                program.wait(10)
        self.addCleanup(stop)
        self.program = program
        return x.wait_for_window(MAIN_TITLE)

    def open_the_folder_chooser(self, ticked):
        window = self.start_program()
        x.focus(window)
        # The first box has the focus when the window opens; Tab walks the
        # boxes in order and then reaches OK.
        for box in BOXES:
            if box in ticked:
                x.keys("space")
            x.keys("Tab")
        x.keys("Return")
        chooser = x.wait_for_window("Selecione a pasta:")
        x.focus(chooser)
        return window, chooser

    def run_through_the_dialogs(self, ticked, target, shot_name, click_to_dismiss, file_types=(), written=None,
                                folder=None):
        window, chooser = self.open_the_folder_chooser(ticked)
        # Typing "/" opens the chooser's location field. With the trailing
        # slash the folder typed is chosen, whatever the field offers to
        # complete it with.
        x.type_text((folder or self.root) + "/")
        x.keys("Return")
        x.wait_for_no_window("Selecione a pasta:")

        save = x.wait_for_window("Salvar como:")
        x.focus(save)
        x.keys("ctrl+a")
        x.type_text(target)
        for file_type in file_types:
            self.select_file_type(save, file_type)
        x.keys("Return")
        x.wait_for_no_window("Salvar como:")

        ending, message = x.wait_until(lambda: x.first_window("Concluído", "Erro"), "the completion message", 60)
        self.assertEqual(x.screenshot(window, os.path.join(self.shots, shot_name + "-window.png")), (350, 350))
        width, height = x.screenshot(message, os.path.join(self.shots, shot_name + "-message.png"))
        self.assertEqual(ending, "Concluído", "the run failed; see the screenshots in " + self.shots)
        self.assertTrue(100 <= width <= 1280 and 50 <= height <= 1024, "message box of %dx%d" % (width, height))
        if click_to_dismiss:
            # The box's OK button spans its lower part.
            x.click(message, width // 2, height - 15)
        else:
            x.focus(message)
            x.keys("Return")
        x.wait_for_no_window("Concluído")
        self.assertIsNone(self.program.poll(), "the program ended with the message")
        self.assertEqual(os.listdir(self.out), [os.path.basename(written or target)])

    def select_file_type(self, save, index):
        """Picks the save dialog's file type as a user does: a click on the
        type box at the dialog's lower right, then the type in its list."""
        width, height = x.geometry(save)[2:]
        x.click(save, width - 103, height - 70)
        time.sleep(0.5)
        x.keys("Up" if index == 0 else "Down", "Return")
        time.sleep(0.5)
        x.focus(save)

    def test_text_report_with_every_option(self):
        target = os.path.join(self.out, "inventário.txt")
        self.run_through_the_dialogs(set(BOXES), target, "text", click_to_dismiss=True)
        self.assertEqual(fixture.read_text(target), fixture.text_report_all_options(self.root))

    def test_text_report_on_a_portuguese_desktop_is_the_same_to_the_byte(self):
        # The dialogs then speak Portuguese ("Cancelar", "Salvar"); the report does not change.
        self.env.update(LANG="pt_BR.UTF-8", LANGUAGE="pt_BR", LC_ALL="")
        target = os.path.join(self.out, "inventário.txt")
        self.run_through_the_dialogs(set(BOXES), target, "text-pt_BR", click_to_dismiss=True)
        self.assertEqual(fixture.read_text(target), fixture.text_report_all_options(self.root))

    def test_file_type_chosen_in_the_save_dialog_is_the_report_written_both_ways(self):
        # The proposed ".txt" becomes ".html" with the web page type...
        target, written = os.path.join(self.out, "inventário.txt"), os.path.join(self.out, "inventário.html")
        self.run_through_the_dialogs({"list_folders", "list_files", "recurse_folders", "size_short"}, target,
                                     "type-html", click_to_dismiss=False, file_types=[1], written=written)
        self.assertEqual(fixture.read_text(written), fixture.html_report_short_sizes(self.root))

    def test_file_type_chosen_back_to_text_gives_a_text_report(self):
        # ...and back: ".html" becomes ".txt" once the text type is chosen again.
        target, written = os.path.join(self.out, "inventário.html"), os.path.join(self.out, "inventário.txt")
        self.run_through_the_dialogs(set(BOXES), target, "type-text", click_to_dismiss=True, file_types=[1, 0],
                                     written=written)
        self.assertEqual(fixture.read_text(written), fixture.text_report_all_options(self.root))

    def test_folder_typed_with_its_separator_is_chosen_over_the_completion_offered(self):
        # Subfolders that begin alike: the chooser offers to complete the
        # name typed with their common beginning, a folder that does not exist.
        chosen = os.path.join(self.work.name, "arvore")
        for name in ("pasta_000", "pasta_001"):
            os.makedirs(os.path.join(chosen, name))
        target = os.path.join(self.out, "r.txt")
        self.run_through_the_dialogs({"list_folders"}, target, "completion", click_to_dismiss=True, folder=chosen)
        self.assertEqual(sorted(os.listdir(chosen)), ["pasta_000", "pasta_001"], "a folder was created")
        self.assertTrue(fixture.read_text(target).startswith("Local: %s\n\nPastas:\npasta_00" % chosen))

    def test_name_that_names_no_folder_is_refused_and_never_created(self):
        _, chooser = self.open_the_folder_chooser({"list_folders"})
        missing = os.path.join(self.root, "nao_existe")
        x.type_text(missing)
        x.keys("Return")
        time.sleep(1.5)
        self.assertTrue(x.visible_windows("Selecione a pasta:"), "the chooser took the name")
        # The Open button refuses it too.
        width, height = x.geometry(chooser)[2:]
        x.click(chooser, width - 50, height - 24)
        time.sleep(1.5)
        self.assertTrue(x.visible_windows("Selecione a pasta:"), "the chooser took the name from its button")
        self.assertFalse(os.path.exists(missing), "the folder was created")
        # Cancelled: the chooser's Cancel button, left of Open.
        x.click(chooser, width - 140, height - 24)
        x.wait_for_no_window("Selecione a pasta:")
        time.sleep(1.0)
        self.assertFalse(x.visible_windows("Salvar como:"), "a run went on")
        self.assertFalse(os.path.exists(missing), "the folder was created")
        self.assertEqual(os.listdir(self.out), [])

    def test_html_report_with_short_sizes(self):
        target = os.path.join(self.out, "inventário.html")
        self.run_through_the_dialogs({"list_folders", "list_files", "recurse_folders", "size_short"}, target, "html",
                                     click_to_dismiss=False)
        self.assertEqual(fixture.read_text(target), fixture.html_report_short_sizes(self.root))


if __name__ == "__main__":
    x.require_display()
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main()
