#!/usr/bin/env python3
"""The console's server and logging pages end to end: dorvel on the console
fixture of dorvel_console_test.py, with throttle pipes in pipedef.xml, the
fake provider of dorvel_ddns_test.py in ddnsdef.xml, and the log agent
writing to ./logs.

Usage: dorvel_console_server_test.py <path to dorvel> [unittest arguments]

Each table row writes the "defaults" profile, walks the pages from the main
menu's Config, and compares the profile written and the message line. Every
page fetched is searched for the passwords typed and the hashes stored.
"""
import collections
import html
import os
import re
import sys
import time
import unittest

import dorvel_console_test as ct
import dorvel_ddns_test as ddns

e2e = ct.e2e

ct.EVENTS.update({"Accesslog": 0, "Clear": 6, "Cycle": 10, "Ddns": 13, "Errorlog": 22,
                  "Logging": 35, "Security": 50, "Serverlog": 55, "Show": 56, "Signoff": 58,
                  "Signon": 59, "Ssi": 60, "Test": 61})

PIPES = (b'<pipes>\n  <pipe NAME="slow" RATE="64" UNITS="1024">\n'
         b'    <instance NAME="slow-a"/>\n    <instance NAME="slow-b"/>\n  </pipe>\n</pipes>\n')
# The site's own services for the DDNS agent: the fake provider's, titled.
DDNS_PROFILE = "[ddns]\nservice = fake\nusername = u\npassword = s3cret\ndomain = x.example\n"
# No refresh while a table runs: a profile may name an address the server
# could not listen on.
NO_REFRESH = "[server]\nrefresh = 3600\n"
DISABLED_ERROR_LOG = "[errorlog]\nenabled = 0\n"

# Passwords the tests type; none may come back in a page.
SUPERUSER = "Sup3r-secret"
CGI_PASSWORD = "cgi-Secret"
DDNS_PASSWORD = "ddns-Secret"
OLD_SUPERUSER = "0ld-super"

OLD_HASH = []


def old_hash():
    """A stored superuser hash, made once by dvpasswd."""
    if not OLD_HASH:
        OLD_HASH.append(ct.password_hash(OLD_SUPERUSER))
    return OLD_HASH[0]


Step = collections.namedtuple("Step", "event values check")
Row = collections.namedtuple("Row", "name before files steps after message")
ABSENT = None


def step(event, values=None, check=None):
    return Step(event, values or {}, check)


def selects(page):
    """Each select of the page: name -> [(value, label, selected)]."""
    found = {}
    for name, body in re.findall(r'<SELECT NAME="([^"]+)"[^>]*>(.*?)</SELECT>', page.text, re.S):
        found[name] = [(value, label.strip(), bool(chosen)) for value, chosen, label in
                       re.findall(r'<OPTION VALUE="(\d+)"( SELECTED)?>([^\n]*)', body)]
    return found


def option(name, label):
    """The value of the option of that label, read off the page when posted."""
    def value(page):
        for number, text, _ in selects(page)[name]:
            if text == label:
                return number
        raise AssertionError("no option %r in %s: %r" % (label, name, selects(page)[name]))
    return value


def chosen(page, name):
    """The label of the selected option, None when none is."""
    for _, label, selected in selects(page).get(name, []):
        if selected:
            return label
    return None


def textarea(page, name):
    match = re.search(r'<TEXTAREA NAME="%s"[^>]*>(.*?)</TEXTAREA>' % name, page.text, re.S)
    return html.unescape(match.group(1)) if match else None


def profile_keys(text):
    """The profile as "section:key" -> value, names in lower case; a quoted
    value carried on with "-" is joined and its escapes undone."""
    keys, section = {}, ""
    lines = text.split("\n")
    while lines:
        line = lines.pop(0).rstrip()
        stripped = line.strip()
        if not stripped or stripped.startswith(";"):
            continue
        if stripped.startswith("["):
            section = stripped.strip("[]").lower()
            continue
        if "=" not in stripped:
            continue
        key, value = stripped.split("=", 1)
        value = value.strip()
        if value.startswith('"'):
            while not re.search(r'(?<!\\)"$', value[1:]) and value.endswith("-") and lines:
                value = value[:-1] + lines.pop(0).rstrip()
            value = re.sub(r"\\(.)", lambda m: "\n" if m.group(1) == "n" else m.group(1),
                           value[1:-1])
        keys["%s:%s" % (section, key.strip().lower())] = value
    return keys


