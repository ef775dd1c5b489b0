"""The HTML report of the accented fixture, opened as a local file in Debian's
Chromium (headless, fresh profile, no background networking): what the
browser decodes must be the names as they are on disk.

usage: browser_test.py LIST_TREE
"""
import html
import html.parser
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import fixture

LIST_TREE = None


class VisibleText(html.parser.HTMLParser):
    """The text nodes of a document, in order, and the headings' texts."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.texts, self.headings, self._open = [], [], None

    def handle_starttag(self, tag, attrs):
        if re.fullmatch(r"h\d+", tag):
            self._open = tag

    def handle_endtag(self, tag):
        self._open = None

    def handle_data(self, data):
        if data.strip():
            self.texts.append(data.strip())
            if self._open:
                self.headings.append((self._open, data.strip()))


def visible(document):
    parser = VisibleText()
    parser.feed(document)
    return parser


def chromium_dom(page, work):
    browser = shutil.which("chromium")
    if not browser:
        raise SystemExit("chromium is missing: run scripts/setup.sh")
    profile = os.path.join(work, "profile")
    command = [browser, "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--no-first-run", "--no-default-browser-check",
               "--user-data-dir=" + profile, "--dump-dom", "file://" + page]
    done = subprocess.run(command, capture_output=True, timeout=120, env=dict(os.environ, HOME=work))
    if done.returncode != 0:
        raise AssertionError("chromium failed (%d): %s" % (done.returncode, done.stderr.decode(errors="replace")[-2000:]))
    return done.stdout.decode("utf-8")


class BrowserReading(unittest.TestCase):
    def test_accented_and_special_names_show_as_on_disk(self):
        with tempfile.TemporaryDirectory(prefix="orvessa-browser-") as work:
            root = fixture.make_tree(work)
            page = os.path.join(work, "inventário.html")
            subprocess.run([LIST_TREE, "--recurse", "--folders", "--files", "--short", "--html", root, page],
                           check=True, capture_output=True, env=dict(os.environ, TZ=fixture.TIME_ZONE))
            report = fixture.read_text(page)
            self.assertEqual(report, fixture.html_report_short_sizes(root))

            shown = visible(chromium_dom(page, work))

            # What the report means, read by Python's own HTML parser from
            # the UTF-8 text: one text per line, entities decoded.
            meant = visible(report)
            self.assertEqual(shown.texts, meant.texts)
            self.assertEqual(shown.headings, meant.headings)
            # And in plain words, for the names that are easiest to get wrong.
            for text in ["Local: " + root + "/Ações & <Cia>", "Local: " + root + "/Ações & <Cia>/&lt;já&gt;",
                         "Música 'ao vivo'", "R&D <v2>.doc (100.00 bytes)", 'relatório "final".txt (2.50 KB)',
                         "ñandú.mp3 (5.00 bytes)", "Volume total no diretório: 1.60 KB"]:
                self.assertIn(text, shown.texts)
            mojibake = [t for t in shown.texts if re.search("[\u00c3\u00c2\ufffd]", t)]
            self.assertEqual(mojibake, [])


if __name__ == "__main__":
    LIST_TREE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
