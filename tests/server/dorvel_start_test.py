#!/usr/bin/env python3
"""dorvel's start-up and logs end to end: the web server before FTP, the
address the console names, the bytes of a download over 4 GB in its log
line, log cycling through gzip, and the switch to another user as root.

Usage: dorvel_start_test.py <path to dorvel> [unittest arguments, e.g. class names]

Uses the site, server and client helpers of dorvelkit.py: every server runs
as `dorvel -w <dir> -b <P-80> -S` on a copy of the test site and, unless a test
says otherwise, ends with SIGTERM, status 0 and no memtrace.lst. Every network
read, process wait and poll is bounded.
"""
import gzip
import os
import re
import shutil
import socket
import stat
import sys
import unittest

import dorvelkit as e2e
from dorvelkit import (READ_SECONDS, START_SECONDS, connect, curl, exchange,
                       stopped_cleanly, wait_until)

SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sample")
FTP_ON = "[ftp]\nenabled = 1\nroot = ./webpages\n"
CLF_LINE = rb'^127\.0\.0\.1 - - \[[^]]+\] "%s" %d %d\r?$'


def console_lines(server):
    """The console's lines without their date."""
    return [e2e.PREFIX.sub("", line) for line in server.console().splitlines()]


class StartOrderTest(e2e.OwnServerCase):
    """The web server starts before FTP, and a log file that both write keeps the web
    log's settings."""

    def test_shared_access_log_keeps_the_web_format(self):
        # The second host's web log has a file of its own; its FTP log, by default,
        # writes the base host's access.log, whose format is CLF.
        site = self.site("[accesslog]\nformat = CLF\n" + FTP_ON)
        with open(site.path("example.cfg"), "a") as f:
            f.write("\n[accesslog]\nfilename = example.log\n")
        server = self.server(site)
        wait_until(lambda: "krnftpc: FTP service is now running" in server.console(),
                   START_SECONDS, "the FTP service")
        for host, page in ((b"127.0.0.1", e2e.INDEX), (b"www.example.com", e2e.EXAMPLE)):
            response, _ = exchange(server.port, b"GET /index.htm HTTP/1.0\r\nHost: %s\r\n\r\n"
                                   % host)
            self.assertEqual(response.body, page)
        wait_until(lambda: site.lines("logs/access.log") and site.lines("logs/example.log"),
                   READ_SECONDS, "both access logs")
        stopped_cleanly(self, server)
        self.assertRegex(site.lines("logs/access.log")[0],
                         CLF_LINE % (rb"GET /index\.htm HTTP/1\.0", 200, len(e2e.INDEX)))

    def test_fatal_web_error_never_opens_the_ftp_port(self):
        site = self.site(FTP_ON)
        server = self.server(site, start=False)
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", server.port))
            holder.listen(1)
            server.start(wait=False)
            self.assertEqual(server.wait_exit(), 1, server.console())
        lines = console_lines(server)
        self.assertIn("krnhttp: could not open port %d" % server.port, lines)
        self.assertFalse([line for line in lines if line.startswith("krnftpc: opening")], lines)
        self.assertFalse(os.path.exists(site.path("memtrace.lst")))

    def test_console_names_every_address_without_a_configuration(self):
        site = self.site()
        os.remove(site.path("dorvel.cfg"))
        # Without dorvel.cfg FTP and DKTX are on: FTP has a root, DKTX its free port.
        os.mkdir(site.path("ftproot"))
        server = self.server(site)
        self.assertTrue(e2e.serves(server.port))
        stopped_cleanly(self, server)
        lines = console_lines(server)
        self.assertIn("krnhttp: web server binding to every address (0.0.0.0)", lines)
        self.assertFalse([line for line in lines if "binding to address" in line], lines)


class LogLineTest(e2e.OwnServerCase):

    def test_download_over_4_gb_is_logged_whole(self):
        site = self.site()
        size = 4500000000
        with open(site.path("webpages", "huge.bin"), "wb") as f:
            f.truncate(size)  # sparse: no disk taken
        server = self.server(site)
        # The line is sent as the header goes out: the body need not be read.
        with connect(server.port) as sock:
            sock.sendall(b"GET /huge.bin HTTP/1.0\r\n\r\n")
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = sock.recv(4096)
                self.assertTrue(chunk, head)
                head += chunk
        self.assertIn(b"\r\nContent-length: %d\r\n" % size, head)
        wait_until(lambda: site.lines("logs/access.log"), READ_SECONDS, "the access-log line")
        stopped_cleanly(self, server)
        self.assertRegex(site.lines("logs/access.log")[0],
                         rb'"GET /huge\.bin HTTP/1\.0" 200 4500000000 "')


