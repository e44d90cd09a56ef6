#!/usr/bin/env python3
"""The console's operator pages end to end: the console panel, its log
actions, the messages page, the preferences and the connection list, on the
console fixture of dorvel_console_test.py with the FTP service on B+21 (an
FTP root holding carol's tree), the log agent writing to ./logs, and a CGI
program that holds its request until a marker file appears.

Usage: dorvel_console_operator_test.py <path to dorvel> [unittest arguments]

Clients are the console client, curl, ftplib and raw sockets. Every network
read, process wait and poll is bounded.
"""
import ftplib
import html
import os
import re
import socket
import sys
import time
import unittest
import urllib.parse

import dorvel_console_test as ct

e2e = ct.e2e

ct.EVENTS.update({"Clear": 6, "Clear-Logs": 7, "Cycle-Logs": 11, "Define": 15, "Details": 19,
                  "Invert": 34, "Messages": 37, "Refresh": 44})

FTP_ON = ("[ftp]\nenabled = 1\nmessage-script =\nwelcome =\nlogin-text =\nsignoff =\n")
FTP_USERS = b"[carol]\npassword = pw\naccess = G\nroot = carol\n"
# Holds its request until the marker "go" appears (30 seconds at most); each
# request adds a line to "started" once it runs.
WAIT_CGI = ("#!/bin/sh\necho x >> '{dir}/started'\ni=0\n"
            "while [ ! -f '{dir}/go' ] && [ $i -lt 300 ]; do\n  sleep 0.1; i=$((i+1))\ndone\n"
            "printf 'Content-type: text/plain\\n\\nwaited\\n'\n")
SCRIPT_LINE = "<img/src=x/onerror=alert(1)>"

PANEL = "Server Console Panel"
MESSAGES = "Console Messages"
PREFERENCES = "Console Preferences"
CONNECTIONS = "Current HTTP & FTP Connections"

# Fields of the preferences page.
JAVASCRIPT = "f317"
LARGE_ICONS = "f319"
CAPTURE_FILE = "f313"


def shown_text(page):
    """The page as a reader sees it: tags dropped, entities undone."""
    return html.unescape(re.sub(r"<[^>]*>", " ", page.text))


def panel_value(page, label):
    """The number the panel shows after the label."""
    match = re.search(re.escape(label) + r":?\s*(\d+)", shown_text(page))
    return match.group(1) if match else None


def connection_rows(page):
    """The connection list's rows: (type, address, request, user), as shown."""
    rows = []
    for cells in re.findall(r"<TR><TD>(.*?)<TD>(.*?)<TD>(.*?)<TD>(.*?)</TR>", page.text, re.S):
        rows.append(tuple(html.unescape(re.sub(r"<[^>]*>", "", cell)).strip() for cell in cells))
    return rows


def textarea(page):
    match = re.search(r"<TEXTAREA[^>]*>(.*?)</TEXTAREA>", page.text, re.S)
    return html.unescape(match.group(1)) if match else None


class Browser(ct.Console):
    """The console client, with a post that leaves check boxes unticked."""

    def post_unticked(self, event, unticked, values=None):
        fields = self.page.fields()
        fields.update(values or {})
        for name in unticked:
            fields.pop(name, None)
        fields["jsaction"] = "~A%s.0" % ct.EVENTS.get(event, event)
        return self.keep(self.request("POST", "/admin?" + self.page.key,
                                      urllib.parse.urlencode(fields)))


class OperatorCase(ct.ConsoleCase):
    """A console site with the FTP service, carol's tree and the waiting CGI."""

    def start(self, config=""):
        site = self.console_site(FTP_ON + config)
        site.write("ftpusers.aut", FTP_USERS)
        site.write("ftproot/carol/hello.txt", b"hello\n")
        site.write("cgi-bin/wait.sh", WAIT_CGI.format(dir=site.dir).encode())
        os.chmod(site.path("cgi-bin", "wait.sh"), 0o755)
        server = self.server(site)
        e2e.wait_until(lambda: "krnftpc: FTP service is now running" in server.console(),
                       e2e.START_SECONDS, "the FTP service")
        return site, server, Browser(server.port)

    def panel(self, browser):
        browser.open()
        page = browser.click("Console")
        self.assertEqual(page.title, PANEL)
        return page

    def ftp_login(self, server, user="carol", password="pw"):
        client = ftplib.FTP()
        client.connect("127.0.0.1", server.base + 21, timeout=e2e.READ_SECONDS)
        self.addCleanup(client.close)
        self.assertTrue(client.login(user, password).startswith("230"))
        return client

    def hold(self, site, server, lines):
        """Requests of the waiting CGI, each held open until release."""
        held = []
        for line in lines:
            sock = e2e.connect(server.port)
            self.addCleanup(sock.close)
            sock.sendall(line.encode() + b"\r\n\r\n")
            held.append(sock)
        e2e.wait_until(lambda: len(site.lines("started")) >= len(lines), e2e.READ_SECONDS,
                       "the waiting programs")
        return held

    def release(self, site, held):
        site.write("go", b"")
        for sock in held:
            self.assertEqual(e2e.read_response(sock).body, b"waited\n")

    def wait_for(self, condition, what, server):
        e2e.wait_until(condition, e2e.READ_SECONDS, what + ":\n" + server.console())


