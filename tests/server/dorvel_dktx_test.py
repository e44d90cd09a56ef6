#!/usr/bin/env python3
"""DKTX registration of the real dorvel, end to end: start-up, registration and
admission byte for byte, bindings, a peer's end, gathering, the descriptor
limit and SIGTERM.

Usage: dorvel_dktx_test.py <path to dorvel> [unittest arguments, e.g. class names]

Uses the site, server and client helpers of dorvelkit.py with DKTX turned
on (the test site turns it off); the DKTX port is base+81 of a port base whose
ports are free. Peers are dktx_peer.Peer. Every read, wait and poll is bounded.
"""
import concurrent.futures
import os
import re
import socket
import subprocess
import sys
import unittest

import dorvelkit as e2e
from dktx_peer import SEP, Peer, registration

DKTX_ON = "\n[dktx]\nenabled = 1\n"
SERVED = "HTTP/1.1 200 Ok"
GATHER_BOUND = 10  # the 5-s gathering wait, and more, as the bound of a wait


def console_lines(server):
    """The console's lines without their date."""
    return [e2e.PREFIX.sub("", line) for line in server.console().splitlines()]


def wait_line(server, line):
    e2e.wait_until(lambda: line in console_lines(server), e2e.READ_SECONDS, "the line " + line)


def status_of(server, path, host=None):
    args = ("-H", "Host: " + host) if host else ()
    return e2e.curl(server.port, path, *args).status


class DktxCase(e2e.ServerCase):
    """One server for the class with DKTX on and the class's KEYS."""
    KEYS = ""

    @classmethod
    def setUpClass(cls):
        cls.CONFIG = DKTX_ON + cls.KEYS
        super().setUpClass()
        cls.dktx = cls.server.base + 81

    def peer(self):
        peer = Peer(self.dktx)
        self.addCleanup(peer.close)
        return peer

    def registered(self, name, host=b"", version=1):
        """A peer whose registration was accepted."""
        peer = self.peer().register(name, host, version)
        self.assertEqual(peer.read(2 if version == 1 else 3), b"OK" if version == 1 else b"OK" + SEP)
        return peer

    def assert_refused(self, data, answer, line):
        """The bytes get the answer, then the close, and the console the line."""
        peer = self.peer().send(data)
        self.assertEqual(peer.read_all(), answer)
        wait_line(self.server, line)

    def served(self, peer, path, host=None):
        """The status of a request that the peer answers."""
        args = ("-H", "Host: " + host) if host else ()
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            response = pool.submit(e2e.curl, self.server.port, path, *args)
            peer.serve()
            return response.result().status

    def wait_status(self, path, status, host=None):
        e2e.wait_until(lambda: status_of(self.server, path, host) == status, e2e.READ_SECONDS,
                       "%s for %s" % (status, path))