class CycleTest(e2e.OwnServerCase):

    def test_process_with_gzip_on_every_cycle(self):
        """The server log cycles at each start through the README's /bin/gzip %f: three
        cycles leave three archives and no old log uncompressed."""
        site = self.site("[serverlog]\ncycle = startup\ncycle-how = process\n"
                         "cycle-arg = /bin/gzip %f\n")
        running = b"krnhttp: HTTP service is now running"
        archives = ["dorvel.log_000.gz", "dorvel.log_001.gz", "dorvel.log_002.gz"]

        def old_logs():
            return sorted(name for name in os.listdir(site.path("logs"))
                          if name.startswith("dorvel.log_"))
        for start in range(4):  # the first start has no old log to cycle
            server = self.server(site)
            # Each old log holds its run's lines.
            wait_until(lambda: any(running in line for line in site.lines("logs/dorvel.log")),
                       READ_SECONDS, "the server log's line")
            # The command runs beside the server: a stop while it runs would
            # end it with the server, which is not what is tested here.
            wait_until(lambda: old_logs() == archives[:start], READ_SECONDS,
                       "%d archives alone" % start)
            stopped_cleanly(self, server)
        for name in archives:
            with self.subTest(name=name):
                with gzip.open(site.path("logs", name)) as f:
                    self.assertIn(running, f.read())


@unittest.skipUnless(os.geteuid() == 0, "switching users needs root")
class UserTest(e2e.OwnServerCase):
    """As root with security:setuid, a site whose files root owns (directories 0755,
    files 0644, as an administrator leaves them) is served by nobody."""

    def test_page_program_and_listing_as_nobody(self):
        site = self.site("[security]\nsetuid = 1\n")
        os.chmod(site.top, 0o755)
        os.makedirs(site.path("templates"))
        shutil.copy(os.path.join(SAMPLE, "templates", "httpdir.ztl"), site.path("templates"))
        site.write("cgi-bin/hello.sh",
                   b"#!/bin/sh\nprintf 'Content-type: text/plain\\n\\n'\necho hello\n")
        os.chmod(site.path("cgi-bin", "hello.sh"), 0o755)
        # A log a root-run server left behind.
        site.write("logs/access.log", b"")
        server = self.server(site)
        wait_until(lambda: "krnhttp: user/group set to nobody/nogroup" in server.console(),
                   START_SECONDS, "the user switch")
        rows = [("/index.htm", e2e.INDEX), ("/cgi-bin/hello.sh", b"hello\n"), ("/list/", None)]
        for path, body in rows:
            with self.subTest(path=path):
                response = curl(server.port, path)
                self.assertEqual(response.status, "HTTP/1.1 200 Ok", response.body)
                if body is not None:
                    self.assertEqual(response.body, body)
        wait_until(lambda: len(site.lines("logs/access.log")) == len(rows), READ_SECONDS,
                   "a line per answer")
        stopped_cleanly(self, server)
        lines = site.lines("logs/access.log")
        for line, (path, _) in zip(lines, rows):
            self.assertRegex(line, rb'"GET %s HTTP/1\.1" 200 ' % re.escape(path.encode()))
        self.assertNotIn("Permission denied", server.console())
        self.assertEqual(os.stat(site.path("logs", "access.log")).st_uid, 65534)
        # The configuration stays root's.
        self.assertEqual(os.stat(site.path("dorvel.cfg")).st_uid, 0)
        self.assertFalse(os.stat(site.path("dorvel.cfg")).st_mode & stat.S_IWOTH)


if __name__ == "__main__":
    if e2e.PROGRAM is None or not os.access(e2e.PROGRAM, os.X_OK):
        sys.exit("usage: dorvel_start_test.py <path to dorvel> [unittest arguments]")
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
