#!/usr/bin/env python3
"""The administration console end to end: dorvel on the e2e fixture with
"[wsx] admin = dvadmin" and a realm "[/admin]" whose user "admin" has the
password "secret", driven by a small console client over http.client.

Usage: dorvel_console_test.py <path to dorvel> [unittest arguments]

The client reads each page's key from its form's ACTION, and clicks as the
pages do: an "~A<event>.<row>" link after the key, or a post of the page's
fields with the action's code in "jsaction", as the page scripts send it.
"""
import base64
import http.client
import os
import re
import subprocess
import sys
import unittest
import urllib.parse

import dorvelkit as e2e

IMAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "console", "images")
WSX = "[wsx]\nadmin = dvadmin\n"
PASSWORD = "secret"

# The dialog's event numbers that the tests click.
EVENTS = {"Advanced": 1, "Back": 3, "Config": 8, "Console": 9, "Default": 14, "Exit": 25,
          "First": 27, "Halt": 31, "Hosts": 33, "Main": 36, "Next": 41, "Restart": 47,
          "Save": 49, "Undo": 63, "Wizard": 65}

# Fields of the server page and the advanced page.
LIMIT = "f19"      # server:limit, "Max HTTP connections"
HOSTNAME = "f466"  # server:hostname, on the advanced page


def password_hash(password):
    """The "$6$" hash that the build tree's dvpasswd makes of the password."""
    program = os.path.join(os.path.dirname(e2e.PROGRAM), "dvpasswd")
    output = subprocess.run([program], input=password + "\n", capture_output=True, text=True,
                            timeout=e2e.READ_SECONDS, check=True).stdout
    return output.strip()


ADMIN_HASH = None


def admin_realm():
    global ADMIN_HASH
    if ADMIN_HASH is None:
        ADMIN_HASH = password_hash(PASSWORD)
    return "\n[/admin]\nrealm = Console\nadmin = %s\n" % ADMIN_HASH


class Page:
    """A console page: status, headers, text, and what the client reads off it."""

    def __init__(self, response):
        self.status = response.status
        self.headers = dict((k.lower(), v) for k, v in response.getheaders())
        self.body = response.read()
        self.text = self.body.decode("latin-1")
        match = re.search(r'ACTION="/admin\?([0-9A-F]{8})"', self.text)
        self.key = match.group(1) if match else None
        match = re.search(r"<TD ALIGN=CENTER><FONT SIZE=\+1>\s*(.*?)\s*(?:<|$)", self.text)
        self.title = match.group(1) if match else None
        match = re.search(r'<FONT COLOR="#E00000" SIZE=\+1><EM>(.*?)</EM>', self.text, re.S)
        self.message = re.sub(r"<[^>]*>", "", match.group(1)).strip() if match else ""

    def fields(self):
        """The page's inputs, name -> value, as a browser would post them."""
        found = {}
        for tag in re.findall(r"<INPUT[^>]*>", self.text, re.I):
            name = re.search(r'NAME="?([^" >]+)', tag, re.I)
            if not name:
                continue
            kind = re.search(r'TYPE="?([A-Z]+)', tag, re.I)
            kind = kind.group(1).upper() if kind else "TEXT"
            if kind in ("IMAGE", "SUBMIT"):
                continue
            if kind in ("CHECKBOX", "RADIO") and not re.search(r"\bCHECKED\b", tag, re.I):
                continue
            value = re.search(r'VALUE="([^"]*)"', tag, re.I)
            found[name.group(1)] = value.group(1) if value else ""
        return found

    def images(self):
        """Every image the page names under /admin."""
        return set(re.findall(r"(/admin/[^\"' ]+\.gif)", self.text))


