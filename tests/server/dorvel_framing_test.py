#!/usr/bin/env python3
"""How the real dorvel reads requests off the wire: chunked bodies, framing errors,
pipelined requests, bare line ends, requests refused before their body, "Expect:
100-continue", range lists, many and slow clients, a shortage of descriptors, and
the output of CGI programs that would break the framing of the answer.

Usage: dorvel_framing_test.py <path to dorvel> [unittest arguments, e.g. class names]

Uses the site, server and client helpers of dorvelkit.py and the CGI fixture
of dorvel_cgi_test.py. Every network read, process wait and poll is bounded; no
test times the server beyond the bounded waits of its clients.
"""
import collections
import os
import socket
import subprocess
import sys
import threading
import time
import unittest

import dorvel_cgi_test as cgi
import dorvelkit as e2e
from dorvelkit import (INDEX, TEXT, connect, error_page, header,
                       read_response)

BIG = bytes((i * 131 + 7) % 251 for i in range(1 << 20))  # big.bin: 1 MB
KILOBYTE = b"k" * 1024
BODY_SCRIPT = "printf 'Content-type: application/octet-stream\\n\\n'\nhead -c \"$CONTENT_LENGTH\""
ENV_SCRIPT = "printf 'Content-type: text/plain\\n\\n'\nenv"


def chunked(*pieces, trailer=b""):
    """The chunked coding of the pieces, with a last chunk and the trailer lines."""
    return b"".join(b"%x\r\n%s\r\n" % (len(piece), piece) for piece in pieces) + \
        b"0\r\n" + trailer + b"\r\n"


def responses(data, count):
    """The first count responses of a byte string, each (status line, body)."""
    found = []
    for _ in range(count):
        head, separator, data = data.partition(b"\r\n\r\n")
        if not separator:
            break
        lines = head.decode("latin-1").split("\r\n")
        length = 0
        for line in lines[1:]:
            name, _, value = line.partition(": ")
            if name == "Content-length":
                length = int(value)
        found.append((lines[0], data[:length]))
        data = data[length:]
    return found


def read_until_closed(sock):
    data = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return data
            data += chunk
    except ConnectionResetError:
        return data


class FramingCase(cgi.CgiCase):
    """A server with programs that echo their body and their environment."""
    SCRIPTS = {"body.sh": BODY_SCRIPT, "env.sh": ENV_SCRIPT}

    @classmethod
    def prepare(cls):
        cls.site.write("webpages/big.bin", BIG)
        os.utime(cls.site.path("webpages", "big.bin"), (e2e.MTIME, e2e.MTIME))

    def assert_serves(self):
        """A normal request on a new connection is still answered."""
        response, _ = self.get(b"GET /index.htm HTTP/1.0\r\n\r\n")
        self.assertEqual(response.status, "HTTP/1.1 200 Ok")
        self.assertEqual(response.body, INDEX)


# --- One request on one connection ------------------------------------------------------

# name, request bytes, status line, exact body (None: not checked), a check of the site
# afterwards (None: none), whether the connection then closes.
Row = collections.namedtuple("Row", "name request status body check closes")

PUT_PIECES = (b"first piece, ", b"second\r\n piece, ", b"third\x00piece")
POSTED = b"name=value&" + bytes(range(256)) + b"&last=1"
LARGE = bytes((i * 7 + 3) % 256 for i in range(100000))
SMUGGLED = b"GET /f.txt HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n"


def stored(name, data):
    return lambda test: test.assertEqual(test.site.read("webpages/" + name), data)