class Browser(ct.Console):
    """The console client posting selects as a browser does (the chosen
    option, else the first), and keeping every page it was sent."""

    def __init__(self, port):
        super().__init__(port)
        self.seen = []

    def request(self, method, path, body=None, headers=None):
        page = super().request(method, path, body, headers)
        self.seen.append(page.text)
        return page

    def post(self, event, values=None, row=0, key=None):
        # A browser posts what the page shows, its entities undone.
        posted = dict((name, html.unescape(value)) for name, value in self.page.fields().items())
        for name in re.findall(r'<TEXTAREA NAME="([^"]+)"', self.page.text):
            posted[name] = textarea(self.page, name)
        for name, options in selects(self.page).items():
            picked = [value for value, _, selected in options if selected] or \
                     [value for value, _, _ in options[:1]]
            if picked:
                posted[name] = picked[0]
        for name, value in (values or {}).items():
            posted[name] = value(self.page) if callable(value) else value
        return super().post(event, posted, row, key)


class PagesCase(ct.ConsoleCase):
    """A console site with pipes, DDNS services and the fake provider."""

    def setUp(self):
        super().setUp()
        self.provider = ddns.Provider()
        self.addCleanup(self.provider.close)
        self.stored_hashes = set()

    def start(self, config=""):
        site = self.console_site(DDNS_PROFILE + config)
        site.write("pipedef.xml", PIPES)
        site.write("ddnsdef.xml", self.services())
        # The server knows a file has changed by its time to the second: the
        # files it loads are dated earlier, so that a page saved in the
        # second it started still counts as a change.
        past = time.time() - 60
        for name in os.listdir(site.dir):
            if name.endswith((".cfg", ".aut")):
                os.utime(site.path(name), (past, past))
        server = self.server(site)
        return site, server, Browser(server.port)

    def services(self):
        return ddns.definitions(self.provider.port, 'TITLE="Fake provider"').replace(
            b'NAME="quiet"', b'NAME="quiet" TITLE="Quiet one"')

    def profile(self, site, name="defaults.cfg"):
        try:
            with open(site.path(name)) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def set_profile(self, site, text, name="defaults.cfg"):
        path = site.path(name)
        if os.path.exists(path):
            os.remove(path)
        if text is not None:
            site.write(name, text.encode())

    def open_profile(self, browser, name):
        """The server page of the profile, clicked in the list of profiles."""
        browser.open()
        hosts = browser.click("Hosts")
        rows = dict((shown, number) for number, shown in
                    re.findall(r"~C4\.(\d+)'\)\">([^<]*)<", hosts.text))
        return browser.raw(browser.page.key + "&~C4.%s=1" % rows[name])

    def walk(self, browser, steps):
        """Config from the main menu, then each step's post; each check sees
        the page the step brought."""
        browser.open()
        page = None
        for number, (event, values, check) in enumerate(steps):
            page = browser.click(event) if number == 0 else browser.post(event, values)
            self.assertEqual(page.status, 200)
            if check:
                check(self, page)
        return page

    def run_rows(self, site, browser, rows):
        for row in rows:
            with self.subTest(row.name):
                self.set_profile(site, row.before.replace("{old_hash}", old_hash()))
                for name, content in row.files.items():
                    if content is None:
                        if os.path.exists(site.path(name)):
                            os.remove(site.path(name))
                    else:
                        site.write(name, content)
                try:
                    last = self.walk(browser, row.steps)
                    if row.message is not None:
                        self.assertEqual(last.message, row.message)
                    self.assert_keys(self.profile(site), row.after)
                finally:
                    site.write("pipedef.xml", PIPES)
                    site.write("ddnsdef.xml", self.services())

    def assert_keys(self, text, after):
        """The file's keys as after says: a value, ABSENT, a test of the
        value, or for "section:*" no key of the section. Its hashes are
        kept for the password scan."""
        self.stored_hashes |= set(re.findall(r"\$\d\$[^\s\"]+", text))
        keys = profile_keys(text)
        for key, expected in after.items():
            if key.endswith("*"):
                self.assertEqual([k for k in keys if k.startswith(key[:-1])], [], text)
            elif expected is ABSENT:
                self.assertNotIn(key, keys, text)
            elif callable(expected):
                self.assertIn(key, keys, text)
                self.assertTrue(expected(keys[key]), "%s = %r" % (key, keys[key]))
            else:
                self.assertEqual(keys.get(key), expected, text)
        return keys

    def assert_no_secrets(self, site, browser, typed):
        """No typed password and no stored hash in any page fetched."""
        secrets = set(typed) | self.stored_hashes
        for name in os.listdir(site.dir):
            if name.endswith((".cfg", ".aut")):
                with open(site.path(name), errors="replace") as f:
                    secrets |= set(re.findall(r"\$\d\$[^\s\"]+", f.read()))
        self.assertTrue(browser.seen)
        for text in browser.seen:
            for secret in secrets:
                self.assertNotIn(secret, text)


