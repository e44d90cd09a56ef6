#!/usr/bin/env python3
"""The dorvel program end to end: a copy of tests/server/data/site in a
temporary working directory, the real server on a free loopback port, and
curl, http.client and raw sockets as clients.

Usage: dorvel_e2e_test.py <path to dorvel> [unittest arguments, e.g. class names]

Every server is started as `dorvel -w <dir> -b <P-80> -S` (P a free port),
is waited for until its console says "HTTP service is now running", and is
ended with SIGTERM, after which its status must be 0 and no memtrace.lst
may exist. Every network read, every process wait and every poll is bounded.
"""
import collections
import ctypes
import http.client
import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import time
import unittest
import xml.etree.ElementTree as ElementTree

from dorvelkit import (DEMO, EXAMPLE, GIF, INDEX, LAST_MODIFIED, ONE_SECOND_EARLIER, PREFIX,
                       PROGRAM, READ_SECONDS, SECRET, START_SECONDS, TEXT, OwnServerCase,
                       ServerCase, basic, connect, curl, error_page, exchange, header, is_closed,
                       multipart, read_response, serves, stopped_cleanly, wait_until)

HTTP_DATE = re.compile(r"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{2} [A-Z][a-z]{2} \d{4} "
                       r"\d{2}:\d{2}:\d{2} GMT$")


def become_subreaper():
    """Orphans of our children become ours, so a background copy can be reaped."""
    libc = ctypes.CDLL(None, use_errno=True)
    return libc.prctl(36, 1, 0, 0, 0) == 0  # PR_SET_CHILD_SUBREAPER


def find_processes(marker):
    """Pids of live dorvel processes whose command line holds the argument marker."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % name, "rb") as f:
                args = f.read().split(b"\0")
            with open("/proc/%s/stat" % name) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if marker.encode() in args and state != "Z" and os.path.basename(
                args[0].decode(errors="replace")) == os.path.basename(PROGRAM):
            found.append(int(name))
    return found


def wait_for_pid(pid, seconds):
    """Exit status of a child (or adopted orphan) of ours, within the bound."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.05)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    raise AssertionError("process %d did not end" % pid)


# --- Requests and responses ----------------------------------------------------------------

# Request bytes -> status, headers that must be present (a compiled pattern matches the
# value), exact body (None: not checked), and whether the connection then closes.
Row = collections.namedtuple("Row", "name request status headers body closes")

PAD_HEADER = b"GET /index.htm HTTP/1.0\r\nX-Pad: "


def padded(total):
    """A request whose text is exactly total bytes long."""
    return PAD_HEADER + b"p" * (total - len(PAD_HEADER) - 4) + b"\r\n\r\n"


def range_request(ranges, method=b"GET", extra=b""):
    return method + b" /f.txt HTTP/1.0\r\nRange: " + ranges + b"\r\n" + extra + b"\r\n"


MULTIPART = [("Content-type", "multipart/byteranges; boundary=DORVEL_DELIVERS"),
             ("Last-modified", LAST_MODIFIED), ("Content-length", None), ("Content-range", None)]


def single(first, last):
    """The headers of a 206 answer of one range of f.txt, and its body."""
    return ([("Content-type", "text/plain"), ("Last-modified", LAST_MODIFIED),
             ("Content-range", "bytes %d-%d/%d" % (first, last, len(TEXT))),
             ("Content-length", str(last - first + 1))], TEXT[first:last + 1])
WHOLE_TEXT = [("Content-type", "text/plain"), ("Content-length", "1000")]


def error_row(name, request, code, reason, headers=()):
    return Row(name, request, "HTTP/1.1 %d %s" % (code, reason), list(headers),
               error_page(code, reason), True)