class PanelTest(OperatorCase):

    def test_counters_ports_and_logs(self):
        site, server, browser = self.start()
        before = self.panel(browser)
        self.assertEqual(panel_value(before, "HTTP service is on port"), str(server.port))
        self.assertEqual(panel_value(before, "FTP service is on port"), str(server.base + 21))
        # Readable: "18 December 2026, 06:30:00" and "3 files, 300 lines, 49 Kb".
        self.assertRegex(shown_text(before), r"Server started at:\s+%s, \d\d:\d\d:\d\d"
                         % time.strftime("%d %B %Y", time.gmtime()))
        self.assertRegex(shown_text(before), r"Active log files:\s+\d+ files, \d+ lines, \d+ Kb")
        self.assertRegex(shown_text(before), r"Total data transferred\s+\d+\s*Kb")
        self.assertRegex(shown_text(before), r"Last server error message:\s+HTTP service started "
                                             r"at \w")
        self.assertGreaterEqual(int(panel_value(before, "Active log files")), 1)
        self.assertNotIn("<INPUT TYPE=TEXT", before.text.upper().replace('"', ""),
                         "the panel has no input fields")
        hits = int(panel_value(before, "Total number of hits"))
        for n in range(5):
            self.assertEqual(e2e.curl(server.port, "/index.htm?%d" % n).status, "HTTP/1.1 200 Ok")
        after = browser.click("Refresh")
        self.assertGreaterEqual(int(panel_value(after, "Total number of hits")), hits + 5)
        self.assertGreater(int(panel_value(after, "Highest open connections")), 0)
        open_connections = panel_value(after, "Number of open connections")
        cleared = browser.click("Clear")
        self.assertEqual(panel_value(cleared, "Number of open connections"), open_connections)
        for label in ("Highest open connections", "Total number of hits",
                      "Total number of errors", "Total data transferred"):
            self.assertEqual(panel_value(cleared, label), "0", label)
        e2e.stopped_cleanly(self, server)

    def test_cycle_and_empty_every_log(self):
        # The web server's requests from here are not logged; the FTP
        # session's go to access.log too.
        site, server, browser = self.start("[accesslog]\nlocal = 0\n")
        today = time.strftime("%y%m%d", time.gmtime())
        self.panel(browser)
        client = self.ftp_login(server)
        client.retrlines("RETR hello.txt", lambda line: None)
        self.wait_for(lambda: b"carol" in site.read("logs/access.log"), "carol's lines", server)
        page = browser.click("Cycle-Logs")
        self.assertEqual(page.title, PANEL)
        self.assertEqual(page.message, "Cycled all log files")
        self.wait_for(lambda: "ac%s.log" % today in os.listdir(site.path("logs")),
                      "ac%s.log" % today, server)
        self.assertIn(b"carol", site.read("logs/ac%s.log" % today))
        client.retrlines("RETR hello.txt", lambda line: None)
        self.wait_for(lambda: b"hello.txt" in site.read("logs/access.log"), "a new line", server)
        page = browser.click("Clear-Logs")
        self.assertEqual(page.message, "Cleared all log files")
        self.wait_for(lambda: site.read("logs/access.log") == b"", "an empty access.log", server)
        browser.click("Refresh")
        self.assertEqual(site.read("logs/access.log"), b"")
        e2e.stopped_cleanly(self, server)


class ConnectionsTest(OperatorCase):

    def test_held_requests_and_an_ftp_user_are_listed(self):
        site, server, browser = self.start()
        lines = ["GET /cgi-bin/wait.sh?one HTTP/1.0",
                 "GET /cgi-bin/wait.sh?%s HTTP/1.0" % SCRIPT_LINE]
        held = self.hold(site, server, lines)
        self.ftp_login(server)
        self.panel(browser)
        page = browser.click("Details")
        self.assertEqual(page.title, CONNECTIONS)
        rows = connection_rows(page)
        # A request shows its first 50 characters.
        for line in lines:
            self.assertIn(("Http", "127.0.0.1", line[:50].rstrip(), "(None)"), rows)
        ftp_rows = [row for row in rows if row[0] == "Ftp"]
        self.assertEqual(len(ftp_rows), 1, rows)
        self.assertEqual((ftp_rows[0][1], ftp_rows[0][3]), ("127.0.0.1", "carol"))
        self.assertNotIn("pw", ftp_rows[0][2])
        self.assertEqual([row[0] for row in rows], sorted(row[0] for row in rows)[::-1],
                         "HTTP rows come first")
        # The client's text is shown, never taken for markup.
        self.assertNotIn(SCRIPT_LINE, page.text)
        self.assertIn(html.escape(SCRIPT_LINE, quote=False), page.text)
        self.assertEqual(browser.click("Back").title, PANEL)
        self.release(site, held)
        e2e.stopped_cleanly(self, server)

    def test_twenty_five_connections_give_twenty_rows(self):
        site, server, browser = self.start()
        held = []
        for _ in range(25):
            sock = e2e.connect(server.port)
            self.addCleanup(sock.close)
            sock.sendall(b"GET /index.htm HTTP/1.0\r\n")  # the header goes on
            held.append(sock)
        self.panel(browser)
        self.wait_for(lambda: int(panel_value(browser.click("Refresh"),
                                              "Number of open connections")) > 25,
                      "the connections", server)
        page = browser.click("Details")
        rows = connection_rows(page)
        self.assertEqual(len(rows), 20, rows)
        self.assertEqual(set(row[:2] for row in rows), {("Http", "127.0.0.1")})
        for sock in held:
            sock.close()
        e2e.stopped_cleanly(self, server)


