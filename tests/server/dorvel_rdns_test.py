#!/usr/bin/env python3
"""Host names in dorvel's access log: the real server with "translate" on,
its resolver pointed at dnsmasq on 127.0.0.2:53, whose own hosts file names
127.0.0.1 "tester.example"; curl is the client.

Usage: dorvel_rdns_test.py <path to dorvel>
Port 53 needs root (or net.ipv4.ip_unprivileged_port_start <= 53), and
dnsmasq must be installed: without either the script reports itself skipped
(exit status 77) with the reason. The server's "ETC" is the test's directory
with an empty hosts file and resolver file, so that only dnsmasq names
addresses. Every start, request, wait and stop is bounded in time.
"""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import types
import unittest

import dorvelkit as e2e

PROGRAM = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else None
SKIP = 77
DNS = "127.0.0.2"
SECONDS = 30  # bound for a start, a stop and a log line


def skip_reason():
    if shutil.which("dnsmasq") is None and not os.path.exists("/usr/sbin/dnsmasq"):
        return "dnsmasq is not installed"
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.bind((DNS, 53))
    except OSError as error:
        return "cannot bind %s:53 (%s): needs root or ip_unprivileged_port_start <= 53" % (
            DNS, error)
    finally:
        probe.close()
    return None


def wait_until(condition, what):
    return e2e.wait_until(condition, SECONDS, what)


def answers(name):
    """Whether the server on DNS:53 answers an A query for the name."""
    query = struct.pack(">HHHHHH", 0x4242, 0x0100, 1, 0, 0, 0)
    query += b"".join(bytes([len(p)]) + p.encode() for p in name.split(".")) + b"\0"
    query += struct.pack(">HH", 1, 1)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.settimeout(0.2)
        try:
            sock.sendto(query, (DNS, 53))
            return sock.recv(512)[:2] == b"\x42\x42"
        except OSError:
            return False


class Dnsmasq:
    """dnsmasq on DNS:53 with its own hosts file; every query logged."""

    def __init__(self, work):
        self.hosts = os.path.join(work, "dnsmasq.hosts")
        self.log = os.path.join(work, "dnsmasq.log")
        with open(self.hosts, "w") as f:
            f.write("127.0.0.1 tester.example\n")
        program = shutil.which("dnsmasq") or "/usr/sbin/dnsmasq"
        self.process = subprocess.Popen(
            [program, "-d", "-C", "/dev/null", "--port=53", "--listen-address=" + DNS,
             "--bind-interfaces", "--no-resolv", "--no-hosts", "--addn-hosts=" + self.hosts,
             "--bogus-priv", "--local-ttl=600", "--log-queries", "--log-facility=" + self.log,
             "--pid-file="],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: answers("tester.example") or self.process.poll() is not None,
                   "dnsmasq")
        if self.process.poll() is not None:
            raise AssertionError("dnsmasq ended with %s" % self.process.returncode)

    def ptr_queries(self):
        """The names asked in PTR queries so far."""
        try:
            with open(self.log) as f:
                return [line.split("query[PTR] ", 1)[1].split()[0]
                        for line in f if "query[PTR] " in line]
        except FileNotFoundError:
            return []

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Dorvel(e2e.Server):
    """dorvel on a free port in its own working directory."""

    def __init__(self, work, accesslog):
        self.dir = os.path.join(work, "site")
        for sub in ("webpages", "logs", "temp", "debug"):
            os.makedirs(os.path.join(self.dir, sub))
        with open(os.path.join(self.dir, "webpages", "index.htm"), "w") as f:
            f.write("<HTML><BODY>hello</BODY></HTML>\n")
        with open(os.path.join(self.dir, "dorvel.cfg"), "w") as f:
            f.write("[server]\nipaddress = 127.0.0.1\n\n[security]\nfilename = \"\"\n\n"
                    "[ftp]\nenabled = 0\n\n"
                    "[dktx]\nenabled = 0\n\n"
                    "[rdns]\nprimary-server = %s\n\n[accesslog]\n%s" % (DNS, accesslog))
        etc = os.path.join(work, "etc")
        os.makedirs(etc)
        for name in ("hosts", "resolv.conf"):
            open(os.path.join(etc, name), "w").close()
        super().__init__(types.SimpleNamespace(dir=self.dir, top=work), env={"ETC": etc})
        self.start()

    def get(self, path="/"):
        subprocess.run(["curl", "-s", "-S", "-o", "/dev/null", "--max-time", "10",
                        "http://127.0.0.1:%d%s" % (self.port, path)],
                       check=True, timeout=20)

    def access_lines(self):
        try:
            with open(os.path.join(self.dir, "logs", "access.log"), "rb") as f:
                return [line for line in f.read().split(b"\n") if line]
        except FileNotFoundError:
            return []


class TranslatedAccessLog(unittest.TestCase):

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="dorvel-rdns-")
        self.dnsmasq = self.dorvel = None

    def tearDown(self):
        if self.dorvel and self.dorvel.process.poll() is None:
            self.dorvel.process.kill()
            self.dorvel.process.wait()
        if self.dnsmasq:
            self.dnsmasq.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def serve_one_request(self, accesslog):
        """Starts dorvel, asks for "/" and stops it; the access log's line."""
        self.dorvel = Dorvel(self.work, accesslog)
        self.dorvel.get()
        line = wait_until(self.dorvel.access_lines, "the access-log line")
        self.assertEqual(self.dorvel.stop(), 0, self.dorvel.console())
        self.assertFalse(os.path.exists(os.path.join(self.dorvel.dir, "memtrace.lst")))
        self.assertEqual(len(self.dorvel.access_lines()), 1)
        return line[0]

    def test_client_named_by_dnsmasq(self):
        self.dnsmasq = Dnsmasq(self.work)
        line = self.serve_one_request("translate = 1\n")
        self.assertTrue(line.startswith(b"tester.example - - ["), line)
        # A loaded machine can make the resolver ask again: every query must be
        # for the client's name, however many there are.
        wait_until(lambda: self.dnsmasq.ptr_queries(), "the PTR query in dnsmasq's log")
        self.assertEqual(set(self.dnsmasq.ptr_queries()), {"1.0.0.127.in-addr.arpa"})

    def test_address_stays_without_dns(self):
        line = self.serve_one_request("translate = 1\n")
        self.assertTrue(line.startswith(b"127.0.0.1 - - ["), line)

    def test_template_without_client_asks_nothing(self):
        self.dnsmasq = Dnsmasq(self.work)
        # Quoted, "(" escaped: the loader substitutes the environment otherwise.
        line = self.serve_one_request("translate = 1\nformat = custom\n"
                                      "custom = \"$\\(ipcli) $\\(method)\"\n")
        self.assertEqual(line, b"127.0.0.1 GET")
        self.assertEqual(self.dnsmasq.ptr_queries(), [])


if __name__ == "__main__":
    if PROGRAM is None or not os.access(PROGRAM, os.X_OK):
        sys.exit("usage: dorvel_rdns_test.py <path to dorvel>")
    reason = skip_reason()
    if reason:
        print("skipped: " + reason)
        sys.exit(SKIP)
    unittest.main(argv=[sys.argv[0]], verbosity=2)
