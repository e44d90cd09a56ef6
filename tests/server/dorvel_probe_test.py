#!/usr/bin/env python3
"""Extension replies end to end: dorvel_probe (dorvel's own start-up with the test
agent wsxprobe beside it) answers /probe by its query, and the server turns each
kind of reply into a response.

Usage: dorvel_probe_test.py <path to dorvel_probe> [unittest arguments, e.g. class names]

Uses the site, server and client helpers of dorvelkit.py: every server runs
as `dorvel_probe -w <dir> -b <P-80> -S` on a copy of the test site and must end with
status 0 and no memtrace.lst; no pipe* file may stay in temp/. Every network read,
process wait and poll is bounded.
"""
import os
import sys
import unittest

import dorvelkit as e2e
from dorvelkit import (basic, connect, error_page, exchange, header,
                       is_closed, read_response)

A_TEXT = b"the a file\n"
TEXT_PLAIN = ("Content-type", "text/plain")


def probe_bytes(size, seed):
    """The probe's pattern of letters (wsxprobe_bytes)."""
    return bytes(ord("a") + (i * 7 + seed) % 26 for i in range(size))


# The parts of the "multi" reply in order: text, file, block, text.
PARTS = [b"first part;", probe_bytes(100000, 4), probe_bytes(70000, 5), b"last part."]


def get(target):
    return b"GET %s HTTP/1.0\r\n\r\n" % target.encode()


def pipe_files(site):
    return [name for name in os.listdir(site.path("temp")) if name.startswith("pipe")]


def assert_no_pipe_files(site):
    # A request's files go when its connection has ended, just after its answer.
    e2e.wait_until(lambda: not pipe_files(site), 5, "temp/ to be emptied")


def running_count(server):
    return server.console().count("HTTP service is now running")


# --- Every kind of reply, on one server -------------------------------------------------------

class ProbeReplyTest(e2e.ServerCase):
    CONFIG = "[wsx]\n.prb = wsxprobe\n"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.site.write("webpages/a.txt", A_TEXT)

    @classmethod
    def tearDownClass(cls):
        try:
            assert_no_pipe_files(cls.site)
        finally:
            super().tearDownClass()

    def test_replies(self):
        port = self.port
        # name, request, status line, headers that must be there, exact body
        rows = [
            ("text", get("/probe?ok"), "HTTP/1.1 200 Ok",
             [TEXT_PLAIN, ("Content-length", "8")], b"probe ok"),
            ("bound by extension", get("/page.prb?ok"), "HTTP/1.1 200 Ok", [], b"probe ok"),
            ("binary block sent whole", get("/probe?bin:100000"), "HTTP/1.1 200 Ok",
             [("Content-type", "application/octet-stream"), ("Content-length", "100000")],
             probe_bytes(100000, 3)),
            ("error row 13", get("/probe?error:13"), "HTTP/1.1 404 Not found", [],
             error_page(404, "Not found")),
            ("error row outside the table", get("/probe?error:99"), "HTTP/1.1 500 Internal error",
             [], error_page(500, "Internal error")),
            ("redirect",
             b"GET /probe?redirect:/a.txt HTTP/1.0\r\nHost: 127.0.0.1:%d\r\n\r\n" % port,
             "HTTP/1.1 302 Found",
             [("Location", "http://127.0.0.1:%d/a.txt" % port)], b""),
            ("local location", get("/probe?location:/a.txt"), "HTTP/1.1 200 Ok",
             [("Content-length", str(len(A_TEXT)))], A_TEXT),
            ("file sent, then deleted", get("/probe?file"), "HTTP/1.1 200 Ok",
             [TEXT_PLAIN, ("Content-length", "12")], b"from a file\n"),
            # Asked to keep the connection, the server still closes it after a
            # response that is not its own.
            ("full header of its own",
             b"GET /probe?http HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive\r\n\r\n",
             "HTTP/1.0 200 OK", [TEXT_PLAIN], b"as written"),
        ]
        for name, request, status, headers, body in rows:
            with self.subTest(name):
                response, _ = self.get(request)
                self.assertEqual(response.status, status)
                for key, value in headers:
                    self.assertEqual(header(response, key), value, key)
                self.assertTrue(response.body == body, response.body[:200])
                self.assert_serves()
        self.assertFalse(os.path.exists(self.site.path("temp", "probe.out")))

    def test_head_writes_only_the_header(self):
        with connect(self.port) as sock:
            sock.sendall(b"HEAD /probe?ok HTTP/1.0\r\n\r\n")
            response = read_response(sock, head_only=True)
            self.assertTrue(is_closed(sock))
        self.assertEqual(response.status, "HTTP/1.1 200 Ok")
        self.assertEqual(header(response, "Content-length"), "8")
        self.assertEqual(response.body, b"", "nothing after the header")

    def test_parts_arrive_in_order_and_unmixed(self):
        response, closed = self.get(get("/probe?multi"))
        self.assertEqual(response.status, "HTTP/1.1 200 Ok")
        self.assertIsNone(header(response, "Content-length"), "the whole's length is unknown")
        self.assertTrue(closed)
        self.assertEqual(len(response.body), sum(len(part) for part in PARTS))
        self.assertTrue(response.body == b"".join(PARTS), "parts mixed or out of order")
        # The connection may end before its thread has released the last file.
        part = self.site.path("temp", "part.out")
        e2e.wait_until(lambda: not os.path.exists(part), 10, "the file part to be deleted")
        self.assert_serves()

    def test_bindings_come_and_go_at_run_time(self):
        later = get("/later/page?ok")
        self.assertEqual(self.get(later)[0].status, "HTTP/1.1 404 Not found")
        self.assertEqual(self.get(get("/probe?install:/later"))[0].body, b"installed")
        self.assertEqual(self.get(later)[0].body, b"probe ok")
        self.assertEqual(self.get(get("/probe?cancel:/later"))[0].body, b"cancelled")
        self.assertEqual(self.get(later)[0].status, "HTTP/1.1 404 Not found")

    def test_body_beginning_with_at_names_a_spool_file(self):
        body = b"@/etc/hostname"
        response, _ = self.get(b"POST /probe?echo HTTP/1.0\r\nContent-Length: %d\r\n\r\n%s"
                               % (len(body), body))
        self.assertEqual(response.status, "HTTP/1.1 200 Ok")
        lines = response.body.decode().split("\n")
        self.assertEqual(lines[:3], ["url=/probe", "query=echo", "host="])
        post = [line[len("post=@"):] for line in lines if line.startswith("post=@")]
        self.assertEqual(len(post), 1, lines)
        spool = os.path.join(self.site.dir, post[0])  # relative to the server's directory
        self.assertEqual(os.path.dirname(os.path.realpath(spool)),
                         os.path.realpath(self.site.path("temp")))
        self.assertTrue(os.path.basename(spool).startswith("pipe"), spool)
        self.assertIn("spool=@/etc/hostname", lines, "the file holds the body itself")
        self.assertIn("REQUEST_METHOD=POST", lines)
        assert_no_pipe_files(self.site)


