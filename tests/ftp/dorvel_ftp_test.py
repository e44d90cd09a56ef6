#!/usr/bin/env python3
"""The FTP service of dorvel end to end: the control agent's master and the
start of a connection, with ftplib and raw sockets as clients on loopback.

Usage: dorvel_ftp_test.py <path to dorvel> <path to dorvel_probe> [unittest arguments]

Uses the site and server helpers of dorvelkit.py. The test site keeps FTP
off; each test here turns it on by appending an [ftp] section (later values win,
and every configured text is empty) and makes an FTP root. A server started with "-b B" listens for FTP on B+21.
Cases that restart the server run on dorvel_probe, whose /probe?restart answer
restarts the web server and with it the FTP service. Every server must end with
status 0 and no memtrace.lst. Every network read, process wait and poll is
bounded.
"""
import ftplib
import os
import socket
import sys
import time
import unittest

PROBE = os.path.abspath(sys.argv.pop(2)) if len(sys.argv) > 2 else None
import dorvelkit as e2e
from dorvelkit import connect, exchange, is_closed

VERSION = "Dorvel v0.1 - web server with FTP"
GREETING = "220 " + VERSION
UNAVAILABLE = b"421 Service not available at present\r\n"
RUNNING = "krnftpc: FTP service is now running"
FTP_ON = "[ftp]\nenabled = 1\nmessage-script =\nwelcome =\nlogin-text =\nsignoff =\n"


def get(path):
    return b"GET %s HTTP/1.0\r\n\r\n" % path.encode()


def console_lines(server):
    """The console's lines without their date."""
    return [e2e.PREFIX.sub("", line) for line in server.console().splitlines()]


def count(server, text):
    return sum(1 for line in console_lines(server) if line == text)


def make_root(site, name="ftproot"):
    site.write(os.path.join(name, "pub", "hello.txt"), b"hello\n")


def touch_later(path):
    """A file that changed, as the configuration reload sees it."""
    later = time.time() + 10
    os.utime(path, (later, later))


def control(address, port):
    sock = socket.create_connection((address, port), timeout=e2e.READ_SECONDS)
    sock.settimeout(e2e.READ_SECONDS)
    return sock


def read_line(sock):
    data = b""
    while not data.endswith(b"\r\n"):
        chunk = sock.recv(1)
        if not chunk:
            break
        data += chunk
    return data


def greeting(address, port):
    """The greeting a new client reads; b"" when the server closes at once."""
    with control(address, port) as sock:
        return read_line(sock)


class FtpCase(e2e.OwnServerCase):

    def ftp_server(self, config="", program=None, root=True, start=True, args=()):
        site = self.site(FTP_ON + config)
        if root:
            make_root(site)
        server = e2e.Server(site, args)
        if program:
            server.args[0] = program
        self.servers.append(server)
        if start:
            server.start()
            self.wait_console(server, RUNNING)
        return server

    def wait_console(self, server, text, times=1):
        e2e.wait_until(lambda: count(server, text) >= times, e2e.START_SECONDS,
                       "the console line %r" % text)

    def assert_http_serves(self, server):
        response, _ = exchange(server.port, get("/index.htm"))
        self.assertEqual(response.status, "HTTP/1.1 200 Ok")
        self.assertEqual(response.body, e2e.INDEX)

    def stop(self, server):
        e2e.stopped_cleanly(self, server)


class ServiceTest(FtpCase):
    """One server: the greeting, QUIT, the limit, SIGTERM."""

    def test_opening_greeting_and_quit(self):
        server = self.ftp_server()
        port = server.base + 21
        self.assertIn("krnftpc: opening FTP service on port %d..." % port, console_lines(server))
        client = ftplib.FTP()
        self.assertEqual(client.connect("127.0.0.1", port, timeout=e2e.READ_SECONDS), GREETING)
        self.assertEqual(client.quit(), "221 User  signed-off")

        # A client that closes first gets nothing; the next is greeted.
        with control("127.0.0.1", port) as sock:
            read_line(sock)
        self.assertEqual(greeting("127.0.0.1", port).decode(), GREETING + "\r\n")

        # SIGTERM with a connection held and the listener waiting.
        held = control("127.0.0.1", port)
        try:
            self.assertEqual(read_line(held).decode(), GREETING + "\r\n")
            self.assert_http_serves(server)
            self.stop(server)
            self.assertTrue(is_closed(held))
        finally:
            held.close()
        self.assertIn("krnftpc: closing FTP service on port %d" % port, console_lines(server))


    def test_limit(self):
        # "ftp:limit" 2: a third client is let in and closed without a word
        # while two are held; once one has gone, a client is greeted again.
        server = self.ftp_server("limit = 2\n")
        port = server.base + 21
        held = [control("127.0.0.1", port) for _ in range(2)]
        try:
            for sock in held:
                self.assertEqual(read_line(sock).decode(), GREETING + "\r\n")
            self.assertEqual(greeting("127.0.0.1", port), b"")
            held.pop(0).close()
            e2e.wait_until(lambda: greeting("127.0.0.1", port) != b"", e2e.READ_SECONDS,
                           "a place for a new client")
        finally:
            for sock in held:
                sock.close()
        self.stop(server)


