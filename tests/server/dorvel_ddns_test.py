#!/usr/bin/env python3
"""The dynamic-DNS client of the real dorvel, end to end.

Usage: dorvel_ddns_test.py <path to dorvel_probe> [unittest arguments]

Uses the site and server helpers of dorvelkit.py; the probe's queries
"signon" and "signoff" stand in for the console's DDNS page. The provider is
a socketserver of the test on a free loopback port: it records every request
and answers as the test says. Every server ends with SIGTERM, status 0 and no
memtrace.lst; every wait is bounded.
"""
import os
import socket
import socketserver
import sys
import threading
import time
import unittest

import dorvelkit as e2e

WAIT_SECONDS = 15  # bound for every wait on the server or the provider
GOOD = b"HTTP/1.0 200 OK\r\n\r\nok"
CREDENTIALS = "dTpzM2NyZXQ="


def sign_on(domain="x.example"):
    return (b"GET /update?h=%s&ip=127.0.0.1 HTTP/1.0\r\nAuthorization: Basic dTpzM2NyZXQ=\r\n"
            b"User-Agent: Dorvel DDNS Agent\r\nHost: 127.0.0.1\r\n\r\n" % domain.encode())


SIGN_OFF = (b"GET /off?h=x.example HTTP/1.0\r\nAuthorization: Basic dTpzM2NyZXQ=\r\n"
            b"User-Agent: Dorvel DDNS Agent\r\nHost: 127.0.0.1\r\n\r\n")


def profile(section="ddns", service="fake", domain="x.example", **keys):
    lines = ["[%s]" % section, "service=%s" % service, "username=u", "password=s3cret",
             "domain=%s" % domain]
    lines += ["%s=%s" % item for item in keys.items()]
    return "\n".join(lines) + "\n"


def dead_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


