#!/usr/bin/env python3
"""The console's virtual-host wizard end to end: dorvel on the console
fixture of dorvel_console_test.py, driven by its console client; what the
wizard's Create leaves in the working directory, what it says, and what the
server serves once restarted.

Usage: dorvel_console_wizard_test.py <path to dorvel> [unittest arguments]
"""
import os
import re
import shutil
import sys
import unittest
import urllib.parse

import dorvelkit as e2e
import dorvel_console_test as ct
from dorvel_console_list_test import profile_keys

ct.EVENTS.update({"Define": 15, "New": 39})

# The wizard's fields.
PROFILE, OVERWRITE, ADDRESS, HOST = "f329", "f331", "f333", "f335"
WEB_ROOT, CGI_DIR, FTP_ROOT, CREATE_DIRS = "f337", "f339", "f341", "f343"
SUPERUSER, SHARED_LOGS = "f345", "f347"
FULL, FULL_USER, FULL_PASSWORD = "f349", "f351", "f353"
LIMITED, LIMITED_USER, LIMITED_PASSWORD = "f355", "f357", "f359"

TITLE = "Virtual Host Wizard"
SHOP = {PROFILE: "shop.x", HOST: "shop.test"}
SHOP_AUT = (b"#   Created by Virtual Host wizard\n[/Admin]\n    admin=-\n"
            b"[/Setup]\n    admin=-\n")
SHOP_PAGE = b"<HTML><BODY>shop root</BODY></HTML>\n"
HASH = re.compile(r"^\$6\$[^$]+\$[./0-9A-Za-z]+$")


def marked(page):
    """The names of the inputs the page shows in error."""
    return set(re.findall(r'BGCOLOR="#FF0000">&gt;\s*<(?:INPUT[^>]*?|SELECT) NAME="([^"]+)"',
                          page.text))


def address_option(page, address):
    """The number of the address's option in the wizard's address choice."""
    choice = re.search(r'<SELECT NAME="%s".*?</SELECT>' % ADDRESS, page.text, re.S).group(0)
    return re.search(r'<OPTION VALUE="(\d+)"[^>]*>%s\n' % re.escape(address), choice).group(1)


def registered(site):
    """The hosts of defaults.cfg, name -> profile."""
    return profile_keys(site, "virtual-hosts")


def site_state(site):
    """What the working directory holds, and defaults.cfg's bytes."""
    return sorted(os.listdir(site.dir)), site.read("defaults.cfg")


class WizardCase(ct.ConsoleCase):

    def open_wizard(self, console, way="Wizard"):
        """The wizard, from the main menu or ("New") from the profile list."""
        console.open()
        if way == "New":
            console.click("Hosts")
        page = console.click(way)
        self.assertEqual(page.title, TITLE)
        return page

    def create(self, console, values):
        """Create with the values typed, as a browser posts them: a check box
        (True or False) only when ticked, the address choice on its first
        option, "*", unless the values choose one."""
        fields = console.page.fields()
        fields[ADDRESS] = "1"
        for name, value in values.items():
            if value is False:
                fields.pop(name, None)
            else:
                fields[name] = "on" if value is True else value
        fields["jsaction"] = "~A%d.0" % ct.EVENTS["Define"]
        return console.keep(console.request("POST", "/admin?" + console.page.key,
                                            urllib.parse.urlencode(fields)))

    def restart(self, console, server, path="/admin"):
        """Restarts the server from the console, and waits until the path
        answers again."""
        console.open()
        self.assertEqual(console.click("Restart").status, 200)

        def serving():
            try:
                return console.request("GET", path).status == 200
            except OSError:
                return False
        e2e.wait_until(serving, e2e.START_SECONDS, "the server after the restart")


