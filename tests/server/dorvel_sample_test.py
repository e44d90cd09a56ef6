#!/usr/bin/env python3
"""The sample site that `make run` serves, end to end: a fresh copy of sample/
(without logs/, which the server makes), the real dorvel on a free loopback
port, curl and headless Chromium as clients.

Usage: dorvel_sample_test.py <path to dorvel> [unittest arguments, e.g. class names]

Uses the server and client helpers of dorvelkit.py: every server runs
as `dorvel -w <dir> -b <P-80> -S`, ends with SIGTERM, status 0 and no
memtrace.lst. Every network read, process wait and poll is bounded.
"""
import html.parser
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

import dorvelkit as e2e
from dorvelkit import SampleCase, SampleSite, curl, header

BROWSER_SECONDS = 60  # bound for one headless Chromium run


class Links(html.parser.HTMLParser):
    """The href of every link and the attributes of every stylesheet, meta and img."""

    def __init__(self):
        super().__init__()
        self.links, self.tags = [], []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "a":
            self.links.append(attrs.get("href"))
        self.tags.append((tag, attrs))


def parse(body):
    parser = Links()
    parser.feed(body.decode("utf-8"))
    return parser


class SampleConsoleTest(SampleCase):
    """The sample's files keep their explanations across a console Save, and the
    console shows the settings the server uses."""

    def test_a_save_keeps_the_explanations_and_the_address(self):
        import dorvel_console_test as ct  # pylint: disable=import-outside-toplevel
        site = self.sample()
        with open(site.path("dorvel.aut"), "a") as f:
            f.write(ct.admin_realm())
        heads = {}
        for name in ("defaults.cfg", "dorvel.aut"):
            text = site.read(name).decode()
            self.assertIn("\n#*END\n", text, name)
            heads[name] = text[:text.index("\n#*END\n") + 1]
        server = self.server(site)
        console = ct.Console(server.port)
        console.open()
        console.click("Config")
        advanced = console.click("Advanced")
        self.assertRegex(advanced.text, r'<SELECT NAME="f474"[^<]*(<OPTION[^>]*>[^<]*\n)*'
                                        r'<OPTION VALUE="\d+" SELECTED>127\.0\.0\.1\n')
        self.assertEqual(console.post("Save").title, "defaults - Server Properties")
        self.assertEqual(console.post("Save").title, "")
        console.click("Config")
        console.post(50)  # Security
        self.assertEqual(console.post(43).title, "defaults - Protected URIs")  # Passwords
        self.assertEqual(console.post("Save").title, "defaults - HTTP Security")
        for name, head in heads.items():
            text = site.read(name).decode()
            self.assertEqual(text[:len(head) + 6], head + "#*END\n", name)
        defaults = site.read("defaults.cfg").decode()
        for line in ('    Ipaddress = "127.0.0.1"', '    .ztl = "dvxxml"',
                     '    Txt = "text/plain; charset=utf-8"'):
            self.assertIn("\n" + line + "\n", defaults)
        self.assertEqual(curl(server.port, "/ztl/hello.ztl?name=Ada").status, "HTTP/1.1 200 Ok")
        e2e.stopped_cleanly(self, server)


