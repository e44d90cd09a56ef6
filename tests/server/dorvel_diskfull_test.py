#!/usr/bin/env python3
"""A full disk under the real dorvel: logs, program output and uploads on small
tmpfs mounts lose nothing without a word and leave nothing cut.

Usage: dorvel_diskfull_test.py <path to dorvel> [unittest arguments, e.g. class names]

Mounting needs root: without it, or without a mount namespace of its own, the
script says why and exits 77, which ctest shows as skipped. The script runs in
a mount namespace of its own, so that its mounts go with it whatever happens;
each case also unmounts its own when it ends, passed or failed, after its
server has ended. Every network read, process wait and poll is bounded.
"""
import ctypes
import errno
import os
import re
import subprocess
import sys
import unittest

import dorvelkit as e2e
from dorvelkit import READ_SECONDS, connect, header, read_response, wait_until

CLONE_NEWNS = 0x00020000
MOUNT_SECONDS = 10
NO_SPACE = "No space left on device"

# One access-log line as the site writes it (CLFX), whole.
ACCESS_LINE = re.compile(rb'^127\.0\.0\.1 - - \[[^]]+\] "GET /index\.htm HTTP/1\.0" 200 \d+ '
                         rb'"[^"]*" "[^"]*"$')


def private_mounts():
    """Why mounts cannot be made here, or None once this process (and what it starts)
    has a mount namespace of its own."""
    if os.geteuid() != 0:
        return "mounting a tmpfs needs root"
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        return "no mount namespace of our own: %s" % os.strerror(ctypes.get_errno())
    done = subprocess.run(["mount", "--make-rprivate", "/"], capture_output=True,
                          timeout=MOUNT_SECONDS)
    return None if done.returncode == 0 else done.stderr.decode(errors="replace")


def fill(directory):
    """Fills the directory's file system with one file, until no block is left; its path."""
    path = os.path.join(directory, "filler")
    block = b"\0" * 65536
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        while True:
            os.write(fd, block)
    except OSError as error:
        if error.errno != errno.ENOSPC:
            raise
    finally:
        os.close(fd)
    return path


class DiskFullCase(e2e.OwnServerCase):
    """Servers of their own on sites with tmpfs mounts, unmounted when the case ends."""

    def setUp(self):
        super().setUp()
        self.mounts = []

    def tearDown(self):
        try:
            for server in self.servers:  # nothing may hold the mounts open
                server.kill()
            for path in reversed(self.mounts):
                done = subprocess.run(["umount", path], capture_output=True,
                                      timeout=MOUNT_SECONDS)
                if done.returncode != 0:
                    subprocess.run(["umount", "-l", path], capture_output=True,
                                   timeout=MOUNT_SECONDS)
        finally:
            super().tearDown()

    def mount(self, path, size):
        os.makedirs(path, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s" % size, "tmpfs", path],
                       check=True, capture_output=True, timeout=MOUNT_SECONDS)
        self.mounts.append(path)

    def console_matches(self, server, pattern):
        return re.findall(pattern, server.console(), re.M)

    def wait_console(self, server, pattern):
        """The groups of the first console line that matches, waiting for it."""
        wait_until(lambda: self.console_matches(server, pattern), READ_SECONDS,
                   "a console line like " + pattern)
        return self.console_matches(server, pattern)[0]


class LogTest(DiskFullCase):
    """logs/ on a small tmpfs, filled up and then given room again."""

    def get_pages(self, server, count):
        for _ in range(count):
            response, _ = e2e.exchange(server.port, b"GET /index.htm HTTP/1.0\r\n\r\n")
            self.assertEqual(response.status, "HTTP/1.1 200 Ok")

    def test_lines_whole_failure_reported_then_flowing_again(self):
        before, while_full, after = 20, 300, 30
        site = self.site()
        self.mount(site.path("logs"), "256k")
        server = self.server(site)
        access = site.path("logs", "access.log")
        self.get_pages(server, before)
        wait_until(lambda: len(site.lines("logs/access.log")) == before, READ_SECONDS,
                   "the lines written while there is room")

        filler = fill(site.path("logs"))
        self.get_pages(server, while_full)
        failed = r"Could not write '([^']*logs/access\.log)' - " + NO_SPACE + "$"
        named = self.wait_console(server, failed)  # relative to the working directory
        self.assertEqual(os.path.realpath(os.path.join(site.dir, named)), os.path.realpath(access))
        os.remove(filler)
        self.get_pages(server, after)
        lost = int(self.wait_console(server, r"Writing '[^']*logs/access\.log' again - "
                                             r"(\d+) lines were lost$"))
        self.assertGreater(lost, 0)
        # Every line is in the file or counted lost; none is cut.
        total = before + while_full + after
        wait_until(lambda: len(site.lines("logs/access.log")) == total - lost, READ_SECONDS,
                   "%d lines in the access log" % (total - lost))
        data = site.read("logs/access.log")
        self.assertTrue(data.endswith(b"\n"))
        for line in data.split(b"\n")[:-1]:
            self.assertRegex(line.rstrip(b"\r"), ACCESS_LINE)
        # Reported once each; the server log, on the same disk, lost no line
        # without a word either (whether its lines fitted depends on its last
        # page), and cut none.
        self.assertEqual(len(self.console_matches(server, failed)), 1, server.console())
        self.assertEqual(len(self.console_matches(server, r"Writing '[^']*logs/access\.log'")), 1)
        self.assertLessEqual(len(self.console_matches(
            server, r"Could not write '[^']*logs/dorvel\.log' - " + NO_SPACE + "$")), 1)
        e2e.stopped_cleanly(self, server)
        console = set(e2e.PREFIX.sub("", line) for line in server.console().splitlines())
        for line in site.read("logs/dorvel.log").decode(errors="replace").splitlines():
            self.assertIn(line.rstrip("\r"), console, "a server-log line cut short")