class CreateTest(WizardCase):

    def test_create_writes_the_profile_its_password_file_and_its_row(self):
        site, server, console = self.console()
        before = profile_keys(site, "server")
        self.open_wizard(console)
        page = self.create(console, dict(SHOP, **{WEB_ROOT: "shop-pages"}))
        self.assertEqual((page.title, page.message), ("", ""))
        self.assertIn("Virtual hosts", page.text)
        self.assertRegex(site.read("defaults.cfg").decode(),
                         r'\[Virtual-hosts\]\n(    .*\n)*    Shop\.test = "shop\.cfg"\n')
        self.assertEqual(profile_keys(site, "server"), before)
        self.assertEqual(site.read("shop.aut"), SHOP_AUT)
        self.assertEqual(os.stat(site.path("shop.aut")).st_mode & 0o777, 0o600)
        for section, keys in [("wsx", {"admin": ""}), ("security", {"filename": "shop.aut"}),
                              ("accesslog", {"filename": "shop.log"}),
                              ("server", {"webpages": "shop-pages"})]:
            with self.subTest(section):
                self.assertEqual(profile_keys(site, section, "shop.cfg"), keys)
        self.assertTrue(os.path.isdir(site.path("shop-pages")))
        self.assertFalse(os.path.exists(site.path("shop.x.cfg")))

        # The server learns of the host at its next restart.
        site.write("shop-pages/index.htm", SHOP_PAGE)
        self.assertNotEqual(e2e.curl(server.port, "/", "-H", "Host: shop.test").body, SHOP_PAGE)
        self.restart(console, server)
        shop = e2e.curl(server.port, "/", "-H", "Host: shop.test")
        self.assertEqual((shop.status.split(" ")[1], shop.body), ("200", SHOP_PAGE))
        self.assertEqual(e2e.curl(server.port, "/").body, e2e.INDEX)
        e2e.stopped_cleanly(self, server)

    def test_the_choices_reach_the_profile_and_the_password_file(self):
        site, server, console = self.console()
        self.open_wizard(console, "New")
        page = self.create(console, dict(SHOP, **{
            SUPERUSER: "su-secret", SHARED_LOGS: True, FULL: True, FULL_USER: "boss",
            FULL_PASSWORD: "pw", LIMITED: False, LIMITED_USER: "ssl", LIMITED_PASSWORD: "*SSL"}))
        self.assertEqual((page.title, page.message), ("Virtual Hosts Configuration", ""))
        self.assertIn(">shop<", page.text)
        lines = site.read("shop.aut").decode().split("\n")
        self.assertEqual(lines[:3], ["#   Created by Virtual Host wizard", "[/Admin]",
                                     lines[2]])
        user, _, password = lines[2].partition("=")
        self.assertEqual(user, "    boss")
        self.assertRegex(password, HASH)
        self.assertEqual(lines[3:], ["[/Setup]", "    ssl=*SSL", ""])
        security = profile_keys(site, "security", "shop.cfg")
        self.assertRegex(security.pop("superuser"), HASH)
        self.assertEqual(security, {"filename": "shop.aut"})
        self.assertEqual(profile_keys(site, "wsx", "shop.cfg"), {"setup": ""})
        self.assertEqual(profile_keys(site, "accesslog", "shop.cfg"), {})
        self.assertNotIn(b"su-secret", site.read("shop.cfg"))

        # The full console of the new host lets its own user in.
        self.restart(console, server)
        for who, status in [(("boss", "pw"), 200), (("boss", "wrong"), 401),
                            (("admin", ct.PASSWORD), 401)]:
            with self.subTest(who):
                answer = e2e.curl(server.port, "/admin", "-H", "Host: shop.test",
                                  "-u", "%s:%s" % who)
                self.assertEqual(answer.status.split(" ")[1], str(status))
        e2e.stopped_cleanly(self, server)

    def test_an_address_registers_the_host_by_the_address(self):
        site, server, console = self.console()
        page = self.open_wizard(console)
        self.assertEqual(address_option(page, "All addresses (recommended)"), "1")
        self.create(console, {PROFILE: "local", ADDRESS: address_option(page, "127.0.0.1"),
                              WEB_ROOT: "local-pages"})
        self.assertEqual(console.page.title, "")
        self.assertEqual(registered(site).get("127.0.0.1"), "local.cfg")
        site.write("local-pages/index.htm", SHOP_PAGE)
        # Every request now comes to the address, whose password file lets
        # nobody into /admin: its user has the mark "-", not a password.
        self.restart(console, server, "/index.htm")
        self.assertEqual(e2e.curl(server.port, "/").body, SHOP_PAGE)
        for password in (ct.PASSWORD, "-", ""):
            with self.subTest(password=password):
                answer = e2e.curl(server.port, "/admin", "-u", "admin:" + password)
                self.assertEqual(answer.status.split(" ")[1], "401")
        e2e.stopped_cleanly(self, server)

    def test_overwrite_keeps_the_profile_head_and_the_password_file(self):
        site = self.console_site()
        site.write("shop.cfg", b"; the shop, by hand\n#*END\n[server]\nlimit = 5\n")
        site.write("shop.aut", b"[/private]\nme = pw\n")
        server = self.server(site)
        console = ct.Console(server.port)
        self.open_wizard(console)
        page = self.create(console, SHOP)
        self.assertEqual(page.message, "Profile already exists")
        page = self.create(console, dict(SHOP, **{OVERWRITE: True}))
        self.assertEqual((page.title, page.message), ("", ""))
        text = site.read("shop.cfg")
        self.assertTrue(text.startswith(b"; the shop, by hand\n#*END\n"), text)
        self.assertEqual(profile_keys(site, "server", "shop.cfg"), {})
        self.assertEqual(site.read("shop.aut"), b"[/private]\nme = pw\n")
        self.assertEqual(registered(site).get("shop.test"), "shop.cfg")
        e2e.stopped_cleanly(self, server)