class Console:
    """A browser of the console: credentials, the last page and its key."""

    def __init__(self, port, user=("admin", PASSWORD)):
        self.port = port
        self.user = user
        self.page = None

    def request(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=e2e.READ_SECONDS)
        try:
            all_headers = dict(headers or {})
            if self.user:
                token = base64.b64encode(("%s:%s" % self.user).encode()).decode()
                all_headers["Authorization"] = "Basic " + token
            if body is not None:
                all_headers["Content-Type"] = "application/x-www-form-urlencoded"
            connection.request(method, path, body=body, headers=all_headers)
            return Page(connection.getresponse())
        finally:
            connection.close()

    def keep(self, page):
        if page.key:
            self.page = page
        return page

    def open(self):
        return self.keep(self.request("GET", "/admin"))

    def click(self, event, row=0, key=None):
        """An action link: the key, then "&~A<event>.<row>=1"."""
        number = EVENTS.get(event, event)
        key = key or self.page.key
        return self.keep(self.request("GET", "/admin?%s&~A%s.%d=1" % (key, number, row)))

    def post(self, event, values=None, row=0, key=None):
        """The page's fields, changed by values, with the action in jsaction."""
        number = EVENTS.get(event, event)
        fields = self.page.fields()
        fields.update(values or {})
        fields["jsaction"] = "~A%s.%d" % (number, row)
        key = key or self.page.key
        return self.keep(self.request("POST", "/admin?" + key,
                                      urllib.parse.urlencode(fields)))

    def raw(self, query):
        return self.keep(self.request("GET", "/admin?" + query))


class ConsoleCase(e2e.OwnServerCase):
    """A server whose console is reached through [/admin]."""

    def console_site(self, config="", realm=None):
        site = self.site(WSX + config)
        with open(site.path("dorvel.aut"), "a") as f:
            f.write(admin_realm() if realm is None else realm)
        return site

    def console(self, config="", realm=None):
        site = self.console_site(config, realm)
        server = self.server(site)
        return site, server, Console(server.port)

    def assertServing(self, server):
        page = Console(server.port).request("GET", "/index.htm")
        self.assertEqual(page.status, 200)


class AccessTest(ConsoleCase):

    def test_the_realm_of_the_console_lets_its_users_in(self):
        site, server, console = self.console()
        self.assertEqual(Console(server.port, user=None).request("GET", "/admin").status, 401)
        self.assertEqual(Console(server.port, ("admin", "wrong")).request("GET", "/admin").status,
                         401)
        page = console.open()
        self.assertEqual(page.status, 200)
        self.assertIn("<TITLE>Dorvel Administration</TITLE>", page.text)
        self.assertRegex(page.text, r'ACTION="/admin\?[0-9A-F]{8}"')
        self.assertEqual(page.headers.get("content-type"), "text/html")
        self.assertEqual(site.read("dvadmin.adm"), b"Admin screens accessed successfully.\n")
        e2e.stopped_cleanly(self, server)

    def test_a_realm_made_for_something_else_is_refused(self):
        cases = [("a realm for the whole site", "\n[/]\nadmin = %s\n"),
                 ("the console's realm open to all", "\n[/admin]\nall = *\n")]
        for what, realm in cases:
            with self.subTest(what):
                site, server, console = self.console(
                    realm=realm % password_hash(PASSWORD) if "%s" in realm else realm)
                self.assertEqual(console.open().status, 403)
                self.assertFalse(os.path.exists(site.path("dvadmin.adm")))
                e2e.stopped_cleanly(self, server)


class StartupTest(ConsoleCase):

    def test_the_initial_screen_follows_console_startup(self):
        cases = [(None, ""), ("1", ""), ("2", "defaults - Server Properties"),
                 ("3", "Virtual Hosts Configuration"), ("4", "Server Console Panel")]
        for startup, title in cases:
            with self.subTest(startup=startup):
                config = "[console]\nstartup = %s\n" % startup if startup else ""
                site, server, console = self.console(config)
                page = console.open()
                self.assertEqual(page.status, 200)
                self.assertEqual(page.title, title)
                if startup in ("2", "3", "4"):
                    self.assertTrue(page.key.startswith("0000"), page.key)
                    self.assertFalse(os.path.exists(site.path("dvadmin.adm")))
                else:
                    self.assertIn("Configuration", page.text)
                e2e.stopped_cleanly(self, server)