class SampleTourTest(SampleCase):
    """The index's tour: each of its links answers as the index says."""

    def test_every_link_of_the_index(self):
        site = self.sample()
        server = self.server(site)
        port = server.port
        index = curl(port, "/")
        self.assertEqual(index.status, "HTTP/1.1 200 Ok")
        # Link -> status, content type, a text the body holds.
        tour = {
            "/cgi-bin/hello.sh": ("200 Ok", "text/html; charset=utf-8",
                                  b"<h1>Hello from a CGI program</h1>"),
            "/cgi-bin/env.sh/a/b?x=1": ("200 Ok", "text/plain; charset=utf-8",
                                        b"\nPATH_INFO=/a/b\n"),
            "/form.htm": ("200 Ok", "text/html", b'action="/cgi-bin/form.py"'),
            "/note.up": ("200 Ok", "text/html", b"THIS TEXT IS UPPER-CASED BY A FILTER."),
            "/files/": ("200 Ok", "text/html", b'<A HREF="readme.txt">readme.txt</A>'),
            "/missing.htm": ("404 Not found", "text/html",
                             b"<P>The URL /missing.htm could not be served.</P>"),
            "/private/": ("401 Unauthorized", "text/html", b"<H2>401 Unauthorized</H2>"),
            "/upload/": ("200 Ok", "text/html", b"<h1>Uploads</h1>"),
            "/ztl/hello.ztl?name=Ada": ("200 Ok", "text/html", b"<h1>Hello, Ada!</h1>"),
            "/ztl/news.xml": ("200 Ok", "text/html", b"<h2>2026/12/15: ZTL pages</h2>"),
        }
        links = parse(index.body).links
        for link, (status, content_type, text) in tour.items():
            with self.subTest(link=link):
                self.assertIn(link, links)
                response = curl(port, link)
                self.assertEqual(response.status, "HTTP/1.1 " + status)
                self.assertEqual(header(response, "Content-type"), content_type)
                self.assertIn(text, response.body)
        # The greeting writes what the query gives as text, never as markup.
        hello = curl(port, "/ztl/hello.ztl?name=%3Cb%3EAda%3C/b%3E").body
        self.assertIn(b"<h1>Hello, &lt;b&gt;Ada&lt;/b&gt;!</h1>", hello)
        self.assertIn(b"<h1>Hello, world!</h1>", curl(port, "/ztl/hello.ztl").body)
        # The environment page shows what the server sets, not its own environment.
        env = curl(port, "/cgi-bin/env.sh/a/b?x=1").body.decode()
        self.assertIn("\nQUERY_STRING=x=1\n", env)
        self.assertNotIn("\nPATH=", "\n" + env)
        # The form's answer keeps what was typed, beyond ASCII too, as text.
        answer = curl(port, "/cgi-bin/form.py", "--data-urlencode", "name=Zoë <b>")
        self.assertEqual(header(answer, "Content-type"), "text/html; charset=utf-8")
        self.assertIn("<td>Zoë &lt;b&gt;</td>".encode(), answer.body)
        e2e.stopped_cleanly(self, server)

    def test_pages_declare_utf8_and_carry_the_stylesheet(self):
        site = self.sample()
        site.write("webpages/files/blob.xyz", b"\x00\x01")
        server = self.server(site)
        port = server.port
        # Every page the sample serves, its own and those its programs and templates make.
        pages = ["/", "/form.htm", "/upload/", "/files/", "/missing.htm", "/private/",
                 "/cgi-bin/hello.sh", "/ztl/hello.ztl", "/ztl/news.xml"]
        for page in pages:
            with self.subTest(page=page):
                tags = parse(curl(port, page, "-u", "demo:opensesame").body).tags
                self.assertIn(("meta", {"charset": "utf-8"}), tags)
                self.assertIn(("link", {"rel": "stylesheet", "href": "/style.css"}), tags)
        # What the pages and the files directory load, as a browser needs it.
        types = [("/style.css", "text/css"), ("/dorvel.svg", "image/svg+xml"),
                 ("/files/readme.txt", "text/plain; charset=utf-8"),
                 ("/files/data.json", "application/json"), ("/files/notes.md", "text/markdown"),
                 ("/files/blob.xyz", "application/octet-stream")]
        for path, content_type in types:
            with self.subTest(path=path):
                response = curl(port, path)
                self.assertEqual(response.status, "HTTP/1.1 200 Ok")
                self.assertEqual(header(response, "Content-type"), content_type)
                self.assertEqual(response.body, site.read("webpages" + path))
        e2e.stopped_cleanly(self, server)


