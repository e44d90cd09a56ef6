#!/usr/bin/env python3
"""The console's list pages end to end, and what a profile's pages keep of
values they do not show as inputs: dorvel on the console fixture of
dorvel_console_test.py, driven by its console client.

Usage: dorvel_console_list_test.py <path to dorvel> [unittest arguments]
"""
import os
import re
import sys
import unittest
import urllib.parse

import dorvelkit as e2e
import dorvel_console_test as ct

# The dialog's event numbers that the list pages and their ways in use.
ct.EVENTS.update({"Aliases": 2, "Cgi": 5, "Clear": 6, "Environment": 21, "Filters": 26,
                  "Ftp": 28, "Logging": 35, "Mimes": 38, "Security": 50, "Server": 54,
                  "Vhosts": 64, "Wsx": 66})

ROWS = 15
DEFAULT_PAGE = "f29"  # server:default1, on the server page of every profile

# Each list: the clicks from the main menu, the page's title, the rows'
# section, and its fields: old name (hidden), name, value.
LISTS = {
    "aliases": (("Config", "Aliases"), "Aliases", "alias", ("f46", "f47", "f48")),
    "mime": (("Config", "Mimes"), "MIME Types", "mime", ("f143", "f144", "f145")),
    "wsx": (("Config", "Wsx"), "Web-Server Extension (WSX) Agents", "wsx",
            ("f205", "f206", "f207")),
    "filters": (("Config", "Filters"), "Filters", "filter", ("f280", "f281", "f282")),
    "vhosts": (("Config", "Vhosts"), "Virtual Hosts", "virtual-hosts", ("f51", "f52", "f53")),
    "cgi environment": (("Config", "Cgi", "Environment"), "Specific CGI Environment",
                        "cgi-environment", ("f178", "f179", "f180")),
    "cgi aliases": (("Config", "Cgi", "Aliases"), "CGI Aliases", "cgi-alias",
                    ("f200", "f201", "f202")),
    "ftp aliases": (("Config", "Ftp", "Aliases"), "FTP Aliases", "ftp-alias",
                    ("f362", "f363", "f364")),
}


def field(name, row):
    """An occurrence's input name: "f47", "f47_1", ..."""
    return name if row == 0 else "%s_%d" % (name, row)


def rows(page):
    """The page's list rows: (name, value, editable) each, in order."""
    found = []
    for row in re.findall(r"<TR><INPUT TYPE=HIDDEN[^>]*>(.*?)</TR>", page.text, re.S):
        cells = row.split("<TD>")[1:]
        values = []
        for cell in cells:
            match = re.search(r'<INPUT TYPE=TEXT [^>]*VALUE="([^"]*)"', cell)
            values.append((match.group(1), True) if match else
                          (re.sub(r"<[^>]*>", "", cell).strip(), False))
        (name, editable), (value, _) = values
        found.append((name, value, editable))
    return found


def unquoted(text):
    text = text.strip()
    if len(text) >= 2 and text[0] == text[-1] == '"':
        text = re.sub(r"\\(.)", r"\1", text[1:-1])
    return text


def profile_keys(site, section, name="defaults.cfg"):
    """The keys of the profile's section, name -> value, as the server reads them
    (a quoted value goes on past a line that ends in "-")."""
    keys = {}
    current = None
    try:
        with open(site.path(name)) as f:
            lines = re.sub(r'(=\s*"[^"\n]*)-\n', r"\1", f.read()).split("\n")
    except FileNotFoundError:
        return keys
    for line in lines:
        line = line.strip()
        if not line or line[0] in "#;":
            continue
        if line.startswith("["):
            current = line[1:line.index("]")].lower()
        elif current == section and "=" in line:
            key, value = line.split("=", 1)
            keys[key.strip().lower()] = unquoted(value)
    return keys


def profile_text(keys, section):
    return ("[%s]\n" % section +
            "".join("%s = %s\n" % (key, value) for key, value in keys.items()))