ROWS = [
    Row("chunked PUT of three chunks",
        b"PUT /upload/three.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
        + chunked(*PUT_PIECES), "HTTP/1.1 201 Created", None,
        stored("upload/three.txt", b"".join(PUT_PIECES)), True),
    Row("chunked PUT with extensions, trailer and bare LF",
        b"PUT /upload/trailer.txt HTTP/1.1\nTransfer-Encoding: Chunked\n\n"
        b"3;name=value\nabc\n0\nX-Trailer: dropped\n\n", "HTTP/1.1 201 Created", None,
        stored("upload/trailer.txt", b"abc"), True),
    Row("chunked PUT larger than the buffer goes through the spool",
        b"PUT /upload/large.bin HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
        + chunked(*(LARGE[at:at + 7000] for at in range(0, len(LARGE), 7000))),
        "HTTP/1.1 201 Created", None, stored("upload/large.bin", LARGE), True),
    Row("chunked POST reaches the program whole",
        b"POST /cgi-bin/body.sh HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
        + chunked(POSTED[:10], POSTED[10:200], POSTED[200:]), "HTTP/1.1 200 Ok", POSTED,
        None, True),
    Row("Transfer-Encoding beside Content-Length",
        b"POST /cgi-bin/body.sh HTTP/1.1\r\nContent-Length: 5\r\n"
        b"Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
        "HTTP/1.1 400 Bad request", error_page(400, "Bad request"), None, True),
    Row("Transfer-Encoding twice",
        b"PUT /upload/twice.txt HTTP/1.1\r\nTransfer-Encoding: chunked\r\n"
        b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
        "HTTP/1.1 400 Bad request", error_page(400, "Bad request"), None, True),
    # Behind a proxy that takes the name with its blank cut off, the body is a request of
    # its own: it must not be answered as one.
    Row("a blank before the colon of Content-Length",
        b"POST /cgi-bin/body.sh HTTP/1.1\r\nConnection: Keep-Alive\r\n"
        b"Content-Length : %d\r\n\r\n%s" % (len(SMUGGLED), SMUGGLED),
        "HTTP/1.1 400 Bad request", error_page(400, "Bad request"), None, True),
    Row("a blank before the colon of Transfer-Encoding",
        b"POST /cgi-bin/body.sh HTTP/1.1\r\nConnection: Keep-Alive\r\n"
        b"Transfer-Encoding : chunked\r\n\r\n" + chunked(SMUGGLED),
        "HTTP/1.1 400 Bad request", error_page(400, "Bad request"), None, True),
    Row("a coding other than chunked",
        b"PUT /upload/gzip.txt HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nxyz",
        "HTTP/1.1 501 Not implemented", error_page(501, "Not implemented"), None, True),
    Row("a chunk size that is no number",
        b"PUT /upload/bad.txt HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n",
        "HTTP/1.1 400 Bad request", error_page(400, "Bad request"), None, True),
    Row("chunk data longer than its size",
        b"PUT /upload/bad.txt HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
        b"2\r\nhello\r\n0\r\n\r\n",
        "HTTP/1.1 400 Bad request", error_page(400, "Bad request"), None, True),
    Row("ten thousand ranges of the whole file get the file once",
        b"GET /big.bin HTTP/1.0\r\nRange: bytes=" + b",".join([b"0-"] * 10000) + b"\r\n\r\n",
        "HTTP/1.1 200 Ok", BIG, None, True),
    Row("more than a hundred small ranges get the whole file",
        b"GET /big.bin HTTP/1.0\r\nRange: bytes="
        + b",".join(b"%d-%d" % (at * 10, at * 10) for at in range(101)) + b"\r\n\r\n",
        "HTTP/1.1 200 Ok", BIG, None, True),
    Row("overlapping ranges merge into one part",
        b"GET /big.bin HTTP/1.0\r\nRange: bytes=0-9,5-20\r\n\r\n",
        "HTTP/1.1 206 Partial content", BIG[0:21], None, True),
    Row("adjacent ranges merge, in the order of the file",
        b"GET /big.bin HTTP/1.0\r\nRange: bytes=10-19,0-9\r\n\r\n",
        "HTTP/1.1 206 Partial content", BIG[0:20], None, True),
    Row("If-Range with the file's date keeps the range",
        b"GET /big.bin HTTP/1.0\r\nRange: bytes=0-9\r\nIf-Range: %s\r\n\r\n"
        % e2e.LAST_MODIFIED.encode(), "HTTP/1.1 206 Partial content", BIG[0:10], None, True),
    Row("If-Range with a later date gets the whole file",
        b"GET /big.bin HTTP/1.0\r\nRange: bytes=0-9\r\n"
        b"If-Range: Wed, 01 Jan 2031 00:00:00 GMT\r\n\r\n", "HTTP/1.1 200 Ok", BIG, None, True),
    Row("If-Range with an entity tag gets the whole file",
        b"GET /big.bin HTTP/1.0\r\nRange: bytes=0-9\r\nIf-Range: \"abc\"\r\n\r\n",
        "HTTP/1.1 200 Ok", BIG, None, True),
]


