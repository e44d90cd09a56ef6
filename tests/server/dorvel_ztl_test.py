#!/usr/bin/env python3
"""Pages of the real dorvel made by ZTL templates: directory listings through
the sample site's templates/httpdir.ztl and, with "server:use-error-script"
"1", error pages through templates/errors.ztl.

Usage: dorvel_ztl_test.py <path to dorvel> [unittest arguments, e.g. class names]

Uses the site, server and client helpers of dorvelkit.py: every server
runs as `dorvel -w <dir> -b <P-80> -S` on a copy of the test site, ends with
SIGTERM, status 0 and no memtrace.lst. Every network read, process wait and
poll is bounded.
"""
import os
import re
import shutil
import sys
import unittest
import xml.etree.ElementTree as ElementTree

import dorvelkit as e2e
from dorvelkit import curl

SAMPLE_TEMPLATES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sample",
                                "templates")
ODD_NAME = "a<b>&c.txt"
ODD_TEXT = b"odd name\n"


def install_templates(site, names=("httpdir.ztl", "errors.ztl")):
    os.makedirs(site.path("templates"), exist_ok=True)
    for name in names:
        shutil.copy(os.path.join(SAMPLE_TEMPLATES, name), site.path("templates", name))


def pages_left(site):
    """Template pages left in the temporary directory."""
    return [name for name in os.listdir(site.path("temp"))
            if re.match(r"^(tmp|err)\d{5}\.htm$", name)]


def rows(body):
    """(link, name, size) of every row of a listing page."""
    return re.findall(r'<TR><TD><A HREF="([^"]*)">([^<]*)</A></TD><TD>([^<]*)</TD>',
                      body.decode())