class ListCase(ct.ConsoleCase):

    def open_list(self, console, which):
        clicks, title, _, _ = LISTS[which]
        console.open()
        for event in clicks:
            page = console.click(event)
        self.assertEqual(page.title, "defaults - " + title)
        return page

    def all_rows(self, console):
        """The rows of every page of the list, from the page shown on."""
        found = rows(console.page)
        while "~A41.0" in console.page.text:  # Next
            found += rows(console.click("Next"))
        return found

    def to_main_menu(self, console):
        """Leaves a list without storing it, then saves the profile."""
        if console.page.title and console.page.title.endswith(tuple(
                title for _, title, _, _ in LISTS.values())):
            console.post("Back")
        for _ in range(3):
            if console.page.title == "":
                return
            console.post("Save")
        self.fail("no way back to the main menu from %r" % console.page.title)


class ListPagesTest(ListCase):

    def test_every_list_stores_its_rows_in_its_own_section(self):
        site, server, console = self.console()
        for which, (_, _, section, (_, name, value)) in LISTS.items():
            with self.subTest(which):
                page = self.open_list(console, which)
                self.assertEqual(len(rows(page)), ROWS)
                # The built-in rows fill the first pages of some lists.
                while not any(editable and not n for n, _, editable in rows(page)):
                    page = console.click("Next")
                shown = rows(page)
                first_new = [editable and not n for n, _, editable in shown].index(True)
                console.post("Save", {field(name, first_new): "n-" + section,
                                      field(value, first_new): "v-" + which})
                self.to_main_menu(console)
                self.assertEqual(profile_keys(site, section).get("n-" + section), "v-" + which)
                # Read back from the file, the row is editable.
                self.open_list(console, which)
                self.assertIn(("n-" + section, "v-" + which, True), self.all_rows(console))
                console.post("Back")
        self.assertServing(server)
        e2e.stopped_cleanly(self, server)

    def test_a_list_is_stored_by_leaving_it_for_another_page(self):
        cases = [("vhosts", "Server", "Server Properties"),
                 ("vhosts", "Cgi", "CGI Properties"),
                 ("vhosts", "Security", "HTTP Security"),
                 ("vhosts", "Logging", "Log Files"),
                 ("vhosts", "Ftp", "FTP Configuration")]
        site, server, console = self.console()
        for which, event, title in cases:
            with self.subTest(which=which, event=event):
                site.write("defaults.cfg", b"")
                _, _, section, (_, name, value) = LISTS[which]
                self.open_list(console, which)
                page = console.post(event, {name: "n-" + event, value: "v"})
                self.assertEqual(page.title, "defaults - " + title)
                self.to_main_menu(console)
                self.assertEqual(profile_keys(site, section), {"n-" + event.lower(): "v"})
        e2e.stopped_cleanly(self, server)

    def test_mime_types_show_the_built_in_types_read_only_first(self):
        site = self.console_site()
        site.write("defaults.cfg", b"[mime]\nzzz = text/zzz\n")
        server = self.server(site)
        console = ct.Console(server.port)
        page = self.open_list(console, "mime")
        pages = [rows(page)]
        while "~A41.0" in page.text:  # Next
            page = console.click("Next")
            pages.append(rows(page))
        builtin = [(n, v) for shown in pages for n, v, editable in shown if not editable]
        # The classic types and those of a current site, each once.
        self.assertGreaterEqual(len(builtin), 107)
        self.assertEqual(len(set(n for n, _ in builtin)), len(builtin))
        self.assertEqual(builtin[0], ("default", "application/octet-stream"))
        for row in (("gif", "image/gif"), ("htm", "text/html"), ("css", "text/css")):
            self.assertIn(row, builtin)
        # Full pages of built-in types, then the rest of them and the profile's.
        full, rest = divmod(len(builtin), ROWS)
        # Next leads on from the last rows to a page of empty rows, and ends.
        self.assertEqual(len(pages), full + 2)
        self.assertEqual(pages[-1], [("", "", True)] * ROWS)
        for number, shown in enumerate(pages[:full]):
            with self.subTest(page=number + 1):
                self.assertEqual([editable for _, _, editable in shown], [False] * ROWS)
        last = pages[full]
        self.assertEqual([editable for _, _, editable in last],
                         [False] * rest + [True] * (ROWS - rest))
        self.assertEqual(last[rest], ("zzz", "text/zzz", True))
        e2e.stopped_cleanly(self, server)

    def test_a_full_page_is_followed_by_empty_rows_and_stores_sorted(self):
        site = self.console_site()
        names = ["/a%02d" % n for n in range(1, 16)]
        site.write("defaults.cfg",
                   profile_text({name: "/p" + name for name in names}, "alias").encode())
        server = self.server(site)
        console = ct.Console(server.port)
        page = self.open_list(console, "aliases")
        self.assertEqual([n for n, _, _ in rows(page)], names)
        self.assertIn("~A41.0", page.text)
        page = console.click("Next")
        self.assertEqual(rows(page), [("", "", True)] * ROWS)
        self.assertNotIn("~A41.0", page.text)
        # A row added on the second page goes to its place among the rest:
        # the pages neither repeat nor skip a row.
        page = console.post("First", {"f47_3": "/zz", "f48_3": "/pz"})
        self.assertEqual([n for n, _, _ in rows(page)], names)
        page = console.click("Next")
        self.assertEqual([n for n, _, _ in rows(page) if n], ["/zz"])
        page = console.post("First", {"f47_1": "/a00", "f48_1": "/p0"})
        self.assertEqual([n for n, _, _ in rows(page)], ["/a00"] + names[:-1])
        page = console.click("Next")
        self.assertEqual([n for n, _, _ in rows(page) if n], [names[-1], "/zz"])
        self.to_main_menu(console)
        self.assertEqual(sorted(profile_keys(site, "alias")), sorted(names + ["/zz", "/a00"]))
        e2e.stopped_cleanly(self, server)

    def test_a_click_on_a_list_row_shows_the_page_again(self):
        site = self.console_site()
        site.write("defaults.cfg", b"[cgi-alias]\n/one = /1\n/two = /2\n")
        server = self.server(site)
        console = ct.Console(server.port)
        self.open_list(console, "cgi aliases")
        page = console.raw(console.page.key + "&~C4.3=1")
        self.assertEqual(page.status, 200)
        self.assertEqual(page.title, "defaults - CGI Aliases")
        self.assertEqual([n for n, _, _ in rows(page)][:2], ["/one", "/two"])
        self.assertServing(server)
        self.to_main_menu(console)
        self.assertEqual(profile_keys(site, "cgi-alias"), {"/one": "/1", "/two": "/2"})
        e2e.stopped_cleanly(self, server)


