#!/usr/bin/env python3
"""The error-test, image-map and supervisor agents in the real dorvel, end to end.

Usage: dorvel_agents_test.py <path to dorvel> [unittest arguments, e.g. class names]

Uses the site, server and client helpers of dorvelkit.py: every server runs
as `dorvel -w <dir> -b <P-80> -S` on a copy of the test site, ends with SIGTERM,
status 0 and no memtrace.lst. Requests go through curl; after every answer a
static page is asked for, which must still be served. Every network read and
process wait is bounded.
"""
import os
import shutil
import sys
import time
import unittest

import dorvelkit as e2e
from dorvelkit import curl, error_page, header

SAMPLE_MAPS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sample",
                           "webpages", "maps")
VHOST = "www.example.com"


class AgentCase(e2e.ServerCase):
    def curl(self, path, host=None, *args):
        if host:
            args = ("-H", "Host: " + host) + args
        return curl(self.port, path, *args)

    def assert_static_served(self, host=None):
        """The host's index page still comes."""
        response = self.curl("/index.htm", host)
        self.assertEqual(response.status, "HTTP/1.1 200 Ok")
        self.assertEqual(response.body, e2e.EXAMPLE if host == VHOST else e2e.INDEX)

    def assert_redirect(self, response, location):
        self.assertEqual(response.status, "HTTP/1.1 302 Found")
        self.assertEqual(header(response, "Location"), location)
        self.assertEqual(header(response, "Content-length"), "0")
        self.assertEqual(response.body, b"")

    def assert_error(self, response, code, reason):
        page = error_page(code, reason)
        self.assertEqual(response.status, "HTTP/1.1 %d %s" % (code, reason))
        self.assertEqual(header(response, "Content-length"), str(len(page)))
        self.assertEqual(response.body, page)


# --- /error-test ------------------------------------------------------------------------------

ERROR_ROWS = [
    # query (None: no query), code and reason, or "302" and the Location's path
    ("404", 404, "Not found"),
    ("404:anything", 404, "Not found"),
    ("999", 400, "Bad request"),
    ("40", 400, "Bad request"),
    ("abc", 400, "Bad request"),
    (None, 400, "Bad request"),
    ("401", 401, "Unauthorized"),
    ("500", 500, "Internal error"),
    ("501", 501, "Not implemented"),
    ("502", 502, "Service temporarily overloaded"),
    ("302:/index.htm", 302, "/index.htm"),
    ("302", 302, "/"),
    ("302:http://example.com/", 400, "Bad request"),
    ("302://example.com/", 400, "Bad request"),
    ("302:/\\example.com", 400, "Bad request"),
]