class RefusalTest(WizardCase):

    # What is typed, the message, the fields marked in error.
    CASES = [
        ("no profile name", {HOST: "a.test"}, "Enter a name for the profile", {PROFILE}),
        ("an extension alone", {PROFILE: ".cfg", HOST: "a.test"},
         "Enter a name for the profile", {PROFILE}),
        ("defaults without Overwrite", {PROFILE: "defaults", HOST: "a.test"},
         "Profile already exists", {PROFILE}),
        ("dorvel without Overwrite", {PROFILE: "dorvel.cfg", HOST: "a.test"},
         "Profile already exists", {PROFILE}),
        ("defaults with Overwrite", {PROFILE: "defaults", OVERWRITE: True, HOST: "a.test"},
         "You cannot use this filename", {PROFILE}),
        ("a path", {PROFILE: "webpages/shop", HOST: "a.test"},
         "You cannot use this filename", {PROFILE}),
        ("a path up", {PROFILE: "x/../../shop", HOST: "a.test"},
         "You cannot use this filename", {PROFILE}),
        ("a blank", {PROFILE: "my shop", HOST: "a.test"},
         "You cannot use this filename", {PROFILE}),
        ("all addresses and no host", {PROFILE: "shop"},
         "Choose an address or supply a name", {ADDRESS, HOST}),
        ("an address and a host", {PROFILE: "shop", ADDRESS: "127.0.0.1", HOST: "a.test"},
         "Choose just one of these", {ADDRESS, HOST}),
        ("a host that is no list name", {PROFILE: "shop", HOST: "a=b.test"},
         "Invalid name", {HOST}),
        ("a host with a section", {PROFILE: "shop", HOST: "[a.test]"}, "Invalid name", {HOST}),
        ("a missing web root", {PROFILE: "shop", HOST: "a.test", WEB_ROOT: "nowhere",
                                CREATE_DIRS: False}, "Directory does not exist", {WEB_ROOT}),
        ("a missing CGI directory", {PROFILE: "shop", HOST: "a.test", CGI_DIR: "nowhere",
                                     CREATE_DIRS: False}, "Directory does not exist", {CGI_DIR}),
        ("a file as FTP root", {PROFILE: "shop", HOST: "a.test", FTP_ROOT: "dorvel.cfg"},
         "Directory does not exist", {FTP_ROOT}),
        ("a user id that is no list name", {PROFILE: "shop", HOST: "a.test",
                                             FULL_USER: "a=b"}, "Invalid name", {FULL_USER}),
        ("a limited user id with a line end", {PROFILE: "shop", HOST: "a.test",
                                                LIMITED_USER: "a\n[/]"}, "Invalid name",
         {LIMITED_USER}),
    ]

    def test_a_refused_page_writes_nothing_and_says_why(self):
        site, server, console = self.console()
        console.open()  # the main menu's own file, dvadmin.adm, is there first
        for what, values, message, fields in self.CASES:
            with self.subTest(what):
                before = site_state(site)
                page = self.open_wizard(console)
                typed = dict(values, **{SUPERUSER: "su-secret"})
                if typed.get(ADDRESS) == "127.0.0.1":
                    typed[ADDRESS] = address_option(page, "127.0.0.1")
                page = self.create(console, typed)
                self.assertEqual((page.title, page.message), (TITLE, message))
                self.assertEqual(marked(page), fields)
                self.assertEqual(site_state(site), before)
                # What was typed is shown again, but a password.
                self.assertNotIn("su-secret", page.text)
                shown = page.fields()
                self.assertEqual(shown.get(HOST), values.get(HOST, "").replace("\n", ""))
                # Cancel goes back whence the wizard came.
                self.assertEqual(console.post("Back").title, "")
        self.assertServing(server)
        e2e.stopped_cleanly(self, server)

    def test_a_refused_page_has_made_its_directories(self):
        site, server, console = self.console()
        self.open_wizard(console)
        page = self.create(console, {WEB_ROOT: "made/web", CGI_DIR: "made/cgi",
                                     FTP_ROOT: "./made/ftp/deep"})
        self.assertEqual(page.message, "Enter a name for the profile")
        for made in ("made/web", "made/cgi", "made/ftp/deep"):
            self.assertTrue(os.path.isdir(site.path(made)), made)
        # Without "Create directories", none is made.
        page = self.create(console, {CREATE_DIRS: False, WEB_ROOT: "unmade"})
        self.assertEqual(page.message, "Enter a name for the profile")
        self.assertFalse(os.path.exists(site.path("unmade")))
        e2e.stopped_cleanly(self, server)