class TemplateCase(e2e.ServerCase):
    """A server whose site has the sample's templates and a listing fixture."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        install_templates(cls.site)
        cls.site.write("webpages/list/" + ODD_NAME, ODD_TEXT)
        os.makedirs(cls.site.path("webpages", "list", "sub"))
        os.makedirs(cls.site.path("webpages", "list", "d<i>"))

    def tearDown(self):
        # A listing's page is deleted once sent, which may come a moment after
        # the client has read the whole answer.
        e2e.wait_until(lambda: not pages_left(self.site), 10,
                       "template pages to be deleted: %s" % pages_left(self.site))
        self.assert_serves()


class ListingTest(TemplateCase):

    def test_listing(self):
        response = curl(self.port, "/list/")
        self.assertEqual(response.status, "HTTP/1.1 200 Ok")
        self.assertEqual(e2e.header(response, "Content-type"), "text/html")
        body = response.body.decode()
        self.assertIn("<TITLE>Index of /list/</TITLE>", body)
        self.assertIn('<A HREF="/">Parent directory</A>', body)
        listed = {name: (link, size) for link, name, size in rows(response.body)}
        self.assertEqual(listed, {
            "a&lt;b&gt;&amp;c.txt": ("a%3Cb%3E%26c.txt", "%d bytes" % len(ODD_TEXT)),
            "big100000": ("big100000", "97 Kb"),
            "big99999": ("big99999", "97 Kb"),
            "big99998": ("big99998", "99998 bytes"),
            "my file.htm": ("my%20file.htm", "14 bytes"),
            "sub/": ("sub/", "[dir]"),
            "d&lt;i&gt;/": ("d%3Ci%3E/", "[dir]"),
        })
        self.assertNotIn(ODD_NAME, body)
        # The link leads to the file.
        self.assertEqual(curl(self.port, "/list/a%3Cb%3E%26c.txt").body, ODD_TEXT)

    def test_order_by_size(self):
        # Directories come first, then the files by size.
        names = [name for _, name, _ in rows(curl(self.port, "/list/?order=S").body)]
        self.assertEqual(sorted(names[:2]), ["d&lt;i&gt;/", "sub/"])
        self.assertEqual(names[2:5], ["big100000", "big99999", "big99998"])
        names = [name for _, name, _ in rows(curl(self.port, "/list/?order=s").body)]
        self.assertEqual(names[-3:], ["big99998", "big99999", "big100000"])

    def test_url_is_escaped(self):
        response = curl(self.port, "/list/d%3Ci%3E/")
        self.assertEqual(response.status, "HTTP/1.1 200 Ok")
        self.assertIn(b"<TITLE>Index of /list/d&lt;i&gt;/</TITLE>", response.body)
        self.assertNotIn(b"<i>", response.body)


class ListingTemplateFailureTest(e2e.OwnServerCase):
    """Without a page from the template the listing is a 500; the server goes on."""

    def check(self, template, console_text):
        site = self.site()
        if template is not None:
            site.write("templates/httpdir.ztl", template)
        server = self.server(site)
        response, _ = e2e.exchange(server.port, b"GET /list/ HTTP/1.0\r\n\r\n")
        self.assertEqual(response.status.split()[1], "500")
        self.assertEqual(pages_left(site), [])
        response, _ = e2e.exchange(server.port, b"GET /index.htm HTTP/1.0\r\n\r\n")
        self.assertEqual(response.body, e2e.INDEX)
        e2e.stopped_cleanly(self, server)
        self.assertIn(console_text, server.console())

    def test_missing_template(self):
        self.check(None, "ztlgen E: Can't open script file templates/httpdir.ztl")

    def test_failing_template(self):
        self.check(b".output tempfile\n$(nosuch)\n",
                   "ztlgen W: (templates/httpdir.ztl 2) Undefined identifier: nosuch")


class ListingDebugTest(e2e.OwnServerCase):
    """With "server:debug" "1" the tree is saved, without the credentials."""

    def test_credentials_stay_out(self):
        site = self.site("[server]\ndebug = 1\n")
        install_templates(site)
        server = self.server(site)
        response = curl(server.port, "/list/", "-u", "bob:secret", "-H", "Cookie: id=42")
        self.assertEqual(response.status, "HTTP/1.1 200 Ok")
        e2e.stopped_cleanly(self, server)
        saved = site.read("httpdir.xml")
        for secret in (b"Ym9iOnNlY3JldA", b"secret", b"id=42"):
            self.assertNotIn(secret, saved)
            self.assertNotIn(secret, response.body)


class ErrorTemplateTest(TemplateCase):
    """Error pages from templates/errors.ztl."""
    CONFIG = "[server]\nuse-error-script = 1\ndebug = 1\n"

    def test_error_page(self):
        response = curl(self.port, "/nosuch%3Cb%3E", "-u", "bob:secret")
        self.assertEqual(response.status, "HTTP/1.1 404 Not found")
        body = response.body.decode()
        self.assertIn("<H2>404 Not found</H2>", body)
        self.assertIn("/nosuch&lt;b&gt;", body)
        self.assertNotIn("<b>", body)
        self.assertEqual(e2e.header(response, "Content-length"), str(len(response.body)))
        saved = self.site.read("errors.xml")
        root = ElementTree.fromstring(saved)
        self.assertEqual((root.tag, root.get("errorcode"), root.get("urlbase")),
                         ("error", "404", "/nosuch<b>"))
        for secret in (b"Ym9iOnNlY3JldA", b"secret"):
            self.assertNotIn(secret, saved)

    def test_missing_and_failing_template(self):
        for template in (None, b".output tempfile\n.if 1\n"):
            with self.subTest(template=template):
                os.remove(self.site.path("templates", "errors.ztl"))
                if template is not None:
                    self.site.write("templates/errors.ztl", template)
                try:
                    response = curl(self.port, "/nosuch")
                finally:
                    install_templates(self.site, ("errors.ztl",))
                self.assertEqual(response.status, "HTTP/1.1 404 Not found")
                self.assertIn(b"Error processing failed - problem with script", response.body)


if __name__ == "__main__":
    if e2e.PROGRAM is None or not os.access(e2e.PROGRAM, os.X_OK):
        sys.exit("usage: dorvel_ztl_test.py <path to dorvel> [unittest arguments]")
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
