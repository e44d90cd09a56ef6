#!/usr/bin/env python3
"""The console's password-file pages and FTP directory-access pages end to
end: dorvel on the console fixture of dorvel_console_server_test.py,
reloading its files every second, with the FTP service on port B+21 for the
directory pages.

Usage: dorvel_console_passwd_test.py <path to dorvel> [unittest arguments]

Each table row writes the file the pages edit, walks the pages from the
main menu's Config, and compares the file written and the message line.
Every page fetched is searched for the passwords typed and the hashes
stored. After the edits, curl and ftplib check that the server applies them.
"""
import collections
import ftplib
import html
import io
import os
import re
import sys
import unittest

import dorvel_console_test as ct
import dorvel_console_server_test as st
import dorvel_console_list_test as lt

e2e = ct.e2e

ct.EVENTS.update({"Define": 15, "Define_Dirs": 16, "Ftp": 28, "Passwords": 43, "Security": 50})

RELOAD = "[server]\nrefresh = 1\n"
FTP_ON = "[ftp]\nenabled = 1\nmessage-script =\nwelcome =\nlogin-text =\nsignoff =\n"
FTP_RUNNING = "krnftpc: FTP service is now running"
PASSWORDS = "dorvel.aut"
DIRECTORIES = "ftpdirs.aut"
ABSENT = st.ABSENT
UNCHANGED = "unchanged"

# Passwords the tests type; none may come back in a page.
BOB = "b0b-Secret"
DORA = "d0ra-Secret"
SUPERUSER = "Sup3r-secret"

# Page titles.
SECURITY = "defaults - HTTP Security"
RESOURCES = "defaults - Protected URIs"
USERS = "defaults - Users who can access this resource"
FTP_PAGE = "defaults - FTP Configuration"
DIRS = "defaults - FTP Directory-level Permissions"
DIR_USERS = "defaults - User Permissions for Directory"

# Fields: the resources page's mask and realm columns and new name, the
# user lists' name and value columns, the directory page's new name.
MASK, REALM, NEW_RESOURCE = "f188", "f189", "f192"
USER, PASSWORD = "f196", "f197"
NEW_DIR, DIR_USER, LETTERS = "f272", "f276", "f277"

HASHES = {}


def hashed(password):
    """A stored hash of the password, made once by dvpasswd."""
    if password not in HASHES:
        HASHES[password] = ct.password_hash(password)
    return HASHES[password]


def is_hash(value):
    return value.startswith("$6$") and BOB not in value


Step = collections.namedtuple("Step", "event values check")
Row = collections.namedtuple("Row", "name before steps after message")


def step(event, values=None, check=None):
    """A post of the event; ("Click", name) clicks the row of that name.
    A value's key (field, name) is that field on the row of that name."""
    return Step(event, values or {}, check)


def click(name, check=None):
    return Step("Click", {"name": name}, check)


def row_of(page, name):
    """The row showing name: as a clickable link, or as a list row's old name."""
    for row, shown in re.findall(r"~C\d+\.(\d+)'\)\">([^<]*)<", page.text):
        if html.unescape(shown) == name:
            return int(row)
    for row, value in re.findall(r'<INPUT TYPE=HIDDEN NAME="f\d+(?:_(\d+))?"[^>]*VALUE="([^"]*)"',
                                 page.text):
        if html.unescape(value) == name:
            return int(row or 0)
    raise AssertionError("no row %r on %r:\n%s" % (name, page.title, page.text))


def cells(page, link):
    """Each row holding a link of the code: its cells' texts, an input's
    value as it stands and any other cell's text in brackets."""
    found = []
    for row in re.findall(r"<TR><TD>(<A HREF=[^>]*%s.*?)</TR>" % re.escape(link), page.text,
                          re.S):
        values = []
        for cell in row.split("<TD>"):
            match = re.search(r'<INPUT TYPE=TEXT [^>]*VALUE="([^"]*)"', cell)
            values.append(html.unescape(match.group(1)) if match else
                          "[%s]" % html.unescape(re.sub(r"<[^>]*>", "", cell).strip()))
        found.append(tuple(values))
    return found