def on_server_page(test, page):
    test.assertEqual(page.title, "defaults - Server Properties")


def selected(name, label):
    def check(test, page):
        test.assertEqual(chosen(page, name), label, selects(page).get(name))
    return check


def options_are(name, labels):
    def check(test, page):
        test.assertEqual([label for _, label, _ in selects(page)[name]], labels)
    return check


def message(text):
    def check(test, page):
        test.assertEqual(page.message, text)
    return check


def holds(*texts):
    def check(test, page):
        for text in texts:
            test.assertIn(text, page.text)
    return check


def lacks(*texts):
    def check(test, page):
        for text in texts:
            test.assertNotIn(text, page.text)
    return check


def all_of(*checks):
    def check(test, page):
        for one in checks:
            one(test, page)
    return check


def mapped_to(tail):
    def check(test, page):
        match = re.search(r"Result of mapping:.*?<TD[^>]*>\s*([^<\s]*)", page.text, re.S)
        test.assertIsNotNone(match, page.text)
        test.assertTrue(match.group(1).endswith(tail), match.group(1))
    return check


def address_options(test, page):
    """All addresses first, the loopback address once, then the profile's own."""
    labels = [label for _, label, _ in selects(page)["f474"]]
    test.assertEqual(labels[0], "All addresses (recommended)")
    test.assertEqual(labels.count("127.0.0.1"), 1)
    test.assertEqual(labels[-2:], ["127.0.0.1", "10.253.252.251"])


def is_hash(value):
    return value.startswith("$6$") and SUPERUSER not in value


SSI_EMPTY = holds('NAME="f405" SIZE=6 MAXLENGTH=6 VALUE=""', 'NAME="f407" SIZE=6 MAXLENGTH=6 VALUE=""',
                  'NAME="f409" SIZE=6 MAXLENGTH=6 VALUE=""', ".ssi", ".shtml", ".shtm")
SSI_BUILTIN_SHOWN = lacks('NAME="f399"', 'NAME="f401"', 'NAME="f403"')
PASSWORD_FIELD = '<INPUT TYPE=PASSWORD NAME="f104" SIZE=20 MAXLENGTH=20 VALUE="">'