# --- Servers of their own -----------------------------------------------------------------

ADMIN_REALM = "\n[/admin]\nrealm = Console\ndemo = %s\n"


class ConsoleRealmTest(e2e.OwnServerCase):
    """/admin/ is bound to the console; it goes on only inside its own realm."""
    CONFIG = "[wsx]\nadmin = dvadmin\n"

    def test_console_needs_a_realm_and_its_user(self):
        site = self.site(self.CONFIG)
        server = self.server(site)
        response, _ = exchange(server.port, get("/admin/"))
        self.assertEqual(response.status, "HTTP/1.1 403 Forbidden")
        self.assertEqual(response.body, error_page(403, "Forbidden"))
        e2e.stopped_cleanly(self, server)

        site = self.site(self.CONFIG)
        with open(site.path("dorvel.aut")) as f:
            demo_hash = [line.split("=", 1)[1].strip() for line in f
                         if line.replace(" ", "").startswith("demo=")][0]
        with open(site.path("dorvel.aut"), "a") as f:
            f.write(ADMIN_REALM % demo_hash)
        server = self.server(site)
        for user, status in [(None, "HTTP/1.1 401 Unauthorized"),
                             (("demo", "wrong"), "HTTP/1.1 401 Unauthorized"),
                             (e2e.DEMO, "HTTP/1.1 200 Ok")]:
            with self.subTest(user=user):
                credentials = b"Authorization: Basic %s\r\n" % basic(*user) if user else b""
                response, _ = exchange(server.port,
                                       b"GET /admin/ HTTP/1.0\r\n%s\r\n" % credentials)
                self.assertEqual(response.status, status)
                if user == e2e.DEMO:
                    self.assertIn(b"<TITLE>Dorvel Administration</TITLE>", response.body)
        e2e.stopped_cleanly(self, server)

        # A realm covering the whole site is not the console's.
        site = self.site(self.CONFIG)
        with open(site.path("dorvel.aut"), "a") as f:
            f.write("\n[/]\ndemo = %s\n" % demo_hash)
        server = self.server(site)
        response, _ = exchange(server.port, b"GET /admin/ HTTP/1.0\r\nAuthorization: Basic %s"
                               b"\r\n\r\n" % basic(*e2e.DEMO))
        self.assertEqual(response.status, "HTTP/1.1 403 Forbidden")
        e2e.stopped_cleanly(self, server)


