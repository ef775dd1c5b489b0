"""Whole runs of the program as a user makes them, through the real GTK folder
chooser and save dialog, driven with xdotool's keyboard input only.

usage: end_to_end_test.py PROGRAM   (in an X display, e.g. under xvfb-run)
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import fixture
import xsession as x

PROGRAM = None
HELD_SHARE = None  # tests/system/held_share.c, built where FUSE is
MAIN_TITLE = os.environ["ORVESSA_WINDOW_TITLE"]  # set by the build, from the version
# The six boxes in the order the keyboard reaches them.
BOXES = ["list_folders", "list_files", "recurse_folders", "size_short", "size_full", "include_datetime"]


class HeldShare:
    """The held share mounted over `source` at `mount`; tell() changes how
    it answers (see held_share.c)."""

    def __init__(self, test, source, mount):
        self.mount = mount
        self.control = mount + ".control"
        self.tell("")
        os.makedirs(mount, exist_ok=True)
        self.server = subprocess.Popen([HELD_SHARE, "--source=" + source, "--control=" + self.control, "-f", mount])
        test.addCleanup(self.down)
        x.wait_until(lambda: os.path.ismount(mount), "the share to be mounted", 10)

    def tell(self, words):
        with open(self.control + ".new", "w") as f:
            f.write(words)
        os.replace(self.control + ".new", self.control)

    def holding(self):
        return os.path.exists(self.control + ".held")

    def down(self):
        self.tell("")
        subprocess.run(["fusermount3", "-u", self.mount], capture_output=True)
        if os.path.ismount(self.mount):
            subprocess.run(["umount", "-l", self.mount], capture_output=True)
        self.server.terminate()
        self.server.wait(10)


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
        self.shares = []
        self.shots = os.path.join(os.getcwd(), "end-to-end-shots")
        os.makedirs(self.shots, exist_ok=True)

    def start_program(self):
        # The program's own output goes with the test's, for a failure report.
        program = subprocess.Popen([PROGRAM], env=self.env)
        x.watched = program

        def stop():
            x.watched = None
            for share in self.shares:
                share.tell("")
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

    def start_a_run(self, ticked, target, file_types=(), folder=None):
        """Through both dialogs, as a user: the run is then under way."""
        window, chooser = self.open_the_folder_chooser(ticked)
        self.assert_whole_on_the_screen(chooser)
        # Typing "/" opens the chooser's location field. With the trailing
        # slash the folder typed is chosen, whatever the field offers to
        # complete it with.
        self.type_into("Selecione a pasta:", (folder or self.root) + "/")

        save = x.wait_for_window("Salvar como:")
        self.assert_whole_on_the_screen(save)
        x.focus(save)
        x.keys("ctrl+a")
        x.type_text(target)
        for file_type in file_types:
            self.select_file_type(save, file_type)
        x.keys("Return")
        x.wait_for_no_window("Salvar como:")
        return window

    def type_into(self, title, text):
        """Types `text` into the focused field of the dialog `title` and
        presses Return. A dialog still there a while later (a program slow
        to take the keys, its completion offered after Return) gets the
        whole text again over what its field holds."""
        for attempt in range(3):
            if attempt:
                x.focus(x.wait_for_window(title))
                x.keys("ctrl+a")
            x.type_text(text)
            x.keys("Return")
            try:
                x.wait_for_no_window(title, 15)
                return
            except AssertionError:
                if attempt == 2:
                    raise

    def assert_whole_on_the_screen(self, dialog):
        # The dialog draws itself once shown; its place is settled by then.
        left, top, width, height = x.wait_until(lambda: x.geometry(dialog), "the dialog's place")
        screen_width, screen_height = x.screen_size()
        self.assertTrue(0 <= left and 0 <= top and left + width <= screen_width and top + height <= screen_height,
                        "a dialog at %d,%d of %dx%d on a screen of %dx%d" % (left, top, width, height, screen_width,
                                                                           screen_height))

    def run_through_the_dialogs(self, ticked, target, shot_name, click_to_dismiss, file_types=(), written=None,
                                folder=None):
        window = self.start_a_run(ticked, target, file_types, folder)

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
        type box at the dialog's lower right, then the type in its list,
        once the list is shown; done once the list is gone."""
        width, height = x.geometry(save)[2:]
        before = set(x.visible_windows_of_any_name())
        x.click(save, width - 103, height - 70)
        shown = x.wait_until(lambda: set(x.visible_windows_of_any_name()) - before, "the list of file types")
        x.keys("Up" if index == 0 else "Down", "Return")
        x.wait_until(lambda: not shown & set(x.visible_windows_of_any_name()), "the list of file types to close")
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

    def test_recent_files_name_the_report_written_not_the_name_typed(self):
        # A name typed without an extension gets the selected type's: the
        # desktop's recent files name the file written, never the name typed.
        typed, written = os.path.join(self.out, "relatorio"), os.path.join(self.out, "relatorio.html")
        self.run_through_the_dialogs({"list_files"}, typed, "recent", click_to_dismiss=False, file_types=[1],
                                     written=written)
        recent = os.path.join(self.env["XDG_DATA_HOME"], "recently-used.xbel")

        def named():
            try:
                with open(recent, encoding="utf-8") as f:
                    return set(re.findall(r'href="([^"]*)"', f.read()))
            except FileNotFoundError:
                return set()
        x.wait_until(lambda: pathlib.Path(written).as_uri() in named() and pathlib.Path(typed).as_uri() not in named(),
                     "the recent files to name the report written alone", 15)

    def held_share(self):
        """The fixture tree through the held share; skips without one."""
        if HELD_SHARE is None or os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
            self.skipTest("the held share needs FUSE and root")
        share = HeldShare(self, self.root, os.path.join(self.work.name, "share"))
        # Let go before the program is stopped, which would wait for it.
        self.shares.append(share)
        return share

    def run_held_by_the_share(self):
        """A run over the held share, which holds every folder below the
        chosen one: (the share, the window) once the count is held there."""
        share = self.held_share()
        share.tell("hold=below")
        window = self.start_a_run({"list_files", "recurse_folders"}, os.path.join(self.out, "r.txt"),
                                  folder=share.mount)
        x.wait_until(share.holding, "the run to reach the share")
        return share, window

    def dismiss(self, title):
        """Return on the message box `title`, which goes; the program stays."""
        x.focus(x.first_window(title)[1])
        x.keys("Return")
        x.wait_for_no_window(title)
        self.assertIsNone(self.program.poll(), "the program ended with the message")

    def test_pointer_says_the_program_works_while_a_run_is_under_way(self):
        # The count waits on the share until it is let go.
        share, window = self.run_held_by_the_share()
        width, height = x.geometry(window)[2:]

        def move_into_the_window():
            # On top of whatever an earlier program left on the screen, and
            # moved into it from outside: GTK shows a window's pointer as the
            # pointer comes in and moves, and it may have been left there.
            x.xdotool("windowraise", window)
            for left, top in ((width + 20, height + 20), (width // 2, height // 3)):
                x.xdotool("mousemove", "--window", window, str(left), str(top))

        seen = []

        def working_pointer_shown():
            # A step inside the window, for a program slow to follow the
            # pointer. The theme's "progress" pointer is animated: its frames
            # come one after the other, each without the name.
            x.xdotool("mousemove_relative", "--", "1", "0")
            x.xdotool("mousemove_relative", "--", "-1", "0")
            name, serial = x.pointer()
            seen.append(serial)
            return name == "progress" or len(set(seen[-4:])) > 2
        move_into_the_window()
        x.wait_until(working_pointer_shown, "the working pointer over the window", 30)
        # The window stays usable meanwhile: a box is ticked.
        x.focus(window)
        x.keys("space")
        share.tell("")
        x.wait_until(lambda: x.first_window("Concluído"), "the completion message", 60)
        self.assertNotEqual(x.pointer_name(), "progress", "the working pointer stayed with the message")
        self.dismiss("Concluído")
        move_into_the_window()
        seen.clear()
        # The normal pointer, still: the same one, look after look.
        x.wait_until(lambda: not working_pointer_shown() and len(seen) >= 8 and len(set(seen[-8:])) == 1,
                     "the pointer back to normal", 30)

    def test_report_on_a_read_only_file_system_fails_before_the_count(self):
        share = self.held_share()
        view = os.path.join(self.work.name, "somente_leitura")
        os.mkdir(view)
        if subprocess.run(["mount", "--bind", "-o", "ro", self.out, view], capture_output=True).returncode != 0:
            self.skipTest("no read-only bind mount here")
        self.addCleanup(lambda: subprocess.run(["umount", "-l", view], capture_output=True))
        # The count would never end: the share holds every folder below the chosen one.
        share.tell("hold=below")
        target = os.path.join(view, "r.txt")
        self.start_a_run({"list_files", "recurse_folders"}, target, folder=share.mount)
        started = time.monotonic()
        x.wait_until(lambda: x.first_window("Erro"), "the failure message", 10)
        self.assertLess(time.monotonic() - started, 5, "the failure came late")
        self.assertFalse(share.holding(), "the count had begun")
        self.assertEqual(os.listdir(self.out), [], "a file was created")
        self.dismiss("Erro")

    def test_report_removed_while_it_is_written_fails_instead_of_completing(self):
        share = self.held_share()
        # The count reads every folder once; the listing is held at the first
        # folder it reads again, with the report made.
        share.tell("hold=again")
        target = os.path.join(self.out, "r.txt")
        self.start_a_run({"list_files", "recurse_folders"}, target, folder=share.mount)
        x.wait_until(share.holding, "the listing to reach the share")
        self.assertTrue(os.path.exists(target), "no report while the listing is under way")
        shutil.rmtree(self.out)
        share.tell("")
        ending, _ = x.wait_until(lambda: x.first_window("Concluído", "Erro"), "the run's end", 60)
        self.assertEqual(ending, "Erro", "a run whose report was removed was called done")
        self.dismiss("Erro")
        self.assertFalse(os.path.exists(self.out), "the report's folder came back")

    def test_failure_while_the_share_hangs_another_folder_is_said_at_once(self):
        # Files enough before the subfolders that the walk hands their reads to its workers.
        for i in range(20):
            open(os.path.join(self.root, f"extra {i}.txt"), "w").close()
        share = self.held_share()
        # The first subfolder in the walk's order fails once the second, read ahead, hangs.
        first, second = [name for name in os.listdir(self.root) if os.path.isdir(os.path.join(self.root, name))]

        def quoted(name):
            return "/" + "".join(chr(b) if chr(b).isascii() and chr(b).isalnum() else "%%%02X" % b
                                 for b in name.encode())
        share.tell(f"fail={quoted(first)} hold={quoted(second)}")
        self.start_a_run({"list_files", "recurse_folders"}, os.path.join(self.out, "r.txt"), folder=share.mount)
        x.wait_until(share.holding, "the run to reach the share")
        # Still held: the share answers only once the test says so, after this.
        x.wait_until(lambda: x.first_window("Erro"), "the failure message while the share hangs", 10)
        self.dismiss("Erro")
        share.tell("")

    def test_window_closed_while_the_share_hangs_goes_at_once_and_the_program_ends_when_it_answers(self):
        share, window = self.run_held_by_the_share()
        closed = time.monotonic()
        x.close_window(window)
        x.wait_for_no_window(MAIN_TITLE, 10)
        self.assertLess(time.monotonic() - closed, 2, "the window waited for the share")
        # The program waits for the share's answer, out of sight, then ends.
        self.assertIsNone(self.program.poll(), "the program ended with a call in the share unanswered")
        share.tell("")
        answered = time.monotonic()
        x.watched = None
        self.program.wait(30)
        self.assertLess(time.monotonic() - answered, 5, "the program outlived the share's answer")
        self.assertEqual(self.program.returncode, 0)
        self.assertEqual(os.listdir(self.out), [], "the count had not ended: no report")


if __name__ == "__main__":
    x.require_display()
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1 and sys.argv[1].startswith("--held-share="):
        HELD_SHARE = sys.argv.pop(1).split("=", 1)[1]
    unittest.main()