class WriteFailureTest(WizardCase):
    """A file that cannot be written stops the wizard there, on its page, and
    defaults.cfg keeps its hosts; once the cause is gone, Create goes on."""

    def server_without_override(self, site):
        """The server, under root without the right to pass over file modes."""
        server = self.server(site, start=False)
        if os.geteuid() == 0:
            setpriv = shutil.which("setpriv")
            if setpriv is None:
                return server.start(), False
            server.args[:0] = [setpriv, "--bounding-set=-dac_override,-dac_read_search"]
        return server.start(), True

    def test_the_first_file_that_cannot_be_written_stops_the_rest(self):
        def directory(site, name):
            os.mkdir(site.path(name))
            return lambda: os.rmdir(site.path(name))

        def dangling_link(site, name):
            os.symlink("nowhere/" + name, site.path(name))
            return lambda: os.remove(site.path(name))

        def read_only(site, name):
            os.chmod(site.dir, 0o555)
            return lambda: os.chmod(site.dir, 0o755)

        # The obstacle, the file it stands in the way of, what is said.
        cases = [
            ("a directory in the profile's place", directory, "shop.cfg",
             "Cannot write 'shop.cfg' - Is a directory"),
            ("a link in the password file's place", dangling_link, "shop.aut",
             "Cannot write 'shop.aut' - File exists"),
            ("a directory in defaults.cfg's place", directory, "defaults.cfg",
             "Cannot write 'defaults.cfg' - Is a directory"),
            ("a read-only working directory", read_only, "shop.cfg",
             "Cannot write 'shop.cfg' - Permission denied"),
        ]
        site = self.console_site()
        server, modes_apply = self.server_without_override(site)
        console = ct.Console(server.port)
        for what, obstacle, name, message in cases:
            with self.subTest(what):
                if obstacle is read_only and not modes_apply:
                    self.skipTest("root may write anywhere without setpriv")
                for made in ("shop.cfg", "shop.aut"):
                    if os.path.exists(site.path(made)):
                        os.remove(site.path(made))
                hosts = site.read("defaults.cfg")
                if name == "defaults.cfg":
                    os.rename(site.path(name), site.path("defaults.kept"))
                clear = obstacle(site, name)
                self.open_wizard(console)
                page = self.create(console, dict(SHOP, **{OVERWRITE: True}))
                self.assertEqual((page.title, page.message), (TITLE, message))
                self.assertEqual(page.fields()[PROFILE], "shop")
                self.assertEqual(page.fields()[HOST], "shop.test")
                clear()
                if name == "defaults.cfg":
                    os.rename(site.path("defaults.kept"), site.path(name))
                self.assertEqual(site.read("defaults.cfg"), hosts)
                if name == "shop.cfg":
                    self.assertFalse(os.path.exists(site.path("shop.aut")))
                # The page stays, and Create goes on once the cause is gone.
                page = self.create(console, {OVERWRITE: True})
                self.assertEqual((page.title, page.message), ("", ""))
                self.assertEqual(registered(site).get("shop.test"), "shop.cfg")
                self.assertTrue(os.path.isfile(site.path("shop.aut")))
        self.assertServing(server)
        e2e.stopped_cleanly(self, server)


if __name__ == "__main__":
    if e2e.PROGRAM is None or not os.access(e2e.PROGRAM, os.X_OK):
        sys.exit("usage: dorvel_console_wizard_test.py <path to dorvel> [unittest arguments]")
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
