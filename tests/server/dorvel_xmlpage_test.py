#!/usr/bin/env python3
"""ZTL and XML pages of the real dorvel, end to end.

Usage: dorvel_xmlpage_test.py <path to dorvel> [unittest arguments, e.g. class names]

Uses the site, server and client helpers of dorvelkit.py: the server runs
as `dorvel -w <dir> -b <P-80> -S` with TZ=UTC on a copy of the test site with
the `[wsx]` rows of ZTL and XML pages appended, and ends with SIGTERM, status 0
and no memtrace.lst. Pages and scripts are written into the copy's web root;
the agent's lines are read from logs/dorvel.log, the template engine's from the
console. Every network read, process wait and poll is bounded.
"""
import os
import re
import sys
import unittest

import dorvelkit as e2e
from dorvelkit import curl, header

CONFIG = """
[wsx]
.ztl = dvxxml
.xml = dvxxml

[alias]
/al = ./aliased

[cgi-alias]
/ca = ./aliased
"""

LETTERS = "abcdefghij" * 10

# ("line" names the engine's own counter of output lines.) A script of `lines` lines of `width` characters (line end included) and one
# of `tail`, from the query.
LINES = (".row = '%s'\n.n = 0\n.while n < lines\n$(substr(row, 0, width - 2):)\n"
         ".n += 1\n.endwhile\n$(substr(row, 0, tail - 2):)\n" % LETTERS)
# Ten letters doubled 13 times, 70,000 of them on one line.
BIG = ("before\n.big = 'abcdefghij'\n.n = 0\n.while n < 13\n.big = big + big\n.n += 1\n"
       ".endwhile\n$(substr(big, 0, 69999):)\nafter\n")


def lines_text(lines, width, tail):
    return (LETTERS[:width - 1] + "\n") * lines + LETTERS[:tail - 1] + "\n"


# Below the site: pages and scripts. A "\" at the end of a template line
# continues it, so that a page can end without a line end.
FILES = {
    "webpages/good.ztl": "good\\\n",
    "webpages/a.ztl": "$(x)\\\n",
    "webpages/args.ztl": "$(x) $(count(argument, name = 'x'))\\\n",
    "webpages/method.ztl": "$(REQUEST_METHOD) $(me)\\\n",
    "webpages/switches.ztl": "$(date)|$(time)|$(filename:)\\\n",
    "webpages/case.ztl": "$(name) $(name:) $(NAME)\\\n",
    "webpages/chosen.ztl": "chosen $(count(argument, name = 'script'))\\\n",
    "webpages/other.ztl": "other\\\n",
    "webpages/a.ZTL": "not XML",
    "webpages/b.ZTL": "<b title=\"B\"/>",
    "webpages/b.ztl": "xml $(title:)\\\n",
    "webpages/page.xml": "<?xml version=\"1.0\"?>\n<page title=\"News\">\n<item/><item/><item/>\n</page>\n",
    "webpages/page.ztl": "$(title:) $(count(item))\\\n",
    "webpages/named.xml": "<named script=\"/s/p.ztl\"/>",
    "webpages/s/p.ztl": "under the root\\\n",
    "webpages/aliased.xml": "<aliased script=\"/al/p.ztl\"/>",
    "aliased/p.ztl": "through the alias\\\n",
    "webpages/cgialias.xml": "<c script=\"/ca/p.ztl\"/>",
    "webpages/ca/p.ztl": "not through a cgi-alias\\\n",
    "webpages/noscript.xml": "<lonely/>",
    "webpages/bad.xml": "<a><b></a>",
    "webpages/loadbad.ztl": "before\n.load 'webpages/bad.xml'\n",
    "webpages/climb.xml": "<climb script=\"/../outside.ztl\"/>",
    "outside.ztl": ".output \"marker\"\nran\n.close\n",
    "webpages/at.ztl": "@foo\\\n",
    "foo": "a file the page does not name",
    "webpages/lines.ztl": "one\n\ntwo\n",
    "webpages/plain.ztl": "Content-type: text/plain\n\nhi\\\n",
    "webpages/location.ztl": "Location: /f.txt\n\n",
    "webpages/error.ztl": "one\n$(nosuch(1))\ntwo\n",
    "webpages/many.ztl": LINES,
    "webpages/big.ztl": BIG,
}

# A file's path as the server names it, below its web root.
W = r"(?:/.*/)?webpages/"
NOT_FOUND = ("404", "Not found")
FORBIDDEN = ("403", "Forbidden")

