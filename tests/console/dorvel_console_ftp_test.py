#!/usr/bin/env python3
"""The console's FTP page, FTP user list and FTP user page end to end: dorvel
on the page fixture of dorvel_console_server_test.py (throttle pipes in
pipedef.xml) with the FTP service on B+21, its root ./ftproot holding the
users' trees, and the user file ftpusers.aut. Clients: the console client,
ftplib, curl and find.

Usage: dorvel_console_ftp_test.py <path to dorvel> [unittest arguments]

Each table row writes the user file (or the profile), walks the pages from
the main menu's Config, and compares the file the list's Save wrote. Every
page fetched is searched for the passwords typed and the hashes stored.
"""
import collections
import ftplib
import html
import io
import os
import re
import subprocess
import sys
import time
import unittest

import dorvel_console_test as ct
import dorvel_console_server_test as cs

e2e = ct.e2e

ct.EVENTS.update({"Define": 15, "Define_users": 17, "Delete": 18, "Ftp": 28, "New": 39,
                  "Refresh": 44})

FTP_ON = "[ftp]\nenabled = 1\nmessage-script =\nwelcome =\nlogin-text =\nsignoff =\n"
# The web server's refresh, every ten seconds at least, has the FTP service
# read a changed user file again.
REFRESH = "[server]\nrefresh = 10\n"

USERS = "ftpusers.aut"
FTP_TITLE = "defaults - FTP Configuration"
LIST_TITLE = "defaults - FTP User Profiles"
USER_TITLE = "defaults - FTP User Properties"

# The user page's fields.
NAME, PASSWORD, ROOT, ALIASES, CHOOSER = "f366", "f368", "f370", "f372", "f387"
USE_QUOTAS, SOFT, HARD, PIPE = "f389", "f391", "f393", "f395"
FLAGS = [("G", "f375"), ("P", "f377"), ("U", "f379"), ("D", "f381"), ("M", "f383"),
         ("R", "f385")]
EIGHT_KEYS = {"password", "root", "aliases", "access", "use-quotas", "soft-quota", "hard-quota",
              "pipe"}

# Passwords typed or stored in the clear; none may come back in a page.
CAROL = "pw"
TYPED = "New-Pw1"
BOB_CLEAR = "bob-Clear"
OLD_CLEAR = "old-Clear"
FULL_CLEAR = "full-Clear"

# The trees under the FTP root, and one outside it: name -> size.
TREES = {"ftproot/pub/hello.txt": 6, "ftproot/alice/a.bin": 1000000,
         "ftproot/alice/sub/b.bin": 200000, "ftproot/alice/sub/deeper/c.txt": 0,
         "elsewhere/d.bin": 3 * 1048576 + 5000}

ABSENT = cs.ABSENT
EIGHT = "exactly the eight keys"
USER_LINK = re.compile(r"~C7\.(\d+)['=][^>]*>([^<]*)<")

Row = collections.namedtuple("Row", "name before steps after lines")
step = cs.step


def user_file(*sections):
    """A user file: (name, {key: value}) each."""
    return "".join("[%s]\n" % name + "".join('    %s = "%s"\n' % item for item in keys.items())
                   for name, keys in sections)


def hello_tree(site):
    for name, size in TREES.items():
        site.write(name, b"hello\n" if name.endswith("hello.txt") else b"x" * size)


def usage(path):
    """Bytes and files under the path, as find counts them."""
    output = subprocess.run(["find", path, "-type", "f", "-printf", "%s\\n"], check=True,
                            capture_output=True, text=True, timeout=e2e.READ_SECONDS).stdout
    sizes = [int(line) for line in output.split()]
    return sum(sizes), len(sizes)


def list_rows(page):
    """The user list's rows: (user, password, login directory, permissions, Mb, files)."""
    found = []
    for row in re.findall(r"<TR><TD>(.*?)</TR>", page.text, re.S):
        cells = [html.unescape(re.sub(r"<[^>]*>", "", cell)).replace("\xa0", " ").strip()
                 for cell in row.split("<TD>")]
        found.append(tuple(cells))
    return found


def value(page, name):
    return html.unescape(page.fields().get(name, ""))


def flags(page):
    return "".join(letter for letter, name in FLAGS if name in page.fields())


def shows_user(name, letters=None):
    def check(test, page):
        test.assertEqual(page.title, USER_TITLE, page.message)
        test.assertEqual(value(page, NAME), name)
        if letters is not None:
            test.assertEqual(flags(page), letters)
    return check