class ImagesTest(ConsoleCase):

    def image(self, console, name, headers=None):
        return console.request("GET", "/admin/" + name, headers=headers)

    def test_buttons_come_large_or_small_and_are_cached(self):
        with open(os.path.join(IMAGES, "lsave.gif"), "rb") as f:
            large = f.read()
        with open(os.path.join(IMAGES, "save.gif"), "rb") as f:
            small = f.read()
        self.assertNotEqual(large, small)
        for setting, expected in [("", large), ("[console]\nlarge-icons = 0\n", small)]:
            with self.subTest(setting=setting):
                site, server, console = self.console(setting)
                page = self.image(console, "$save.gif")
                self.assertEqual(page.status, 200)
                self.assertEqual(page.headers.get("content-type"), "image/gif")
                self.assertTrue(page.body.startswith(b"GIF89a"))
                self.assertEqual(page.body, expected)
                modified = page.headers.get("last-modified")
                self.assertIsNotNone(modified)
                again = self.image(console, "$save.gif", {"If-Modified-Since": modified})
                self.assertEqual(again.status, 304)
                self.assertEqual(self.image(console, "nosuch.gif").status, 404)
                self.assertEqual(self.image(console, "SAVE.gif").status, 404)
                e2e.stopped_cleanly(self, server)

    def test_every_image_answers(self):
        names = sorted(n for n in os.listdir(IMAGES) if n.endswith(".gif"))
        self.assertEqual(len(names), 69)
        site, server, console = self.console()
        for name in names:
            with self.subTest(name):
                page = self.image(console, name)
                self.assertEqual(page.status, 200)
                with open(os.path.join(IMAGES, name), "rb") as f:
                    self.assertEqual(page.body, f.read())
        # Every image of the pages the main menu leads to.
        used = set()
        for event in ("Config", "Hosts", "Console", "Wizard"):
            console.open()
            used |= console.page.images()
            used |= console.click(event).images()
        self.assertIn("/admin/$save.gif", used)
        for path in sorted(used):
            with self.subTest(path):
                self.assertEqual(console.request("GET", path).status, 200)
        e2e.stopped_cleanly(self, server)


class KeysTest(ConsoleCase):

    def test_keys_tie_a_post_to_the_page_last_sent(self):
        site, server, console = self.console()
        menu = console.open()
        self.assertEqual(menu.title, "")
        panel = console.click("Console")
        self.assertEqual(panel.title, "Server Console Panel")
        # The previous key: the current page again, the post not applied.
        again = console.click("Restart", key=menu.key)
        self.assertEqual(again.title, "Server Console Panel")
        self.assertEqual(again.status, 200)
        # A key two pages back: a new session from the initial screen.
        console.click("Console")
        older = console.click("Console", key=menu.key)
        self.assertIn("Virtual hosts", older.text)
        self.assertEqual((older.title, older.message),
                         ("", "Not applied: that page was out of date"))
        # The same with a post, as the page script sends it.
        panel = console.post("Console")
        self.assertEqual(panel.title, "Server Console Panel")
        self.assertServing(server)
        e2e.stopped_cleanly(self, server)

    def test_a_post_bounced_by_another_session_says_so(self):
        site, server, first = self.console()
        first.open()
        self.assertEqual(first.click("Config").title, "defaults - Server Properties")
        second = Console(server.port)
        self.assertEqual(second.open().title, "")
        bounced = first.post("Save", {LIMIT: "99"})
        self.assertEqual((bounced.title, bounced.message),
                         ("", "Not applied: another console session started after that page "
                              "was sent"))
        self.assertNotIn(b'Limit = "99"', site.read("defaults.cfg") if os.path.exists(
            site.path("defaults.cfg")) else b"")
        # A page opened afresh carries no such message.
        self.assertEqual(second.open().message, "")
        e2e.stopped_cleanly(self, server)

    def test_what_the_page_does_not_offer_shows_it_again(self):
        site, server, console = self.console()
        console.open()
        cases = [("an action of another page", "&~A63.0=1"),
                 ("an event past the last", "&~A999.0=1"),
                 ("a click on no click field", "&~C4.999=1"),
                 ("a click on the message line", "&~C0.0=1"),
                 ("a live link", "&~Lnothing=1")]
        for what, click in cases:
            with self.subTest(what):
                page = console.raw(console.page.key + click)
                self.assertEqual(page.status, 200)
                self.assertIn("Virtual hosts", page.text)
        self.assertEqual(console.raw(console.page.key + "&~Lconsole=1").title,
                         "Server Console Panel")
        self.assertServing(server)
        e2e.stopped_cleanly(self, server)

    def test_rounds_through_the_pages_leave_the_server_running(self):
        site, server, console = self.console()
        console.open()
        for _ in range(25):
            self.assertEqual(console.click("Config").title, "defaults - Server Properties")
            self.assertEqual(console.click("Console").title, "Server Console Panel")
            self.assertEqual(console.click("Back").title, "")
        self.assertServing(server)
        e2e.stopped_cleanly(self, server)