class RegistrationTest(DktxCase):
    """Built-in admission: local peers, every application."""

    def test_forms_are_answered_byte_for_byte(self):
        cases = [
            ("version 1", b"app" + SEP + SEP, b"OK",
             "dvdktx: Peer app connected for <any> host"),
            ("with the 1.0 header", SEP + b"1.0" + SEP + b"one" + SEP + SEP, b"OK",
             "dvdktx: Peer one connected for <any> host"),
            ("version 2 for a host", registration("two", "www.example.com", 2), b"OK" + SEP,
             "dvdktx: Peer two connected for www.example.com host"),
            ("a leading slash", b"/slash" + SEP + SEP, b"OK",
             "dvdktx: Peer slash connected for <any> host"),
            ("200 bytes", b"n" * 200 + SEP + SEP, b"OK",
             "dvdktx: Peer %s connected for <any> host" % ("n" * 200)),
        ]
        for what, data, answer, line in cases:
            with self.subTest(what):
                peer = self.peer().send(data)
                self.assertEqual(peer.read(len(answer)), answer)
                self.assertTrue(peer.nothing_within(0.3), "nothing more, and no close")
                wait_line(self.server, line)

    def test_refusals_are_answered_byte_for_byte(self):
        cases = [
            ("version 3", SEP + b"3.0" + SEP + b"app" + SEP + SEP,
             b"ERROR: Unknown DKTX version", ""),
            ("a broken header", SEP + b"2x0" + SEP + b"app" + SEP + SEP,
             b"ERROR: Malformed startup string", ""),
            ("version 2 without a name", SEP + b"2.0" + SEP + SEP + b"h" + SEP,
             b"Malformed DKTX2 connection string", ""),
            ("201 bytes", b"n" * 201 + SEP + SEP, b"ERROR: Registration component too long",
             "n" * 201),
        ]
        for what, data, answer, name in cases:
            with self.subTest(what):
                self.assert_refused(data, answer, "dvdktx: Peer %s failed to connect (%s)"
                                    % (name, answer.decode()))

    def test_bindings_follow_the_peers(self):
        self.assertEqual(status_of(self.server, "/bound/x"), "HTTP/1.1 404 Not found")
        first = self.registered("bound")
        self.assertEqual(self.served(first, "/bound/x"), SERVED)
        self.assertEqual(status_of(self.server, "/boundary"), "HTTP/1.1 404 Not found")
        second = self.registered("bound", version=2)
        first.close()
        wait_line(self.server, "dvdktx: App bound on <any> terminating")
        self.assertEqual(self.served(second, "/bound/x"), SERVED)
        second.close()
        e2e.wait_until(lambda: console_lines(self.server).count(
            "dvdktx: App bound on <any> terminating") == 2, e2e.READ_SECONDS, "the second end")
        self.wait_status("/bound/x", "HTTP/1.1 404 Not found")

    def test_a_virtual_hosts_peer_binds_that_host_only(self):
        peer = self.registered("vhost", "www.example.com", 2)
        self.assertEqual(self.served(peer, "/vhost/x", "www.example.com"), SERVED)
        self.assertEqual(status_of(self.server, "/vhost/x"), "HTTP/1.1 404 Not found")
        peer.close()
        self.wait_status("/vhost/x", "HTTP/1.1 404 Not found", "www.example.com")

    def test_a_peer_that_closes_before_registering(self):
        self.peer().close()
        wait_line(self.server, "dvdktx: App  on  failed to connect")

    def test_input_while_idle_ends_the_peer_and_its_binding(self):
        peer = self.registered("idle")
        self.assertEqual(self.served(peer, "/idle/x"), SERVED)
        peer.send(b"x")
        self.assertTrue(peer.closed())
        wait_line(self.server, "dvdktx: App idle on <any> terminating")
        self.wait_status("/idle/x", "HTTP/1.1 404 Not found")

    def test_a_registration_in_two_pieces(self):
        for what, version in (("version 1", 1), ("version 2", 2)):
            with self.subTest(what):
                peer = self.peer().register("pieces%d" % version, version=version, cuts=(2,))
                self.assertEqual(peer.read(2), b"OK")

    def test_an_incomplete_registration_is_judged_after_the_wait(self):
        peers = [self.peer().send(data) for data in (b"noseparators", b"app")]
        for peer in peers:
            self.assertTrue(peer.nothing_within(0.5), "not judged at once")
        for peer in peers:
            peer.sock.settimeout(GATHER_BOUND)
            self.assertEqual(peer.read_all(), b"ERROR: Malformed startup string")
        wait_line(self.server, "dvdktx: Peer  failed to connect (ERROR: Malformed startup string)")

    def test_a_line_feed_in_a_name_stays_on_its_line(self):
        self.registered("feed\nline")
        wait_line(self.server, "dvdktx: Peer feed\\x0aline connected for <any> host")
        self.assertFalse(any(line == "line connected for <any> host"
                             for line in console_lines(self.server)))


class NoKeyTest(DktxCase):
    KEYS = "allow-all = 0\n"

    def test_an_application_without_a_key_is_refused(self):
        self.assert_refused(registration("app"), b"ERROR: Application not permitted",
                            "dvdktx: Peer app failed to connect (ERROR: Application not permitted)")

    def test_a_refused_name_with_a_line_feed_stays_on_its_line(self):
        self.assert_refused(registration("app\n"), b"ERROR: Application not permitted",
                            "dvdktx: Peer app\\x0a failed to connect "
                            "(ERROR: Application not permitted)")


class StarKeyTest(DktxCase):
    KEYS = "allow-all = 0\n[dktx-application]\napp = *\n"

    def test_a_name_in_capitals_finds_its_key(self):
        peer = self.peer().register("APP")
        self.assertEqual(peer.read(2), b"OK")
        wait_line(self.server, "dvdktx: Peer APP connected for <any> host")


class PasswordTest(DktxCase):
    KEYS = "allow-all = 0\n[dktx-application]\napp = secret\n"

    def test_version_1_is_refused(self):
        self.assert_refused(registration("app"),
                            b"ERROR: Connection requires DKTX2 authentication",
                            "dvdktx: Peer app failed to connect "
                            "(ERROR: Connection requires DKTX2 authentication)")

    def test_the_right_answer_is_accepted_in_pieces_too(self):
        peers = []
        for what, cuts in (("at once", ()), ("digits in two pieces", (4,))):
            with self.subTest(what):
                peer = self.peer().register("app", version=2)
                peer.answer(peer.challenge(), "secret", cuts=cuts)
                self.assertEqual(peer.read(3), b"OK" + SEP)
                self.assertTrue(peer.nothing_within(0.3))
                peers.append(peer)
        self.assertEqual(self.served(peers[0], "/app/x"), SERVED)

    def test_a_wrong_answer_is_rejected(self):
        peer = self.peer().register("app", version=2)
        peer.answer(peer.challenge(), "other")
        self.assertEqual(peer.read_all(),
                         b"REJECTED" + SEP + b"Incorrect DKTX challenge response" + SEP)
        wait_line(self.server,
                  "dvdktx: Peer app failed to connect (Incorrect DKTX challenge response)")

    def test_an_answer_of_31_bytes_is_refused_before_its_bytes(self):
        peer = self.peer().register("app", version=2)
        peer.challenge()
        peer.send(b"000000031")
        self.assertEqual(peer.read_all(),
                         b"REJECTED" + SEP + b"Incorrect DKTX challenge response" + SEP)

    def test_two_challenges_differ(self):
        challenges = []
        for _ in range(2):
            peer = self.peer().register("app", version=2)
            challenges.append(peer.challenge())
        self.assertEqual([len(c) for c in challenges], [32, 32])
        self.assertNotEqual(challenges[0], challenges[1])


