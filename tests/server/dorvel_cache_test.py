#!/usr/bin/env python3
"""Files changed between two requests are never served as they were: the real
dorvel keeps the status and the bytes of the files it delivers, and every way of
changing a file (rewritten in place with its old time, grown, truncated, replaced
by a rename, removed, made unreadable, written through a hard link or a link's
target, its directory renamed and made anew, a file appearing where there was
none) must show in the next answer, on the connection kept alive since the first
request and on a new one.

Usage: dorvel_cache_test.py <path to dorvel> [unittest arguments, e.g. class names]

Uses the site and server helpers of dorvelkit.py; every network read and
process wait is bounded, and nothing is timed.
"""
import collections
import os
import sys
import tempfile
import unittest

import dorvelkit as e2e
from dorvelkit import connect, exchange, header, read_response

SMALL = bytes(65 + (i * 7) % 26 for i in range(1000))
OTHER = bytes(97 + (i * 5) % 26 for i in range(1000))  # same size, other bytes
LARGE = bytes((i * 131 + 7) % 251 for i in range(100000))  # past the bytes kept whole


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def rewrite_keeping_time(path, data):
    """New bytes of the same size under the old modification time."""
    before = os.stat(path)
    with open(path, "r+b") as f:
        f.write(data)
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))


def replace_by_rename(path, data):
    fd, temporary = tempfile.mkstemp(dir=os.path.dirname(path))
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    os.chmod(temporary, 0o644)
    os.rename(temporary, path)


def rename_directory_and_make_anew(path, data):
    directory = os.path.dirname(path)
    os.rename(directory, directory + ".old")
    os.mkdir(directory)
    write(path, data)


# name, URL under the web root, the file's first bytes (None: no file), the change
# made to the path between the requests, the bytes then served (None: 404).
Row = collections.namedtuple("Row", "name url first change then")

ROWS = [
    Row("rewritten in place, same size and time", "/c/same.txt", SMALL,
        lambda p: rewrite_keeping_time(p, OTHER), OTHER),
    Row("rewritten longer", "/c/grown.txt", SMALL, lambda p: write(p, SMALL + OTHER),
        SMALL + OTHER),
    Row("appended to", "/c/appended.txt", SMALL,
        lambda p: open(p, "ab").write(b"tail\n"), SMALL + b"tail\n"),
    Row("truncated shorter", "/c/short.txt", SMALL, lambda p: os.truncate(p, 10), SMALL[:10]),
    Row("truncated to nothing", "/c/empty.txt", SMALL, lambda p: os.truncate(p, 0), b""),
    Row("replaced by a rename", "/c/renamed.txt", SMALL, lambda p: replace_by_rename(p, OTHER),
        OTHER),
    Row("removed", "/c/removed.txt", SMALL, os.remove, None),
    Row("removed and written anew", "/c/again.txt", SMALL,
        lambda p: (os.remove(p), write(p, OTHER)), OTHER),
    Row("made unreadable", "/c/unreadable.txt", SMALL, lambda p: os.chmod(p, 0o000), None),
    Row("appearing where there was none", "/c/new.txt", None, lambda p: write(p, OTHER), OTHER),
    Row("large file rewritten", "/c/large.bin", LARGE, lambda p: write(p, LARGE[::-1]),
        LARGE[::-1]),
    Row("large file truncated", "/c/large2.bin", LARGE, lambda p: os.truncate(p, 5000),
        LARGE[:5000]),
    Row("its directory renamed and made anew", "/d/inner.txt", SMALL,
        lambda p: rename_directory_and_make_anew(p, OTHER), OTHER),
]