SERVER_ROWS = [
    Row("all addresses removes the address", "[server]\nipaddress = 127.0.0.1\n", {},
        [step("Config"), step("Advanced", check=selected("f474", "127.0.0.1")),
         step("Save", {"f474": option("f474", "All addresses (recommended)")}, on_server_page),
         step("Save")],
        {"server:ipaddress": ABSENT}, ""),
    Row("an address the host does not list stays", "[server]\nipaddress = 10.253.252.251\n", {},
        [step("Config"),
         step("Advanced", check=all_of(selected("f474", "10.253.252.251"), address_options)),
         step("Save"), step("Save")],
        {"server:ipaddress": "10.253.252.251"}, ""),
    Row("the URL test maps into the CGI directory", "[server]\ncgi-bin = mycgi\n", {},
        [step("Config"), step("Advanced"),
         step("Test", {"f492": "/cgi-bin/x"}, mapped_to("mycgi/x")),
         step("Test", {"f492": "/docs/a.htm"}, mapped_to("/docs/a.htm")),
         step("Back", check=on_server_page), step("Back")],
        {"server:cgi-bin": "mycgi"}, ""),
    Row("built-in SSI extensions are read only beside three empty fields", "", {},
        [step("Config"), step("Ssi", check=all_of(SSI_EMPTY, SSI_BUILTIN_SHOWN)),
         step("Save", {"f405": ".xyz"}, on_server_page), step("Save")],
        {"wsx:.xyz": "dvxssi", "wsx:.ssi": ABSENT}, ""),
    Row("a profile's SSI extension is editable and goes when cleared",
        "[wsx]\n.inc = dvxssi\n.cgi2 = other\n", {},
        [step("Config"), step("Ssi", check=holds('NAME="f405" SIZE=6 MAXLENGTH=6 VALUE=".inc"')),
         step("Save", {"f405": "", "f407": "wsx:.q"}), step("Save")],
        {"wsx:.inc": ABSENT, "wsx:.q": "dvxssi", "wsx:.cgi2": "other", "ssi:*": ABSENT}, ""),
    Row("without pipedef.xml the pipe stays", "[server]\npipe = slow-a\n", {"pipedef.xml": None},
        [step("Config", check=message("'pipedef.xml' is not readable")), step("Save")],
        {"server:pipe": "slow-a"}, ""),
    Row("a broken pipedef.xml says so and the pipe stays", "[server]\npipe = slow-a\n",
        {"pipedef.xml": b"<pipes><pipe NAME=\"x\">\n"},
        [step("Config", check=message("Syntax error in 'pipedef.xml'")), step("Save")],
        {"server:pipe": "slow-a"}, ""),
    Row("a pipe the file does not list is dropped", "[server]\npipe = gone\n", {},
        [step("Config", check=selected("f21", None)), step("Save")],
        {"server:pipe": ABSENT}, ""),
    Row("a pipe chosen is stored", "", {},
        [step("Config", check=options_are("f21", ["- no throttle -", "slow-a", "slow-b"])),
         step("Save", {"f21": option("f21", "slow-b")})],
        {"server:pipe": "slow-b"}, ""),
    Row("an empty password keeps the stored ones",
        "[security]\nsuperuser = {old_hash}\ncgi-password = %s\n" % CGI_PASSWORD, {},
        [step("Config"), step("Security", check=holds(PASSWORD_FIELD)), step("Save")],
        {"security:superuser": lambda v: v == old_hash(),
         "security:cgi-password": CGI_PASSWORD}, ""),
    Row("a typed superuser password is stored hashed, the CGI one as typed", "", {},
        [step("Config"), step("Security", check=holds(PASSWORD_FIELD)),
         step("Save", {"f104": SUPERUSER, "f114": CGI_PASSWORD})],
        {"security:superuser": is_hash, "security:cgi-password": CGI_PASSWORD}, ""),
    Row("DDNS services come from ddnsdef.xml; its password is stored as typed",
        "[ddns]\nservice = fake\n", {},
        [step("Config"),
         step("Ddns", check=all_of(selected("f454", "Fake provider"),
                                   holds('NAME="f460" SIZE=60 MAXLENGTH=60 VALUE=""'))),
         step("Save", {"f454": option("f454", "Quiet one"), "f460": DDNS_PASSWORD}), step("Save")],
        {"ddns:service": "quiet", "ddns:password": DDNS_PASSWORD}, ""),
    Row("without ddnsdef.xml the service stays", "[ddns]\nservice = fake\n",
        {"ddnsdef.xml": None},
        [step("Config"), step("Ddns", check=message("'ddnsdef.xml' is not readable")),
         step("Save"), step("Save")],
        {"ddns:service": "fake"}, ""),
]