# The CGI alias list of a profile holding these rows, edited: the steps
# (event, {field: value}) on the list, then the message the last step
# shows, the field it marks in error, and the list's keys once the profile
# is saved. Rows: "/a" on row 0, "/b" on row 1, a name too long for
# its field on row 2 (shown read-only), empty rows after. Fields: f200 old
# name (hidden), f201 name, f202 value.
LONG = "/c" + "l" * 30
PRESET = {"/a": "/x", "/b": "/k", LONG: "/long"}
REFUSED_NAMES = ["/a:b", "a=b", "[a", "a]", 'a"b', "a\x01b", "#a", ";a", " a", "u<b>INJ</b>",
                 "a&b"]
EDITS = [
    ("a row renamed moves its key", [("Save", {"f201": "/new"})], "", None,
     {"/new": "/x", "/b": "/k", LONG: "/long"}),
    ("a value changed", [("Save", {"f202_1": "/k2"})], "", None,
     {"/a": "/x", "/b": "/k2", LONG: "/long"}),
    ("a new row is added", [("Save", {"f201_3": "/add", "f202_3": "/a"})], "", None,
     dict(PRESET, **{"/add": "/a"})),
    ("a new name is kept in lower case", [("Save", {"f201_3": "/Add", "f202_3": "/a"})], "",
     None, dict(PRESET, **{"/add": "/a"})),
    ("a row without a name is deleted", [("Save", {"f201": ""})], "", None,
     {"/b": "/k", LONG: "/long"}),
    ("a name cleared may be taken by a later row",
     [("Save", {"f201": "", "f201_3": "/a", "f202_3": "/again"})], "", None,
     {"/a": "/again", "/b": "/k", LONG: "/long"}),
    ("a new row named like a key", [("Save", {"f201_3": "/b", "f202_3": "/z"})],
     "Value already exists", "f201_3", PRESET),
    ("a new row named like a key in another case",
     [("Save", {"f201_3": "/B", "f202_3": "/z"})], "Value already exists", "f201_3", PRESET),
    ("a row renamed like a key", [("Save", {"f201": "/b"})], "Value already exists", "f201",
     PRESET),
    ("two new rows of one name",
     [("Save", {"f201_3": "/twin", "f202_3": "/1", "f201_4": "/twin", "f202_4": "/2"})],
     "Value already exists", "f201_4", PRESET),
    ("a refused row stores no other row",
     [("Save", {"f201": "/new", "f201_3": "/b", "f202_3": "/z"})],
     "Value already exists", "f201_3", PRESET),
    ("a name without a value", [("Save", {"f201_3": "/nv", "f202_3": ""})],
     "Value must be supplied", "f202_3", PRESET),
    ("a value cleared", [("Save", {"f202_1": ""})], "Value must be supplied", "f202_1", PRESET),
    ("Clear, then Back", [("Clear", {}), ("Back", {})], "", None, PRESET),
    ("Clear, then Save", [("Clear", {}), ("Save", {})], "", None, {LONG: "/long"}),
    ("Undo drops the edits", [("Undo", {"f201": "/new", "f202_1": "/k2"}), ("Save", {})], "",
     None, PRESET),
    ("a hidden old name posted for an empty row", [("Save", {"f200_3": "/b"})], "", None,
     PRESET),
    ("a hidden old name posted for a row", [("Save", {"f200": "/b", "f201": ""})], "", None,
     {"/b": "/k", LONG: "/long"}),
    ("a hidden old name posted for the read-only row",
     [("Save", {"f200_2": "/b", "f201_2": "", "f202_2": ""})], "", None, PRESET),
] + [("the name %r" % name, [("Save", {"f201_3": name, "f202_3": "/v"})], "Invalid name",
      "f201_3", PRESET) for name in REFUSED_NAMES]