class CacheTest(e2e.ServerCase):
    """One server; each row has a file of its own, so the rows share it."""
    CONFIG = "[server]\nkeep-alive-max = 1000\n"

    def path(self, url):
        return self.site.path("webpages", *url.strip("/").split("/"))

    def request(self, url):
        return b"GET %s HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive\r\n\r\n" % url.encode()

    def assert_answer(self, response, expected):
        if expected is None:
            self.assertEqual(response.status, "HTTP/1.1 404 Not found")
            return
        self.assertEqual(response.status, "HTTP/1.1 200 Ok")
        self.assertEqual(header(response, "Content-length"), str(len(expected)))
        self.assertEqual(response.body, expected)

    def ask(self, sock, url, expected):
        """The answer twice on the kept connection (the second from the cache),
        then on a new one; the connection to go on with (an error ends one)."""
        for _ in range(2):
            sock = sock or connect(self.port)
            sock.sendall(self.request(url))
            self.assert_answer(read_response(sock), expected)
            if expected is None:
                sock.close()
                sock = None
        plain = b"GET %s HTTP/1.0\r\n\r\n" % url.encode()  # closed after its answer
        self.assert_answer(exchange(self.port, plain)[0], expected)
        return sock

    def changed_between(self, url, first, change, then):
        sock = None
        try:
            sock = self.ask(sock, url, first)
            change(self.path(url))
            sock = self.ask(sock, url, then)
        finally:
            if sock:
                sock.close()

    def test_every_change_shows_in_the_next_answer(self):
        for row in ROWS:
            with self.subTest(row.name):
                path = self.path(row.url)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                if row.first is not None:
                    write(path, row.first)
                self.changed_between(row.url, row.first, row.change, row.then)

    def test_change_through_another_name(self):
        """A hard link outside the web root and a link's target: the file is the
        same, its name in the web root is not the one written."""
        outside = os.path.join(self.site.dir, "outside")
        os.makedirs(outside, exist_ok=True)
        os.makedirs(self.path("/c"), exist_ok=True)
        for name, make in (("hard link", os.link), ("symbolic link", os.symlink)):
            with self.subTest(name):
                target = os.path.join(outside, name.replace(" ", "-") + ".txt")
                url = "/c/through-" + name.replace(" ", "-") + ".txt"
                write(target, SMALL)
                make(target, self.path(url))
                self.changed_between(url, SMALL, lambda _: rewrite_keeping_time(target, OTHER),
                                     OTHER)

    def test_every_file_of_a_directory_after_many_changes(self):
        """Many files, each changed several times between answers: none stale."""
        names = ["/m/file%02d.txt" % i for i in range(20)]
        os.makedirs(os.path.dirname(self.path(names[0])), exist_ok=True)
        with connect(self.port) as sock:
            for round_number in range(4):
                for i, url in enumerate(names):
                    data = b"%s round %d\n" % (url.encode(), round_number) * (i + 1)
                    if round_number % 2:
                        replace_by_rename(self.path(url), data)
                    else:
                        write(self.path(url), data)
                    sock.sendall(self.request(url))
                    self.assert_answer(read_response(sock), data)
        self.assert_serves()


def remove_if_there(path):
    if os.path.exists(path):
        os.remove(path)


class CustomHeaderTest(e2e.ServerCase):
    """The header file of an extension in the header directory ("./headers",
    below the site) is found once and then kept: its appearing, rewriting and
    removal must show in the next answer on a kept connection."""
    CONFIG = "[server]\nkeep-alive-max = 1000\n"

    def test_header_file_changes_show_in_the_next_answer(self):
        directory = self.site.path("headers")
        os.makedirs(directory, exist_ok=True)
        name = os.path.join(directory, "header.txt")
        remove_if_there(name)
        # what is done to the header file, then the X-note field expected (None: none)
        steps = [
            ("none yet", lambda: None, None),
            ("appearing", lambda: write(name, b"X-note: one\r\n"), "one"),
            ("rewritten", lambda: write(name, b"X-note: two\r\n"), "two"),
            ("replaced by a rename", lambda: replace_by_rename(name, b"X-note: three\r\n"),
             "three"),
            ("removed", lambda: os.remove(name), None),
        ]
        request = b"GET /f.txt HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive\r\n\r\n"
        with connect(self.port) as sock:
            for step, change, expected in steps:
                with self.subTest(step):
                    change()
                    for _ in range(2):  # the second answer from what was kept
                        sock.sendall(request)
                        response = read_response(sock)
                        self.assertEqual(response.status, "HTTP/1.1 200 Ok")
                        self.assertEqual(header(response, "X-note"), expected)
        self.assert_serves()


if __name__ == "__main__":
    if e2e.PROGRAM is None or not os.access(e2e.PROGRAM, os.X_OK):
        sys.exit("usage: dorvel_cache_test.py <path to dorvel> [unittest arguments]")
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