class WebmaskTest(DktxCase):
    KEYS = "webmask = 10.*\n"

    def test_a_peer_outside_the_mask_is_refused(self):
        self.assert_refused(registration("app"), b"ERROR: Unauthorized access",
                            "dvdktx: Peer app failed to connect (ERROR: Unauthorized access)")
        self.assert_refused(registration("app", version=2),
                            b"REJECTED" + SEP + b"ERROR: Unauthorized access" + SEP,
                            "dvdktx: Peer app failed to connect (ERROR: Unauthorized access)")


class OwnDktxServerCase(e2e.OwnServerCase):
    def server_with(self, config, **kwargs):
        site = e2e.Site(config)
        self.sites.append(site)
        server = e2e.Server(site, **kwargs)
        self.servers.append(server)
        return server


class StartupTest(OwnDktxServerCase):

    def test_the_port_opens_and_says_so(self):
        server = self.server_with(DKTX_ON).start()
        self.assertIn("dvdktx: ready for DKTX connections on port %d" % (server.base + 81),
                      console_lines(server))
        with Peer(server.base + 81) as peer:
            peer.register("app")
            self.assertEqual(peer.read(2), b"OK")
        e2e.stopped_cleanly(self, server)

    def test_a_port_in_use_ends_the_server_with_status_1(self):
        server = self.server_with(DKTX_ON)
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", server.base + 81))
            holder.listen(1)
            server.start(wait=False)
            self.assertEqual(server.wait_exit(), 1, server.console())
        lines = console_lines(server)
        opened = "dvdktx: Could not open DKTX port %d" % (server.base + 81)
        self.assertIn(opened, lines)
        self.assertEqual(lines[lines.index(opened) + 1],
                         "dvdktx: Port is already used by another server")

    def test_turned_off_there_is_no_port(self):
        server = self.server_with("\n[dktx]\nenabled = 0\n").start()
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", server.base + 81), timeout=e2e.READ_SECONDS)
        self.assertFalse(any("dvdktx" in line for line in console_lines(server)))
        e2e.stopped_cleanly(self, server)

    def test_sigterm_closes_every_peer(self):
        server = self.server_with(DKTX_ON).start()
        peers = [Peer(server.base + 81), Peer(server.base + 81)]
        for number, peer in enumerate(peers):
            peer.register("app", version=number + 1)
            self.assertEqual(peer.read(2 + number), b"OK" + SEP * number)
        wait_line(server, "dvdktx: Peer app connected for <any> host")
        e2e.stopped_cleanly(self, server)
        for peer in peers:
            self.assertTrue(peer.closed())
            peer.close()


class DescriptorLimitTest(OwnDktxServerCase):

    def test_accept_failures_are_told_and_registration_works_again(self):
        server = self.server_with(DKTX_ON)
        server.args = ["/bin/sh", "-c", 'ulimit -n 64 && exec "$0" "$@"'] + server.args
        server.start()
        held = []
        try:
            # One at a time, so that each is accepted while descriptors
            # last; once they have run out, the listen queue fills and a
            # connection is no longer made.
            for _ in range(70):
                try:
                    held.append(socket.create_connection(("127.0.0.1", server.base + 81),
                                                         timeout=2))
                except OSError:
                    break
            failure = re.compile(r"^dvdktx: could not accept connection: .+")
            e2e.wait_until(lambda: any(failure.match(line) for line in console_lines(server)),
                           e2e.READ_SECONDS, "an accept failure")
        finally:
            for sock in held:
                sock.close()

        def registers():
            try:
                with Peer(server.base + 81, timeout=2) as peer:
                    peer.register("again")
                    return peer.read(2) == b"OK"
            except OSError:
                return False
        e2e.wait_until(registers, 30, "a registration after the limit")
        e2e.stopped_cleanly(self, server)


if __name__ == "__main__":
    if e2e.PROGRAM is None or not os.access(e2e.PROGRAM, os.X_OK):
        sys.exit("usage: dorvel_dktx_test.py <path to dorvel> [unittest arguments]")
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