def resources_are(*expected):
    """The resources page's rows: (resource, path, mask, realm, users);
    brackets mark what is shown but not editable."""
    def check(test, page):
        test.assertEqual(page.title, RESOURCES, page.message)
        test.assertEqual(cells(page, "~C6."), list(expected))
    return check


def directories_are(*expected):
    """The directory page's rows: (directory, path, users)."""
    def check(test, page):
        test.assertEqual(page.title, DIRS, page.message)
        test.assertEqual(cells(page, "~C4."), list(expected))
    return check


def list_is(title, *expected):
    """A user list page's filled rows: (name, value) each; a password
    column shows no value."""
    def check(test, page):
        test.assertEqual(page.title, title, page.message)
        test.assertEqual([(name, value) for name, value, _ in lt.rows(page) if name],
                         list(expected))
    return check


def shows(title, message=""):
    def check(test, page):
        test.assertEqual((page.title, page.message), (title, message))
    return check


def r(path):
    """A resource's row as the page shows it: name and translated path."""
    return ("[%s]" % path, "[webpages%s]" % path)


# A mask longer than the field holds (80), which shows its start.
LONG_MASK = "127.0.0.1, " * 9 + "127.*"
SIXTEEN = "".join("[/r%02d]\nann = -\n" % n for n in range(15))
TO_PASSWORDS = [step("Config"), step("Security"), step("Passwords")]
TO_DIRECTORIES = [step("Config"), step("Ftp"), step("Define_Dirs")]