class StartTest(FtpCase):
    """What keeps the service from running; the web server serves either way."""

    def test_disabled_service_opens_nothing(self):
        site = self.site()  # the test site keeps FTP off
        make_root(site)
        server = self.server(site)
        with self.assertRaises(ConnectionRefusedError):
            greeting("127.0.0.1", server.base + 21)
        self.assertFalse(any("krnftpc" in line for line in console_lines(server)))
        self.assert_http_serves(server)
        self.stop(server)

    def test_port_taken(self):
        server = self.ftp_server(start=False)
        port = server.base + 21
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", port))
            taken.listen(1)
            server.start()
            expected = ["krnftpc: could not open port %d" % port,
                        "krnftpc: Port is already used by another server",
                        "krnftpc: Address already in use"]
            e2e.wait_until(lambda: all(line in console_lines(server) for line in expected),
                           e2e.START_SECONDS, "the port's error lines")
            self.assert_http_serves(server)
        self.stop(server)

    def test_missing_root(self):
        server = self.ftp_server("root = /nonexistent\n", root=False, start=False).start()
        text = "FTP root '/nonexistent' not found - No such file or directory"
        e2e.wait_until(lambda: text in console_lines(server), e2e.START_SECONDS, "the root's line")
        self.assertFalse(any("opening FTP" in line for line in console_lines(server)))
        with self.assertRaises(ConnectionRefusedError):
            greeting("127.0.0.1", server.base + 21)
        self.assert_http_serves(server)
        self.stop(server)


class HostTest(FtpCase):
    """Hosts by the control connection's local address, their masks, and their reload."""

    def test_masks_by_host_and_their_refresh(self):
        config = ("[server]\nipaddress = *\nrefresh = 10\n"
                  "[virtual-hosts]\n127.0.0.2 = vh2.cfg\nwww.gone.test = x.cfg\n")
        server = self.ftp_server(config, start=False)
        site = server.site
        site.write("vh2.cfg", b"[ftp]\nwebmask = 10.*\n")
        server.start()
        self.wait_console(server, RUNNING)
        port = server.base + 21
        self.assertIn("Config file 'x.cfg' not found - No such file or directory",
                      console_lines(server))
        self.assertEqual(greeting("127.0.0.1", port).decode(), GREETING + "\r\n")
        with control("127.0.0.2", port) as sock:
            self.assertEqual(read_line(sock), UNAVAILABLE)
            self.assertTrue(is_closed(sock))

        # The web server's refresh asks for a reload; the changed profile applies.
        site.write("vh2.cfg", b"[ftp]\nwebmask = *\n")
        touch_later(site.path("vh2.cfg"))
        e2e.wait_until(lambda: greeting("127.0.0.2", port) != UNAVAILABLE, 30,
                       "the new mask to apply")
        self.assertEqual(greeting("127.0.0.2", port).decode(), GREETING + "\r\n")
        self.stop(server)


class RestartTest(FtpCase):
    """Restarts through the probe's "restart" answer."""

    def restart(self, server):
        response, _ = exchange(server.port, get("/probe?restart"))
        self.assertEqual(response.body, b"restarting")

    def test_restart_closes_idle_connections_and_opens_again(self):
        server = self.ftp_server(program=PROBE)
        port = server.base + 21
        for round_number in (1, 2):
            with self.subTest(restart=round_number), control("127.0.0.1", port) as idle:
                self.assertEqual(read_line(idle).decode(), GREETING + "\r\n")
                self.restart(server)
                self.assertEqual(idle.recv(100), b"", "closed without a reply")
                self.wait_console(server, "krnftpc: closing FTP service on port %d" % port,
                                  round_number)
                self.wait_console(server, RUNNING, round_number + 1)
                self.assertEqual(count(server, "krnftpc: opening FTP service on port %d..."
                                       % port), round_number + 1)
                self.assertEqual(greeting("127.0.0.1", port).decode(), GREETING + "\r\n")
        self.stop(server)

    def test_enabling_takes_a_restart(self):
        site = self.site()
        make_root(site)
        server = self.server(site, start=False)
        server.args[0] = PROBE
        server.start()
        port = server.base + 21
        with self.assertRaises(ConnectionRefusedError):
            greeting("127.0.0.1", port)
        with open(site.path("dorvel.cfg"), "a") as f:
            f.write("\n" + FTP_ON)
        # The restart reloads the global table when the last file it loaded
        # changed: the defaults file, loaded after dorvel.cfg.
        touch_later(site.path("defaults.cfg"))
        self.restart(server)
        self.wait_console(server, RUNNING)
        self.assertEqual(greeting("127.0.0.1", port).decode(), GREETING + "\r\n")
        self.stop(server)

    def test_the_web_servers_log_format_holds_across_a_restart(self):
        # FTP's log and the web server's write access.log by default; the
        # web server's format is the file's, whichever agent opens it first.
        # Quoted, "(" escaped: the loader substitutes the environment otherwise.
        server = self.ftp_server("[accesslog]\nformat = custom\n"
                                 "custom = \"web $\\(method) $\\(status)\"\n", program=PROBE)
        custom = b"web GET 200"

        def access():
            return [line.rstrip(b"\r") for line in server.site.lines("logs/access.log")]

        for round_number in (1, 2):
            with self.subTest(after_restarts=round_number - 1):
                before = len(access())
                self.assert_http_serves(server)
                e2e.wait_until(lambda: len(access()) > before, e2e.READ_SECONDS,
                               "the request's access-log line")
                self.assertEqual(access()[before:], [custom])
                if round_number == 1:
                    self.restart(server)
                    self.wait_console(server, RUNNING, 2)
        self.stop(server)
        self.assertEqual(set(access()), {custom})

    def test_shutdown_during_the_restart_wait(self):
        server = self.ftp_server(program=PROBE)
        with control("127.0.0.1", server.base + 21) as idle:
            read_line(idle)
            self.restart(server)
            self.wait_console(server, "krnftpc: closing FTP service on port %d"
                              % (server.base + 21))
            self.stop(server)
            self.assertTrue(is_closed(idle))
        self.assertEqual(count(server, RUNNING), 1)


if __name__ == "__main__":
    if not e2e.PROGRAM or not PROBE:
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1] + sys.argv[2:])