class Provider:
    """Records each request (up to its blank line) and answers with the next of
    the answers given, else GOOD; an answer is (bytes, seconds to hold the
    connection open afterwards)."""

    def __init__(self):
        provider = self
        self.requests = []
        self.answers = []
        self.release = threading.Event()
        self.lock = threading.Lock()

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                self.request.settimeout(WAIT_SECONDS)
                data = b""
                try:
                    while b"\r\n\r\n" not in data:
                        chunk = self.request.recv(4096)
                        if not chunk:
                            break
                        data += chunk
                except OSError:
                    pass
                with provider.lock:
                    provider.requests.append(data)
                    reply, hold = provider.answers.pop(0) if provider.answers else (GOOD, 0)
                try:
                    self.request.sendall(reply)
                except OSError:
                    return
                if hold:
                    provider.release.wait(hold)

        socketserver.ThreadingTCPServer.allow_reuse_address = True
        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def then(self, reply, hold=0):
        with self.lock:
            self.answers.append((reply, hold))

    def got(self):
        with self.lock:
            return list(self.requests)

    def wait_for(self, count, console=None):
        e2e.wait_until(lambda: len(self.got()) >= count, WAIT_SECONDS,
                       "%d requests at the provider, %r so far%s"
                       % (count, self.got(), "\n" + console() if console else ""))
        return self.got()

    def close(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


def definitions(port, fake_attributes=""):
    return ("""<services>
  <svc NAME="fake" HOST="127.0.0.1" PORT="%d" %s>
    <signon SEND="GET /update?h=$(domain)&amp;ip=$(ipaddr) HTTP/1.0\\r\\n$(httpauth)$(httpheaders)"/>
    <signoff SEND="GET /off?h=$(domain) HTTP/1.0\\r\\n$(httpauth)$(httpheaders)"/>
  </svc>
  <svc NAME="quiet" HOST="127.0.0.1" PORT="%d" VERBOSE="0">
    <signon SEND="GET /update?h=$(domain)&amp;ip=$(ipaddr) HTTP/1.0\\r\\n$(httpauth)$(httpheaders)"/>
  </svc>
  <svc NAME="dead" HOST="127.0.0.1" PORT="%d">
    <signon SEND="x\\r\\n\\r\\n"/>
  </svc>
</services>
""" % (port, fake_attributes, port, dead_port())).encode()


class DdnsCase(e2e.OwnServerCase):
    def setUp(self):
        super().setUp()
        self.provider = Provider()
        self.addCleanup(self.provider.close)

    def start(self, config, fake_attributes="", content=True):
        """A server on a new site; content is the definition file's (True: the
        test's services, None: no file)."""
        site = self.site(config)
        if content is True:
            content = definitions(self.provider.port, fake_attributes)
        if content is not None:
            site.write("ddnsdef.xml", content)
        self.server_ = self.server(site)
        return self.server_

    def probe(self, query):
        response = e2e.curl(self.server_.port, "/probe?" + query)
        self.assertEqual(response.status, "HTTP/1.1 200 Ok")
        return response.body.decode()

    def lines(self):
        """The console's lines without their date prefix."""
        return [e2e.PREFIX.sub("", line) for line in self.server_.console().splitlines()]

    def wait_line(self, line, count=1):
        e2e.wait_until(lambda: self.lines().count(line) >= count, WAIT_SECONDS,
                       "%r on the console:\n%s" % (line, self.server_.console()))

    def assert_registers(self, domain="x.example"):
        """A sign-on from the probe reaches the provider and succeeds."""
        before = len(self.provider.got())
        registered = self.lines().count("dvddns: domain '%s' registered" % domain)
        self.assertEqual(self.probe("signon"), "ok")
        self.assertEqual(self.provider.wait_for(before + 1, self.server_.console)[-1],
                         sign_on(domain))
        self.wait_line("dvddns: domain '%s' registered" % domain, registered + 1)

    def stop(self):
        e2e.stopped_cleanly(self, self.server_)


class StartupTest(DdnsCase):
    def test_registers_at_startup(self):
        server = self.start(profile(enabled=1))
        self.assertEqual(self.provider.wait_for(1), [sign_on()])
        self.wait_line("dvddns: domain 'x.example' registered")
        own = [line for line in self.lines() if line.startswith("dvddns:")]
        self.assertEqual(own, ["dvddns: connecting to 127.0.0.1...", "dvddns: sending DDNS sign-on",
                               "dvddns: domain 'x.example' registered"])
        self.stop()
        log = server.site.read("logs/dorvel.log").decode()
        self.assertIn("dvddns: domain 'x.example' registered", log)
        self.assertEqual(len(self.provider.got()), 1)

    def test_quiet_service_says_nothing(self):
        # The quiet profile first; the second's line shows the pass is over.
        self.start(profile(service="quiet", enabled=1)
                   + profile("ddns1", domain="y.example"))
        self.wait_line("dvddns: domain 'y.example' registered")
        self.assertEqual(self.provider.got(), [sign_on(), sign_on("y.example")])
        lines = self.lines()
        self.assertNotIn("dvddns: domain 'x.example' registered", lines)
        self.assertEqual(lines.count("dvddns: connecting to 127.0.0.1..."), 1)
        self.assertEqual(lines.count("dvddns: sending DDNS sign-on"), 1)
        self.stop()

    def test_refused_answer(self):
        self.provider.then(b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n\r\n")
        self.start(profile(enabled=1))
        self.wait_line("dvddns: '127.0.0.1': HTTP/1.1 401 Unauthorized")
        self.assertNotIn("dvddns: domain 'x.example' registered", self.lines())
        self.assert_registers()
        self.stop()

    def test_trace_hides_the_secrets(self):
        server = self.start(profile(enabled=1), 'TRACE="1"')
        self.wait_line("dvddns: domain 'x.example' registered")
        console = server.console()
        for line in ("dvddns: connected on socket ", "dvddns: sending sign-on request",
                     "Authorization: Basic ****\r\n",
                     "dvddns: waiting for response from 127.0.0.1...",
                     "dvddns: have response from DDNS server", GOOD.decode()):
            self.assertIn(line, console)
        self.assertNotIn("dvddns: sending DDNS sign-on", console)
        self.stop()
        texts = {"console": server.console()}
        for name in os.listdir(server.site.path("logs")):
            texts["logs/" + name] = server.site.read("logs/" + name).decode(errors="replace")
        self.assertIn("logs/console.log", texts)
        self.assertIn("dvddns: have response from DDNS server", texts["logs/console.log"])
        for name, text in texts.items():
            for secret in ("s3cret", CREDENTIALS):
                self.assertNotIn(secret, text, name)


class ConsoleRequestTest(DdnsCase):
    def test_disabled_waits_for_the_console(self):
        self.start(profile())
        # A sign-off first: had the start-up signed on, it would show.
        self.assertEqual(self.probe("signoff"), "ok")
        self.assertEqual(self.provider.wait_for(1), [SIGN_OFF])
        self.wait_line("dvddns: domain 'x.example' registered")
        self.assertIn("dvddns: sending DDNS sign-off", self.lines())
        self.assert_registers()
        self.assertEqual(self.provider.got(), [SIGN_OFF, sign_on()])
        self.stop()

    def test_signoff_during_a_signon_is_dropped(self):
        self.provider.then(GOOD, hold=WAIT_SECONDS)
        self.start(profile())
        self.assertEqual(self.probe("signon"), "ok")
        self.provider.wait_for(1)
        self.assertEqual(self.probe("signoff"), "ok")
        # The probe's answer comes after its event went; let the agent take it.
        self.assertEqual(self.probe("ok"), "probe ok")
        self.provider.release.set()
        self.wait_line("dvddns: domain 'x.example' registered")
        self.assert_registers()
        self.assertEqual(self.provider.got(), [sign_on(), sign_on()])
        self.stop()

    def test_profiles_in_order_up_to_a_gap(self):
        self.start(profile(service="nosuch", enabled=1) + profile("ddns1")
                   + profile("ddns3", domain="three.example"))
        self.wait_line("dvddns: domain 'x.example' registered")
        self.assertIn("dvddns: service 'nosuch' not defined", self.lines())
        self.assert_registers()
        self.assertEqual(self.provider.got(), [sign_on(), sign_on()])
        self.stop()

    def test_no_service_no_request(self):
        self.start("[ddns]\nenabled=1\nusername=u\npassword=s3cret\ndomain=x.example\n"
                   + profile("ddns1"))
        self.assertEqual(self.probe("signon"), "ok")
        self.assertEqual(self.probe("signoff"), "ok")
        time.sleep(1)  # room for a request that must not come
        self.assertEqual(self.provider.got(), [])
        self.assertFalse([line for line in self.lines() if line.startswith("dvddns:")])
        self.stop()


class FailureTest(DdnsCase):
    def test_nothing_listening(self):
        self.start(profile(service="dead", enabled=1) + profile("ddns1"))
        self.wait_line("dvddns: domain 'x.example' registered")
        # A refused connect is a failed connection: no request was sent.
        lines = self.lines()
        failed = "dvddns: connection to 127.0.0.1 failed"
        self.assertEqual(lines.count(failed), 1, self.server_.console())
        self.assertNotIn("dvddns: sending DDNS sign-on", lines[:lines.index(failed)])
        self.assertFalse([line for line in lines if line.startswith("dvddns: TCP/IP error: ")])
        self.assertEqual(self.provider.got(), [sign_on()])
        self.assert_registers()
        self.stop()

    def test_a_short_answer_and_a_close(self):
        self.provider.then(b"HTTP/1.0 200 OK\r\n\r\n" + b"z" * 81)
        self.provider.then(b"HTTP/1.0 503 Busy\r\n\r\n" + b"z" * 79)
        self.start(profile(enabled=1))
        self.wait_line("dvddns: domain 'x.example' registered")
        self.assertEqual(self.probe("signon"), "ok")
        self.wait_line("dvddns: '127.0.0.1': HTTP/1.0 503 Busy")
        self.assert_registers()
        self.stop()

    def test_bad_definitions_end_the_agent(self):
        cases = [
            (b"<services><svc NAME=\"fake\"></services>", "dvddns: error in 'ddnsdef.xml': "),
            (None, "dvddns: cannot read 'ddnsdef.xml': "),
        ]
        for content, line in cases:
            with self.subTest(line=line):
                self.start(profile(enabled=1), content=content)
                e2e.wait_until(lambda: any(text.startswith(line) for text in self.lines()),
                               WAIT_SECONDS, line)
                self.assertEqual(self.probe("signon"), "no agent")
                self.assertEqual(self.provider.got(), [])
                self.stop()


if __name__ == "__main__":
    if e2e.PROGRAM is None or not os.access(e2e.PROGRAM, os.X_OK):
        sys.exit("usage: dorvel_ddns_test.py <path to dorvel_probe> [unittest arguments]")
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