RESOURCE_ROWS = [
    Row("resources in name order with path, mask, realm and users",
        "[/b]\nwebmask = 127.*\nrealm = Bee\nann = -\nhttp-update = 1\n[/a]\nbob = -\ncid = -\n"
        "[/cgi-bin/run]\nall = *\n",
        [step("Config"), step("Security"),
         step("Passwords", check=resources_are(
             r("/a") + ("", "", "[2]"), r("/admin") + ("", "Console", "[1]"),
             r("/b") + ("127.*", "Bee", "[2]"),
             ("[/cgi-bin/run]", "[mycgi/run]", "", "", "[1]"))),
         step("Back", check=shows(SECURITY)), step("Back")],
        UNCHANGED, ""),
    Row("a cleared mask is removed and a realm typed is stored",
        "[/b]\nwebmask = 127.*\nrealm = Bee\nann = -\n",
        TO_PASSWORDS + [step("Save", {(MASK, "/b"): "", (REALM, "/b"): "Bees"}, shows(SECURITY)),
                        step("Back")],
        {"/b:webmask": ABSENT, "/b:realm": "Bees", "/b:ann": "-", "/admin:realm": "Console"}, ""),
    Row("Back from a user list keeps the mask and realm",
        "[/b]\nwebmask = 127.*\nrealm = Bee\nann = -\n",
        TO_PASSWORDS + [click("/b", list_is(USERS, ("ann", ""))),
                        step("Back", check=resources_are(
                            r("/admin") + ("", "Console", "[1]"),
                            r("/b") + ("127.*", "Bee", "[1]"))),
                        step("Save"), step("Back")],
        {"/b:webmask": "127.*", "/b:realm": "Bee", "/b:ann": "-"}, ""),
    Row("Save on a user list puts the mask and realm back once",
        "[/b]\nwebmask = 127.*\nrealm = Bee\nann = -\n",
        TO_PASSWORDS + [click("/b"),
                        step("Save", {USER + "_1": "Dee", PASSWORD + "_1": BOB},
                             resources_are(r("/admin") + ("", "Console", "[1]"),
                                           r("/b") + ("127.*", "Bee", "[2]"))),
                        click("/b", list_is(USERS, ("ann", ""), ("dee", ""))),
                        step("Back"), step("Save"), step("Back")],
        {"/b:webmask": "127.*", "/b:realm": "Bee", "/b:ann": "-", "/b:dee": is_hash}, ""),
    Row("a new resource with two users, one without a password", "",
        TO_PASSWORDS + [step("Define", {NEW_RESOURCE: "/New"}, list_is(USERS)),
                        step("Save", {USER: "bob", PASSWORD: BOB, USER + "_1": "carl"},
                             resources_are(r("/admin") + ("", "Console", "[1]"),
                                           r("/new") + ("", "", "[2]"))),
                        step("Save", check=shows(SECURITY)), step("Back")],
        {"/new:bob": is_hash, "/new:carl": "-"}, ""),
    Row("an empty password keeps the stored one across a rename; marks and reserved keys "
        "are stored as typed",
        "[/p]\ndemo = {hash}\nann = {hash}\nkim = old\nall = *\nhttp-update = 1\nhttp-put = 1\n",
        TO_PASSWORDS + [click("/p", list_is(USERS, ("all", ""), ("ann", ""), ("demo", ""),
                                            ("http-put", ""), ("http-update", ""),
                                            ("kim", ""))),
                        step("Save", {(USER, "demo"): "Dora", (PASSWORD, "ann"): "-",
                                      (PASSWORD, "kim"): "*SSL", (PASSWORD, "http-update"): "0",
                                      (PASSWORD, "http-put"): DORA}),
                        step("Save"), step("Back")],
        {"/p:dora": lambda value: value == hashed(DORA), "/p:demo": ABSENT, "/p:ann": "-",
         "/p:kim": "*SSL", "/p:all": "*", "/p:http-update": "0", "/p:http-put": DORA}, ""),
    Row("a typed password is hashed afresh", "[/p]\ndemo = {hash}\n",
        TO_PASSWORDS + [click("/p"), step("Save", {PASSWORD: DORA}), step("Save"), step("Back")],
        {"/p:demo": lambda value: is_hash(value) and value != hashed(DORA)}, ""),
    Row("the mask's and realm's names are refused as user names", "[/b]\nwebmask = 127.*\n",
        TO_PASSWORDS + [click("/b"),
                        step("Save", {USER: "Realm", PASSWORD: "x"}, shows(USERS, "Invalid name")),
                        step("Save", {USER: "WebMask"}, shows(USERS, "Invalid name")),
                        step("Back"), step("Save"), step("Back")],
        {"/b:webmask": "127.*", "/b:realm": ABSENT}, ""),
    Row("user names with markup are refused", "[/b]\nann = -\n",
        TO_PASSWORDS + [click("/b"),
                        step("Save", {USER + "_1": "u<b>INJ</b>", PASSWORD + "_1": "x"},
                             shows(USERS, "Invalid name")),
                        step("Back"), step("Save"), step("Back")],
        {"/b:ann": "-", "/b:u<b>inj</b>": ABSENT}, ""),
    Row("a mask that cannot be checked is refused and kept out", "[/b]\nwebmask = 127.*\n",
        TO_PASSWORDS + [step("Save", {(MASK, "/b"): "127.0.0.l"},
                             shows(RESOURCES, "Invalid address mask: 127.0.0.l")),
                        step("Save", {(MASK, "/b"): "!127.0.0.2, 127.0.*"}, shows(SECURITY)),
                        step("Back")],
        {"/b:webmask": "!127.0.0.2, 127.0.*"}, ""),
    Row("a Save that would shut the operator out of the console is refused", "",
        TO_PASSWORDS + [
            step("Save", {(MASK, "/admin"): "10.*"},
                 shows(RESOURCES, "Not saved, it locks you out of /admin: "
                                  "its mask refuses your address")),
            click("/admin"), step("Save", {(USER, "admin"): ""}),
            step("Save", {(MASK, "/admin"): ""},
                 shows(RESOURCES, "Not saved, it locks you out of /admin: no user can log in")),
            step("Back"), step("Back")],
        UNCHANGED, ""),
    Row("new resource names are checked", "",
        TO_PASSWORDS + [
            step("Define", {NEW_RESOURCE: ""},
                 shows(RESOURCES, "Please supply name for resource")),
            step("Define", {NEW_RESOURCE: "/a:b"}, shows(RESOURCES, "Invalid name")),
            step("Define", {NEW_RESOURCE: "[x]"}, shows(RESOURCES, "Invalid name")),
            step("Back"), step("Back")],
        UNCHANGED, ""),
    Row("an empty password file name is refused on the security page", "",
        [step("Config"), step("Security"),
         step("Passwords", {"f94": ""}, shows(SECURITY, "Supply password file name")),
         step("Passwords", {"f94": PASSWORDS}, shows(RESOURCES)), step("Back"), step("Back")],
        UNCHANGED, ""),
    Row("a mask too long for its field is shown read only and kept whole",
        "[/b]\nwebmask = \"%s\"\nrealm = Bee\nann = -\n" % LONG_MASK,
        TO_PASSWORDS[:-1] + [
            step("Passwords", check=resources_are(r("/admin") + ("", "Console", "[1]"),
                                                  r("/b") + ("[%s]" % LONG_MASK[:80], "Bee",
                                                             "[1]"))),
            click("/b"), step("Back"), step("Save"), step("Back")],
        {"/b:webmask": LONG_MASK, "/b:realm": "Bee"}, ""),
    Row("a password file that cannot be written says so and stays", "",
        [step("Config"), step("Security"), step("Passwords", {"f94": "locked-dir"}),
         step("Save", check=shows(RESOURCES, "Cannot write 'locked-dir' - Is a directory")),
         step("Back", check=shows(SECURITY)), step("Back")],
        UNCHANGED, ""),
    Row("Next shows the sixteenth resource, and its user list returns there", SIXTEEN,
        TO_PASSWORDS[:-1] + [
            step("Passwords", check=lambda test, page: test.assertEqual(
                (len(cells(page, "~C6.")), "~A41.0" in page.text), (15, True))),
            step("Next", check=resources_are(r("/r14") + ("", "", "[1]"))),
            click("/r14"), step("Back", check=resources_are(r("/r14") + ("", "", "[1]"))),
            step("Back"), step("Back")],
        UNCHANGED, ""),
]

