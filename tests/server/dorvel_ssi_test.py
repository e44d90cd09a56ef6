#!/usr/bin/env python3
"""Server-side includes of the real dorvel, end to end.

Usage: dorvel_ssi_test.py <path to dorvel> [unittest arguments, e.g. class names]

Uses the site, server and client helpers of dorvelkit.py: every server runs
as `dorvel -w <dir> -b <P-80> -S` with TZ=UTC on a copy of the test site, ends with
SIGTERM, status 0 and no memtrace.lst. Pages are written into the copy's web root;
programs into its cgi-bin/. Every network read, process wait and poll is bounded;
order between requests comes from marker files, never from timing.
"""
import os
import re
import signal
import stat
import subprocess
import sys
import threading
import unittest

import dorvelkit as e2e
from dorvelkit import curl

DATE = r"[A-Z][a-z]+day, \d\d-[A-Z][a-z]{2}-\d{4} \d\d:\d\d:\d\d UTC"
EPOCH = "Thursday, 01-Jan-1970 00:00:00 UTC"
HELLO = ("#!/bin/sh\necho 'Content-type: text/html'\necho\n"
         "echo '<html>hello' \"$#:$1:$2\"\n")


def message(text):
    return '<P>[Dorvel SSI: "%s" produced errors]' % text


SSI_CONFIG = """
[wsx]
.ssi = dvxssi
.shtml = dvxssi
.shtm = dvxssi
"""


class SsiCase(e2e.ServerCase):
    """A server with the rows above and the class's KEYS; PAGES (name -> bytes) in
    the web root, PROGRAMS (name -> text) executable in cgi-bin/."""
    KEYS = ""
    PAGES = {}
    PROGRAMS = {}

    @classmethod
    def setUpClass(cls):
        cls.CONFIG = SSI_CONFIG + cls.KEYS
        super().setUpClass()
        try:
            for name, data in cls.PAGES.items():
                cls.site.write("webpages/" + name, data)
            os.makedirs(cls.site.path("cgi-bin"), exist_ok=True)
            for name, text in cls.PROGRAMS.items():
                cls.program(name, text)
        except BaseException:
            super().tearDownClass()
            raise

    @classmethod
    def program(cls, name, text, mode=0o755):
        cls.site.write("cgi-bin/" + name, text.format(dir=cls.site.dir).encode())
        os.chmod(cls.site.path("cgi-bin", name), mode)

    def get(self, path, *args):
        return curl(self.port, path, *args)

    def pipe_files(self):
        return [name for name in os.listdir(self.site.path("temp")) if name.startswith("pipe")]

    def log_lines(self):
        return [line.decode(errors="replace") for line in self.site.lines("logs/dorvel.log")]

    def wait_log(self, text):
        e2e.wait_until(lambda: any(text in line for line in self.log_lines()), 10,
                       "the log line " + text)

    def assert_serving(self):
        response = self.get("/index.htm")
        self.assertEqual(response.status, "HTTP/1.1 200 Ok")