CGI_CONFIG = """
[filter]
.big = cgi-bin/big.sh
"""
BIG_OUTPUT = "printf 'Content-type: text/plain\\n\\n'\nhead -c 4000000 /dev/zero | tr '\\0' x\n"
CGI_ERROR = (b"<HTML><TITLE>Error</TITLE><BODY><H2>\r\nHTTP/1.1 500: Internal error\r\n<BR>%s"
             b"</H2></BODY></HTML>")

# What is asked with temp/ on a 1 MB tmpfs, whether temp/ is filled first, the
# console line's pattern and the reason on the error page.
PROGRAM_ROWS = [
    ("CGI output larger than the disk", b"GET /cgi-bin/big.sh HTTP/1.0\r\n\r\n", False,
     r"temp/pipe\d{4}\.cgo", b"Internal server error while running CGI"),
    ("filter output larger than the disk", b"GET /page.big HTTP/1.0\r\n\r\n", False,
     r"temp/pipe\d{4}\.flt", b"Internal server error while running CGI"),
    ("CGI input on a full disk",
     b"POST /cgi-bin/small.sh HTTP/1.0\r\nContent-Length: 1000\r\n\r\n" + b"a=1&" * 250, True,
     r"temp/pipe\d{4}\.cgi", b"Insufficient resources to run this CGI program"),
]


class ProgramTest(DiskFullCase):
    """CGI programs and filters whose files do not fit in temp/."""

    def test_program_files_that_do_not_fit(self):
        site = self.site(CGI_CONFIG)
        self.mount(site.path("temp"), "1m")
        for name, text in (("big.sh", BIG_OUTPUT),
                           ("small.sh", "printf 'Content-type: text/plain\\n\\nsmall\\n'")):
            site.write("cgi-bin/" + name, ("#!/bin/sh\n%s\n" % text).encode())
            os.chmod(site.path("cgi-bin", name), 0o755)
        site.write("webpages/page.big", b"filtered\n")
        server = self.server(site)
        for name, request, full, file_pattern, reason in PROGRAM_ROWS:
            with self.subTest(name):
                filler = fill(site.path("temp")) if full else None
                response, _ = e2e.exchange(server.port, request)
                self.assertEqual(response.status, "HTTP/1.1 500 Internal error")
                self.assertEqual(response.body, CGI_ERROR % reason)
                self.wait_console(server, r"Could not write '[^']*%s' - %s$"
                                  % (file_pattern, NO_SPACE))
                if filler:
                    os.remove(filler)
                # The server goes on, and what it made is gone.
                response, _ = e2e.exchange(server.port, b"GET /cgi-bin/small.sh HTTP/1.0\r\n\r\n")
                self.assertEqual((response.status, response.body), ("HTTP/1.1 200 Ok", b"small\n"))
                wait_until(lambda: not [n for n in os.listdir(site.path("temp"))
                                        if n.startswith("pipe")], READ_SECONDS, "temp/ emptied")
        e2e.stopped_cleanly(self, server)


OLD = b"the old content\n"

# The directory on a 64 KB tmpfs, which is filled, the body, its content type, and the
# pattern of the file named on the console.
PUT_ROWS = [
    ("target's disk full", "webpages/upload", os.urandom(20000), "application/octet-stream",
     r"webpages/upload/keep\.txt"),
    # A multipart body is spooled, and a small one fails only when the spool is closed.
    ("spool's disk full", "temp", b"--b\r\n\r\nnew\r\n--b--\r\n", "multipart/mixed; boundary=b",
     r"temp/pipe\d{4}\.cgi"),
]


class PutTest(DiskFullCase):
    """Uploads that the disk cannot take: 500, and the old file as it was."""

    def put(self, server, body, content_type):
        with connect(server.port) as sock:
            sock.sendall(b"PUT /upload/keep.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         b"Content-Type: %s\r\nContent-Length: %d\r\n\r\n%s"
                         % (content_type.encode(), len(body), body))
            response = read_response(sock)
        self.assertEqual(len(response.body), int(header(response, "Content-length") or 0))
        return response.status

    def test_put_that_does_not_fit(self):
        for name, directory, body, content_type, file_pattern in PUT_ROWS:
            with self.subTest(name):
                site = self.site()
                self.mount(site.path(directory), "64k")
                site.write("webpages/upload/keep.txt", OLD)
                files = sorted(os.listdir(site.path("webpages/upload")))
                server = self.server(site)
                filler = fill(site.path(directory))
                self.assertEqual(self.put(server, body, content_type),
                                 "HTTP/1.1 500 Internal error")
                self.assertEqual(site.read("webpages/upload/keep.txt"), OLD)
                os.remove(filler)
                self.assertEqual(sorted(os.listdir(site.path("webpages/upload"))), files)
                self.wait_console(server, r"Could not write '[^']*%s' - %s$"
                                  % (file_pattern, NO_SPACE))
                self.assertEqual(self.put(server, body, content_type), "HTTP/1.1 200 Ok")
                self.assertEqual(site.read("webpages/upload/keep.txt"), body)
                e2e.stopped_cleanly(self, server)


if __name__ == "__main__":
    reason = private_mounts()
    if reason:
        print("skipped: " + reason)
        sys.exit(77)
    unittest.main(argv=sys.argv[:1] + sys.argv[2:])