def title_is(title):
    def check(test, page):
        test.assertEqual(page.title, title, page.message)
    return check


def refused(text, title=USER_TITLE):
    return cs.all_of(cs.message(text), title_is(title))


def listed(*names):
    def check(test, page):
        test.assertEqual(page.title, LIST_TITLE, page.message)
        test.assertEqual([row[0] for row in list_rows(page)], list(names))
    return check


def is_hash(text):
    return text.startswith("$6$")


class FtpBrowser(cs.Browser):
    """The page client, and a click on a user of the list by the name shown."""

    def post(self, event, values=None, row=0, key=None):
        if event.startswith("user:"):
            rows = dict((name, number) for number, name in USER_LINK.findall(self.page.text))
            return self.raw(self.page.key + "&~C7.%s=1" % rows[event[len("user:"):]])
        return super().post(event, values, row, key)


OPEN_LIST = [step("Config"), step("Ftp", check=title_is(FTP_TITLE)),
             step("Define_users", check=title_is(LIST_TITLE))]


class FtpPagesCase(cs.PagesCase):

    def start(self, config=""):
        site = self.console_site(cs.DDNS_PROFILE + FTP_ON + config)
        site.write("pipedef.xml", cs.PIPES)
        site.write("ddnsdef.xml", self.services())
        hello_tree(site)
        server = self.server(site)
        return site, server, FtpBrowser(server.port)

    def set_users(self, site, text):
        self.set_profile(site, text, USERS)
        if text is not None:
            # Older than any save, so that a reload sees the console's file as new.
            past = time.time() - 100
            os.utime(site.path(USERS), (past, past))

    def users_text(self, site):
        return self.profile(site, USERS)

    def run_user_rows(self, site, browser, rows):
        for row in rows:
            with self.subTest(row.name):
                self.set_users(site, row.before)
                self.walk(browser, OPEN_LIST + row.steps)
                text = self.users_text(site)
                for line in row.lines:
                    self.assertIn(line, text.split("\n"))
                keys = self.assert_keys(text, dict((key, expected) for key, expected in
                                                   row.after.items() if expected is not EIGHT))
                for key in (key for key, expected in row.after.items() if expected is EIGHT):
                    found = set(k[len(key) - 1:] for k in keys if k.startswith(key[:-1]))
                    self.assertEqual(found, EIGHT_KEYS, text)


FTP_ROWS = [
    cs.Row("a pipe chosen is stored", "", {},
           [step("Config"),
            step("Ftp", check=cs.options_are("f246", ["- no throttle -", "slow-a", "slow-b"])),
            step("Save", {"f246": cs.option("f246", "slow-b")})],
           {"ftp:pipe": "slow-b"}, ""),
    cs.Row("the stored pipe and address are selected and kept",
           "[ftp]\npipe = slow-a\nipaddress = 127.0.0.1\n", {},
           [step("Config"),
            step("Ftp", check=cs.all_of(cs.selected("f246", "slow-a"),
                                        cs.selected("f252", "127.0.0.1"))),
            step("Save")],
           {"ftp:pipe": "slow-a", "ftp:ipaddress": "127.0.0.1"}, ""),
    cs.Row("no throttle removes the pipe", "[ftp]\npipe = slow-a\n", {},
           [step("Config"), step("Ftp"),
            step("Save", {"f246": cs.option("f246", "- no throttle -")})],
           {"ftp:pipe": ABSENT}, ""),
    cs.Row("an address chosen is stored", "", {},
           [step("Config"), step("Ftp", check=cs.selected("f252", "All addresses (recommended)")),
            step("Save", {"f252": cs.option("f252", "127.0.0.1")})],
           {"ftp:ipaddress": "127.0.0.1"}, ""),
    cs.Row("all addresses removes the address", "[ftp]\nipaddress = 127.0.0.1\n", {},
           [step("Config"), step("Ftp"),
            step("Save", {"f252": cs.option("f252", "All addresses (recommended)")})],
           {"ftp:ipaddress": ABSENT}, ""),
    cs.Row("Default selects the built-in address and leaves the pipe",
           "[ftp]\nipaddress = 127.0.0.1\npipe = slow-b\n", {},
           [step("Config"), step("Ftp"),
            step("Default", check=cs.all_of(cs.selected("f252", "All addresses (recommended)"),
                                            cs.selected("f246", "slow-b"))),
            step("Save")],
           {"ftp:ipaddress": ABSENT, "ftp:pipe": "slow-b"}, ""),
    cs.Row("without pipedef.xml the pipe stays", "[ftp]\npipe = slow-a\n",
           {"pipedef.xml": None},
           [step("Config"), step("Ftp", check=cs.message("'pipedef.xml' is not readable")),
            step("Save")],
           {"ftp:pipe": "slow-a"}, ""),
    cs.Row("Define without a user file name", "", {},
           [step("Config"), step("Ftp"),
            step("Define_users", {"f215": ""},
                 refused("Supply user definition file name", FTP_TITLE)),
            step("Back")],
           {"ftp:user-file": ABSENT}, ""),
]