class RequestRowsTest(FramingCase):

    def test_rows(self):
        for row in ROWS:
            with self.subTest(row.name):
                response, closed = self.get(row.request)
                self.assertEqual(response.status, row.status)
                if row.body is not None:
                    self.assertEqual(response.body, row.body)
                if row.check:
                    row.check(self)
                self.assertEqual(closed, row.closes)
                self.assert_serves()

    def test_lf_only_body_lines_are_no_header_fields(self):
        # The body holds both kinds of empty line, the CR LF one first.
        for body in (b"X-Injected: from-body\r\n\r\nX-Second: 2\n\n",
                     b"X-Injected: from-body\n\nmore\n"):
            with self.subTest(body=body):
                request = (b"POST /cgi-bin/env.sh HTTP/1.0\nHost: x\nContent-Length: %d\n\n"
                           % len(body)) + body
                response, _ = self.get(request)
                self.assertEqual(response.status, "HTTP/1.1 200 Ok")
                self.assertIn(b"CONTENT_LENGTH=%d" % len(body), response.body)
                self.assertNotIn(b"HTTP_X_INJECTED", response.body)
                self.assertNotIn(b"HTTP_X_SECOND", response.body)
                self.assert_serves()

    def test_pipelined_requests_in_one_write(self):
        paths = [(b"/index.htm", INDEX), (b"/f.txt", TEXT)]
        for count in (2, 10):
            with self.subTest(count=count):
                wanted = [paths[at % 2] for at in range(count)]
                text = b"".join(b"GET %s HTTP/1.1\r\nHost: x\r\n%s\r\n"
                                % (path, b"Connection: Keep-Alive\r\n" if at < count - 1
                                   else b"") for at, (path, _) in enumerate(wanted))
                with connect(self.port) as sock:
                    sock.sendall(text)
                    got = responses(read_until_closed(sock), count + 1)
                self.assertEqual([status for status, _ in got], ["HTTP/1.1 200 Ok"] * count)
                self.assertEqual([body for _, body in got], [body for _, body in wanted])
                self.assert_serves()

    def test_pipelined_after_a_body(self):
        # What follows a body of either framing is the next request, not body.
        for framing in (b"Content-Length: 5\r\n\r\nhello",
                        b"Transfer-Encoding: chunked\r\n\r\n" + chunked(b"hel", b"lo")):
            with self.subTest(framing=framing):
                text = (b"PUT /upload/piped.txt HTTP/1.1\r\nConnection: Keep-Alive\r\n" + framing
                        + b"GET /f.txt HTTP/1.1\r\n\r\n")
                with connect(self.port) as sock:
                    sock.sendall(text)
                    got = responses(read_until_closed(sock), 3)
                self.assertEqual(len(got), 2, got)
                self.assertIn(got[0][0], ("HTTP/1.1 200 Ok", "HTTP/1.1 201 Created"))
                self.assertEqual(got[1], ("HTTP/1.1 200 Ok", TEXT))
                self.assertEqual(self.site.read("webpages/upload/piped.txt"), b"hello")

    def test_curl_sends_a_megabyte_from_standard_input(self):
        # curl sends a body of unknown length in chunks, after "Expect: 100-continue".
        command = ["curl", "-s", "-S", "-o", "/dev/null", "-w", "%{http_code}",
                   "--max-time", str(e2e.READ_SECONDS), "-T", "-",
                   "http://127.0.0.1:%d/upload/stdin.bin" % self.port]
        result = subprocess.run(command, input=BIG, capture_output=True,
                                timeout=e2e.READ_SECONDS + 5)
        self.assertEqual(result.stdout, b"201", result.stderr)
        self.assertEqual(self.site.read("webpages/upload/stdin.bin"), BIG)
        self.assert_serves()


# --- Refused before the body ---------------------------------------------------------------