class ServerPagesTest(PagesCase):

    def test_server_pages(self):
        site, server, browser = self.start(NO_REFRESH)
        self.run_rows(site, browser, SERVER_ROWS)
        self.assert_no_secrets(site, browser, [SUPERUSER, CGI_PASSWORD, DDNS_PASSWORD,
                                               OLD_SUPERUSER])
        self.assertServing(server)
        e2e.stopped_cleanly(self, server)

    def test_a_virtual_host_writes_no_key_its_pages_hide(self):
        site, server, browser = self.start(NO_REFRESH)
        self.set_profile(site, "[server]\nwebpages = ./example-pages\n", "example.cfg")
        page = self.open_profile(browser, "example")
        self.assertEqual(page.title, "example - Server Properties")
        self.assertEqual(browser.post("Advanced").title,
                         "example - Advanced Server Properties")
        self.assertNotIn('NAME="f474"', browser.page.text)
        browser.post("Save")
        browser.post("Logging")
        self.assertNotIn("Server messages:", browser.page.text)
        self.assertNotIn("DNS servers", browser.page.text)
        browser.post("Security")
        self.assertEqual(browser.post("Save").title, "Virtual Hosts Configuration")
        keys = profile_keys(self.profile(site, "example.cfg"))
        self.assertEqual(keys.get("server:webpages"), "./example-pages")
        for key in ("dktx:enabled", "ssl-http:enabled", "rdns:recurse-lookups",
                    "security:safepaths", "win32:secure", "server:ipaddress", "server:pipe"):
            self.assertNotIn(key, keys)
        e2e.stopped_cleanly(self, server)


class DdnsPageTest(PagesCase):

    def test_sign_on_reaches_the_provider_until_the_agent_ends(self):
        site, server, browser = self.start()
        self.set_profile(site, "[ddns]\nservice = fake\n")
        browser.open()
        browser.click("Config")
        page = browser.post("Ddns")
        page = browser.post("Signon", {"f458": "typed-but-not-stored"})
        self.assertEqual(page.message, "")
        self.assertEqual(page.title, "defaults - Dynamic DNS Registration")
        self.assertEqual(self.provider.wait_for(1, server.console), [ddns.sign_on()])
        # A sign-on that comes while a pass runs is dropped: the next one is
        # asked for once the agent has told the pass's outcome.
        e2e.wait_until(lambda: "dvddns: domain 'x.example' registered" in server.console(),
                       ddns.WAIT_SECONDS, "the first pass's end:\n" + server.console())
        os.remove(site.path("ddnsdef.xml"))
        browser.post("Signon")

        def ended():
            return "dvddns: cannot read 'ddnsdef.xml'" in server.console()
        e2e.wait_until(ended, ddns.WAIT_SECONDS, "the DDNS agent's end:\n" + server.console())
        for event in ("Signon", "Signoff"):
            page = browser.post(event)
            self.assertEqual(page.message, "DDNS agent not running - enable it and restart Dorvel")
        self.assertEqual(len(self.provider.got()), 1)
        browser.post("Back")
        browser.post("Save")
        self.assertNotIn("typed-but-not-stored", self.profile(site))
        self.assertServing(server)
        e2e.stopped_cleanly(self, server)


class RealmTest(PagesCase):

    def test_the_superuser_passes_a_realm_after_the_reload(self):
        site, server, browser = self.start("[server]\nrefresh = 1\n")
        browser.open()
        browser.click("Config")
        browser.post("Security")
        browser.post("Save", {"f104": SUPERUSER})
        self.assertTrue(is_hash(profile_keys(self.profile(site))["security:superuser"]))

        def status(user, password):
            return e2e.curl(server.port, "/private/x.htm", "-u", "%s:%s" % (user, password)).status

        e2e.wait_until(lambda: status("anyone", SUPERUSER) == "HTTP/1.1 200 Ok",
                       e2e.START_SECONDS, "the superuser's password at /private")
        self.assertEqual(status("anyone", "wrong"), "HTTP/1.1 401 Unauthorized")
        self.assertEqual(status(*e2e.DEMO), "HTTP/1.1 200 Ok")
        # An empty post keeps it.
        browser.open()
        browser.click("Config")
        browser.post("Security")
        browser.post("Save")
        self.assertEqual(status("anyone", SUPERUSER), "HTTP/1.1 200 Ok")
        self.assert_no_secrets(site, browser, [SUPERUSER])
        e2e.stopped_cleanly(self, server)