class MessagesTest(OperatorCase):

    def lines(self, page):
        self.assertEqual(page.title, MESSAGES)
        return [line for line in textarea(page).split("\n") if line]

    def test_order_invert_and_clear(self):
        site, server, browser = self.start()
        self.panel(browser)
        first = "krnhttp: opening HTTP service on port %d..." % server.port
        later = "krnhttp: HTTP service is now running"

        def order(lines):
            at = [next(n for n, line in enumerate(lines) if line.endswith(text))
                  for text in (first, later)]
            return "oldest first" if at[0] < at[1] else "newest first"
        # (the click, the order its page shows)
        for click, expected in [("Messages", "oldest first"), ("Invert", "newest first"),
                                ("Invert", "oldest first"), ("Refresh", "oldest first")]:
            with self.subTest(click):
                lines = self.lines(browser.click(click))
                self.assertEqual(order(lines), expected, lines)
                self.assertTrue(all(e2e.PREFIX.match(line) for line in lines), lines)
        self.assertEqual(self.lines(browser.click("Clear")), [])
        self.assertEqual(browser.click("Back").title, PANEL)
        e2e.stopped_cleanly(self, server)


class PreferencesTest(OperatorCase):

    def preferences(self, browser, start="Console"):
        """The preferences page, called from the panel or the messages page."""
        self.panel(browser)
        if start == "Messages":
            self.assertEqual(browser.click("Messages").title, MESSAGES)
        page = browser.click("Define")
        self.assertEqual(page.title, PREFERENCES)
        return page

    def test_saved_preferences_take_effect_at_once(self):
        with open(os.path.join(ct.IMAGES, "save.gif"), "rb") as f:
            small = f.read()
        with open(os.path.join(ct.IMAGES, "lsave.gif"), "rb") as f:
            large = f.read()
        site, server, browser = self.start()
        self.assertEqual(browser.request("GET", "/admin/$save.gif").body, large)

        def icons(page):
            self.assertEqual(browser.request("GET", "/admin/$save.gif").body, small)

        def images(page):
            self.assertRegex(page.text, r'(?i)<INPUT TYPE="?IMAGE"?')
        # (what, where the preferences are opened from, the check boxes left
        # unticked, the check of the page Save brings and after)
        rows = [("large icons off", "Console", [LARGE_ICONS], PANEL, icons),
                ("JavaScript off", "Messages", [JAVASCRIPT], MESSAGES, images)]
        for what, start, unticked, back, check in rows:
            with self.subTest(what):
                self.preferences(browser, start)
                page = browser.post_unticked("Save", unticked)
                self.assertEqual(page.title, back, "Save goes back to the page that called")
                check(page)
        text = site.read("defaults.cfg").decode()
        self.assertIn('    Large-icons = "0"', text)
        self.assertIn('    Javascript = "0"', text)
        e2e.stopped_cleanly(self, server)

    def test_a_new_capture_file_gets_the_next_console_lines(self):
        site, server, browser = self.start("[console]\ncapture = 1\nfilename = first.log\n")
        closing = "krnhttp: closing HTTP service on port %d" % server.port
        self.assertIn("HTTP service is now running", site.read("logs/first.log").decode())
        self.preferences(browser)
        page = browser.post("Save", {CAPTURE_FILE: "second.log"})
        self.assertEqual(page.title, PANEL)
        self.assertIn('    Filename = "second.log"', site.read("defaults.cfg").decode())
        e2e.stopped_cleanly(self, server)
        self.assertIn(closing, site.read("logs/second.log").decode())
        self.assertNotIn(closing, site.read("logs/first.log").decode())


if __name__ == "__main__":
    if e2e.PROGRAM is None or not os.access(e2e.PROGRAM, os.X_OK):
        sys.exit("usage: dorvel_console_operator_test.py <path to dorvel> [unittest arguments]")
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