DIRECTORY_ROWS = [
    Row("a new directory named as an FTP path, with a user", None,
        TO_DIRECTORIES[:-1] + [
            step("Define_Dirs", check=directories_are()),
            step("Define", {NEW_DIR: "/Pub/"}, list_is(DIR_USERS)),
            step("Save", {DIR_USER: "Bob", LETTERS: "G"},
                 directories_are(("[pub]", "[pub]", "[1]"))),
            step("Save", check=shows(FTP_PAGE)), step("Back")],
        {"pub:bob": "G"}, ""),
    Row("directories with their users; Back writes nothing",
        "[pub]\nann = G\nbob = GP\n[incoming]\nanonymous = GU\n",
        TO_DIRECTORIES[:-1] + [
            step("Define_Dirs", check=directories_are(("[incoming]", "[incoming]", "[1]"),
                                                      ("[pub]", "[pub]", "[2]"))),
            click("pub", list_is(DIR_USERS, ("ann", "G"), ("bob", "GP"))),
            step("Save", {(LETTERS, "bob"): "GPU", DIR_USER + "_2": "cid", LETTERS + "_2": "*"},
                 directories_are(("[incoming]", "[incoming]", "[1]"),
                                 ("[pub]", "[pub]", "[3]"))),
            step("Back", check=shows(FTP_PAGE)), step("Back")],
        UNCHANGED, ""),
    Row("refusals on the directory pages", "[pub]\nann = G\n",
        [step("Config"), step("Ftp"),
         step("Define_Dirs", {"f217": ""},
              shows(FTP_PAGE, "Supply name for directory access file")),
         step("Define_Dirs", {"f217": DIRECTORIES}, shows(DIRS)),
         step("Define", {NEW_DIR: ""}, shows(DIRS, "Please supply name for directory")),
         step("Define", {NEW_DIR: "/"}, shows(DIRS, "Invalid name")),
         step("Define", {NEW_DIR: "a:b"}, shows(DIRS, "Invalid name")),
         step("Define", {NEW_DIR: "tmp"}, list_is(DIR_USERS)),
         step("Save", {DIR_USER: "bob"}, shows(DIR_USERS, "Value must be supplied")),
         step("Save", {DIR_USER: "a=b", LETTERS: "G"}, shows(DIR_USERS, "Invalid name")),
         step("Back", check=directories_are(("[pub]", "[pub]", "[1]"))),
         step("Save", check=shows(FTP_PAGE)), step("Back")],
        {"pub:ann": "G", "tmp:*": ABSENT}, ""),
    Row("a directory file that cannot be written says so and stays", "[pub]\nann = G\n",
        [step("Config"), step("Ftp"), step("Define_Dirs", {"f217": "locked-dir"}),
         step("Save", check=shows(DIRS, "Cannot write 'locked-dir' - Is a directory")),
         step("Back", check=shows(FTP_PAGE)), step("Back")],
        UNCHANGED, ""),
]