class ListEditTest(ListCase):

    def test_rows_are_checked_and_stored(self):
        site, server, console = self.console()
        for what, steps, message, marked, expected in EDITS:
            with self.subTest(what):
                site.write("defaults.cfg", profile_text(PRESET, "cgi-alias").encode())
                page = self.open_list(console, "cgi aliases")
                self.assertEqual(rows(page)[:3],
                                 [("/a", "/x", True), ("/b", "/k", True),
                                  (LONG[:20], "/long", False)])
                for event, values in steps:
                    page = console.post(event, values)
                self.assertEqual(page.message, message)
                if marked:
                    self.assertEqual(page.title, "defaults - CGI Aliases")
                    self.assertEqual(len(re.findall(r'BGCOLOR="#FF0000"', page.text)), 1)
                    self.assertRegex(page.text, r'<TD BGCOLOR="#FF0000">&gt;\s*'
                                                r'<INPUT TYPE=TEXT NAME="%s"' % marked)
                self.to_main_menu(console)
                self.assertEqual(profile_keys(site, "cgi-alias"), expected)
        self.assertServing(server)
        e2e.stopped_cleanly(self, server)

    def test_a_refused_page_stores_once_mended(self):
        site = self.console_site()
        site.write("defaults.cfg", profile_text(PRESET, "cgi-alias").encode())
        server = self.server(site)
        console = ct.Console(server.port)
        self.open_list(console, "cgi aliases")
        page = console.post("Save", {"f201": "/new", "f201_3": "/b", "f202_3": "/z"})
        self.assertEqual(page.message, "Value already exists")
        page = console.post("Save", {"f201_3": "/other"})
        self.assertEqual(page.title, "defaults - CGI Properties")
        self.to_main_menu(console)
        self.assertEqual(profile_keys(site, "cgi-alias"),
                         {"/new": "/x", "/b": "/k", "/other": "/z", LONG: "/long"})
        e2e.stopped_cleanly(self, server)