PAGES = {
    "plain.shtml": b"no directives <b>here</b>\n",
    "dashes.shtml": b"A<!--#echo var=\"DOCUMENT_NAME\" -->-->\n",
    "lines.shtml": b"one\n\ntwo",
    "date.shtml": b"A<!--#echo var=\"DATE_LOCAL\" -->B",
    "twice.shtml": b"<!--#echo var=\"DOCUMENT_NAME\" --><!--#echo var=\"DOCUMENT_URI\" -->",
    "at.shtml": b"@not a file name",
    "unclosed.shtml": b"x<!--#echo var=\"DATE_LOCAL\" ",
    "year.shtml": b"<!--#echo var=\"DATE_LOCAL\" -->|<!--#config timefmt=\"%Y\" -->"
                  b"<!--#echo var=\"DATE_LOCAL\" -->",
    "zone.shtml": b"<!--#config timefmt=\"%Z\" --><!--#echo var=\"DATE_GMT\" -->",
    "d/x.shtml": b"<!--#echo var=\"document_name\" -->|<!--#echo var=\"DOCUMENT_URI\" -->|"
                 b"<!--#include virtual=\"/inc/uri.shtml\" -->",
    "inc/uri.shtml": b"[<!--#echo var=\"DOCUMENT_URI\" -->]",
    "nosuch.shtml": b"a<!--#echo var=\"nosuch\" -->b",
    "errors.shtml": b"<!--#echo-->|<!--#echo foo=\"x\" -->|<!--#config foo=\"x\" -->|"
                    b"<!--#bogus -->",
    "percent.shtml": b"<!--#config errmsg=\"[50% %s]\" --><!--#echo var=\"nosuch\" -->",
    "sizes.shtml": b"<!--#fsize file=\"k2.bin\" -->|<!--#fsize file=\"none.bin\" -->",
    "abbrev.shtml": b"<!--#config sizefmt=\"abbrev\" --><!--#fsize virtual=\"/k15.bin\" -->|"
                    b"<!--#fsize file=\"m3.bin\" -->",
    "comment.shtml": b"<p><!-- a comment -->\n",
    "end.shtml": b"x<!--#echo var=\"DOCUMENT_NAME\" -->\n",
    "k2.bin": b"x" * 2048,
    "k15.bin": b"x" * 1536,
    "m3.bin": b"x" * (3 * 1024 * 1024),
    "lastmod.shtml": b"<!--#config timefmt=\"%Y\" --><!--#flastmod file=\"none.bin\" -->",
    "inc/a.txt": b"[a]",
    "d/e/file.shtml": b"<!--#include file=\"inc/a.txt\" -->",
    "virtual.shtml": b"<<!--#include virtual=\"/inc/b.shtml\" -->>",
    "inc/b.shtml": b"b:<!--#echo var=\"DOCUMENT_NAME\" -->",
    "dotdot.shtml": b"x<!--#include file=\"../secret\" -->y",
    "gone.shtml": b"x<!--#include virtual=\"/inc/missing.txt\" -->y",
    "self.shtml": b"x<!--#include virtual=\"/self.shtml\" -->y",
    "loop.shtml": b"x<!--#include virtual=\"/inc/loop.shtml\" -->y",
    "nul.shtml": b"abc\0def",
    "nulinc.shtml": b"<<!--#include virtual=\"/inc/nul.txt\" -->>x\0y",
    "inc/nul.txt": b"1\0002",
    "double.shtml": b"<!--#include virtual=\"/inc/b.shtml\" -->|"
                    b"<!--#include virtual=\"/inc/b.shtml\" -->",
    "exec.shtml": b"x<!--#exec cgi=\"/cgi-bin/hello.sh\" -->y",
    "agent.shtml": b"<!--#echo var=\"HTTP_USER_AGENT\" -->",
    "query.shtml": b"<!--#echo var=\"QUERY_STRING_UNESCAPED\" -->",
    "beside.shtml": b"x<!--#include virtual=\"/../secret.txt\" -->y",
    "page.shtm": b"shtm <!--#echo var=\"DOCUMENT_NAME\" -->",
    "page.ssi": b"ssi <!--#echo var=\"DOCUMENT_NAME\" -->",
}

