#!/usr/bin/env python3
"""The console's help in the sample site: every page of the console, reached
by pressing what the pages offer, carries one Help link into
"/dorvel/index4.htm", and the sample answers that page with an anchor for
each of them.

Usage: dorvel_console_help_test.py <path to dorvel> [unittest arguments]

The sample is served as `make run` serves it, with the console's realm of
the console tests added; the console client is theirs.
"""
import collections
import html.parser
import os
import re
import sys
import unittest
import urllib.parse

import dorvelkit as e2e
from dorvel_console_test import Console, admin_realm
from dorvelkit import SampleCase

PAGES = 31
# Halt, Restart and Exit end the walk; the rest of what a page offers is pressed.
LEAVING = {25, 31, 47}
HELP = re.compile(r'<A HREF="/dorvel/index4\.htm#([^"]*)"')


class Ids(html.parser.HTMLParser):
    """The id of every element, the text of every heading, the href of
    every link and the src of every image."""

    def __init__(self):
        super().__init__()
        self.ids, self.headings, self.references = set(), set(), set()
        self.heading = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if attrs.get("id"):
            self.ids.add(attrs["id"])
        for name in ("href", "src"):
            if attrs.get(name, "").startswith("/"):
                self.references.add(attrs[name])
        if tag in ("h2", "h3"):
            self.heading = ""

    def handle_data(self, data):
        if self.heading is not None:
            self.heading += data

    def handle_endtag(self, tag):
        if tag in ("h2", "h3") and self.heading is not None:
            self.headings.add(self.heading.strip())
            self.heading = None


def kind(page):
    """The page's title without the profile's name before it."""
    return (page.title or "").split(" - ", 1)[-1]


def offers(page):
    """What the page lets the operator press: each action link or image
    once, each clickable list column once (its first row), as the query a
    link sends; and each button, as the name posted with the page's fields."""
    found = collections.OrderedDict()
    for letter, number, row in re.findall(r"~([AC])(\d+)\.(\d+)", page.text):
        if letter == "A" and int(number) in LEAVING:
            continue
        found.setdefault((letter, number), ("GET", "~%s%s.%s=1" % (letter, number, row)))
    for value, name in re.findall(r'<INPUT TYPE=SUBMIT VALUE="([^"]*)" NAME="([^"]*)">', page.text):
        found.setdefault(name, ("POST", name, value))
    return list(found.values())


def press(console, page, step):
    if step[0] == "GET":
        return console.raw(page.key + "&" + step[1])
    fields = page.fields()
    fields[step[1]] = step[2]
    return console.keep(console.request("POST", "/admin?" + page.key,
                                        urllib.parse.urlencode(fields)))


class HelpTest(SampleCase):

    def walk(self, console):
        """Every page the console reaches from a new session, by the
        shortest way: the page kind -> the page as first reached."""
        reached = {}
        ways = collections.deque([()])
        while ways:
            way = ways.popleft()
            page = console.open()
            for step in way:
                page = press(console, page, step)
                self.assertEqual(page.status, 200, way)
            if kind(page) in reached:
                continue
            reached[kind(page)] = page
            ways.extend(way + (step,) for step in offers(page))
        return reached

    def test_every_help_link_of_every_page_has_its_anchor(self):
        site = self.sample()
        with open(site.path("dorvel.aut"), "a") as f:
            f.write(admin_realm())
        server = self.server(site)
        console = Console(server.port)
        pages = self.walk(console)
        self.assertEqual(len(pages), PAGES, sorted(pages))
        anchors = {}
        for title, page in sorted(pages.items()):
            with self.subTest(title):
                links = HELP.findall(page.text)
                self.assertEqual(len(links), 1, links)
                anchors[title] = links[0]
        self.assertIn("config_main", anchors.values())

        help_page = Console(server.port, user=None).request("GET", "/dorvel/index4.htm")
        self.assertEqual(help_page.status, 200)
        self.assertEqual(help_page.headers.get("content-type"), "text/html")
        parsed = Ids()
        parsed.feed(help_page.body.decode("utf-8"))
        for title, anchor in sorted(anchors.items()):
            with self.subTest(title, anchor=anchor):
                self.assertIn(anchor, parsed.ids)
                # Pages that share an anchor each have a part of their own.
                if title:
                    self.assertIn(title, parsed.headings)
        # What the help page shows with it: the sample's style and mark.
        for reference in sorted(parsed.references):
            with self.subTest(reference):
                self.assertEqual(Console(server.port, user=None).request("GET", reference).status,
                                 200)
        e2e.stopped_cleanly(self, server)


if __name__ == "__main__":
    if e2e.PROGRAM is None or not os.access(e2e.PROGRAM, os.X_OK):
        sys.exit("usage: dorvel_console_help_test.py <path to dorvel> [unittest arguments]")
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
