#!/usr/bin/env python3
"""Reads every console page as rendered at its initial values, with
JavaScript on and off, through Python's html.parser and checks its form
markup: one FORM; every INPUT, SELECT and TEXTAREA named jsaction or after
a field of the page (later rows as <name>_<row>) or, for buttons and image
actions, after an action of the page; every image source under "/admin/";
that every image action's text and title name it; and that every page's
footer gives the version that dorvel itself prints.

Usage: forms_html_test.py <path to console_tests> <path to dorvel>
The unit test that renders the pages runs first, in a temporary directory,
and writes them to console/pages/ there with the names of each page's
fields and actions; it is bounded in time.
"""
import glob
import html.parser
import os
import re
import subprocess
import sys
import tempfile
import unittest

PROGRAM = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
DORVEL = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
SECONDS = 120
PAGES = 31


class FormMarkup(html.parser.HTMLParser):
    """Collects the forms, the names of the form's inputs and the image sources."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.forms = 0
        self.names = []  # (tag, type, name)
        self.sources = []
        self.labelled = []  # (action's name, alt, title) of every image action
        self.title = None   # of the link being read

    def handle_starttag(self, tag, attrs):
        attrs = {key: value for key, value in attrs}
        if tag == "form":
            self.forms += 1
        if tag in ("input", "select", "textarea"):
            self.names.append((tag, (attrs.get("type") or "").lower(), attrs.get("name")))
        if tag == "img" or (tag == "input" and (attrs.get("type") or "").lower() == "image"):
            self.sources.append(attrs.get("src"))
        # Without scripts an image action is an input; with them an image
        # named "i" and the action's name inside a link that gives the title.
        if tag == "a":
            self.title = attrs.get("title")
        elif tag == "input" and (attrs.get("type") or "").lower() == "image":
            self.labelled.append((attrs.get("name"), attrs.get("alt"), attrs.get("title")))
        elif tag == "img" and (attrs.get("name") or "").startswith("i"):
            self.labelled.append((attrs["name"][1:], attrs.get("alt"), self.title))

    def handle_endtag(self, tag):
        if tag == "a":
            self.title = None


class RenderedPages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="forms_html_")
        subprocess.run([PROGRAM, "--gtest_filter=PageRender.EveryPageAtItsInitialValues"],
                       cwd=cls.work.name, check=True, timeout=SECONDS,
                       stdout=subprocess.DEVNULL)
        cls.dir = os.path.join(cls.work.name, "console", "pages")

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def names_of(self, page):
        """The page's field names and action names, from its .names file."""
        fields, actions = set(), set()
        with open(os.path.join(self.dir, page + ".names"), encoding="latin-1") as names:
            for line in names:
                words = line.split()
                if words[1].isdigit():
                    fields.add(words[2])
                else:
                    actions.add(words[1])
        return fields, actions

    def test_every_page_is_there(self):
        pages = glob.glob(os.path.join(self.dir, "dvadm*.html"))
        self.assertEqual(len(pages), 2 * PAGES)

    def rendered(self):
        """Each rendered page: its file's name, its field and action names and
        its markup as read."""
        for path in sorted(glob.glob(os.path.join(self.dir, "dvadm*.html"))):
            fields, actions = self.names_of(os.path.basename(path)[:7])
            markup = FormMarkup()
            with open(path, encoding="latin-1") as text:
                markup.feed(text.read())
            markup.close()
            yield os.path.basename(path), fields, actions, markup

    def test_form_markup(self):
        for page, fields, actions, markup in self.rendered():
            with self.subTest(page=page):
                self.assertEqual(markup.forms, 1)
                self.assertTrue(markup.names)
                for tag, kind, name in markup.names:
                    self.assertIsNotNone(name, tag)
                    if name == "jsaction":
                        continue
                    if tag == "input" and kind in ("image", "submit"):
                        # A clickable value drawn without scripts is named by its code.
                        click = re.fullmatch(r"~C([0-9]+)\.([0-9]+)", name)
                        self.assertTrue(name in actions or click, "%s %s %s" % (tag, kind, name))
                        continue
                    row = re.fullmatch(r"(.+)_([1-9][0-9]*)", name)
                    self.assertTrue(name in fields or (row and row.group(1) in fields),
                                    "%s named %s" % (tag, name))
                for source in markup.sources:
                    self.assertIsNotNone(source)
                    self.assertTrue(source.startswith("/admin/"), source)

    def test_every_image_action_names_its_action(self):
        """A page reads without images, without scripts and in a screen reader:
        every image action's text and title name it ("define_access_log" reads
        "Define access log")."""
        for page, _, actions, markup in self.rendered():
            with self.subTest(page=page):
                self.assertTrue(markup.labelled, "the page has image actions")
                for name, alt, title in markup.labelled:
                    if name == "help":  # the help link's image, no action
                        self.assertEqual((alt, title), ("Help", "Help"))
                        continue
                    self.assertIn(name, actions)
                    readable = (name[0].upper() + name[1:]).replace("_", " ")
                    self.assertEqual((alt, title), (readable, readable), name)

    def test_footer_gives_the_programs_version(self):
        shown = subprocess.run([DORVEL, "-v"], cwd=self.work.name, check=True, timeout=SECONDS,
                               stdout=subprocess.PIPE, encoding="latin-1").stdout
        banner = re.fullmatch(r"Dorvel (v\S+) - web server with FTP", shown.splitlines()[0])
        self.assertTrue(banner, shown)
        # The test gives the product's name as "Dorvel"; the version is the page's own.
        footer = "<BR>Dorvel %s</FONT>" % banner.group(1)
        for path in sorted(glob.glob(os.path.join(self.dir, "dvadm*.html"))):
            with self.subTest(page=os.path.basename(path)):
                with open(path, encoding="latin-1") as text:
                    self.assertIn(footer, text.read())


if __name__ == "__main__":
    unittest.main()