class OversizedRequestTest(e2e.OwnServerCase):

    def test_variables_over_the_block_size_give_500(self):
        site = self.site()
        server = self.server(site, start=False)
        os.environ["DORVEL_TEST_BIG"] = "b" * 70000
        try:
            server.start()
        finally:
            del os.environ["DORVEL_TEST_BIG"]
        response, _ = exchange(server.port, get("/probe?ok"))
        self.assertEqual(response.status, "HTTP/1.1 500 Internal error")
        self.assertEqual(response.body, error_page(500, "Internal error"))
        response, _ = exchange(server.port, get("/index.htm"))
        self.assertEqual(response.body, e2e.INDEX, "the server goes on")
        e2e.stopped_cleanly(self, server)


def profile(site, name):
    """basehost.cfg with an access-log template and a 404 text named by name."""
    site.write("basehost.cfg", b"[accesslog]\ncustom = %s line\n[server]\ntext-404 = %s is gone\n"
               % (name.encode(), name.encode()))


class RestartTest(e2e.OwnServerCase):

    def assert_profile(self, site, server, name):
        """The 404 page and the access log follow the profile of that name."""
        response, _ = exchange(server.port, get("/nothere"))
        self.assertIn(b"%s is gone" % name.encode(), response.body)
        expected = b"%s line" % name.encode()
        e2e.wait_until(lambda: site.lines("logs/access.log")[-1:] == [expected],
                       e2e.READ_SECONDS, "an access-log line of the template '%s'" % name)

    def test_restart_reply(self):
        site = self.site()
        # The base host alone: every host writes to the one access log.
        site.write("dorvel.cfg", b"[server]\nipaddress = 127.0.0.1\n[accesslog]\nformat = custom\n")
        profile(site, "first")
        server = self.server(site)
        self.assert_profile(site, server, "first")
        for name in ("second", "third"):
            with self.subTest(profile=name), connect(server.port) as idle:
                idle.sendall(b"GET /index.htm HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n")
                self.assertEqual(read_response(idle).body, e2e.INDEX)
                profile(site, name)
                running = running_count(server)
                response, _ = exchange(server.port, get("/probe?restart"))
                self.assertEqual(response.status, "HTTP/1.1 200 Ok")
                self.assertEqual(response.body, b"restarting")
                self.assertTrue(is_closed(idle), "closed without a response")
                e2e.wait_until(lambda: running_count(server) > running, e2e.START_SECONDS,
                               "the service to run again")
                self.assert_profile(site, server, name)
        e2e.stopped_cleanly(self, server)
        assert_no_pipe_files(site)


class KillTest(e2e.OwnServerCase):

    def test_kill_reply_answers_then_ends_cleanly(self):
        site = self.site()
        server = self.server(site)
        response, _ = exchange(server.port, get("/probe?kill"))
        self.assertEqual(response.status, "HTTP/1.1 200 Ok")
        self.assertEqual(response.body, b"bye")
        self.assertEqual(server.wait_exit(), 0, server.console())
        self.assertFalse(os.path.exists(site.path("memtrace.lst")), "memory left")
        assert_no_pipe_files(site)


class AgentStartFailureTest(e2e.OwnServerCase):
    """An agent whose start-up fails ends dorvel before any port is opened."""

    def test_refusing_agent_ends_the_program(self):
        site = self.site()
        server = self.server(site, start=False)
        os.environ["DORVEL_PROBE_REFUSE"] = "1"
        try:
            server.start(wait=False)
        finally:
            del os.environ["DORVEL_PROBE_REFUSE"]

        def ended_unreached():
            # Refused for as long as the program runs, not only once it has ended.
            with self.assertRaises(ConnectionRefusedError):
                connect(server.port).close()
            return server.process.poll() is not None
        e2e.wait_until(ended_unreached, e2e.START_SECONDS, "dorvel to end")
        self.assertEqual(server.wait_exit(), 1, server.console())
        self.assertIn("refusing: could not start\n", server.console())
        self.assertNotIn("HTTP service", server.console())
        self.assertFalse(os.path.exists(site.path("memtrace.lst")), "memory left")

        # The same site starts as usual without the refusing agent.
        e2e.stopped_cleanly(self, self.server(site))


if __name__ == "__main__":
    if e2e.PROGRAM is None or not os.access(e2e.PROGRAM, os.X_OK):
        sys.exit("usage: dorvel_probe_test.py <path to dorvel_probe> [unittest arguments]")
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