# Longer than the format text box holds (1000), short enough for a
# profile's line.
LONG_FORMAT = "x" * 1005
LML_START = '<LOG DATE="$(datetime)" CLIENT="$(client)"'


def wrapped_lml(test, page):
    text = textarea(page, "f433")
    test.assertIsNotNone(text, page.text)
    test.assertIn("\n", text)
    test.assertTrue(text.startswith(LML_START), text)
    for line in text.split("\n"):
        test.assertLessEqual(len(line), 65)


def stored_lml(value):
    return value.startswith(LML_START) and "\n" not in value and "  " not in value and \
        value.endswith('SERVICE="$(service)"/>')


ACCESS_DEFAULTS = all_of(selected("f435", "Every day at hh:mm"),
                         selected("f431", "NCSA common logging format (extended)"),
                         selected("f445", "Rename to path/filename as specified below"),
                         holds("HTTP accesses"))

LOG_ROWS = [
    Row("no logging keys show the built-in values and store none", "", {},
        [step("Config"), step("Logging", check=holds("Server messages:", "DNS servers")),
         step("Accesslog", check=ACCESS_DEFAULTS), step("Save"), step("Save")],
        {"accesslog:*": ABSENT, "serverlog:*": ABSENT}, ""),
    Row("the older digit of a cycle shows as its name", "[accesslog]\ncycle = 2\n", {},
        [step("Config"), step("Logging"), step("Accesslog", check=ACCESS_DEFAULTS),
         step("Save"), step("Save")],
        {"accesslog:cycle": ABSENT}, ""),
    Row("names in another case and older names are kept",
        "[accesslog]\ncycle = Daily\nformat = XCLF\ncycle-how = delete\n"
        "[errorlog]\nformat = clf\ncycle = weekly\ncycle-how = Process\n", {},
        [step("Config"), step("Logging"),
         step("Accesslog", check=all_of(selected("f435", "Every day at hh:mm"),
                                        selected("f431", "XCLF"),
                                        selected("f445", "Delete old log file"))),
         step("Save"),
         step("Errorlog", check=all_of(selected("f435", "Every week at dd:hh:mm"),
                                       selected("f431", "NCSA common logging format (basic)"),
                                       selected("f445", "Process log file using command "
                                                        "specified below"))),
         step("Save"), step("Save")],
        {"accesslog:cycle": ABSENT, "accesslog:format": "XCLF", "accesslog:cycle-how": "1",
         "errorlog:format": "CLF", "errorlog:cycle": "weekly", "errorlog:cycle-how": "4"}, ""),
    Row("Show puts the template in the box and Save stores it on one line", "", {},
        [step("Config"), step("Logging"), step("Accesslog"),
         step("Show", {"f431": option("f431", "Dorvel Logging Markup Language (LML)")},
              wrapped_lml),
         step("Save"), step("Save")],
        {"accesslog:format": "LML", "accesslog:custom": stored_lml}, ""),
    Row("Show stores nothing", "", {},
        [step("Config"), step("Logging"), step("Accesslog"),
         step("Show", {"f431": option("f431", "Microsoft IIS format")}),
         step("Back"), step("Save")],
        {"accesslog:*": ABSENT}, ""),
    Row("a format typed on several lines is stored on one", "", {},
        [step("Config"), step("Logging"), step("Errorlog"),
         step("Save", {"f431": option("f431", "Custom-defined format"),
                       "f433": "$(client)\r\n$(user)\t$(status)  $(sent)"}),
         step("Save")],
        {"errorlog:format": "custom", "errorlog:custom": "$(client) $(user)\t$(status)  $(sent)"},
        ""),
    Row("a custom format is shown as stored", "[errorlog]\nformat = custom\n"
        "custom = \"$\\(client)  $\\(user)\"\n", {},
        [step("Config"), step("Logging"),
         step("Errorlog", check=lambda test, page: test.assertEqual(
             textarea(page, "f433"), "$(client)  $(user)", page.text)),
         step("Save"), step("Save")],
        {"errorlog:custom": "$(client)  $(user)"}, ""),
    Row("a method the log agent does not know and a format too long for the box stay",
        "[accesslog]\ncycle-how = shred\nformat = custom\ncustom = \"%s\"\n" % LONG_FORMAT, {},
        [step("Config"), step("Logging"),
         step("Accesslog", check=lacks('NAME="f445"')),
         step("Save"), step("Save")],
        {"accesslog:cycle-how": "shred", "accesslog:custom": LONG_FORMAT,
         "accesslog:format": "custom"}, ""),
    Row("the server log has no format", "[serverlog]\ncycle = manual\n", {},
        [step("Config"), step("Logging"),
         step("Serverlog", check=all_of(holds("Server messages"), lacks('NAME="f431"'),
                                        selected("f435", "Manual cycling only"))),
         step("Save", {"f435": option("f435", "When log file exceeds X lines"),
                       "f443": "5000"}),
         step("Save")],
        {"serverlog:cycle": "lines", "serverlog:cycle-lines": "5000", "serverlog:format": ABSENT},
        ""),
    Row("defaults on the log-file page", "[accesslog]\ncycle = hourly\nformat = MS\n", {},
        [step("Config"), step("Logging"), step("Accesslog"),
         step("Default", check=ACCESS_DEFAULTS), step("Save"), step("Save")],
        {"accesslog:*": ABSENT}, ""),
]


