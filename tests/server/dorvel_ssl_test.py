#!/usr/bin/env python3
"""HTTPS through the stand-in SSL agent "KRNSSL", end to end.

Usage: dorvel_ssl_test.py <path to dorvel_probe> [unittest arguments, e.g. class names]

dorvel_probe is dorvel with the test agents declared before the server's own:
the extension agent wsxprobe and the stand-in SSL agent of krnssl_standin.cpp,
which speaks plain text. The stand-in takes its ports, its user name and its
log file from DORVEL_SSL_PORTS, DORVEL_SSL_USER and DORVEL_SSL_LOG, and logs
every event it receives. Every request of a case goes once to the plain port
and once to the stand-in's port, and the answers must agree but for the port
in full URLs.

Uses the site, server and client helpers of dorvelkit.py: every server
runs as `dorvel_probe -w <dir> -b <P-80> -S` on a copy of the test site, ends
with SIGTERM, status 0 and no memtrace.lst. Every network read, process wait
and poll is bounded.
"""
import http.client
import os
import socket
import sys
import unittest
import xml.etree.ElementTree as ElementTree

import dorvelkit as e2e
from dorvelkit import connect, curl, free_ports, header, is_closed, read_response

PASSWORD = "letmein"
ECHO_CGI = b"#!/bin/sh\nprintf 'Content-type: text/plain\\n\\n'\necho \"$REQUEST_METHOD\"\ncat\n"
POSTED = bytes(65 + i % 26 for i in range(40000))  # spooled: more than the buffer holds


def password_file(entry):
    """The test site's password file with the user line of /private replaced."""
    return ("[/private]\nrealm = Secret\n%s\n\n[/upload]\nwebmask = local\nall = *\n"
            "http-update = 1\n" % entry).encode()


class StandIn:
    """The stand-in's settings for one server, and its log."""

    def __init__(self, site, user, port_count=1):
        self.ports = free_ports(port_count)
        self.user = user
        self.log_path = os.path.join(site.top, "ssl-%d.log" % self.ports[0])

    def environment(self):
        return {"DORVEL_SSL_PORTS": ",".join(str(port) for port in self.ports),
                "DORVEL_SSL_USER": self.user, "DORVEL_SSL_LOG": self.log_path}

    def lines(self):
        """[(thread, what, rest)] in the order logged."""
        try:
            with open(self.log_path) as f:
                text = f.read()
        except FileNotFoundError:
            return []
        rows = []
        for line in text.splitlines():
            _, thread, what, *rest = line.split(" ")
            rows.append((thread, what, " ".join(rest)))
        return rows

    def received(self, thread=None):
        """(thread, event, body size) of each event received."""
        return [(who, rest.split(" ")[0], int(rest.split(" ")[1]))
                for who, what, rest in self.lines()
                if what == "recv" and (thread is None or who == thread)]

    def connections(self):
        """The connections announced, in order."""
        return [who for who, what, rest in self.lines() if (what, rest) == ("sent", "SSL_ACCEPTED")]

    def wait_open(self, port):
        e2e.wait_until(lambda: ("main", "open", str(port)) in self.lines(), e2e.START_SECONDS,
                       "the stand-in to listen on %d" % port)

    def wait_all_closed(self):
        """Every connection announced has had its "SSL_CLOSE"."""
        def closed():
            return all(("SSL_CLOSE" in [event for _, event, _ in self.received(who)])
                       for who in self.connections())
        e2e.wait_until(closed, e2e.READ_SECONDS, "an SSL_CLOSE for every secure connection")

    def check(self, test):
        """"SSL_OPEN" first with the default file's 12 bytes, exactly one "SSL_CLOSE" per
        secure connection, and no failed close."""
        self.wait_all_closed()
        test.assertEqual(self.received()[0], ("main", "SSL_OPEN", 12))
        for who in self.connections():
            closes = [event for _, event, _ in self.received(who)].count("SSL_CLOSE")
            test.assertEqual(closes, 1, who)
        test.assertEqual([line for line in self.lines() if line[1] == "fail"], [])


def start_server(case, site, stand_in):
    """dorvel_probe on the site with the stand-in's settings; waits until both listen."""
    saved = {key: os.environ.get(key) for key in stand_in.environment()}
    os.environ.update(stand_in.environment())
    try:
        server = case.server(site)
    finally:
        for key, value in saved.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value
    stand_in.wait_open(stand_in.ports[0])
    return server


def comparable(response, port):
    """Status, headers but Date, and body; full URLs with the port written as PORT."""
    def mask(value):
        for scheme in ("http", "https"):
            value = value.replace("%s://127.0.0.1:%d/" % (scheme, port), "URL/")
        return value
    headers = [(name, mask(value)) for name, value in response.headers if name != "Date"]
    return response.status, headers, response.body