class LifeTest(ConsoleCase):

    def test_restart_refreshes_into_a_new_session(self):
        site, server, console = self.console("[console]\nstartup = 4\n")
        console.open()
        page = console.click("Restart")
        self.assertEqual(page.status, 200)
        self.assertTrue(page.text.startswith('<HTML><BODY><META HTTP-EQUIV="REFRESH" '
                                             'CONTENT="5; URL=/admin">'), page.text)
        self.assertIn("<H2>Restarting the Web Server...</H2>", page.text)
        self.assertIn('<A HREF="/admin">', page.text)

        def restarted():
            try:
                return console.open().title == "Server Console Panel"
            except OSError:
                return False
        e2e.wait_until(restarted, e2e.START_SECONDS, "the console after the restart")
        e2e.stopped_cleanly(self, server)

    def test_exit_sends_the_browser_home(self):
        site, server, console = self.console()
        console.open()
        page = console.click("Exit")
        self.assertEqual(page.status, 302)
        self.assertTrue(page.headers.get("location", "").endswith("/"), page.headers)
        self.assertEqual(console.open().title, "")
        e2e.stopped_cleanly(self, server)

    def test_halt_ends_the_server(self):
        site, server, console = self.console()
        console.open()
        page = console.click("Halt")
        self.assertEqual(page.status, 200)
        self.assertEqual(page.text, "<HTML><BODY><H2>Shutting-down the Web Server...</H2>")
        self.assertEqual(server.wait_exit(), 0, server.console())
        self.assertFalse(os.path.exists(site.path("memtrace.lst")))