ROWS = [
    Row("leading blank lines", b"\r\n\r\nGET /index.htm HTTP/1.0\r\n\r\n",
        "HTTP/1.1 200 Ok", [], INDEX, True),
    Row("header ended by LF LF", b"GET /index.htm HTTP/1.0\nHost: 127.0.0.1\n\n",
        "HTTP/1.1 200 Ok", [], INDEX, True),
    Row("header of 31999 bytes", padded(31999), "HTTP/1.1 200 Ok", [], INDEX, True),
    error_row("header of 32000 bytes", padded(32000), 413, "Request entity too large"),
    error_row("URL of 1025 characters", b"GET /" + b"a" * 1024 + b" HTTP/1.0\r\n\r\n",
              413, "Request entity too large"),
    error_row("missing file", b"GET /missing.htm HTTP/1.0\r\n\r\n", 404, "Not found"),
    error_row("dot-dot above the root", b"GET /../../etc/passwd HTTP/1.0\r\n\r\n",
              404, "Not found"),
    error_row("escaped dot-dot above the root",
              b"GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.0\r\n\r\n", 404, "Not found"),
    error_row("unknown method", b"FETCH / HTTP/1.0\r\n\r\n", 501, "Not implemented"),
    error_row("blank request line", b" \t \r\n\r\n", 500, "Internal error"),
    error_row("POST to a plain file",
              b"POST /index.htm HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", 400, "Bad request"),
    Row("Content-Length in the query", b"GET /index.htm?Content-Length:9 HTTP/1.0\r\n\r\n",
        "HTTP/1.1 200 Ok", [], INDEX, True),
    Row("Content-Length inside another header",
        b"GET /index.htm HTTP/1.0\r\nX-Note: Content-Length: 9\r\n\r\n",
        "HTTP/1.1 200 Ok", [], INDEX, True),
    Row("repeated equal Content-Length",
        b"GET /index.htm HTTP/1.0\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab",
        "HTTP/1.1 200 Ok", [], INDEX, True),
    error_row("non-numeric Content-Length",
              b"GET /index.htm HTTP/1.0\r\nContent-Length: abc\r\n\r\n", 400, "Bad request"),
    error_row("overflowing Content-Length",
              b"GET /index.htm HTTP/1.0\r\nContent-Length: 99999999999999999999\r\n\r\n",
              400, "Bad request"),
    error_row("differing Content-Length repeats",
              b"GET /index.htm HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
              400, "Bad request"),
    Row("directory without its slash",
        b"GET /docs HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n\r\n", "HTTP/1.1 302 Found",
        [("Location", "http://127.0.0.1:{port}/docs/")], None, True),
    Row("directory with its slash", b"GET /docs/ HTTP/1.0\r\n\r\n", "HTTP/1.1 200 Ok", [],
        b"<HTML><BODY>docs</BODY></HTML>\n", True),
    # Conditional requests; garbage dates are ignored.
    Row("If-Modified-Since equal",
        b"GET /a.gif HTTP/1.0\r\nIf-Modified-Since: %s\r\n\r\n" % LAST_MODIFIED.encode(),
        "HTTP/1.1 304 Not modified", [("Content-length", "0")], b"", True),
    Row("If-Modified-Since a second earlier",
        b"GET /a.gif HTTP/1.0\r\nIf-Modified-Since: %s\r\n\r\n" % ONE_SECOND_EARLIER.encode(),
        "HTTP/1.1 200 Ok", [("Content-length", "1234")], GIF, True),
    Row("If-Modified-Since garbage",
        b"GET /a.gif HTTP/1.0\r\nIf-Modified-Since: yesterday-ish\r\n\r\n",
        "HTTP/1.1 200 Ok", [("Content-length", "1234")], GIF, True),
    Row("If-Unmodified-Since older",
        b"GET /a.gif HTTP/1.0\r\nIf-Unmodified-Since: %s\r\n\r\n" % ONE_SECOND_EARLIER.encode(),
        "HTTP/1.1 412 Precondition failed", [], error_page(412, "Precondition failed"), True),
    Row("If-Unmodified-Since garbage",
        b"GET /a.gif HTTP/1.0\r\nIf-Unmodified-Since: 32 Foo 99999 99:99:99\r\n\r\n",
        "HTTP/1.1 200 Ok", [("Content-length", "1234")], GIF, True),
    # Ranges of the 1000-byte f.txt.
    Row("two ranges", range_request(b"bytes=0-9,20-29"), "HTTP/1.1 206 Partial content",
        MULTIPART, multipart([(0, 9), (20, 29)]), True),
    Row("two ranges asked with keep-alive",
        range_request(b"bytes=0-9,20-29", extra=b"Connection: Keep-Alive\r\n"),
        "HTTP/1.1 206 Partial content", MULTIPART, multipart([(0, 9), (20, 29)]), True),
    # One range is the body itself, and the connection may stay.
    Row("one range", range_request(b"bytes=0-99"), "HTTP/1.1 206 Partial content",
        *single(0, 99), True),
    Row("one range asked with keep-alive",
        range_request(b"bytes=0-99", extra=b"Connection: Keep-Alive\r\n"),
        "HTTP/1.1 206 Partial content", *single(0, 99), False),
    Row("suffix range", range_request(b"bytes=-100"), "HTTP/1.1 206 Partial content",
        *single(900, 999), True),
    Row("open range", range_request(b"bytes=500-"), "HTTP/1.1 206 Partial content",
        *single(500, 999), True),
    Row("blank after the comma ends the list", range_request(b"bytes=0-9, 20-29"),
        "HTTP/1.1 206 Partial content", *single(0, 9), True),
    Row("other unit", range_request(b"items=0-9"), "HTTP/1.1 200 Ok", WHOLE_TEXT, TEXT, True),
    Row("last byte clamped", range_request(b"bytes=990-2000"), "HTTP/1.1 206 Partial content",
        *single(990, 999), True),
    Row("unsatisfiable range alone", range_request(b"bytes=2000-3000"), "HTTP/1.1 200 Ok",
        WHOLE_TEXT, TEXT, True),
    Row("last before first", range_request(b"bytes=5-3"), "HTTP/1.1 200 Ok",
        WHOLE_TEXT, TEXT, True),
    Row("unsatisfiable range dropped first", range_request(b"bytes=2000-3000,0-4"),
        "HTTP/1.1 206 Partial content", *single(0, 4), True),
    Row("unsatisfiable range dropped last", range_request(b"bytes=0-4,2000-3000"),
        "HTTP/1.1 206 Partial content", *single(0, 4), True),
    Row("first byte alone", range_request(b"bytes=0-0"), "HTTP/1.1 206 Partial content",
        *single(0, 0), True),
    Row("first byte among others", range_request(b"bytes=0-0,999-"),
        "HTTP/1.1 206 Partial content", MULTIPART, multipart([(0, 0), (999, 999)]), True),
    Row("HEAD with ranges", range_request(b"bytes=0-9,20-29", method=b"HEAD"),
        "HTTP/1.1 206 Partial content", MULTIPART, b"", True),
    Row("HEAD with a range", range_request(b"bytes=10-19", method=b"HEAD"),
        "HTTP/1.1 206 Partial content", single(10, 19)[0], b"", True),
    # Virtual hosts by name, in any case, with a port or a final dot; others get the base.
    Row("virtual host with case and port",
        b"GET / HTTP/1.0\r\nHost: WWW.Example.com:80\r\n\r\n", "HTTP/1.1 200 Ok", [],
        EXAMPLE, True),
    Row("virtual host with a final dot", b"GET / HTTP/1.0\r\nHost: www.example.com.\r\n\r\n",
        "HTTP/1.1 200 Ok", [], EXAMPLE, True),
    Row("unknown host", b"GET / HTTP/1.0\r\nHost: unknown.test\r\n\r\n", "HTTP/1.1 200 Ok",
        [], INDEX, True),
    # Realms.
    error_row("realm without credentials", b"GET /private/x.htm HTTP/1.0\r\n\r\n",
              401, "Unauthorized", [("WWW-authenticate", 'Basic realm="Secret"')]),
    error_row("realm in upper case", b"GET /PRIVATE/x.htm HTTP/1.0\r\n\r\n",
              401, "Unauthorized", [("WWW-authenticate", 'Basic realm="Secret"')]),
    Row("realm with the demo user",
        b"GET /private/x.htm HTTP/1.0\r\nAuthorization: Basic %s\r\n\r\n" % basic(*DEMO),
        "HTTP/1.1 200 Ok", [], SECRET, True),
    error_row("realm with a wrong password",
              b"GET /private/x.htm HTTP/1.0\r\nAuthorization: Basic %s\r\n\r\n"
              % basic("demo", "opensesamE"), 401, "Unauthorized"),
    error_row("realm key as user name",
              b"GET /private/x.htm HTTP/1.0\r\nAuthorization: Basic %s\r\n\r\n"
              % basic("realm", "Secret"), 401, "Unauthorized"),
    error_row("realm refusing the address", b"GET /closed/x.htm HTTP/1.0\r\n\r\n",
              403, "Forbidden"),
    error_row("PUT outside every realm",
              b"PUT /new.txt HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", 403, "Forbidden"),
    error_row("PUT in a realm without updates",
              b"PUT /private/new.txt HTTP/1.0\r\nAuthorization: Basic %s\r\n"
              b"Content-Length: 3\r\n\r\nabc" % basic(*DEMO), 403, "Forbidden"),
    # A directory without a default page: no listing template yet.
    error_row("listing without its template", b"GET /list/ HTTP/1.0\r\n\r\n",
              500, "Internal error"),
]


