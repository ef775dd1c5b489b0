"""The listing engine as built for Windows: list_tree.exe run under Wine on
folders reached through a drive letter of their own (X:), so that paths are
real Windows paths, drive roots real roots, and the reports are compared
byte for byte, CR LF line breaks included.

usage: list_tree_test.py LIST_TREE_EXE WINE_PREFIX
"""
import os
import subprocess
import sys
import unittest

import wine_session

LIST_TREE = None
PREFIX = None


def crlf(lines):
    return "".join(line + "\r\n" for line in lines).encode()


class ListTreeUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = wine_session.environment(PREFIX, tz="BRT3")
        cls.env.pop("DISPLAY", None)
        # One server for all the runs (each would start one otherwise).
        wine_session.start_server(PREFIX)

    @classmethod
    def tearDownClass(cls):
        wine_session.stop_server(cls.env)

    def setUp(self):
        self.work = wine_session.drive_x(self, PREFIX, "orvessa-wine-")
        os.mkdir(os.path.join(self.work, "out"))

    def make(self, relative, size=None):
        path = os.path.join(self.work, *relative.split("/"))
        if size is None:
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.truncate(size)
        return path

    def run_list_tree(self, *args, tz=None):
        env = self.env if tz is None else dict(self.env, TZ=tz)
        done = subprocess.run(["wine", LIST_TREE] + list(args), env=env, capture_output=True)
        return done.returncode, done.stderr.decode("utf-8", "replace").replace("\r\n", "\n")

    def report(self, name):
        with open(os.path.join(self.work, "out", name), "rb") as f:
            return f.read()

    def make_worked_example(self):
        self.make("Dados/Fotos & Vídeos")
        self.make("Dados/notas.txt", 1024)
        self.make("Dados/R&D.doc", 512)

    def test_worked_example_in_html_is_written_line_for_line(self):
        self.make_worked_example()
        code, err = self.run_list_tree("--recurse", "--folders", "--files", "--short", "--html", "X:\\Dados",
                                       "X:\\out\\r.html")
        self.assertEqual(code, 0, err)
        # Wine lists the names of a folder sorted as NTFS does.
        self.assertEqual(self.report("r.html"), crlf([
            "<H0>Local: X:\\Dados</H0>",
            "<br><H1>Pastas:</H1><br>",
            "Fotos &amp; Vídeos<br>",
            "<br><H1>Arquivos:</H1><br>",
            "notas.txt (1.00 KB)<br>",
            "R&amp;D.doc (512.00 bytes)<br>",
            "<br><br>Total de pastas: 1<br>",
            "Total de arquivos: 2<br>",
            "Volume total no diretório: 1.50 KB<br>",
            "<br>",
            "<H1>Local: X:\\Dados\\Fotos &amp; Vídeos</H1>",
            "<br><br>Total de pastas: 0<br>",
            "Total de arquivos: 0<br>",
            "Volume total no diretório: 0.00 bytes<br>",
            "<br>",
        ]))

    def test_text_report_with_every_option_in_local_time(self):
        self.make_worked_example()
        # 2021-03-04 05:06:07.7 UTC is 02:06:07 at UTC-3; the fraction is dropped.
        for name, seconds in (("notas.txt", 1614834367.7), ("R&D.doc", 946684800)):
            os.utime(os.path.join(self.work, "Dados", name), (seconds, seconds))
        code, err = self.run_list_tree("--recurse", "--folders", "--files", "--short", "--full", "--datetime",
                                       "X:\\Dados", "X:\\out\\r.txt")
        self.assertEqual(code, 0, err)
        self.assertEqual(self.report("r.txt"), crlf([
            "Local: X:\\Dados", "", "Pastas:", "Fotos & Vídeos", "", "Arquivos:",
            "notas.txt (1.00 KB) (1024 bytes) - Data de modificação: 04/03/2021 02:06:07",
            "R&D.doc (512.00 bytes) (512 bytes) - Data de modificação: 31/12/1999 21:00:00",
            "", "Total de pastas: 1", "Total de arquivos: 2", "Volume total no diretório: 1.50 KB", "",
            "Local: X:\\Dados\\Fotos & Vídeos", "", "Total de pastas: 0", "Total de arquivos: 0",
            "Volume total no diretório: 0.00 bytes", "",
        ]))

    def test_empty_folder_gives_95_and_126_bytes_plus_the_path(self):
        self.make("vazia")
        path = "X:\\vazia"
        for name, html, size in (("e.txt", [], 95), ("e.html", ["--html"], 126)):
            code, err = self.run_list_tree("--files", *html, path, "X:\\out\\" + name)
            self.assertEqual(code, 0, err)
            self.assertEqual(len(self.report(name)), size + len(path.encode()), name)
        self.assertEqual(self.report("e.txt"), crlf([
            "Local: X:\\vazia", "", "Total de pastas: 0", "Total de arquivos: 0",
            "Volume total no diretório: 0.00 bytes", ""]))

    def test_drive_root_and_its_subfolders_share_heading_level_0(self):
        self.make("Dados/Fotos")
        code, err = self.run_list_tree("--recurse", "--html", "X:\\", "X:\\out\\r.html")
        self.assertEqual(code, 0, err)
        locations = [line for line in self.report("r.html").decode().split("\r\n") if "Local:" in line]
        self.assertEqual(locations, [
            "<H0>Local: X:\\</H0>",
            "<H0>Local: X:\\Dados</H0>",
            "<H1>Local: X:\\Dados\\Fotos</H1>",
            "<H0>Local: X:\\out</H0>",
        ])

    def test_link_to_a_folder_is_named_not_entered(self):
        self.make("top/real/inside")
        os.symlink(os.path.join(self.work, "top", "real"), os.path.join(self.work, "top", "alias"))
        code, err = self.run_list_tree("--recurse", "--folders", "X:\\top", "X:\\out\\r.txt")
        self.assertEqual(code, 0, err)
        text = self.report("r.txt").decode()
        self.assertIn("\r\nPastas:\r\nalias\r\nreal\r\n\r\nTotal de pastas: 2\r\n", text)
        self.assertIn("Local: X:\\top\\real\\inside\r\n", text)
        self.assertNotIn("Local: X:\\top\\alias", text)

    def test_folders_deeper_than_max_path_are_listed(self):
        relative = "fundo"
        for level in range(12):
            relative += "/" + "pasta%02d_" % level + "x" * 30
        self.make(relative + "/ultimo.txt", 7)
        code, err = self.run_list_tree("--recurse", "--files", "--full", "X:\\fundo", "X:\\out\\r.txt")
        self.assertEqual(code, 0, err)
        deepest = "X:\\" + relative.replace("/", "\\")
        self.assertGreater(len(deepest), 260)
        self.assertIn(("Local: " + deepest + "\r\n\r\nArquivos:\r\nultimo.txt (7 bytes)\r\n").encode(),
                      self.report("r.txt"))

    def test_chosen_folder_that_cannot_be_opened_fails_and_leaves_the_target(self):
        target = os.path.join(self.work, "out", "r.txt")
        with open(target, "w") as f:
            f.write("anterior")
        code, err = self.run_list_tree("--files", "X:\\nada", "X:\\out\\r.txt")
        self.assertEqual(code, 3)
        self.assertTrue(err.startswith("Não foi possível abrir a pasta X:\\nada: "), err)
        self.assertEqual(self.report("r.txt"), b"anterior")

    def test_folder_whose_name_ends_in_a_dot_or_a_space_is_listed_with_its_own_files(self):
        for name in ("trail", "trail.", "trail "):
            self.make("d/%s/own file of %s.txt" % (name, name.strip(".") + ("dot" if name.endswith(".") else "")), 0)
        code, err = self.run_list_tree("--recurse", "--files", "X:\\d", "X:\\out\\r.txt")
        self.assertEqual(code, 0, err)
        text = self.report("r.txt").decode()
        for name, own in (("trail", "own file of trail.txt"), ("trail.", "own file of traildot.txt"),
                          ("trail ", "own file of trail .txt")):
            block = "Local: X:\\d\\%s\r\n\r\nArquivos:\r\n%s\r\n\r\n" % (name, own)
            self.assertIn(block, text, name)

    def test_tree_deeper_than_the_system_reaches_fails_naming_the_folder(self):
        # Made here, name by name: Wine itself cannot reach the deepest folders.
        names = ["fundo"] + ["pasta%03d_" % level + "x" * 40 for level in range(120)]
        at = os.open(self.work, os.O_RDONLY | os.O_DIRECTORY)
        for name in names:
            os.mkdir(name, dir_fd=at)
            below = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=at)
            os.close(at)
            at = below
        os.close(at)
        code, err = self.run_list_tree("--recurse", "X:\\fundo", "X:\\out\\r.txt")
        self.assertEqual(code, 3, err)
        self.assertTrue(err.startswith("Não foi possível abrir a pasta X:\\fundo\\pasta000_"), err)
        failed = err.split(": ")[0][len("Não foi possível abrir a pasta "):]
        # The report holds every folder down to the one that failed.
        locations = [line for line in self.report("r.txt").decode().split("\r\n") if line.startswith("Local: ")]
        self.assertEqual(locations[-1], "Local: " + failed[:failed.rindex("\\")])
        self.assertEqual(len(locations), failed.count("\\") - 1)

    def test_dates_of_a_past_year_follow_that_years_daylight_saving_rules(self):
        # The United States moved the start of summer time to March in 2007:
        # in March 2006 New York was still 5 hours behind UTC, in 2008 only 4.
        for name, seconds in (("2006.txt", 1142856000), ("2008.txt", 1206014400)):
            os.utime(self.make("datas/" + name, 1), (seconds, seconds))
        code, err = self.run_list_tree("--files", "--datetime", "X:\\datas", "X:\\out\\r.txt",
                                       tz="America/New_York")
        self.assertEqual(code, 0, err)
        text = self.report("r.txt").decode()
        self.assertIn("2006.txt - Data de modificação: 20/03/2006 07:00:00\r\n", text)
        self.assertIn("2008.txt - Data de modificação: 20/03/2008 08:00:00\r\n", text)

    def test_bad_arguments_give_the_usage(self):
        code, err = self.run_list_tree("--nonsense", "X:\\", "X:\\out\\r.txt")
        self.assertEqual(code, 2)
        self.assertTrue(err.startswith("usage: list_tree"), err)


if __name__ == "__main__":
    LIST_TREE, PREFIX = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(PREFIX, exist_ok=True)
    unittest.main(argv=sys.argv[:1], verbosity=2)