class FtpPageTest(FtpPagesCase):

    def test_ftp_page(self):
        site, server, browser = self.start(cs.NO_REFRESH)
        self.run_rows(site, browser, FTP_ROWS)
        self.assertServing(server)
        e2e.stopped_cleanly(self, server)

    def test_a_virtual_host_shows_the_server_wide_ftp_fields(self):
        site, server, browser = self.start(cs.NO_REFRESH)
        page = self.open_profile(browser, "example")
        self.assertNotIn('NAME="f18"', page.text)  # the server page hides its limit
        page = browser.post("Ftp")
        self.assertEqual(page.title, "example - FTP Configuration")
        for name in ("f209", "f242", "f244"):
            self.assertIn('NAME="%s"' % name, page.text)
        e2e.stopped_cleanly(self, server)


# The list's users: 17, so that they fill a page and a half.
LIST_USERS = [("Alice", {"password": "{alice_hash}", "root": "alice", "access": "gpudmr"}),
              ("Bob", {"password": BOB_CLEAR, "access": "G"}),
              ("Dave", {"root": "{elsewhere}", "access": "GPUDMR"})] + \
             [("u%02d" % n, {"root": "pub", "access": "GU"}) for n in range(1, 14)] + \
             [("Zed", {})]


class UserListTest(FtpPagesCase):

    def test_the_list_shows_each_users_tree(self):
        site, server, browser = self.start(cs.NO_REFRESH)
        alice_hash = ct.password_hash("alice-Secret")
        text = user_file(*LIST_USERS).replace("{alice_hash}", alice_hash).replace(
            "{elsewhere}", site.path("elsewhere"))
        self.set_users(site, text)
        page = self.walk(browser, OPEN_LIST)
        shown = list_rows(page)
        names = ["alice", "bob", "dave"] + ["u%02d" % n for n in range(1, 13)]
        self.assertEqual([row[0] for row in shown], names)
        root = site.path("ftproot")
        expected = {"alice": ("ftproot/alice/", "*", usage(site.path("ftproot", "alice"))),
                    "bob": ("ftproot/", "G", usage(root)),
                    "dave": (site.path("elsewhere") + "/", "*", usage(site.path("elsewhere"))),
                    "u01": ("ftproot/pub/", "GU", usage(site.path("ftproot", "pub"))),
                    "zed": ("ftproot/", "", usage(root))}
        self.assertIn("~A41.0", page.text)  # Next
        second = list_rows(browser.post("Next"))
        self.assertEqual([row[0] for row in second], ["u13", "zed"])
        for user, password, login, permissions, megabytes, files in shown + second:
            with self.subTest(user):
                self.assertEqual(password, "")
                if user not in expected:
                    continue
                tail, letters, (size, count) = expected[user]
                if tail.startswith("/"):  # the column holds 50 characters of it
                    self.assertEqual(login, tail[:50])
                else:
                    self.assertTrue(login.endswith(tail), login)
                self.assertEqual(permissions, letters)
                self.assertAlmostEqual(float(megabytes), round(size / 1048576, 3), places=6)
                self.assertEqual(int(files), count)
        self.assertEqual(list_rows(browser.post("Refresh")), second)
        self.assertEqual(list_rows(browser.post("First")), shown)
        browser.post("Next")
        self.assertEqual(list_rows(browser.post("Undo")), shown)
        page = browser.post("user:dave")
        shows_user("dave", "GPUDMR")(self, page)
        self.assertEqual(value(page, ROOT), site.path("elsewhere"))
        self.assertEqual(value(page, PASSWORD), "")
        self.assertEqual(list_rows(browser.post("Back")), shown)
        self.assertEqual(browser.post("Back").title, FTP_TITLE)
        self.assertEqual(self.users_text(site), text)
        self.assert_no_secrets(site, browser, [BOB_CLEAR, "alice-Secret"])
        e2e.stopped_cleanly(self, server)