class PasswdCase(st.PagesCase):
    """The console fixture, reloading its files every second."""

    def walk(self, browser, steps):
        browser.open()
        page = None
        for number, (event, values, check) in enumerate(steps):
            if number == 0:
                page = browser.click(event)
            elif event == "Click":
                page = browser.raw("%s&~C%s.%d=1" % (
                    browser.page.key, re.search(r"~C(\d+)\.", browser.page.text).group(1),
                    row_of(browser.page, values["name"])))
            else:
                posted = {}
                for key, value in values.items():
                    if isinstance(key, tuple):
                        field, name = key
                        key = lt.field(field, row_of(browser.page, name))
                    posted[key] = value
                page = browser.post(event, posted)
            self.assertEqual(page.status, 200)
            if check:
                check(self, page)
        return page

    def run_file_rows(self, site, browser, name, head, rows):
        """Each row's file (head and its text; None: no file) walked and checked."""
        for row in rows:
            with self.subTest(row.name):
                path = site.path(name)
                if os.path.exists(path):
                    os.remove(path)
                before = None
                if row.before is not None:
                    before = (head + row.before.replace("{hash}", hashed(DORA))).encode()
                    site.write(name, before)
                last = self.walk(browser, row.steps)
                self.assertEqual(last.message, row.message)
                if row.after == UNCHANGED:
                    self.assertEqual(site.read(name) if os.path.exists(path) else None, before)
                    continue
                self.assert_keys(site.read(name).decode(), row.after)

    def wait_for(self, condition, what, server):
        e2e.wait_until(condition, e2e.START_SECONDS, what + ":\n" + server.console())


class ResourcePagesTest(PasswdCase):

    def test_resource_pages(self):
        site, server, browser = self.start(RELOAD)
        self.set_profile(site, "[server]\ndefault1 = index.htm\ncgi-bin = mycgi\n")
        os.mkdir(site.path("locked-dir"))
        self.run_file_rows(site, browser, PASSWORDS, ct.admin_realm(), RESOURCE_ROWS)
        self.assert_no_secrets(site, browser, [BOB, DORA, hashed(DORA)])
        self.assertServing(server)
        e2e.stopped_cleanly(self, server)