class EarlyRefusalTest(FramingCase):
    """A request is checked on its header alone; a refused one leaves its body unread."""

    def test_large_put_outside_the_update_realm(self):
        total = 200 << 20
        piece = b"x" * (1 << 20)
        temp_files = []
        sent = 0
        with connect(self.port) as sock:
            sock.sendall(b"PUT /docs/huge.bin HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % total)
            sock.settimeout(2)
            try:
                while sent < total:
                    sent += sock.send(piece)
                    temp_files += os.listdir(self.site.path("temp"))
            except (socket.timeout, BrokenPipeError, ConnectionResetError):
                pass
            temp_files += os.listdir(self.site.path("temp"))
            sock.settimeout(e2e.READ_SECONDS)
            try:
                answer = read_until_closed(sock)
            except socket.timeout:
                answer = b""
        self.assertEqual(temp_files, [])
        self.assertLess(sent, total)  # the server stopped reading
        if answer:  # the refusal may be lost with the rest of the connection
            self.assertTrue(answer.startswith(b"HTTP/1.1 403 Forbidden"), answer[:100])
        self.assertFalse(os.path.exists(self.site.path("webpages/docs/huge.bin")))
        self.assert_serves()

    def test_expect_continue(self):
        cases = [  # method, path, answer before the body, final answer
            (b"PUT", b"/docs/refused.txt", b"HTTP/1.1 403 Forbidden", None),
            (b"POST", b"/cgi-bin/missing.sh", b"HTTP/1.1 404 Not found", None),
            (b"PUT", b"/upload/allowed.txt", b"HTTP/1.1 100 Continue\r\n\r\n",
             "HTTP/1.1 201 Created"),
        ]
        for method, path, first, final in cases:
            with self.subTest(path=path):
                with connect(self.port) as sock:
                    sock.sendall(b"%s %s HTTP/1.1\r\nContent-Length: 5\r\n"
                                 b"Expect: 100-continue\r\n\r\n" % (method, path))
                    data = b""
                    while len(data) < len(first):
                        chunk = sock.recv(65536)
                        if not chunk:
                            break
                        data += chunk
                    self.assertTrue(data.startswith(first), data)
                    if final is None:  # answered without the body, then closed
                        read_until_closed(sock)
                        self.assert_serves()
                        continue
                    self.assertEqual(data, first)
                    sock.sendall(b"hello")
                    self.assertEqual(read_response(sock).status, final)
                self.assertEqual(self.site.read("webpages" + path.decode()), b"hello")
                self.assert_serves()


# --- Programs whose output would break the answer's framing ----------------------------------

class ProgramFramingTest(cgi.CgiCase):
    CONFIG = "[cgi]\ntimeout = 2\n"
    SCRIPTS = {
        "longfield.sh": "printf 'Content-type: text/plain\\nX-Long: '\n"
                        "head -c 40000 /dev/zero | tr '\\0' a\nprintf '\\n\\nbody\\n'",
        "exactfield.sh": "printf 'X-Full: '\nhead -c 4088 /dev/zero | tr '\\0' b\n"
                         "printf '\\nContent-type: text/plain\\n\\nbody\\n'",
        "badlength.sh": "printf 'Content-type: text/plain\\nContent-length: 999999\\n\\nhello'",
        "hang.sh": "echo $$ > {dir}/hang.pid\nsleep 60 &\nsleep 60",
    }

    def test_header_line_longer_than_the_reparse_buffer(self):
        response, closed = self.get(b"GET /cgi-bin/longfield.sh HTTP/1.0\r\n\r\n")
        self.assertEqual(response.status, "HTTP/1.1 500 Internal error")
        self.assertTrue(closed)
        # A line of exactly the longest length is still a header line.
        response, _ = self.get(b"GET /cgi-bin/exactfield.sh HTTP/1.0\r\n\r\n")
        self.assertEqual(response.status, "HTTP/1.1 200 Ok")
        self.assertEqual(header(response, "X-full"), "b" * 4088)
        self.assertEqual(response.body, b"body\n")

    def test_length_sent_is_the_body_length(self):
        with connect(self.port) as sock:
            for _ in range(2):  # the kept-alive connection stays in step
                sock.sendall(b"GET /cgi-bin/badlength.sh HTTP/1.1\r\n"
                             b"Connection: Keep-Alive\r\n\r\n")
                response = read_response(sock)
                self.assertEqual(response.status, "HTTP/1.1 200 Ok")
                self.assertEqual(header(response, "Content-length"), "5")
                self.assertEqual(response.body, b"hello")

    def test_timeout_ends_the_program_group(self):
        response, _ = self.get(b"GET /cgi-bin/hang.sh HTTP/1.0\r\n\r\n")
        self.assertEqual(response.status, "HTTP/1.1 502 Service temporarily overloaded")
        group = int(self.site.read("hang.pid"))

        def members():
            found = []
            for name in os.listdir("/proc"):
                try:
                    with open("/proc/%s/stat" % name) as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                except (OSError, IndexError):
                    continue
                if int(fields[2]) == group and fields[0] != "Z":
                    found.append(int(name))
            return found
        e2e.wait_until(lambda: not members(), 10, "the program's group to end")
        self.assert_serves()


# --- Many clients, slow clients, few descriptors -----------------------------------------

TIMEOUT = 8  # server:timeout of these servers; slow clients drip a byte every 5 seconds
DRIP = 5


def open_slow_clients(port, count):
    """Connections that have sent the start of a request and no more."""
    clients = []
    for _ in range(count):
        sock = socket.socket()
        sock.settimeout(e2e.READ_SECONDS)
        sock.connect(("127.0.0.1", port))
        sock.sendall(b"GET /index.htm HTTP/1.1\r\n")
        clients.append(sock)
    return clients


class Dripper(threading.Thread):
    """Sends one byte on every open slow connection every interval seconds; notes those
    the server has closed."""

    def __init__(self, clients, interval=DRIP):
        super().__init__(daemon=True)
        self.clients = clients
        self.interval = interval
        self.closed = set()
        self.stop = threading.Event()

    def run(self):
        while not self.stop.wait(self.interval):
            for at, sock in enumerate(self.clients):
                if at in self.closed:
                    continue
                try:
                    sock.send(b"X")
                except OSError:
                    self.closed.add(at)

    def finish(self):
        self.stop.set()
        self.join(e2e.READ_SECONDS)
        for sock in self.clients:
            sock.close()


def wait_all_closed(test, clients, seconds):
    """Every slow connection reads the end of the file within the bound."""
    def closed(sock):
        sock.settimeout(0.01)
        try:
            return sock.recv(1) == b""
        except socket.timeout:
            return False
        except OSError:
            return True
    open_ones = list(clients)
    deadline = time.monotonic() + seconds
    while open_ones and time.monotonic() < deadline:
        open_ones = [sock for sock in open_ones if not closed(sock)]
        time.sleep(0.2)
    test.assertEqual(len(open_ones), 0)


def served(port, seconds):
    """The status line of a normal request whose client waits at most seconds."""
    with socket.create_connection(("127.0.0.1", port), timeout=seconds) as sock:
        sock.settimeout(seconds)
        sock.sendall(b"GET /index.htm HTTP/1.0\r\n\r\n")
        return read_response(sock).status


class ManyClientsTest(e2e.OwnServerCase):

    def test_ab_with_200_concurrent_clients(self):
        site = self.site()
        site.write("webpages/1k.txt", KILOBYTE)
        server = self.server(site)
        result = subprocess.run(["ab", "-q", "-n", "20000", "-c", "200",
                                 "http://127.0.0.1:%d/1k.txt" % server.port],
                                capture_output=True, timeout=240)
        output = result.stdout.decode(errors="replace")
        self.assertEqual(result.returncode, 0, output + result.stderr.decode(errors="replace"))
        self.assertRegex(output, r"Complete requests:\s+20000\n")
        self.assertRegex(output, r"Failed requests:\s+0\n")
        self.assertRegex(output, r"Document Length:\s+1024 bytes")
        self.assertNotIn("Non-2xx responses", output)
        e2e.stopped_cleanly(self, server)

    def test_slow_clients_are_closed_after_the_timeout(self):
        site = self.site("[server]\ntimeout = %d\n" % TIMEOUT)
        server = self.server(site)
        clients = open_slow_clients(server.port, 300)
        dripper = Dripper(clients)
        dripper.start()
        try:
            self.assertEqual(served(server.port, 1), "HTTP/1.1 200 Ok")
            wait_all_closed(self, clients, TIMEOUT + 15)
            self.assertEqual(served(server.port, 1), "HTTP/1.1 200 Ok")
        finally:
            dripper.finish()
        e2e.stopped_cleanly(self, server)

    def test_a_body_that_drips_is_cut_off(self):
        # Each byte comes well within the idle limit between reads, the body as a whole far
        # below the least rate: the connections are closed soon after the body's first
        # seconds, and other clients are served meanwhile.
        timeout = 2
        site = self.site("[server]\ntimeout = %d\n" % timeout)
        server = self.server(site)
        clients = [connect(server.port) for _ in range(5)]
        for at, sock in enumerate(clients):
            sock.sendall(b"PUT /upload/drip%d.txt HTTP/1.1\r\nContent-Length: 100000\r\n\r\n"
                         % at)
        dripper = Dripper(clients, interval=0.5)
        dripper.start()
        try:
            self.assertEqual(served(server.port, 1), "HTTP/1.1 200 Ok")
            wait_all_closed(self, clients, timeout + 10)
            self.assertEqual(served(server.port, 1), "HTTP/1.1 200 Ok")
        finally:
            dripper.finish()
        e2e.stopped_cleanly(self, server)
        self.assertFalse(os.path.exists(site.path("webpages", "upload", "drip0.txt")))
        self.assertEqual(os.listdir(site.path("temp")), [])  # no spool left behind

    def test_descriptor_shortage(self):
        site = self.site("[server]\ntimeout = %d\n" % TIMEOUT)
        server = self.server(site, start=False)
        server.args = ["sh", "-c", 'ulimit -n 256 && exec "$0" "$@"'] + server.args
        server.start()
        started = time.monotonic()
        clients = open_slow_clients(server.port, 300)
        dripper = Dripper(clients)
        dripper.start()
        try:
            e2e.wait_until(lambda: "Too many open files" in server.console(), e2e.READ_SECONDS,
                           "the shortage")
            # Queued behind the slow clients, it is served once some of them are closed.
            self.assertEqual(served(server.port, 2 * TIMEOUT + 10), "HTTP/1.1 200 Ok")
        finally:
            dripper.finish()
        minutes = (time.monotonic() - started) // 60 + 1
        reports = server.console().count("could not accept connection: Too many open files")
        self.assertGreaterEqual(reports, 1)
        self.assertLessEqual(reports, minutes)
        e2e.stopped_cleanly(self, server)

    def test_every_listener_pauses_out_of_descriptors(self):
        # The web, FTP and DKTX listeners each meet the shortage: each says so at most
        # once a minute and waits between tries instead of trying again at once.
        site = self.site("[server]\ntimeout = 60\n[ftp]\nenabled = 1\nmessage-script =\n"
                         "welcome =\nlogin-text =\nsignoff =\n[dktx]\nenabled = 1\n")
        site.write("ftproot/pub/hello.txt", b"hello\n")
        server = self.server(site, start=False)
        server.args = ["sh", "-c", 'ulimit -n 64 && exec "$0" "$@"'] + server.args
        server.start()
        for text in ("krnftpc: FTP service is now running", "dvdktx: ready for DKTX"):
            e2e.wait_until(lambda: text in server.console(), e2e.START_SECONDS, text)
        idle = []
        others = []
        try:
            while "krnhttp: could not accept connection" not in server.console():
                self.assertLess(len(idle), 200, "no shortage")
                idle.append(connect(server.port))
                time.sleep(0.01)
            before = cpu_ticks(server.process.pid)
            others = [connect(server.base + 21), connect(server.base + 81)]
            time.sleep(10)
            used = (cpu_ticks(server.process.pid) - before) / os.sysconf("SC_CLK_TCK")
            for agent in ("krnftpc", "dvdktx"):
                self.assertLessEqual(server.console().count(
                    "%s: could not accept connection: Too many open files" % agent), 1, agent)
            self.assertLess(used, 0.5)  # 5% of the 10 seconds
            for sock in idle:
                sock.close()
            idle = []
            self.assertEqual(others[0].recv(3), b"220")  # the FTP greeting
            self.assertEqual(served(server.port, e2e.READ_SECONDS), "HTTP/1.1 200 Ok")
        finally:
            for sock in idle + others:
                sock.close()
        e2e.stopped_cleanly(self, server)


def cpu_ticks(pid):
    """The clock ticks of processor time a process has used, in user and system mode."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[2:])