class ProfileTest(ConsoleCase):
    """Profiles: the list, loading, storing page by page, saving."""

    def profile(self, site):
        with open(site.path("defaults.cfg")) as f:
            return f.read()

    def test_the_list_shows_profiles_by_their_names(self):
        site = self.console_site()
        for name in ("<i>x.cfg", "#(uri).cfg", "#(config).cfg", "Zeta.CFG", "notes.txt"):
            site.write(name, b"[server]\nlimit = 5\n")
        server = self.server(site)
        console = Console(server.port)
        console.open()
        page = console.click("Hosts")
        self.assertEqual(page.title, "Virtual Hosts Configuration")
        shown = re.findall(r"~C4\.(\d+)'\)\">([^<]*)<", page.text)
        names = [name for _, name in shown]
        for name in ("&lt;i&gt;x", "#(uri)", "#(config)", "zeta", "defaults", "example"):
            self.assertIn(name, names)
        self.assertNotIn("dorvel", names)
        self.assertNotIn("notes", names)
        for row, name in shown:
            if name in ("&lt;i&gt;x", "#(uri)", "#(config)", "zeta"):
                with self.subTest(name):
                    console.open()
                    console.click("Hosts")
                    opened = console.raw(console.page.key + "&~C4.%s=1" % row)
                    # Loaded under its name on disk, shown lower-cased in the list.
                    title = "Zeta" if name == "zeta" else name
                    self.assertEqual(opened.title, title + " - Server Properties")
        # A click on a row past those shown changes nothing.
        console.open()
        console.click("Hosts")
        self.assertEqual(console.raw(console.page.key + "&~C4.14=1").title,
                         "Virtual Hosts Configuration")
        self.assertServing(server)
        e2e.stopped_cleanly(self, server)

    def test_fifteen_profiles_offer_next_to_an_empty_page(self):
        site = self.console_site()
        for name in os.listdir(site.dir):
            if name.endswith(".cfg") and name != "dorvel.cfg":
                os.remove(site.path(name))
        for n in range(15):
            site.write("p%02d.cfg" % n, b"")
        server = self.server(site)
        console = Console(server.port)
        console.open()
        page = console.click("Hosts")
        self.assertEqual(len(re.findall(r"~C4\.\d+", page.text)), 15)
        self.assertIn("~A41.0", page.text)  # Next
        page = console.click("Next")
        self.assertEqual(re.findall(r"~C4\.\d+", page.text), [])
        self.assertNotIn("~A41.0", page.text)
        self.assertIn("~A27.0", page.text)  # First
        e2e.stopped_cleanly(self, server)

    def test_save_writes_what_differs_from_the_defaults(self):
        site, server, console = self.console()
        console.open()
        self.assertEqual(console.click("Config").title, "defaults - Server Properties")
        console.post("Save", {LIMIT: "0080"})
        self.assertEqual(console.page.title, "")
        self.assertIn('[Server]\n    Limit = "80"\n', self.profile(site))
        console.open()
        self.assertEqual(console.click("Config").fields()[LIMIT], "80")
        console.post("Save", {LIMIT: "0"})
        self.assertNotIn("Limit", self.profile(site))
        # A hand-written profile without the end marker loses the key too.
        site.write("defaults.cfg", b"; mine\n[server]\nlimit = 80\n")
        console.open()
        console.click("Config")
        console.post("Save", {LIMIT: "0"})
        self.assertNotIn("imit", self.profile(site))
        e2e.stopped_cleanly(self, server)

    def test_pages_of_one_profile_reach_the_file_in_one_save(self):
        site, server, console = self.console()
        console.open()
        console.click("Config")
        page = console.post("Advanced", {LIMIT: "77"})
        self.assertIn("Advanced Server Properties", page.title)
        page = console.post("Save", {HOSTNAME: "www.example.org"})
        self.assertEqual(page.title, "defaults - Server Properties")
        self.assertEqual(page.fields()[LIMIT], "77")
        self.assertNotIn("77", self.profile(site), "nothing is written before Save")
        console.post("Save")
        text = self.profile(site)
        self.assertIn('Limit = "77"', text)
        self.assertIn('Hostname = "www.example.org"', text)
        e2e.stopped_cleanly(self, server)

    def test_undo_shows_the_page_as_it_was(self):
        site, server, console = self.console()
        console.open()
        console.click("Config")
        page = console.post("Undo", {LIMIT: "55"})
        self.assertEqual(page.fields()[LIMIT], "")
        page = console.post("Back")
        self.assertFalse(os.path.exists(site.path("defaults.cfg")) and
                         "55" in self.profile(site))
        e2e.stopped_cleanly(self, server)

    def test_a_profile_that_cannot_be_written_stays_on_its_page(self):
        site = self.console_site()
        os.remove(site.path("defaults.cfg"))
        os.mkdir(site.path("defaults.cfg"))
        server = self.server(site)
        console = Console(server.port)
        console.open()
        console.click("Config")
        page = console.post("Save", {LIMIT: "80"})
        self.assertEqual(page.title, "defaults - Server Properties")
        self.assertEqual(page.message, "Cannot write 'defaults.cfg' - Is a directory")
        self.assertEqual(page.fields()[LIMIT], "80")
        self.assertServing(server)
        e2e.stopped_cleanly(self, server)

if __name__ == "__main__":
    if e2e.PROGRAM is None or not os.access(e2e.PROGRAM, os.X_OK):
        sys.exit("usage: dorvel_console_test.py <path to dorvel> [unittest arguments]")
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