ABC = user_file(("a1", {"password": "-"}), ("b1", {"password": "-"}),
                ("c1", {"password": "-", "root": "pub"}))
ALICE = user_file(("alice", {"password": "{old_hash}", "root": "alice", "aliases": "1",
                             "access": "GP", "use-quotas": "1", "soft-quota": "2",
                             "hard-quota": "3", "pipe": "slow-a"}),
                  ("bob", {"password": BOB_CLEAR}))

LONG_ROOT = "/srv/" + "d" * 120

# The chooser's options: the letters and "User sees aliases?" each leaves.
CHOICES = [("Full access", "GPDMR", "1"), ("Restricted access", "GPD", "0"),
           ("Full upload", "P", "0"), ("Restricted upload", "U", "0"),
           ("Download only", "G", "0")]

USER_ROWS = [
    # The password is typed before the chooser redraws the page, which never
    # draws it back: the page posts it empty, and the one typed is stored.
    Row("a new user with a password and a chooser: carol", "",
        [step("New", check=shows_user("", "")),
         step("Define", {NAME: "Carol", PASSWORD: CAROL,
                         CHOOSER: cs.option(CHOOSER, "Download only")},
              shows_user("Carol", "G")),
         step("Save", check=listed("carol")),
         step("Save", check=title_is(FTP_TITLE))],
        {"carol:*": EIGHT, "carol:access": "G", "carol:aliases": "0", "carol:password": is_hash,
         "carol:root": "", "carol:use-quotas": "0", "carol:soft-quota": "",
         "carol:hard-quota": "", "carol:pipe": ""},
        ["[Carol]", '    Access = "G"', '    Root = ""']),
] + [
    Row("the chooser's %s" % label, ALICE,
        [step("user:alice"),
         step("Define", {CHOOSER: cs.option(CHOOSER, label)}, shows_user("alice", letters)),
         step("Save"), step("Save")],
        {"alice:access": letters, "alice:aliases": aliases, "alice:root": "alice"}, [])
    for label, letters, aliases in CHOICES
] + [
    Row("Leave unchanged changes nothing", ALICE,
        [step("user:alice"), step("Define", check=shows_user("alice", "GP")),
         step("Save"), step("Save")],
        {"alice:access": "GP", "alice:aliases": "1"}, []),
    Row("a renamed user leaves no key under the old name",
        user_file(("olduser", {"password": OLD_CLEAR, "root": "r", "pipe": "slow-a"})),
        [step("user:olduser"), step("Save", {NAME: "NewUser"}, listed("newuser")),
         step("Save")],
        {"olduser:*": ABSENT, "newuser:*": EIGHT, "newuser:password": OLD_CLEAR,
         "newuser:root": "r", "newuser:pipe": "slow-a"}, []),
    Row("an empty password keeps the stored hash, the other settings are stored", ALICE,
        [step("user:alice", check=shows_user("alice", "GP")),
         step("Save", {ROOT: "elsewhere", SOFT: "2.5", HARD: "", PIPE: cs.option(PIPE, "slow-b")}),
         step("Save")],
        {"alice:*": EIGHT, "alice:password": lambda v: v == cs.old_hash(),
         "alice:root": "elsewhere", "alice:soft-quota": "2.5", "alice:hard-quota": "",
         "alice:use-quotas": "1", "alice:pipe": "slow-b"}, []),
    Row("a typed password is stored hashed", ALICE,
        [step("user:alice"), step("Save", {PASSWORD: TYPED}), step("Save")],
        {"alice:password": lambda v: is_hash(v) and v != cs.old_hash()}, []),
    Row("a new user saved without a password cannot log in", "",
        [step("New"), step("Save", {NAME: "nopw"}), step("Save")],
        {"nopw:*": EIGHT, "nopw:password": "-"}, []),
    Row("the marks - and * are stored as typed", "",
        [step("New"), step("Save", {NAME: "anon", PASSWORD: "*"}),
         step("New"), step("Save", {NAME: "off", PASSWORD: "-"}), step("Save")],
        {"anon:password": "*", "off:password": "-"}, []),
    Row("a user without a name is refused", ALICE,
        [step("New"), step("Save", {PASSWORD: TYPED}, refused("Supply user name")),
         step("Back"), step("Save")],
        {":password": ABSENT, "alice:password": lambda v: v == cs.old_hash()}, []),
] + [
    Row("the name %r is refused" % name, ALICE,
        [step("New"), step("Save", {NAME: name, PASSWORD: TYPED}, refused("Invalid name")),
         step("Back"), step("Save")],
        {"alice:password": lambda v: v == cs.old_hash(), "alice:access": "GP"}, [])
    for name in ["alice:password", "a=b", "[x]", " lead", "#x", "filename"]
] + [
    Row("a user renamed to another's name is refused", ALICE,
        [step("user:bob"), step("Save", {NAME: "Alice"}, refused("This user already exists")),
         step("Back"), step("Save")],
        {"bob:password": BOB_CLEAR, "alice:root": "alice"}, []),
    Row("a new user named like another is refused", ALICE,
        [step("New"), step("Save", {NAME: "ALICE"}, refused("This user already exists")),
         step("Back"), step("Save")],
        {"alice:root": "alice"}, []),
    Row("deleting the last user shows the first", ABC,
        [step("user:c1"), step("Delete", check=shows_user("a1")), step("Back"), step("Save")],
        {"c1:*": ABSENT, "a1:password": "-", "b1:password": "-"}, []),
    Row("deleting a user shows the next", ABC,
        [step("user:a1"), step("Delete", check=shows_user("b1")), step("Back"), step("Save")],
        {"a1:*": ABSENT, "c1:root": "pub"}, []),
    Row("deleting the only user shows an empty page",
        user_file(("solo", {"password": "-", "access": "G"})),
        [step("user:solo"), step("Delete", check=shows_user("", "")),
         step("Back", check=listed()), step("Save")],
        {"solo:*": ABSENT}, []),
    Row("Next on the last user stays there; First and Next walk in order", ABC,
        [step("user:c1"), step("Next", check=shows_user("c1")),
         step("First", check=shows_user("a1")), step("Next", check=shows_user("b1")),
         step("Save"), step("Save")],
        {"a1:*": EIGHT, "b1:*": EIGHT, "c1:*": EIGHT}, []),
    Row("Next stores the page it leaves", ABC,
        [step("user:a1"), step("Next", {SOFT: "7"}, shows_user("b1")), step("Back"),
         step("Save")],
        {"a1:*": EIGHT, "a1:soft-quota": "7", "b1:password": "-", "b1:soft-quota": ABSENT},
        []),
    Row("Default clears the page but keeps the password", ALICE,
        [step("user:alice"),
         step("Default", check=cs.all_of(shows_user("alice", ""),
                                         lambda test, page: test.assertEqual(
                                             (value(page, ROOT), value(page, SOFT),
                                              value(page, USE_QUOTAS)), ("", "", "")))),
         step("Save"), step("Save")],
        {"alice:*": EIGHT, "alice:password": lambda v: v == cs.old_hash(), "alice:root": "",
         "alice:use-quotas": "0", "alice:aliases": "0", "alice:access": ""}, []),
    Row("Undo shows the stored values again", ALICE,
        [step("user:alice"),
         step("Undo", {ROOT: "changed"},
              lambda test, page: test.assertEqual(value(page, ROOT), "alice")),
         step("Back"), step("Save")],
        {"alice:root": "alice"}, []),
    Row("a login directory longer than its field is shown and kept",
        user_file(("deep", {"password": "-", "root": LONG_ROOT})),
        [step("user:deep", check=lambda test, page: test.assertNotIn('NAME="%s"' % ROOT,
                                                                     page.text)),
         step("Save", {SOFT: "1"}), step("Save")],
        {"deep:root": LONG_ROOT, "deep:soft-quota": "1"}, []),
    Row("Back from the user page stores nothing", ALICE,
        [step("user:alice"), step("Back", {ROOT: "changed"}, listed("alice", "bob")),
         step("Save")],
        {"alice:root": "alice"}, []),
    Row("Back from the list writes nothing", ALICE,
        [step("New"), step("Save", {NAME: "ghost"}, listed("alice", "bob", "ghost")),
         step("Back", check=title_is(FTP_TITLE))],
        {"ghost:*": ABSENT, "alice:root": "alice"}, []),
    Row("a user file that cannot be written keeps the list", None,
        [step("Back"), step("Define_users", {"f215": "missing/users.aut"}, listed()),
         step("New"), step("Save", {NAME: "x"}, listed("x")),
         step("Save", check=refused("Cannot write 'missing/users.aut' - No such file or "
                                    "directory", LIST_TITLE)),
         step("Back", check=title_is(FTP_TITLE))],
        {"x:*": ABSENT}, []),
]