# Request path -> exact body, or a compiled pattern the whole body matches, or a
# status line for an error. Each row is followed by a good page.
TABLE = [
    ("/plain.shtml", b"no directives <b>here</b>\n"),
    ("/dashes.shtml", b"A/dashes.shtml-->\n"),
    ("/lines.shtml", b"one\n\ntwo"),
    ("/date.shtml", re.compile(("A%sB" % DATE).encode())),
    ("/twice.shtml", b"/twice.shtml/twice.shtml"),
    ("/at.shtml", b"@not a file name"),
    ("/unclosed.shtml", "HTTP/1.1 404 Not found"),
    ("/year.shtml", re.compile(rb"\d{4}\|\d{4}")),
    ("/zone.shtml", b"GMT"),
    ("/d/x.shtml", b"/x.shtml|/d/x.shtml|[/d/x.shtml]"),
    ("/nosuch.shtml", ("a%sb" % message("Unrecognised #echo variable nosuch")).encode()),
    ("/errors.shtml", "|".join([message("#echo variable missing"),
                                message("syntax error in #echo variable"),
                                message("Invalid config value foo=\"x\" "),
                                message("Unrecognised directive bogus")]).encode()),
    ("/percent.shtml", b"[50% Unrecognised #echo variable nosuch]"),
    ("/sizes.shtml", b"2048 bytes|-1 bytes"),
    ("/abbrev.shtml", b"1.50 Kbytes|3.00 Mbytes"),
    ("/comment.shtml", b"<p><!-- a comment -->\n"),
    ("/end.shtml", b"x/end.shtml\n"),
    ("/lastmod.shtml", EPOCH.encode()),
    ("/d/e/file.shtml", b"[a]"),
    ("/virtual.shtml", b"<b:/b.shtml>"),
    ("/dotdot.shtml", ("x%sy" % message("No valid file name for #include")).encode()),
    ("/gone.shtml", b"xy"),
    # Files are named by their URL paths, never by where the site lives.
    ("/self.shtml", ("x%sy" % message("/self.shtml is already open")).encode()),
    ("/double.shtml", ("b:/b.shtml|%s" % message("/inc/b.shtml is already open")).encode()),
    # The same file by another name (inc/loop.shtml links to loop.shtml) is open too.
    ("/loop.shtml", ("x%sy" % message("/inc/loop.shtml is already open")).encode()),
    # A page goes out whole, with its length: a NUL byte ends nothing.
    ("/nul.shtml", b"abc\0def"),
    ("/nulinc.shtml", b"<1\0002>x\0y"),
    ("/exec.shtml", ("x%sy" % message("#exec command not permitted for security reasons;"))
     .encode()),
    ("/query.shtml?a=%3Cb%3E&c='d'", b"a=%3Cb%3E&amp;c=&#39;d&#39;"),
    ("/beside.shtml", b"xy"),
    ("/page.shtm", b"shtm /page.shtm"),
    ("/page.ssi", b"ssi /page.ssi"),
]


class SsiPageTest(SsiCase):
    """Pages with every directive but a running exec, on the fall-back keys."""
    PAGES = PAGES
    PROGRAMS = {"hello.sh": HELLO}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.site.write("secret", b"never shown")
        cls.site.write("secret.txt", b"never shown")
        os.symlink("../loop.shtml", cls.site.path("webpages", "inc", "loop.shtml"))

    def test_table(self):
        for path, expected in TABLE:
            with self.subTest(path=path):
                response = self.get(path)
                if isinstance(expected, str):
                    self.assertEqual(response.status, expected)
                else:
                    self.assertEqual(response.status, "HTTP/1.1 200 Ok")
                    if isinstance(expected, bytes):
                        self.assertEqual(response.body, expected)
                    else:
                        self.assertRegex(response.body, expected)
                    self.assertNotIn(b"never shown", response.body)
                self.assertEqual(self.get("/plain.shtml").body, PAGES["plain.shtml"])

    def test_errors_reach_the_console(self):
        self.get("/nosuch.shtml")
        self.wait_log("dvxssi: " + message("Unrecognised #echo variable nosuch"))

    def test_request_values_are_escaped(self):
        response = self.get("/agent.shtml", "-A", "<i>")
        self.assertEqual(response.body, b"&lt;i&gt;")