class ErrorTestTest(AgentCase):
    """The agent binds /error-test for every host itself: the site names nothing."""

    def test_every_row_on_every_host(self):
        for host in (None, VHOST):
            for query, code, what in ERROR_ROWS:
                with self.subTest(host=host, query=query):
                    path = "/error-test" + ("?" + query if query is not None else "")
                    response = self.curl(path, host)
                    if code == 302:
                        self.assert_redirect(response, "http://%s:%d%s"
                                             % (host or "127.0.0.1", self.port, what))
                    else:
                        self.assert_error(response, code, what)
                    if code == 401:
                        self.assertEqual(header(response, "WWW-authenticate"),
                                         'Basic realm="/error-test"')
                    self.assert_static_served(host)

    def test_error_pages_are_the_built_in_ones(self):
        self.assertEqual(header(self.curl("/error-test?404"), "Content-length"), "82")
        self.assertEqual(header(self.curl("/error-test?999"), "Content-length"), "84")

    def test_statuses_without_a_page(self):
        # The rows before 400 take the path of a normal answer, where the
        # request's own header fields are still at hand: none may come back.
        rows = [("200", "Ok"), ("201", "Created"), ("202", "Accepted"), ("204", "No content"),
                ("206", "Partial content"), ("301", "Moved"), ("303", "Method"),
                ("304", "Not modified")]
        for host in (None, VHOST):
            for code, reason in rows:
                with self.subTest(host=host, code=code):
                    response = self.curl("/error-test?" + code, host, "-H", "Cookie: a=b")
                    self.assertEqual(response.status, "HTTP/1.1 %s %s" % (code, reason))
                    self.assertEqual(response.body, b"")
                    # No file stands behind them: no field of a date that is none.
                    self.assertIsNone(header(response, "Last-modified"), response.headers)
                    if code != "206":
                        self.assertEqual(header(response, "Content-length"), "0")
                    for name, value in response.headers:
                        self.assertNotIn("a=b", value, name)
                        self.assertNotEqual(name.lower(), "cookie")
                    self.assert_static_served(host)

    def test_an_error_closes_the_connection(self):
        with e2e.connect(self.port) as sock:
            sock.sendall(b"GET /error-test?404 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            response = e2e.read_response(sock)
            self.assertEqual(response.status, "HTTP/1.1 404 Not found")
            self.assertTrue(e2e.is_closed(sock))
        self.assert_serves()


# --- Image maps ---------------------------------------------------------------------------

MAP_CONFIG = """
[wsx]
.map = dvimap
"""

MAP_ROWS = [
    # path, Location's path or full URL (None: 404)
    ("/m.map?5,5", "/a.html"),
    ("/m.map?20,20", "/d.html"),
    ("/m.map", "/a.html"),
    ("/upper.map?5,5", "/a.html"),
    ("/point.map?12,12", "/p.html"),
    ("/point.map?13,10", "/p.html"),
    ("/point.map?13,11", None),
    ("/circle.map?10,15", "/c.html"),
    ("/first.map?5,5", "/first.html"),
    ("/comments.map?5,5", None),
    ("/missing.map?5,5", None),
    ("/maps/nav.map?5,5", "/maps/page.html"),
    ("/maps/nav.map?25,25", "http://example.com/x"),
    # the sample site's map, as its page describes it
    ("/sample/nav.map?10,10", "/private/"),
    ("/sample/nav.map?75,25", "/upload/"),
    ("/sample/nav.map?125,30", "/"),
    ("/sample/nav.map?140,5", "/sample/index.htm"),
]


class ImageMapTest(AgentCase):
    CONFIG = MAP_CONFIG

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        maps = {
            "m.map": "rect /a.html 0,0 10,10\ndefault /d.html\n",
            "upper.map": "RECT /a.html 0,0 10,10\n",
            "point.map": "point /p.html 10,10\n",
            "circle.map": "circle /c.html 10,10 10,15\n",
            "first.map": "rect /first.html 0,0 10,10\nrect /second.html 0,0 20,20\n"
                         "default /d.html\n",
            "comments.map": "# no area\n\n#rect /a.html 0,0 10,10\n",
            "maps/nav.map": "rect page.html 0,0 10,10\nrect http://example.com/x 20,20 30,30\n",
        }
        # The virtual host has a web root of its own: the same maps in both.
        for root in ("webpages", "example-pages"):
            for name, text in maps.items():
                cls.site.write(root + "/" + name, text.encode())
            shutil.copytree(SAMPLE_MAPS, cls.site.path(root, "sample"))

    def test_clicks(self):
        for host in (None, VHOST):
            for path, target in MAP_ROWS:
                with self.subTest(host=host, path=path):
                    response = self.curl(path, host)
                    if target is None:
                        self.assert_error(response, 404, "Not found")
                    else:
                        expected = target if "://" in target else "http://%s:%d%s" % (
                            host or "127.0.0.1", self.port, target)
                        self.assert_redirect(response, expected)
                    self.assert_static_served(host)


# --- The supervisor -----------------------------------------------------------------------

class SupervisorTest(AgentCase):
    """Started by its key; it cleans up only at its hourly check, never at start."""
    CONFIG = "\n[server]\nsupervisor = 1\n"

    def test_serves_and_deletes_nothing_at_start(self):
        old = time.time() - 2 * 86400
        for name in ("temp/pipe0001.cgo", "logs/old.log"):
            self.site.write(name, b"x")
            os.utime(self.site.path(name), (old, old))
        self.assert_serves()
        self.assert_static_served(VHOST)
        self.assertTrue(os.path.exists(self.site.path("temp/pipe0001.cgo")))
        self.assertTrue(os.path.exists(self.site.path("logs/old.log")))
        self.assertNotIn("could not start", self.server.console())


if __name__ == "__main__":
    if e2e.PROGRAM is None or not os.access(e2e.PROGRAM, os.X_OK):
        sys.exit("usage: dorvel_agents_test.py <path to dorvel> [unittest arguments]")
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