class UserPageTest(FtpPagesCase):

    def test_user_page(self):
        site, server, browser = self.start(cs.NO_REFRESH)
        rows = [row._replace(before=row.before.replace("{old_hash}", cs.old_hash()))
                if row.before else row for row in USER_ROWS]
        self.run_user_rows(site, browser, rows)
        self.assertFalse(os.path.exists(site.path("missing")))
        self.assert_no_secrets(site, browser, [TYPED, BOB_CLEAR, OLD_CLEAR, cs.OLD_SUPERUSER,
                                               'VALUE="%s"' % CAROL])
        self.assertServing(server)
        e2e.stopped_cleanly(self, server)


    def test_without_pipedef_each_users_pipe_stays(self):
        site, server, browser = self.start(cs.NO_REFRESH)
        self.set_users(site, ALICE.replace("{old_hash}", cs.old_hash()).replace(
            "[bob]\n", '[bob]\n    pipe = "slow-b"\n'))
        self.walk(browser, OPEN_LIST + [step("user:alice", check=cs.selected(PIPE, "slow-a"))])
        os.remove(site.path("pipedef.xml"))
        page = browser.post("Next")
        shows_user("bob")(self, page)
        self.assertEqual(page.message, "'pipedef.xml' is not readable")
        self.assertEqual(browser.post("Save", {ROOT: "other"}).title, LIST_TITLE)
        self.assertEqual(browser.post("Save").title, FTP_TITLE)
        self.assert_keys(self.users_text(site), {"alice:pipe": "slow-a", "bob:pipe": "slow-b",
                                                 "bob:root": "other"})
        e2e.stopped_cleanly(self, server)