class SampleLogTest(SampleCase):
    """The log directory: made when missing, reported when it cannot be made."""

    def test_missing_log_directory_is_made_and_logs_the_first_request(self):
        site = self.sample()
        self.assertFalse(os.path.exists(site.path("logs")))
        server = self.server(site)
        mode = os.stat(site.path("logs")).st_mode
        umask = os.umask(0)
        os.umask(umask)
        self.assertTrue(stat.S_ISDIR(mode))
        self.assertEqual(stat.S_IMODE(mode), 0o755 & ~umask)
        self.assertEqual(curl(server.port, "/", "-A", "first/1.0").status, "HTTP/1.1 200 Ok")
        e2e.wait_until(lambda: len(site.lines("logs/access.log")) == 1, e2e.READ_SECONDS,
                       "the access-log line of the first request")
        self.assertRegex(site.lines("logs/access.log")[0], rb'"GET / HTTP/1.1" 200 \d+ "" "first/1.0"')
        self.assertIn(b"HTTP service is now running", site.read("logs/dorvel.log"))
        e2e.stopped_cleanly(self, server)

    def test_log_directory_that_cannot_be_made(self):
        # A directory below a file can never be made.
        site = self.sample("[server]\nlog-dir = ./webpages/index.htm/logs\n")
        server = self.server(site)
        self.assertEqual(curl(server.port, "/").status, "HTTP/1.1 200 Ok")
        e2e.wait_until(lambda: "Log path './webpages/index.htm/logs' is not accessible"
                       in server.console(), e2e.READ_SECONDS, "the log path's console line")
        self.assertEqual(curl(server.port, "/form.htm").status, "HTTP/1.1 200 Ok")
        e2e.stopped_cleanly(self, server)


# What a page reports after it has loaded the sample's first page in a frame:
# the SVG image's natural width (0 when the browser refused it) and two
# values the stylesheet sets on the body.
PROBE = b"""<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>probe</title></head><body>
<iframe id="page" src="/" width="800" height="600"></iframe>
<pre id="result">waiting</pre>
<script>
document.getElementById("page").addEventListener("load", function () {
  var doc = this.contentDocument, style = this.contentWindow.getComputedStyle(doc.body);
  var img = doc.querySelector("img[src='/dorvel.svg']");
  document.getElementById("result").textContent = JSON.stringify({
    svg: img && img.complete ? img.naturalWidth : -1,
    background: style.backgroundColor, maxWidth: style.maxWidth});
});
</script></body></html>
"""


class BrowserTest(SampleCase):
    """Headless Chromium shows the sample's first page with its SVG and stylesheet."""

    def rendered(self, config=""):
        chromium = shutil.which("chromium")
        self.assertIsNotNone(chromium, "chromium is not installed (make test installs it)")
        site = self.sample(config)
        site.write("webpages/probe.htm", PROBE)
        server = self.server(site)
        profile = tempfile.mkdtemp(prefix="dorvel-chromium-", dir=site.top)
        done = subprocess.run(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--user-data-dir=" + profile, "--virtual-time-budget=10000", "--dump-dom",
             "http://127.0.0.1:%d/probe.htm" % server.port],
            capture_output=True, timeout=BROWSER_SECONDS, stdin=subprocess.DEVNULL)
        e2e.stopped_cleanly(self, server)
        found = re.search(rb'<pre id="result">([^<]*)</pre>', done.stdout)
        self.assertIsNotNone(found, done.stdout + done.stderr[-2000:])
        return json.loads(found.group(1))

    def test_svg_and_stylesheet(self):
        cases = [
            ("the sample as it ships", "",
             {"svg": 64, "background": "rgb(245, 247, 250)", "maxWidth": "736px"}),
            # The same page with types a browser refuses: the check sees the difference.
            ("wrong types", "[mime]\nsvg = application/octet-stream\ncss = text/plain\n",
             {"svg": 0, "background": "rgba(0, 0, 0, 0)", "maxWidth": "none"}),
        ]
        for name, config, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.rendered(config), expected)


if __name__ == "__main__":
    if e2e.PROGRAM is None or not os.access(e2e.PROGRAM, os.X_OK):
        sys.exit("usage: dorvel_sample_test.py <path to dorvel> [unittest arguments]")
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