class SsiExecTest(SsiCase):
    """exec allowed, with a long time-out. The monitor's look comes only after
    an hour, so every answer here rests on the child's end being noticed."""
    KEYS = "\n[ssi]\nexec = 1\ntimeout = 600\n\n[cgi]\nmonitor = 3600000\n"
    PAGES = {
        "cgi.shtml": b"x<!--#exec cgi=\"/cgi-bin/hello.sh\" -->y",
        "cmd.shtml": b"x<!--#exec cmd=\"/cgi-bin/hello.sh\" -->y",
        "args.shtml": b"<!--#exec cgi=\"/cgi-bin/hello.sh?a+b\" -->",
        "noexec.shtml": b"<!--#exec cgi=\"/cgi-bin/plain.sh\" -->",
        "wait.shtml": b"<!--#exec cgi=\"/cgi-bin/marker.sh\" -->",
        "index.shtml": b"plain",
    }
    PROGRAMS = {
        "hello.sh": HELLO,
        "marker.sh": "#!/bin/sh\nwhile [ ! -e {dir}/marker ]; do sleep 0.1; done\n"
                     "echo '<html>marked'\n",
    }

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.program("plain.sh", HELLO, 0o644)

    def test_output_from_html_on(self):
        hello = b"<html>hello 0::\n"
        for path, body in (("/cgi.shtml", b"x" + hello + b"y"), ("/cmd.shtml", b"x" + hello + b"y"),
                           ("/args.shtml", b"<html>hello 2:a:b\n")):
            with self.subTest(path=path):
                self.assertEqual(self.get(path).body, body)
        self.assertEqual(self.pipe_files(), [])

    def test_a_file_without_execute_bit(self):
        target = self.site.path("cgi-bin", "plain.sh")
        body = self.get("/noexec.shtml").body.decode()
        self.assertEqual(body, message("#exec target /cgi-bin/plain.sh is not executable"))
        self.assertTrue(os.path.exists(target))

    def test_pages_wait_side_by_side(self):
        results = []

        def fetch():
            results.append(self.get("/wait.shtml"))
        fetchers = [threading.Thread(target=fetch) for _ in range(2)]
        for fetcher in fetchers:
            fetcher.start()
        # Both are pending while a static file is served.
        self.assert_serving()
        self.assertEqual(results, [])
        self.site.write("marker", b"")
        for fetcher in fetchers:
            fetcher.join(e2e.READ_SECONDS + 10)
        self.assertEqual([r.status for r in results], ["HTTP/1.1 200 Ok"] * 2)
        self.assertEqual([r.body for r in results], [b"<html>marked\n"] * 2)
        os.remove(self.site.path("marker"))


class SsiDebugTest(SsiCase):
    """Under cgi:debug an exec's output file stays, readable by the server alone."""
    KEYS = "\n[ssi]\nexec = 1\n\n[cgi]\ndebug = 1\n"
    PAGES = {"cgi.shtml": b"<!--#exec cgi=\"/cgi-bin/hello.sh\" -->"}
    PROGRAMS = {"hello.sh": HELLO}

    def test_output_kept(self):
        self.assertEqual(self.get("/cgi.shtml").body, b"<html>hello 0::\n")
        kept = self.pipe_files()
        self.assertEqual(len(kept), 1)
        mode = os.stat(self.site.path("temp", kept[0])).st_mode
        self.assertEqual(stat.S_IMODE(mode), 0o600)


class SsiTimeoutTest(SsiCase):
    """A program that outlasts "ssi:timeout"."""
    KEYS = "\n[ssi]\nexec = 1\ntimeout = 2\n"
    PAGES = {"slow.shtml": b"a<!--#exec cgi=\"/cgi-bin/slow.sh\" -->b"}
    PROGRAMS = {"slow.sh": "#!/bin/sh\necho $$ > {dir}/slow.pid\nexec sleep 30\n"}

    def test_page_without_the_program(self):
        response = self.get("/slow.shtml")
        self.assertEqual(response.status, "HTTP/1.1 200 Ok")
        self.assertEqual(response.body, b"ab")
        self.wait_log("dvxssi: timeout for file ")
        self.assertTrue(any(line.endswith("dvxssi: timeout for file /slow.shtml")
                            for line in self.log_lines()), self.log_lines())
        pid = int(self.site.read("slow.pid"))

        def gone():
            try:
                os.kill(pid, 0)
                return False
            except ProcessLookupError:
                return True
        e2e.wait_until(gone, 10, "the program to be ended")
        self.assert_serving()