class VirtualHostsTest(ListCase):

    def test_a_profile_named_with_markup_is_refused(self):
        """A virtual host's value names the profile the server loads at its next
        start: a list name, as the profile's own name would be."""
        site, server, console = self.console()
        self.open_list(console, "vhosts")
        page = console.post("Save", {"f52": "shop.test", "f53": "shop.cfg<img src=x>.cfg"})
        self.assertEqual((page.title, page.message), ("defaults - Virtual Hosts", "Invalid name"))
        self.assertRegex(page.text, r'<TD BGCOLOR="#FF0000">&gt;\s*<INPUT TYPE=TEXT NAME="f53"')
        page = console.post("Save", {"f52": "shop.test", "f53": "shop.cfg"})
        self.assertEqual(page.message, "")
        self.assertEqual(profile_keys(site, "virtual-hosts"), {"shop.test": "shop.cfg"})
        e2e.stopped_cleanly(self, server)


class ShownValuesTest(ListCase):
    """What a profile's pages show but do not offer as inputs is kept."""

    def test_values_not_offered_as_inputs_are_kept_by_save(self):
        long_url = "/" + "u" * 59
        cases = [("a value too long for its field", ["Config"], "server", "cgi-url",
                  long_url),
                 ("a boolean the page does not draw", ["Config", "Security"], "security",
                  "safepaths", "1")]
        site, server, console = self.console()
        for what, clicks, section, key, value in cases:
            with self.subTest(what):
                site.write("defaults.cfg", ("[%s]\n%s = %s\n" % (section, key, value)).encode())
                console.open()
                for event in clicks:
                    page = console.click(event)
                if key == "cgi-url":
                    self.assertIn(long_url[:40], page.text)
                    self.assertNotIn("f13", page.fields())
                console.post("Save")
                self.assertEqual(console.page.title, "")
                self.assertEqual(profile_keys(site, section), {key: value})
        e2e.stopped_cleanly(self, server)

    def test_a_post_naming_other_profiles_opens_the_row_shown(self):
        site = self.console_site()
        with open(site.path("dorvel.cfg"), "rb") as f:
            main_config = f.read()
        server = self.server(site)
        console = ct.Console(server.port)
        console.open()
        page = console.click("Hosts")
        shown = re.findall(r"~C4\.(\d+)'\)\">([^<]*)<", page.text)
        row = dict((name, number) for number, name in shown)["example"]
        fields = page.fields()
        fields.update({field("f4", n): "dorvel" for n in range(ROWS)})
        fields["jsaction"] = "~C4.%s" % row
        opened = console.keep(console.request("POST", "/admin?" + page.key,
                                              urllib.parse.urlencode(fields)))
        self.assertEqual(opened.title, "example - Server Properties")
        console.post("Save", {DEFAULT_PAGE: "home.htm"})
        self.assertEqual(profile_keys(site, "server", "example.cfg").get("default1"), "home.htm")
        self.assertEqual(site.read("dorvel.cfg"), main_config)
        e2e.stopped_cleanly(self, server)


if __name__ == "__main__":
    if e2e.PROGRAM is None or not os.access(e2e.PROGRAM, os.X_OK):
        sys.exit("usage: dorvel_console_list_test.py <path to dorvel> [unittest arguments]")
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