def keep_alive_pair(port):
    """Two requests on one connection through http.client: [(status, headers, body)]."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=e2e.READ_SECONDS)
    answers = []
    try:
        for path in ("/index.htm", "/f.txt"):
            connection.request("GET", path, headers={"Connection": "Keep-Alive"})
            response = connection.getresponse()
            headers = [(name, value) for name, value in response.getheaders() if name != "Date"]
            answers.append((response.status, headers, response.read()))
    finally:
        connection.close()
    return answers


class SecureServiceTest(e2e.OwnServerCase):
    """One server with the stand-in user "bob", whose entry in /private is "*SSL"."""

    def setUp(self):
        super().setUp()
        self.site_ = self.site("[server]\ndebug = 1\n")
        self.site_.write("dorvel.aut", password_file("bob = *SSL"))
        self.site_.write("cgi-bin/echo.sh", ECHO_CGI)
        os.chmod(self.site_.path("cgi-bin", "echo.sh"), 0o755)
        self.site_.write("posted.bin", POSTED)
        self.stand_in = StandIn(self.site_, "bob")
        self.server_ = start_server(self, self.site_, self.stand_in)
        self.plain = self.server_.port
        self.secure = self.stand_in.ports[0]

    def test_same_answers_on_both_ports(self):
        rows = [
            ("static file", "/a.gif", ()),
            ("HEAD", "/a.gif", ("-I",)),
            ("range 0-99", "/f.txt", ("-r", "0-99")),
            ("ranges, multipart", "/f.txt", ("-r", "0-9,20-29")),
            ("the first byte alone", "/f.txt", ("-r", "0-0")),
            ("error page", "/missing.htm", ()),
            ("directory without its slash", "/docs", ()),
            ("POST to a CGI script", "/cgi-bin/echo.sh",
             ("--data-binary", "@" + self.site_.path("posted.bin"))),
        ]
        for name, path, args in rows:
            with self.subTest(name):
                plain = curl(self.plain, path, *args)
                secure = curl(self.secure, path, *args)
                self.assertEqual(comparable(secure, self.secure), comparable(plain, self.plain))
                self.assertTrue(plain.status.startswith("HTTP/"), plain.status)
        # What the rows must show beyond agreeing.
        self.assertEqual(curl(self.secure, "/f.txt", "-r", "0-0").body, e2e.TEXT[:1])
        self.assertEqual(curl(self.secure, "/f.txt", "-r", "0-0,999-").body,
                         e2e.multipart([(0, 0), (999, 999)]))
        self.assertEqual(curl(self.secure, "/cgi-bin/echo.sh",
                              "--data-binary", "@" + self.site_.path("posted.bin")).body,
                         b"POST\n" + POSTED + b"\n")  # a spooled body ends with a line end
        redirect = curl(self.secure, "/docs")
        self.assertEqual(redirect.status, "HTTP/1.1 302 Found")
        self.assertEqual(header(redirect, "Location"), "https://127.0.0.1:%d/docs/" % self.secure)

        announced = len(self.stand_in.connections())
        self.assertEqual(keep_alive_pair(self.secure), keep_alive_pair(self.plain))
        self.stand_in.wait_all_closed()
        self.assertEqual(len(self.stand_in.connections()), announced + 1, "one connection for both")
        self.stand_in.check(self)
        e2e.stopped_cleanly(self, self.server_)

    def test_realm_admits_the_ssl_user_only_on_the_secure_port(self):
        self.assertEqual(curl(self.secure, "/private/x.htm").status, "HTTP/1.1 200 Ok")
        self.assertEqual(curl(self.plain, "/private/x.htm").status, "HTTP/1.1 401 Unauthorized")
        e2e.wait_until(lambda: len(self.site_.lines("logs/access.log")) >= 2, e2e.READ_SECONDS,
                       "the access-log lines")
        secure_line, plain_line = self.site_.lines("logs/access.log")[:2]
        self.assertRegex(secure_line, rb'^127\.0\.0\.1 - bob \[[^]]+\] "GET /private/x\.htm ')
        self.assertRegex(plain_line, rb'^127\.0\.0\.1 - - \[')
        self.stand_in.check(self)
        e2e.stopped_cleanly(self, self.server_)

    def test_listing_tree_names_the_secure_port(self):
        for port, security in ((self.secure, "SSL"), (self.plain, "-")):
            with self.subTest(security=security):
                if os.path.exists(self.site_.path("httpdir.xml")):
                    os.remove(self.site_.path("httpdir.xml"))
                curl(port, "/list/")
                if not os.path.exists(self.site_.path("httpdir.xml")):
                    self.skipTest("no httpdir.xml: listings are not made by this build")
                root = ElementTree.parse(self.site_.path("httpdir.xml")).getroot()
                self.assertEqual(root.get("server_security"), security)
                self.assertEqual(root.get("server_port"), str(port))
                scheme = "https" if security == "SSL" else "http"
                self.assertEqual(root.get("server_url"), "%s://127.0.0.1:%d/" % (scheme, port))
        self.stand_in.check(self)
        e2e.stopped_cleanly(self, self.server_)

    def test_client_gone_mid_request(self):
        with connect(self.secure) as sock:
            sock.sendall(b"GET /index.htm HTTP/1.0\r\nHost: 127")
            e2e.wait_until(lambda: self.stand_in.connections(), e2e.READ_SECONDS,
                           "the connection to be announced")
            sock.shutdown(socket.SHUT_WR)
            self.assertEqual(sock.recv(65536), b"", "closed without a response")
        who = self.stand_in.connections()[0]
        self.stand_in.wait_all_closed()
        tail = [line[1:] for line in self.stand_in.lines() if line[0] == who][-2:]
        self.assertEqual(tail, [("sent", "SSL_ERROR"), ("recv", "SSL_CLOSE 0")])
        self.assertEqual(curl(self.secure, "/index.htm").body, e2e.INDEX)
        self.stand_in.check(self)
        e2e.stopped_cleanly(self, self.server_)


class RealmTest(e2e.OwnServerCase):
    """A password entry is never taken on the secure path; without an SSL user,
    Basic credentials work there as on the plain port."""

    def test_password_entries(self):
        credentials = ("-u", "bob:" + PASSWORD)
        rows = [
            # stand-in user, secure without, secure with, plain with credentials
            ("bob", "401", "401", "200"),
            ("", "401", "200", "200"),
        ]
        for user, secure_bare, secure_basic, plain_basic in rows:
            with self.subTest(user=user):
                site = self.site()
                site.write("dorvel.aut", password_file("bob = " + PASSWORD))
                stand_in = StandIn(site, user)
                server = start_server(self, site, stand_in)
                secure = stand_in.ports[0]
                self.assertEqual([curl(secure, "/private/x.htm").status.split()[1],
                                  curl(secure, "/private/x.htm", *credentials).status.split()[1],
                                  curl(server.port, "/private/x.htm", *credentials)
                                  .status.split()[1]],
                                 [secure_bare, secure_basic, plain_basic])
                stand_in.check(self)
                e2e.stopped_cleanly(self, server)


class LimitTest(e2e.OwnServerCase):

    def test_secure_connection_over_the_limit_is_closed(self):
        site = self.site("[server]\nlimit = 1\n")
        stand_in = StandIn(site, "bob")
        server = start_server(self, site, stand_in)
        secure = stand_in.ports[0]
        with connect(secure) as first:
            first.sendall(b"GET /index.htm HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive\r\n\r\n")
            self.assertEqual(read_response(first).body, e2e.INDEX)
            with connect(secure) as second:
                self.assertTrue(is_closed(second), "closed, not left waiting")
            over = stand_in.connections()[1]
            e2e.wait_until(lambda: ("SSL_CLOSE" in [e for _, e, _ in stand_in.received(over)]),
                           e2e.READ_SECONDS, "SSL_CLOSE for the connection over the limit")
            self.assertNotIn("SSL_READ_REQUEST", [e for _, e, _ in stand_in.received(over)])
        e2e.wait_until(lambda: curl(secure, "/index.htm").body == e2e.INDEX, e2e.READ_SECONDS,
                       "serving again once the first has gone")
        stand_in.check(self)
        e2e.stopped_cleanly(self, server)


class RestartTest(e2e.OwnServerCase):

    def test_restart_opens_the_secure_service_again(self):
        site = self.site()
        stand_in = StandIn(site, "bob", port_count=2)
        server = start_server(self, site, stand_in)
        first, second = stand_in.ports
        response, _ = e2e.exchange(server.port, b"GET /probe?restart HTTP/1.0\r\n\r\n")
        self.assertEqual(response.body, b"restarting")
        stand_in.wait_open(second)
        main_events = [event for _, event, _ in stand_in.received("main")
                       if event.startswith("SSL_")]
        self.assertEqual(main_events, ["SSL_OPEN", "SSL_RESTART", "SSL_OPEN"])
        # The new port is the one the server now names.
        e2e.wait_until(lambda: header(curl(second, "/docs"), "Location")
                       == "https://127.0.0.1:%d/docs/" % second, e2e.READ_SECONDS,
                       "the redirect to name the new port")
        with self.assertRaises(OSError):
            connect(first).close()
        stand_in.check(self)
        e2e.stopped_cleanly(self, server)


if __name__ == "__main__":
    if e2e.PROGRAM is None or not os.access(e2e.PROGRAM, os.X_OK):
        sys.exit("usage: dorvel_ssl_test.py <path to dorvel_probe> [unittest arguments]")
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