class SsiSwitchTest(unittest.TestCase):
    """exec runs only when "ssi:exec" begins with "1", its output file stays only when
    "cgi:debug" does; a page pending at SIGTERM."""

    def serve(self, keys):
        site = e2e.Site(SSI_CONFIG + keys)
        self.addCleanup(site.remove)
        site.write("webpages/exec.shtml", b"<!--#exec cgi=\"/cgi-bin/hello.sh\" -->")
        os.makedirs(site.path("cgi-bin"), exist_ok=True)
        site.write("cgi-bin/hello.sh", HELLO.encode())
        os.chmod(site.path("cgi-bin", "hello.sh"), 0o755)
        server = e2e.Server(site)
        self.addCleanup(server.kill)
        server.start()
        return site, server

    def test_values(self):
        refused = message("#exec command not permitted for security reasons;").encode()
        for value, body in (("", refused), ("yes", refused), ("0", refused),
                            ("1", b"<html>hello 0::\n")):
            with self.subTest(value=value):
                site, server = self.serve("\n[ssi]\nexec = %s\n" % value)
                self.assertEqual(curl(server.port, "/exec.shtml").body, body)
                self.assertEqual(server.stop(), 0)
                self.assertFalse(os.path.exists(site.path("memtrace.lst")))

    def test_debug_values(self):
        for value, kept in (("yes", False), ("2", False), ("1", True), ("10", True)):
            with self.subTest(value=value):
                site, server = self.serve("\n[ssi]\nexec = 1\n\n[cgi]\ndebug = %s\n" % value)
                self.assertEqual(curl(server.port, "/exec.shtml").body, b"<html>hello 0::\n")
                files = [name for name in os.listdir(site.path("temp")) if name.startswith("pipe")]
                self.assertEqual(len(files), 1 if kept else 0, files)
                self.assertEqual(server.stop(), 0)
                self.assertFalse(os.path.exists(site.path("memtrace.lst")))

    def test_sigterm_with_a_page_pending(self):
        site, server = self.serve("\n[ssi]\nexec = 1\n")
        site.write("webpages/wait.shtml", b"<!--#exec cgi=\"/cgi-bin/wait.sh\" -->")
        site.write("cgi-bin/wait.sh",
                   ("#!/bin/sh\necho $$ > %s/wait.pid\nexec sleep 30\n" % site.dir).encode())
        os.chmod(site.path("cgi-bin", "wait.sh"), 0o755)
        client = subprocess.Popen(["curl", "-s", "--max-time", "30",
                                   "http://127.0.0.1:%d/wait.shtml" % server.port],
                                  stdout=subprocess.DEVNULL)
        self.addCleanup(client.kill)
        e2e.wait_until(lambda: os.path.exists(site.path("wait.pid"))
                       and site.read("wait.pid").strip(), 10, "the program to start")
        pid = int(site.read("wait.pid"))
        self.assertEqual(server.stop(signal.SIGTERM), 0)
        self.assertFalse(os.path.exists(site.path("memtrace.lst")))
        with self.assertRaises(ProcessLookupError):
            os.kill(pid, 0)
        client.wait(35)


if __name__ == "__main__":
    if e2e.PROGRAM is None or not os.access(e2e.PROGRAM, os.X_OK):
        sys.exit("usage: dorvel_ssi_test.py <path to dorvel> [unittest arguments]")
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