class RequestTableTest(ServerCase):
    """The request table against one server; a good request after every row."""

    def test_rows(self):
        for row in ROWS:
            with self.subTest(row.name):
                port = str(self.port).encode()
                request = row.request.replace(b"{port}", port)
                response, closed = self.get(request, head_only=request.startswith(b"HEAD"))
                self.assertEqual(response.status, row.status)
                self.assertTrue(HTTP_DATE.match(header(response, "Date") or ""), response)
                self.assertEqual(header(response, "Server"), "Dorvel")
                for name, value in row.headers:  # None: no such header
                    self.assertEqual(header(response, name),
                                     value and value.replace("{port}", str(self.port)), name)
                if row.body is not None:
                    self.assertEqual(response.body, row.body)
                    length = header(response, "Content-length")
                    if length is not None and not request.startswith(b"HEAD"):
                        self.assertEqual(int(length), len(row.body))
                self.assertEqual(closed, row.closes)
                self.assert_serves()

    def test_gif_header_in_order_with_keep_alive(self):
        request = b"GET /a.gif HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n\r\n"
        head = b"HEAD /a.gif HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n\r\n"
        expected = [("Server", "Dorvel"), ("Date", None), ("Connection", "Keep-alive"),
                    ("Keep-alive", "timeout=30, max=50"), ("Content-type", "image/gif"),
                    ("Content-length", "1234"), ("Last-modified", LAST_MODIFIED)]
        with connect(self.port) as sock:
            sock.sendall(request)
            got = read_response(sock)
            self.assertEqual(got.status, "HTTP/1.1 200 Ok")
            self.assertEqual([name for name, _ in got.headers], [name for name, _ in expected])
            for (name, value), (_, actual) in zip(expected, got.headers):
                if value is not None:
                    self.assertEqual(actual, value, name)
            self.assertEqual(got.body, GIF)
            # HEAD on the same connection: the same header, no body, and the
            # connection still frames the next request right.
            sock.sendall(head)
            got_head = read_response(sock, head_only=True)
            self.assertEqual(got_head.status, "HTTP/1.1 200 Ok")
            without_date = [h for h in got.headers if h[0] not in ("Date", "Keep-alive")]
            self.assertEqual([h for h in got_head.headers if h[0] not in ("Date", "Keep-alive")],
                             without_date)
            self.assertEqual(header(got_head, "Keep-alive"), "timeout=30, max=49")
            self.assertEqual(got_head.body, b"")
            sock.sendall(b"GET /index.htm HTTP/1.0\r\n\r\n")
            last = read_response(sock)
            self.assertEqual(last.body, INDEX)
            self.assertTrue(is_closed(sock))

    def test_keep_alive_token_in_any_case(self):
        for value in (b"keep-alive", b"KEEP-ALIVE", b"Keep-Alive", b"TE, keep-alive"):
            with self.subTest(connection=value), connect(self.port) as sock:
                for _ in range(2):
                    sock.sendall(b"GET /index.htm HTTP/1.1\r\nHost: x\r\nConnection: %s\r\n\r\n"
                                 % value)
                    response = read_response(sock)
                    self.assertEqual(response.body, INDEX)
                    self.assertEqual(header(response, "Connection"), "Keep-alive")
        # Without the token an HTTP/1.1 request is told that the connection
        # ends, and it does.
        for connection in (b"", b"Connection: close\r\n", b"Connection: TE\r\n"):
            with self.subTest(connection=connection):
                response, closed = self.get(b"GET /index.htm HTTP/1.1\r\nHost: x\r\n%s\r\n"
                                            % connection)
                self.assertEqual(response.body, INDEX)
                self.assertEqual(header(response, "Connection"), "close")
                self.assertIsNone(header(response, "Keep-alive"))
                self.assertTrue(closed)

    def test_each_request_of_a_kept_connection_is_served_by_the_host_it_names(self):
        # The Host value changes from request to request and comes back: no
        # request is answered by the host an earlier one named.
        hosts = [(b"www.example.com", EXAMPLE), (b"www.example.com", EXAMPLE),
                 (b"unknown.test", INDEX), (b"WWW.Example.com:80", EXAMPLE), (None, INDEX),
                 (b"www.example.com.", EXAMPLE), (b"www.example.co", INDEX),
                 (b"www.example.com", EXAMPLE)]
        with connect(self.port) as sock:
            for host, body in hosts:
                with self.subTest(host=host):
                    field = b"Host: %s\r\n" % host if host is not None else b""
                    sock.sendall(b"GET / HTTP/1.0\r\n%sConnection: Keep-Alive\r\n\r\n" % field)
                    response = read_response(sock)
                    self.assertEqual(response.body, body)
                    self.assertEqual(header(response, "Connection"), "Keep-alive")

    def test_curl_reuses_the_connection(self):
        url = "http://127.0.0.1:%d/index.htm" % self.port
        for value in ("keep-alive", "Keep-Alive"):
            with self.subTest(connection=value):
                done = subprocess.run(["curl", "-s", "-S", "-v", "--max-time", str(READ_SECONDS),
                                       "-H", "Connection: " + value, "-o", "/dev/null",
                                       "-o", "/dev/null", url, url],
                                      capture_output=True, timeout=READ_SECONDS + 5)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn(b"Re-using existing connection", done.stderr)

    def test_curl_stores_ranges_and_resumes(self):
        big = bytes((i * 7919 + i // 256) % 256 for i in range(1 << 20))
        self.site.write("webpages/big.bin", big)
        out = os.path.join(self.site.top, "download")

        def fetch(path, *args):
            command = ["curl", "-s", "-S", "--max-time", str(READ_SECONDS), "-o", out]
            command += list(args) + ["http://127.0.0.1:%d%s" % (self.port, path)]
            done = subprocess.run(command, capture_output=True, timeout=READ_SECONDS + 5)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(out, "rb") as f:
                return f.read()

        self.assertEqual(fetch("/f.txt", "-r", "0-99"), TEXT[:100])
        self.assertEqual(fetch("/f.txt", "-r", "0-9,20-29"), multipart([(0, 9), (20, 29)]))
        # A download cut short and resumed is the file, byte for byte.
        for cut in (1, 300000, len(big) - 1):
            with self.subTest(cut=cut):
                with open(out, "wb") as f:
                    f.write(big[:cut])
                self.assertTrue(fetch("/big.bin", "-C", "-") == big)

    def test_realm_with_curl(self):
        cases = [((), "HTTP/1.1 401 Unauthorized"),
                 (("-u", "%s:%s" % DEMO), "HTTP/1.1 200 Ok"),
                 (("-u", "realm:x"), "HTTP/1.1 401 Unauthorized"),
                 (("-u", "demo:"), "HTTP/1.1 401 Unauthorized")]
        for args, status in cases:
            with self.subTest(args=args):
                response = curl(self.port, "/private/x.htm", *args)
                self.assertEqual(response.status, status)
                if status.endswith("401 Unauthorized"):
                    self.assertEqual(header(response, "WWW-authenticate"),
                                     'Basic realm="Secret"')
                    self.assertEqual(response.body, error_page(401, "Unauthorized"))
                else:
                    self.assertEqual(response.body, SECRET)


# --- Updates -------------------------------------------------------------------------------

HTML_FR = b"<HTML><BODY>en fran\xe7ais</BODY></HTML>\n"


class AnswerTest(ServerCase):
    """What an answer carries: the header alone for HEAD, and the type of the
    file asked for when a language alternate stands in for it."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.site.write("webpages/lang/page.htm.fr", HTML_FR)
        cls.site.write("webpages/lang/pic.gif.fr", GIF)
        cls.site.write("webpages/lang/notes.txt_de", TEXT)
        cls.site.write("webpages/lang/home/index.htm.fr", HTML_FR)

    def test_head_sends_the_header_alone(self):
        rows = [  # path, status, the page a GET carries (None: its file)
            ("/missing.htm", "404 Not found", error_page(404, "Not found")),
            ("/private/x.htm", "401 Unauthorized", error_page(401, "Unauthorized")),
            ("/closed/x.htm", "403 Forbidden", error_page(403, "Forbidden")),
            ("/f.txt", "200 Ok", TEXT),
        ]
        for path, status, page in rows:
            with self.subTest(path=path):
                head, closed = self.get(b"HEAD %s HTTP/1.0\r\n\r\n" % path.encode())
                self.assertEqual(head.status, "HTTP/1.1 " + status)
                self.assertEqual(head.body, b"", "everything up to the close")
                self.assertTrue(closed)
                self.assertEqual(header(head, "Content-length"), str(len(page)))
                got, _ = self.get(b"GET %s HTTP/1.0\r\n\r\n" % path.encode())
                self.assertEqual(got.body, page)
                # curl waits for the header alone and finds nothing after it.
                response = curl(self.port, path, "-I")
                self.assertEqual(response.status, "HTTP/1.1 " + status)
                self.assertEqual(response.body, b"")
        self.assert_serves()

    def test_language_alternate_has_the_type_asked_for(self):
        rows = [  # path, Accept-Language, type, body
            ("/lang/page.htm", "fr", "text/html", HTML_FR),
            ("/lang/pic.gif", "en;q=0.5, fr", "image/gif", GIF),
            ("/lang/notes.txt", "de", "text/plain", TEXT),
            ("/lang/home/", "fr", "text/html", HTML_FR),
        ]
        for path, languages, content_type, body in rows:
            with self.subTest(path=path):
                response = curl(self.port, path, "-H", "Accept-Language: " + languages)
                self.assertEqual(response.status, "HTTP/1.1 200 Ok")
                self.assertEqual(header(response, "Content-type"), content_type)
                self.assertEqual(response.body, body)
                head, _ = self.get(b"HEAD %s HTTP/1.0\r\nAccept-Language: %s\r\n\r\n"
                                   % (path.encode(), languages.encode()))
                self.assertEqual(header(head, "Content-type"), content_type)
        missing = curl(self.port, "/lang/page.htm", "-H", "Accept-Language: de")
        self.assertEqual(missing.status, "HTTP/1.1 404 Not found")


class UpdateTest(ServerCase):
    """PUT, DELETE, MOVE and COPY in /upload (webmask local, all, http-update)."""

    def request(self, method, path, body=None, headers=None, sock=None):
        """The status code of the answer; its body must be as long as it says."""
        text = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\n" % (method, path)
        for name, value in (headers or {}).items():
            text += "%s: %s\r\n" % (name, value)
        if body is not None:
            text += "Content-Length: %d\r\n" % len(body)
        own = sock is None
        sock = sock or connect(self.port)
        try:
            sock.sendall(text.encode() + b"\r\n" + (body or b""))
            response = read_response(sock)
        finally:
            if own:
                sock.close()
        self.assertEqual(len(response.body), int(header(response, "Content-length") or 0),
                         "%s %s: the body is not as long as Content-length says: %s"
                         % (method, path, response))
        return int(response.status.split()[1]), response.body

    def test_put_creates_then_replaces(self):
        for size in (5, 40000):  # 40000 bytes go through a spool file
            with self.subTest(size=size):
                name = "upload/put%d.bin" % size
                for attempt, expected in enumerate((201, 200)):
                    data = os.urandom(size)
                    status, _ = self.request("PUT", "/" + name, data)
                    self.assertEqual(status, expected, attempt)
                    self.assertEqual(self.site.read("webpages/" + name), data)
        status, _ = self.request("PUT", "/upload/empty.txt", b"")
        self.assertEqual(status, 204)
        self.assertEqual(self.site.read("webpages/upload/empty.txt"), b"")

    def test_put_with_curl_then_compare(self):
        source = os.path.join(self.site.top, "random.bin")
        with open(source, "wb") as f:
            f.write(os.urandom(40000))
        for expected in ("HTTP/1.1 201 Created", "HTTP/1.1 200 Ok"):
            response = curl(self.port, "/upload/curl.bin", "-T", source)
            self.assertEqual(response.status, expected)
            compared = subprocess.run(["cmp", source, self.site.path("webpages/upload/curl.bin")],
                                      capture_output=True, timeout=READ_SECONDS)
            self.assertEqual(compared.returncode, 0, compared.stdout)
        self.assertEqual(curl(self.port, "/upload/curl.bin").body, open(source, "rb").read())

    def test_delete(self):
        self.site.write("webpages/upload/gone.txt", b"x")
        self.assertEqual(self.request("DELETE", "/upload/gone.txt")[0], 200)
        self.assertFalse(os.path.exists(self.site.path("webpages/upload/gone.txt")))
        self.assertEqual(self.request("DELETE", "/upload/gone.txt")[0], 404)

    def test_move_and_copy_targets(self):
        cases = [  # method, headers, status, source left, target content
            ("COPY", {"Destination": "b.txt"}, 200, True, b"source"),
            ("MOVE", {"Destination": "b.txt"}, 200, False, b"source"),
            ("MOVE", {"Destination": "/upload/b.txt"}, 200, False, b"source"),
            ("COPY", {"Destination": "/upload/b%2etxt"}, 200, True, b"source"),
            ("MOVE", {"Destination": "/other/b.txt"}, 403, True, b"old"),
            ("COPY", {"Destination": "/other/b.txt"}, 403, True, b"old"),
            ("MOVE", {}, 403, True, b"old"),
            ("COPY", {}, 403, True, b"old"),
            ("MOVE", {"Destination": "b.txt", "Overwrite": "F"}, 412, True, b"old"),
            ("COPY", {"Destination": "b.txt", "Overwrite": "F"}, 412, True, b"old"),
            ("COPY", {"Destination": "b.txt", "Overwrite": "T"}, 200, True, b"source"),
        ]
        for method, headers, status, source_left, target in cases:
            with self.subTest(method=method, headers=headers):
                self.site.write("webpages/upload/a.txt", b"source")
                self.site.write("webpages/upload/b.txt", b"old")
                self.assertEqual(self.request(method, "/upload/a.txt", headers=headers)[0],
                                 status)
                self.assertEqual(os.path.exists(self.site.path("webpages/upload/a.txt")),
                                 source_left)
                self.assertEqual(self.site.read("webpages/upload/b.txt"), target)

    def test_unsafe_targets(self):
        self.site.write("webpages/upload/a.txt", b"source")
        before = sorted(os.listdir(self.site.path("webpages")))
        for destination in ("/upload/", ".", "..", "%2e%2e", "/upload/%2e%2e", "a%2fb",
                            "a%5cb", "x/../../index.htm", "http://127.0.0.1/upload/b.txt"):
            for method in ("MOVE", "COPY"):
                with self.subTest(method=method, destination=destination):
                    self.assertEqual(self.request(method, "/upload/a.txt",
                                                  headers={"Destination": destination})[0], 403)
                    self.assertEqual(self.site.read("webpages/upload/a.txt"), b"source")
        self.assertEqual(sorted(os.listdir(self.site.path("webpages"))), before)
        self.assertEqual(self.site.read("webpages/index.htm"), INDEX)
        # The directory itself cannot be replaced.
        self.assertEqual(self.request("PUT", "/upload/", b"x")[0], 403)

    def test_content_headers(self):
        cases = [({"Content-Range": "bytes 0-2/3"}, 501), ({"Content-Encoding": "gzip"}, 501),
                 ({"Content-Foo": "bar"}, 400), ({"Content-Type": "text/plain"}, 201)]
        for number, (headers, status) in enumerate(cases):
            with self.subTest(headers=headers):
                name = "upload/content%d.txt" % number
                self.assertEqual(self.request("PUT", "/" + name, b"abc", headers)[0], status)
                self.assertEqual(os.path.exists(self.site.path("webpages", name)),
                                 status == 201)

    def test_update_right_does_not_carry_over(self):
        # A real client reusing its kept connection.
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=READ_SECONDS)
        try:
            keep = {"Connection": "Keep-Alive"}
            conn.request("PUT", "/upload/carry.txt", body=b"in", headers=keep)
            first = conn.getresponse()
            first.read()
            self.assertEqual(first.status, 201)
            conn.request("PUT", "/carry.txt", body=b"out", headers=keep)
            second = conn.getresponse()
            self.assertEqual((second.status, second.read()), (403, error_page(403, "Forbidden")))
        finally:
            conn.close()
        self.assertFalse(os.path.exists(self.site.path("webpages/carry.txt")))


# --- Keep-alive, limits, masks, refresh ----------------------------------------------------

class KeepAliveTest(ServerCase):
    CONFIG = "[server]\nkeep-alive-max = 3\ntimeout = 2\n"

    def test_count_runs_down_then_closes(self):
        with connect(self.port) as sock:
            for expected in ("timeout=2, max=3", "timeout=2, max=2", None):
                sock.sendall(b"GET /index.htm HTTP/1.1\r\nHost: x\r\n"
                             b"Connection: Keep-Alive\r\n\r\n")
                response = read_response(sock)
                self.assertEqual(response.body, INDEX)
                self.assertEqual(header(response, "Keep-alive"), expected)
                self.assertEqual(header(response, "Connection"),
                                 "Keep-alive" if expected else "close")
            self.assertTrue(is_closed(sock))

    def test_idle_connection_is_closed(self):
        with connect(self.port) as sock:
            sock.settimeout(READ_SECONDS)  # well above server:timeout
            self.assertTrue(is_closed(sock))
        with connect(self.port) as sock:  # idle after a kept request
            sock.sendall(b"GET /index.htm HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive\r\n\r\n")
            self.assertEqual(read_response(sock).body, INDEX)
            self.assertTrue(is_closed(sock))


class LimitTest(ServerCase):
    CONFIG = "[server]\nlimit = 2\n"

    def test_third_connection_is_closed_at_once(self):
        keep = b"GET /index.htm HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive\r\n\r\n"
        first, second = connect(self.port), connect(self.port)
        try:
            for sock in (first, second):  # both served and left idle, so both threads live
                sock.sendall(keep)
                self.assertEqual(read_response(sock).body, INDEX)
            with connect(self.port) as third:
                self.assertTrue(is_closed(third))
        finally:
            first.close()
            second.close()

        # With those gone, connections are served again.
        def served():
            try:
                response, _ = self.get(b"GET /index.htm HTTP/1.0\r\n\r\n")
                return response.body == INDEX
            except (AssertionError, OSError):
                return False
        wait_until(served, READ_SECONDS, "a served connection after the others closed")


class WebmaskTest(ServerCase):
    CONFIG = "[security]\nwebmask = 10.99.*\n"

    def test_every_request_is_refused(self):
        for request in (b"GET /index.htm HTTP/1.0\r\n\r\n", b"GET /missing HTTP/1.0\r\n\r\n"):
            response, closed = self.get(request)
            self.assert_error(response, 403, "Forbidden")
            self.assertTrue(closed)


class DirlistTest(ServerCase):
    """Listings are on only for the exact value "1" (virtual hosts of the site)."""

    def test_listing_switch(self):
        for host, status in (("dirlist-0.test", 403), ("dirlist-yes.test", 403),
                             ("dirlist-1blank.test", 403), ("unknown.test", 500)):
            with self.subTest(host=host):
                response, closed = self.get(b"GET /list/ HTTP/1.0\r\nHost: %s\r\n\r\n"
                                            % host.encode())
                self.assertEqual(response.status.split()[1], str(status))
                self.assertTrue(closed)


class RefreshTest(OwnServerCase):
    PAGE = b"<HTML><TITLE>Error</TITLE><BODY><H2>\r\n%s\r\n</H2></BODY></HTML>"

    def change_and_wait(self, site, server, profile, text_404):
        """Writes basehost.cfg anew, dated later, and waits until a 404 shows its text."""
        site.write("basehost.cfg", profile)
        later = time.time() + 60
        os.utime(site.path("basehost.cfg"), (later, later))

        def reloaded():
            got, _ = exchange(server.port, b"GET /nothing HTTP/1.0\r\n\r\n")
            return got.body == self.PAGE % text_404
        wait_until(reloaded, 40, "the changed basehost.cfg to be read")

    def test_changed_profile_is_reloaded(self):
        site = self.site("[server]\nrefresh = 10\n")
        site.write("basehost.cfg", b"[server]\ntext-404 = first\n")
        server = self.server(site)
        response, _ = exchange(server.port, b"GET /nothing HTTP/1.0\r\n\r\n")
        self.assertEqual(response.body, self.PAGE % b"first")
        self.change_and_wait(site, server, b"[server]\ntext-404 = second\n", b"second")
        stopped_cleanly(self, server)

    def test_kept_connection_sees_changed_aliases_and_types(self):
        # What the server keeps of a host's settings (which sections have keys, the last
        # content type, the custom header file) must go with the reload: the connection's
        # next request reads the new ones.
        site = self.site("[server]\nrefresh = 10\ntimeout = 120\n")
        site.write("basehost.cfg", b"[server]\ntext-404 = first\n")
        site.write("webpages/page.xyz", b"in the root")
        site.write("elsewhere/page.xyz", b"below the alias")
        site.write("notes/header.xyz", b"X-note: moved\r\n")
        server = self.server(site)
        request = b"GET %s HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive\r\n\r\n"
        missing, _ = exchange(server.port, b"GET /moved/page.xyz HTTP/1.0\r\n\r\n")
        self.assertEqual(missing.status, "HTTP/1.1 404 Not found")
        with connect(server.port) as kept:
            rows = [(b"/page.xyz", b"in the root", "application/octet-stream", False),
                    (b"/page.xyz", b"in the root", "text/x-moved", True),
                    (b"/moved/page.xyz", b"below the alias", "text/x-moved", True)]
            for path, body, content_type, changed in rows:
                note = "moved" if changed else None
                with self.subTest(path=path, changed=changed):
                    kept.sendall(request % path)
                    response = read_response(kept)
                    self.assertEqual(response.status, "HTTP/1.1 200 Ok")
                    self.assertEqual(response.body, body)
                    self.assertEqual(header(response, "Content-type"), content_type)
                    self.assertEqual(header(response, "X-note"), note)
                if not changed:
                    self.change_and_wait(site, server, (
                        "[server]\ntext-404 = second\nheader-dir = %s\n[alias]\n/moved = %s\n"
                        "[mime]\nxyz = text/x-moved\n"
                        % (site.path("notes"), site.path("elsewhere"))).encode(), b"second")
        stopped_cleanly(self, server)

    def test_open_request_keeps_its_settings_through_a_refresh(self):
        # The base host changes its 404 text, its CGI time-out and its password file (which
        # makes /docs a realm) while a slow CGI request and a kept connection are open.
        site = self.site("[server]\nrefresh = 10\ntimeout = 120\n")
        site.write("basehost.cfg", b"[server]\ntext-404 = first\n[cgi]\ntimeout = 300\n")
        site.write("realms2.aut", site.read("dorvel.aut") + b"\n[/docs]\nrealm = Docs\n")
        # Each run notes that it started, waits (bounded) for the go file, then redirects
        # to a missing page, whose 404 text is read as the request ends.
        site.write("cgi-bin/wait.sh", (
            "#!/bin/sh\necho $$ >> %s\ni=0\n"
            "while [ ! -e %s ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\n"
            "printf 'Location: /nothing\\n\\n'\n"
            % (site.path("started"), site.path("go"))).encode())
        os.chmod(site.path("cgi-bin", "wait.sh"), 0o755)
        server = self.server(site)
        kept_request = b"GET %s HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive\r\n\r\n"
        with connect(server.port) as kept, connect(server.port) as slow:
            kept.sendall(kept_request % b"/docs/index.htm")
            self.assertEqual(read_response(kept).status, "HTTP/1.1 200 Ok")
            slow.sendall(b"GET /cgi-bin/wait.sh HTTP/1.0\r\n\r\n")
            wait_until(lambda: len(site.lines("started")) == 1, READ_SECONDS, "the CGI run")

            self.change_and_wait(site, server, b"[server]\ntext-404 = second\n[cgi]\ntimeout = 1\n"
                                 b"[security]\nfilename = realms2.aut\n", b"second")

            # The kept connection's next request reads the new settings.
            kept.sendall(kept_request % b"/docs/index.htm")
            self.assertEqual(read_response(kept).status.split()[1], "401")
            # A new run has the new time-out of one second and is ended.
            response, _ = exchange(server.port, b"GET /cgi-bin/wait.sh HTTP/1.0\r\n\r\n")
            self.assertEqual(response.status.split()[1], "502")
            self.assertEqual(len(site.lines("started")), 2)

            # The run that started before the refresh ends under the old settings.
            site.write("go", b"")
            response = read_response(slow)
            self.assertEqual(response.status, "HTTP/1.1 404 Not found")
            self.assertEqual(response.body, self.PAGE % b"first")
        stopped_cleanly(self, server)


# --- Logs and the console ------------------------------------------------------------------

class LogTest(OwnServerCase):

    def test_console_server_log_access_and_error_logs(self):
        site = self.site()
        server = self.server(site)
        requests = [(b"GET /index.htm HTTP/1.0\r\n\r\n", 200),
                    (b"GET /missing.htm HTTP/1.0\r\n\r\n", 404),
                    (b"GET /private/x.htm HTTP/1.0\r\n\r\n", 401),
                    (b"FETCH / HTTP/1.0\r\n\r\n", 501)]
        for request, _ in requests:
            exchange(server.port, request)
        wait_until(lambda: len(site.lines("logs/access.log")) == len(requests), READ_SECONDS,
                   "one access-log line per response")
        wait_until(lambda: len(site.lines("logs/errors.log")) == 2, READ_SECONDS,
                   "the error-log lines")
        stopped_cleanly(self, server)

        access = site.lines("logs/access.log")
        self.assertEqual(len(access), len(requests))
        for line, (request, status) in zip(access, requests):
            first_line = request.split(b"\r\n")[0]
            self.assertRegex(line, rb'^127\.0\.0\.1 - - \[[^]]+\] "' + re.escape(first_line)
                             + rb'" %d \d+ "[^"]*" "[^"]*"\r?$' % status)
        errors = site.lines("logs/errors.log")
        self.assertEqual([re.search(rb'" (\d{3}) ', line).group(1) for line in errors],
                         [b"404", b"501"])

        started = ["krnhttp: web server binding to address 127.0.0.1",
                   "krnhttp: opening HTTP service on port %d..." % server.port,
                   "krnhttp: HTTP service is now running"]
        console = server.console().splitlines()
        server_log = [line.rstrip("\r") for line in
                      site.read("logs/dorvel.log").decode(errors="replace").splitlines()]
        for text in started:
            with self.subTest(text=text):
                self.assertTrue(any(PREFIX.match(line) and line[len("yyyy/mm/dd hh:mm:ss: "):]
                                    == text for line in console), console)
                self.assertIn(text, server_log)

    def test_bytes_sent_and_user_agent_of_every_answer(self):
        site = self.site("[filter]\n.up = cgi-bin/upper.sh\n")
        for name, text in (("hello.sh", "#!/bin/sh\nprintf 'Content-type: text/plain\\n\\n'\n"
                                         "echo hello from a program\n"),
                           ("upper.sh", "#!/bin/sh\ntr a-z A-Z\n")):
            site.write("cgi-bin/" + name, text.encode())
            os.chmod(site.path("cgi-bin", name), 0o755)
        site.write("webpages/note.up", b"shout this\n")
        server = self.server(site)
        rows = [  # name, request line and fields, status
            ("GET", b"GET /f.txt HTTP/1.0\r\n", 200),
            ("HEAD", b"HEAD /f.txt HTTP/1.0\r\n", 200),
            ("304", b"GET /a.gif HTTP/1.0\r\nIf-Modified-Since: %s\r\n"
             % LAST_MODIFIED.encode(), 304),
            ("one range", b"GET /f.txt HTTP/1.0\r\nRange: bytes=10-19\r\n", 206),
            ("two ranges", b"GET /f.txt HTTP/1.0\r\nRange: bytes=0-9,20-29\r\n", 206),
            ("401", b"GET /private/x.htm HTTP/1.0\r\n", 401),
            ("302", b"GET /docs HTTP/1.0\r\n", 302),
            ("404", b"GET /missing.htm HTTP/1.0\r\n", 404),
            ("HEAD 404", b"HEAD /missing.htm HTTP/1.0\r\n", 404),
            ("CGI", b"GET /cgi-bin/hello.sh HTTP/1.0\r\n", 200),
            ("filter", b"GET /note.up HTTP/1.0\r\n", 200),
            ("PUT", b"PUT /upload/new.txt HTTP/1.0\r\nContent-Length: 5\r\n", 201),
            ("COPY", b"COPY /upload/new.txt HTTP/1.0\r\nDestination: copy.txt\r\n", 200),
            ("DELETE", b"DELETE /upload/new.txt HTTP/1.0\r\n", 200),
            ("OPTIONS", b"OPTIONS / HTTP/1.0\r\n", 501),
        ]
        received = []
        for number, (name, head, status) in enumerate(rows):
            agent = b"table-agent/%d (%s)" % (number, name.encode())
            request = head + b"User-Agent: " + agent + b"\r\n\r\n"
            if name == "PUT":
                request += b"hello"
            with connect(server.port) as sock:  # HTTP/1.0: the server closes after the answer
                sock.sendall(request)
                data = b""
                while chunk := sock.recv(65536):
                    data += chunk
            head_end = data.index(b"\r\n\r\n") + 4
            self.assertIn(b" %d " % status, data[:head_end].split(b"\r\n")[0], name)
            received.append((name, agent, len(data) - head_end))
        wait_until(lambda: len(site.lines("logs/access.log")) == len(rows), READ_SECONDS,
                   "one access-log line per answer")
        stopped_cleanly(self, server)
        for line, (name, agent, body) in zip(site.lines("logs/access.log"), received):
            with self.subTest(name):
                found = re.search(rb'" (\d{3}) (\d+) "[^"]*" "([^"]*)"\r?$', line)
                self.assertIsNotNone(found, line)
                self.assertEqual(int(found.group(2)), body, line)
                self.assertEqual(found.group(3), agent, line)

    def test_local_clients_not_logged(self):
        # Both logs in one file: the error line proves the access lines were
        # handled, not lost.
        site = self.site("[accesslog]\nlocal = 0\n[errorlog]\nfilename = access.log\n")
        server = self.server(site)
        for request in (b"GET /index.htm HTTP/1.0\r\n\r\n", b"GET /a.gif HTTP/1.0\r\n\r\n",
                        b"GET /missing.htm HTTP/1.0\r\n\r\n"):
            exchange(server.port, request)
        wait_until(lambda: site.lines("logs/access.log"), READ_SECONDS, "the error line")
        stopped_cleanly(self, server)
        lines = site.lines("logs/access.log")
        self.assertEqual(len(lines), 1, lines)
        self.assertIn(b'"GET /missing.htm HTTP/1.0" 404', lines[0])


    @unittest.skipUnless(shutil.which("goaccess"), "goaccess is not installed")
    def test_a_user_name_cannot_forge_fields(self):
        # The user name stands in no quotes: its blanks would cut it into fields of
        # their own, here a status and a size of the user's choice.
        site = self.site()
        server = self.server(site)
        user = 'eve" 200 1 "x'
        exchange(server.port, b"GET /private/x.htm HTTP/1.0\r\nAuthorization: Basic %s\r\n\r\n"
                 % basic(user, "pw"))
        exchange(server.port, b"GET /index.htm HTTP/1.0\r\n\r\n")
        wait_until(lambda: len(site.lines("logs/access.log")) == 2, READ_SECONDS,
                   "both access-log lines")
        stopped_cleanly(self, server)
        report = os.path.join(site.top, "report.json")
        subprocess.run(["goaccess", site.path("logs", "access.log"), "--no-global-config",
                        "--log-format", '%h %^ %e [%d:%t %^] "%r" %s %b "%R" "%u"',
                        "--date-format", "%d/%b/%Y", "--time-format", "%T", "-o", report],
                       check=True, capture_output=True, timeout=READ_SECONDS)
        with open(report) as f:
            parsed = json.load(f)
        self.assertEqual((parsed["general"]["valid_requests"],
                          parsed["general"]["failed_requests"]), (2, 0))
        self.assertEqual(sorted(row["data"] for row in parsed["remote_user"]["data"]),
                         ["-", 'eve\\"\\x20200\\x201\\x20\\"x'])
        self.assertEqual(sorted(row["data"] for row in parsed["requests"]["data"]),
                         ["/index.htm", "/private/x.htm"])
        self.assertEqual(sorted(row["data"] for row in parsed["status_codes"]["data"]),
                         ["2xx Success", "4xx Client Errors"])


class DebugTest(OwnServerCase):
    """server:debug 1: httpdir.xml, request.log with masked credentials."""

    def test_listing_tree_and_request_log(self):
        site = self.site("[server]\ndebug = 1\n")
        server = self.server(site)
        secret = basic("someone", "hunter2").decode()
        proxy = basic("proxyuser", "proxypass").decode()
        response = curl(server.port, "/list/?order=S", "-u", "someone:hunter2",
                        "-H", "Proxy-Authorization: Basic " + proxy, "-H", "Cookie: id=42",
                        "-H", "User-Agent: e2e-agent")
        self.assertEqual(response.status, "HTTP/1.1 500 Internal error")
        root = ElementTree.parse(site.path("httpdir.xml")).getroot()
        self.assertEqual(root.tag, "directory")
        self.assertEqual(root.get("order"), "S")
        self.assertEqual(root.get("urlbase"), "/list/")
        self.assertEqual(root.get("urlparent"), "/")
        self.assertEqual(root.get("http_user_agent"), "e2e-agent")
        for hidden in ("http_authorization", "http_proxy_authorization", "http_cookie"):
            self.assertIsNone(root.get(hidden), hidden)
        files = {item.get("name"): item for item in root.findall("file")}
        for name, size, units in (("big100000", "97", "Kb"), ("big99999", "97", "Kb"),
                                  ("big99998", "99998", "bytes")):
            with self.subTest(name=name):
                self.assertEqual((files[name].get("size"), files[name].get("units")),
                                 (size, units))
        self.assertEqual(files["my file.htm"].get("nameurl"), "my%20file.htm")
        self.assertEqual([name for name in os.listdir(site.path("temp"))
                          if name.startswith("tmp") and name.endswith(".htm")], [])

        request_log = site.read("debug/request.log")
        self.assertIn(b"GET /list/?order=S", request_log)
        for value in (secret, proxy, "hunter2", "proxypass"):
            self.assertNotIn(value.encode(), request_log)
        stopped_cleanly(self, server)


# --- Shut-down ------------------------------------------------------------------------------

class ShutdownTest(OwnServerCase):

    def test_signals_with_an_idle_keep_alive_connection(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig):
                site = self.site()
                server = self.server(site)
                with connect(server.port) as sock:
                    sock.sendall(b"GET /index.htm HTTP/1.1\r\nHost: x\r\n"
                                 b"Connection: Keep-Alive\r\n\r\n")
                    self.assertEqual(read_response(sock).body, INDEX)
                    self.assertEqual(server.stop(sig), 0, server.console())
                    self.assertTrue(is_closed(sock))
                self.assertFalse(os.path.exists(site.path("memtrace.lst")))


# --- main: switches, exits, background, quiet, user ----------------------------------------

def run_program(args, cwd=None, seconds=START_SECONDS):
    done = subprocess.run([PROGRAM] + list(args), capture_output=True, cwd=cwd, timeout=seconds,
                          stdin=subprocess.DEVNULL)
    return done.returncode, (done.stdout + done.stderr).decode(errors="replace")


class SwitchTest(unittest.TestCase):

    def test_switches_and_exits(self):
        missing = "Argument missing - type 'dorvel -h' for help"
        invalid = "Invalid arguments - type 'dorvel -h' for help"
        cases = [  # arguments, status, text the output holds
            (["-h"], 0, "Syntax: dorvel [options...]"),
            (["-help"], 0, "  -b portbase      Shift HTTP port 80 by this value.  E.g. to run"),
            (["-v"], 0, "Dorvel"),
            (["-x", "-v"], 0, "Dorvel"),
            (["-w"], 1, missing),
            (["-r", "-q"], 1, missing),
            (["-x"], 1, invalid),
            (["stray"], 1, invalid),
            (["-S", "stray", "-h"], 1, invalid),
            (["-w", "/nonexistent"], 1,
             "Can't work in '/nonexistent' - No such file or directory"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args):
                code, output = run_program(args)
                self.assertEqual(code, status, output)
                self.assertIn(text, output)
        code, output = run_program(["-h"])
        self.assertIn("are case sensitive. See documentation for detailed information.\n", output)


class StartupFailureTest(OwnServerCase):
    """Fatal start-up errors end the program with status 1."""

    def failed_start(self, site, expected):
        server = self.server(site, start=False).start(wait=False)
        status = server.wait_exit()
        self.assertEqual(status, 1, server.console())
        self.assertIn(expected, server.console())
        self.assertFalse(os.path.exists(site.path("memtrace.lst")))
        return server

    def test_port_in_use(self):
        site = self.site()
        server = self.server(site, start=False)
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", server.port))
            holder.listen(1)
            server.start(wait=False)
            status = server.wait_exit()
        self.assertEqual(status, 1, server.console())
        self.assertIn("krnhttp: could not open port %d" % server.port, server.console())

    def test_no_web_root(self):
        site = self.site()
        shutil.rmtree(site.path("webpages"))
        self.failed_start(site, "webpages directory")

    def test_no_password_file(self):
        site = self.site()
        os.remove(site.path("dorvel.aut"))
        self.failed_start(site, "For security reasons, you must define a password file")


def open_fd_targets(pid):
    return [os.readlink("/proc/%d/fd/%d" % (pid, fd)) for fd in (0, 1, 2)]


class BackgroundTest(OwnServerCase):
    """-s moves the server into a forked copy; -q silences everything."""

    @classmethod
    def setUpClass(cls):
        if not become_subreaper():
            raise unittest.SkipTest("cannot become a subreaper to adopt the background copy")

    def background(self, args, relative=False):
        """Starts dorvel with the arguments; the launcher's status and output, and
        the one copy left serving (its pid), found under /proc by its -w."""
        site = self.site()
        workdir = os.path.basename(site.dir) if relative else site.dir
        server = self.server(site, args, start=False, cwd=site.top, workdir=workdir,
                             foreground=False)
        server.start(wait=False)
        status = server.wait_exit()
        copies = wait_until(lambda: find_processes(workdir), START_SECONDS, "the copy")
        self.assertEqual(len(copies), 1, copies)
        copy = copies[0]
        self.addCleanup(lambda: find_processes(workdir) and os.kill(copy, signal.SIGKILL))
        wait_until(lambda: serves(server.port), START_SECONDS, "the copy to serve")
        self.assertEqual(find_processes(workdir), [copy])  # it never backgrounds again
        return status, server.console(), copy, site

    def end_copy(self, copy, site):
        os.kill(copy, signal.SIGTERM)
        self.assertEqual(wait_for_pid(copy, START_SECONDS), 0)
        self.assertFalse(os.path.exists(site.path("memtrace.lst")))

    def test_background(self):
        status, output, copy, site = self.background(["-s"])
        self.assertEqual(status, 0)
        self.assertIn("Moving into the background", output)
        self.end_copy(copy, site)

    def test_background_quiet(self):
        status, output, copy, site = self.background(["-s", "-q"])
        self.assertEqual(status, 0)
        self.assertEqual(output, "")
        self.assertEqual(open_fd_targets(copy), ["/dev/null"] * 3)
        self.end_copy(copy, site)

    def test_relative_working_directory(self):
        status, _, copy, site = self.background(["-s"], relative=True)
        self.assertEqual(status, 0)
        self.assertEqual(os.readlink("/proc/%d/cwd" % copy), site.dir)
        self.end_copy(copy, site)

    def test_configured_background(self):
        site = self.site("[server]\nbackground = 1\n")
        server = self.server(site, start=False, foreground=False).start(wait=False)
        self.assertEqual(server.wait_exit(), 0)
        self.assertIn("Moving into the background", server.console())
        copies = wait_until(lambda: find_processes(site.dir), START_SECONDS, "the copy")
        self.assertEqual(len(copies), 1)
        wait_until(lambda: serves(server.port), START_SECONDS, "the copy to serve")
        self.end_copy(copies[0], site)

    def test_quiet_in_the_foreground(self):
        for switch in ("-q", "-quiet"):
            with self.subTest(switch=switch):
                site = self.site()
                server = self.server(site, [switch], start=False).start(wait=False)
                wait_until(lambda: serves(server.port), START_SECONDS, "the server")
                self.assertEqual(open_fd_targets(server.process.pid), ["/dev/null"] * 3)
                self.assertEqual(server.stop(), 0)
                self.assertEqual(server.console(), "")
                self.assertIn(b"krnhttp: HTTP service is now running",
                              site.read("logs/dorvel.log"))


@unittest.skipUnless(os.geteuid() == 0, "switching users needs root")
class UserTest(OwnServerCase):

    def test_runs_as_nobody(self):
        site = self.site("[security]\nsetuid = 1\n")
        os.chmod(site.top, 0o755)
        for top, dirs, files in os.walk(site.dir):
            for name in dirs + files + ["."]:
                path = os.path.join(top, name)
                os.chmod(path, os.stat(path).st_mode | stat.S_IRWXO)
        server = self.server(site)
        wait_until(lambda: "krnhttp: user/group set to nobody/nogroup" in server.console(),
                   START_SECONDS, "the user switch")
        with open("/proc/%d/status" % server.process.pid) as f:
            ids = {line.split(":")[0]: line.split()[1:] for line in f if ":" in line}
        self.assertEqual(ids["Uid"], ["65534"] * 4)
        self.assertEqual(ids["Gid"], ["65534"] * 4)
        self.assertTrue(serves(server.port))
        stopped_cleanly(self, server)

    def test_unknown_user(self):
        site = self.site("[security]\nsetuid = 1\nsetuid-user = nosuchuser42\n")
        server = self.server(site, start=False).start(wait=False)
        self.assertEqual(server.wait_exit(), 1, server.console())
        self.assertIn("krnhttp: no such user/group: nosuchuser42/nogroup", server.console())
        self.assertFalse(os.path.exists(site.path("memtrace.lst")))


if __name__ == "__main__":
    if PROGRAM is None or not os.access(PROGRAM, os.X_OK):
        sys.exit("usage: dorvel_e2e_test.py <path to dorvel> [unittest arguments]")
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