class RealmAfterEditTest(PasswdCase):

    def test_users_added_on_the_pages_pass_the_realm_after_the_reload(self):
        site, server, browser = self.start(RELOAD + "[security]\nsuperuser = %s\n"
                                           % hashed(SUPERUSER))

        def status(user, password):
            return e2e.curl(server.port, "/private/x.htm", "-u", "%s:%s" % (user, password)).status

        self.walk(browser, TO_PASSWORDS + [
            click("/private", list_is(USERS, ("demo", ""))),
            step("Save", {USER + "_1": "bob", PASSWORD + "_1": BOB, USER + "_2": "carl"}),
            # The password file alone is saved: the server builds the host
            # again when that file changes, not only its profile.
            step("Save", check=shows(SECURITY))])
        keys = st.profile_keys(site.read(PASSWORDS).decode())
        self.assertTrue(is_hash(keys["/private:bob"]), keys)
        self.assertEqual((keys["/private:carl"], keys["/private:realm"]), ("-", "Secret"))
        self.stored_hashes.add(keys["/private:bob"])
        self.wait_for(lambda: status("bob", BOB) == "HTTP/1.1 200 Ok", "bob at /private", server)
        for user, password, expected in [("bob", "wrong", "401 Unauthorized"),
                                         ("carl", "", "401 Unauthorized"),
                                         ("carl", "-", "401 Unauthorized"),
                                         ("anyone", SUPERUSER, "200 Ok"),
                                         (e2e.DEMO[0], e2e.DEMO[1], "200 Ok")]:
            with self.subTest(user=user, password=password):
                self.assertEqual(status(user, password), "HTTP/1.1 " + expected)
        self.assert_no_secrets(site, browser, [BOB, SUPERUSER])
        e2e.stopped_cleanly(self, server)


class DirectoryPagesTest(PasswdCase):
    """The FTP service on, with bob allowed everything by the user file."""

    def start_ftp(self):
        site = self.console_site(RELOAD + FTP_ON)
        site.write("pipedef.xml", st.PIPES)
        site.write("ftproot/pub/hello.txt", b"hello\n")
        site.write("ftpusers.aut", ("[bob]\npassword = %s\naccess = GPDMRU\n"
                                    % hashed(BOB)).encode())
        server = self.server(site)
        self.wait_for(lambda: FTP_RUNNING in server.console(), "the FTP service", server)
        return site, server, st.Browser(server.port)

    def test_directory_pages(self):
        site, server, browser = self.start_ftp()
        os.mkdir(site.path("locked-dir"))
        self.run_file_rows(site, browser, DIRECTORIES, "", DIRECTORY_ROWS)
        self.assertServing(server)
        e2e.stopped_cleanly(self, server)

    def test_bob_reads_but_cannot_write_in_pub_after_the_save(self):
        site, server, browser = self.start_ftp()

        def client():
            session = ftplib.FTP()
            session.connect("127.0.0.1", server.base + 21, timeout=e2e.READ_SECONDS)
            session.login("bob", BOB)
            return session

        def stored(name):
            session = client()
            try:
                session.storbinary("STOR " + name, io.BytesIO(b"new\n"))
                return True
            except ftplib.error_perm:
                return False
            finally:
                session.close()

        self.assertTrue(stored("pub/before.txt"))
        self.walk(browser, TO_DIRECTORIES + [
            step("Define", {NEW_DIR: "/pub"}),
            step("Save", {DIR_USER: "bob", LETTERS: "G"}), step("Save", check=shows(FTP_PAGE)),
            step("Back")])
        self.assertEqual(st.profile_keys(site.read(DIRECTORIES).decode()), {"pub:bob": "G"})
        self.wait_for(lambda: not stored("pub/probe.txt"), "bob refused STOR in /pub", server)
        session = client()
        got = io.BytesIO()
        session.retrbinary("RETR pub/hello.txt", got.write)
        self.assertEqual(got.getvalue(), b"hello\n")
        with self.assertRaisesRegex(ftplib.error_perm, "^553 "):
            session.storbinary("STOR pub/hello.txt", io.BytesIO(b"x"))
        session.storbinary("STOR elsewhere.txt", io.BytesIO(b"elsewhere\n"))
        session.quit()
        self.assertEqual(site.read("ftproot/elsewhere.txt"), b"elsewhere\n")
        self.assert_no_secrets(site, browser, [BOB])
        e2e.stopped_cleanly(self, server)


if __name__ == "__main__":
    if e2e.PROGRAM is None or not os.access(e2e.PROGRAM, os.X_OK):
        sys.exit("usage: dorvel_console_passwd_test.py <path to dorvel> [unittest arguments]")
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