# URL -> status and reason, content type, exact body (a compiled pattern matches it
# whole), patterns of the agent's lines in logs/dorvel.log, patterns of the engine's
# lines on the console.
ROWS = [
    ("/a.ztl?x=7", "200 Ok", "text/html", b"7", [], []),
    ("/args.ztl?x=1&x=2", "200 Ok", "text/html", b"2 1", [], []),
    ("/method.ztl", "200 Ok", "text/html", b"GET dvxxml", [], []),
    ("/switches.ztl", "200 Ok", "text/html",
     re.compile((r"\d{4}/\d{2}/\d{2}\|\d\d:\d\d:\d\d\|" + W + r"switches\.ztl").encode()), [], []),
    ("/case.ztl?name=MiXed", "200 Ok", "text/html", b"mixed MiXed MIXED", [], []),
    ("/chosen.ztl?script=other.ztl", "200 Ok", "text/html", b"chosen 1", [], []),
    ("/chosen.ztl?SCRIPT=other.ztl", "200 Ok", "text/html", b"chosen 0", [], []),
    ("/missing.ztl", NOT_FOUND, None, None, [], []),
    ("/a.ZTL", FORBIDDEN, None, None, [], []),
    ("/b.ZTL", "200 Ok", "text/html", b"xml B", [], []),
    ("/page.xml", "200 Ok", "text/html", b"News 3", [], []),
    ("/page.xml?title=Query", "200 Ok", "text/html", b"Query 3", [], []),
    ("/named.xml", "200 Ok", "text/html", b"under the root", [], []),
    ("/aliased.xml", "200 Ok", "text/html", b"through the alias", [], []),
    ("/cgialias.xml", "200 Ok", "text/html", b"not through a cgi-alias", [], []),
    ("/noscript.xml", NOT_FOUND, None, None,
     [r"dvxxml: script '" + W + r"noscript\.ztl' not found for '" + W + r"noscript\.xml'"],
     []),
    # The loader's error is one line, in the agent's log as in the engine's.
    ("/bad.xml", NOT_FOUND, None, None,
     [r"dvxxml: error in '" + W + r"bad\.xml': " + W + r"bad\.xml 1: <a><b></a>; "
      r"Incorrect closing tag name: a"], []),
    ("/loadbad.ztl", "200 Ok", "text/html", b"before\n", [],
     [r"dvxxml E: \(" + W + r"loadbad\.ztl 2\) webpages/bad\.xml 1: <a><b></a>; "
      r"Incorrect closing tag name: a"]),
    ("/climb.xml", NOT_FOUND, None, None,
     [r"dvxxml: script '" + W + r"outside\.ztl' not found for '" + W + r"climb\.xml'"],
     []),
    ("/at.ztl", "200 Ok", "text/html", b"@foo", [], []),
    ("/lines.ztl", "200 Ok", "text/html", b"one\n\ntwo\n", [], []),
    ("/plain.ztl", "200 Ok", "text/plain", b"hi", [], []),
    ("/location.ztl", "200 Ok", "text/plain", e2e.TEXT, [], []),
    ("/error.ztl", "200 Ok", "text/html", b"one\n", [],
     [r"dvxxml E: \(" + W + r"error\.ztl 2\) .+"]),
    ("/many.ztl?lines=646&width=99&tail=45", "200 Ok", "text/html",
     lines_text(646, 99, 45).encode(), [], []),
    ("/many.ztl?lines=646&width=99&tail=46", "200 Ok", "text/html",
     lines_text(646, 99, 46)[:63999].encode(),
     [r"dvxxml: output of '" + W + r"many\.ztl' cut at 63999 characters"], []),
    ("/big.ztl", "200 Ok", "text/html", b"before\n",
     [r"dvxxml: output of '" + W + r"big\.ztl' cut at 7 characters"], []),
]


class XmlPageTest(e2e.ServerCase):
    """One server with the rows above and every file of FILES."""
    CONFIG = CONFIG

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            for name, text in FILES.items():
                cls.site.write(name, text.encode())
        except BaseException:
            super().tearDownClass()
            raise

    def log_lines(self):
        return [line.decode(errors="replace") for line in self.site.lines("logs/dorvel.log")]

    def new_lines(self, lines, before):
        """The lines naming dvxxml after the first `before`, from that name on."""
        return [line[line.find("dvxxml"):] for line in lines[before:] if "dvxxml" in line]

    def console_lines(self):
        """The engine's lines ("dvxxml E: ..."); the agent's own go to the log too."""
        return [line for line in self.server.console().splitlines()
                if re.search(r"dvxxml [A-Z]: ", line)]

    def wait_lines(self, read, before, count):
        e2e.wait_until(lambda: len(self.new_lines(read(), before)) >= count, 10,
                       "%d console lines" % count)

    def test_rows(self):
        for path, status, content_type, body, log_patterns, console_patterns in ROWS:
            with self.subTest(path=path):
                logged, shown = len(self.log_lines()), len(self.console_lines())
                response = curl(self.port, path)
                if isinstance(status, tuple):
                    self.assertEqual(response.status, "HTTP/1.1 %s %s" % status)
                    self.assertEqual(response.body, e2e.error_page(int(status[0]), status[1]))
                else:
                    self.assertEqual(response.status, "HTTP/1.1 " + status)
                    self.assertEqual(header(response, "Content-type"), content_type)
                    if isinstance(body, bytes):
                        self.assertEqual(response.body, body)
                    else:
                        self.assertRegex(response.body, body)
                # A good page after every row: the agent goes on serving.
                good = curl(self.port, "/good.ztl")
                self.assertEqual((good.status, good.body), ("HTTP/1.1 200 Ok", b"good"))
                self.wait_lines(self.log_lines, logged, len(log_patterns))
                self.wait_lines(self.console_lines, shown, len(console_patterns))
                for read, before, patterns in ((self.log_lines, logged, log_patterns),
                                               (self.console_lines, shown, console_patterns)):
                    lines = self.new_lines(read(), before)
                    self.assertEqual(len(lines), len(patterns), lines)
                    for line, pattern in zip(lines, patterns):
                        self.assertRegex(line, "^" + pattern + "$")

    def test_a_page_beginning_with_at_names_no_file(self):
        self.assertEqual(curl(self.port, "/at.ztl").body, b"@foo")
        self.assertEqual(self.site.read("foo"), FILES["foo"].encode())

    def test_a_script_above_the_root_never_runs(self):
        self.assertEqual(curl(self.port, "/climb.xml").status, "HTTP/1.1 404 Not found")
        self.assertFalse(os.path.exists(self.site.path("marker")))
        self.assertFalse(os.path.exists(self.site.path("webpages", "marker")))


if __name__ == "__main__":
    if e2e.PROGRAM is None or not os.access(e2e.PROGRAM, os.X_OK):
        sys.exit("usage: dorvel_xmlpage_test.py <path to dorvel> [unittest arguments]")
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