class LoggingPagesTest(PagesCase):

    def test_logging_pages(self):
        site, server, browser = self.start(NO_REFRESH)
        self.run_rows(site, browser, LOG_ROWS)
        self.assertServing(server)
        e2e.stopped_cleanly(self, server)


class LogActionsTest(PagesCase):
    """Cycle now and Wipe logfile on the running log agent's files."""

    def log_page(self, browser, event, profile=None):
        if profile is None:
            browser.open()
            browser.click("Config")
        else:
            self.open_profile(browser, profile)
        browser.post("Logging")
        return browser.post(event)

    def logs(self, site):
        return sorted(os.listdir(site.path("logs")))

    def wait_for(self, condition, what, server):
        e2e.wait_until(condition, ddns.WAIT_SECONDS, what + ":\n" + server.console())

    def test_cycle_and_wipe(self):
        site, server, browser = self.start(DISABLED_ERROR_LOG)
        today = time.strftime("%y%m%d", time.gmtime())
        marker = "/marker-%d.htm" % os.getpid()
        e2e.curl(server.port, marker)
        # (log page, its file, a line it holds, the name it is cycled to)
        for event, active, line, cycled in [
                ("Serverlog", "dorvel.log", b"krnhttp: HTTP service is now running",
                 "dv%s.log" % today),
                ("Accesslog", "access.log", marker.encode(), "ac%s.log" % today)]:
            with self.subTest(event):
                self.wait_for(lambda: line in site.read("logs/" + active),
                              "%r in %s" % (line, active), server)
                self.assertEqual(self.log_page(browser, event).message, "")
                page = browser.post("Clear")
                self.assertEqual(page.message, "Active log file has been emptied")
                self.wait_for(lambda: line not in site.read("logs/" + active),
                              "%r gone from %s" % (line, active), server)
                page = browser.post("Cycle")
                self.assertEqual(page.message, "Active log file has been cycled")
                self.wait_for(lambda: cycled in self.logs(site), cycled, server)
        with self.subTest("disabled"):
            self.log_page(browser, "Errorlog")
            for event in ("Cycle", "Clear"):
                self.assertEqual(browser.post(event).message, "Log file is not active")
        with self.subTest("a virtual host's own log"):
            self.set_profile(site, "[accesslog]\nfilename = quiet.log\n", "quiet.cfg")
            self.log_page(browser, "Accesslog", "quiet")
            self.assertNotIn("Server messages:", browser.page.text)
            self.assertEqual(browser.post("Cycle").message, "Log file is not active")
        self.assertServing(server)
        e2e.stopped_cleanly(self, server)


if __name__ == "__main__":
    if e2e.PROGRAM is None or not os.access(e2e.PROGRAM, os.X_OK):
        sys.exit("usage: dorvel_console_server_test.py <path to dorvel> [unittest arguments]")
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