class LoginTest(FtpPagesCase):
    """The user the console adds logs in once the FTP service has read the file."""

    def login(self, port, user, password):
        client = ftplib.FTP()
        client.connect("127.0.0.1", port, timeout=e2e.READ_SECONDS)
        try:
            return client, client.login(user, password)
        except ftplib.error_perm:
            client.close()
            raise

    def test_carol_logs_in_after_the_reload(self):
        site, server, browser = self.start(REFRESH)
        self.set_users(site, user_file(("full", {"password": FULL_CLEAR, "access": "GPDMR"})))
        self.walk(browser, OPEN_LIST + [s._replace(check=None) for s in USER_ROWS[0].steps])
        self.assertIn("[Carol]", self.users_text(site).split("\n"))
        port = server.base + 21

        def carol_in():
            try:
                client, reply = self.login(port, "carol", CAROL)
            except ftplib.error_perm:
                return False
            client.quit()
            return reply
        reply = e2e.wait_until(carol_in, 60, "carol's login:\n" + server.console())
        self.assertTrue(reply.startswith("230"), reply)
        with self.assertRaisesRegex(ftplib.error_perm, "^530"):
            self.login(port, "carol", "wrong")
        client, _ = self.login(port, "carol", CAROL)
        with self.assertRaises(ftplib.error_perm):
            client.storbinary("STOR carol.txt", io.BytesIO(b"refused\n"))
        got = io.BytesIO()
        client.retrbinary("RETR pub/hello.txt", got.write)
        self.assertEqual(got.getvalue(), b"hello\n")
        client.quit()
        self.assertFalse(os.path.exists(site.path("ftproot", "carol.txt")))
        # The user written before, kept by the console's Save, may store.
        client, _ = self.login(port, "full", FULL_CLEAR)
        client.storbinary("STOR full.txt", io.BytesIO(b"stored\n"))
        client.quit()
        self.assertEqual(site.read("ftproot/full.txt"), b"stored\n")
        listing = subprocess.run(
            ["curl", "-s", "--max-time", str(e2e.READ_SECONDS),
             "ftp://carol:%s@127.0.0.1:%d/" % (CAROL, port)],
            capture_output=True, text=True, timeout=2 * e2e.READ_SECONDS)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertRegex(listing.stdout, r"(?m) pub\r?$")
        self.assert_no_secrets(site, browser, ['VALUE="%s"' % CAROL, FULL_CLEAR])
        e2e.stopped_cleanly(self, server)


if __name__ == "__main__":
    if e2e.PROGRAM is None or not os.access(e2e.PROGRAM, os.X_OK):
        sys.exit("usage: dorvel_console_ftp_test.py <path to dorvel> [unittest arguments]")
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
