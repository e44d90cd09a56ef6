#!/usr/bin/env python3
"""DKTX requests of the real dorvel, end to end: a request framed byte for byte
to its peer, the peer's reply to the client through curl, posted data, routing
over peers, hosts and names, failures, and the end of the server.

Usage: dorvel_dktx_serve_test.py <path to dorvel> [unittest arguments, e.g. class names]

Servers are those of dorvel_dktx_test.py (DKTX on, port base+81); peers are
dktx_peer.Peer. Every read, wait and request is bounded.
"""
import concurrent.futures
import glob
import os
import random
import shutil
import subprocess
import sys
import time
import unittest

import dorvelkit as e2e
from dorvel_dktx_test import DKTX_ON, DktxCase, OwnDktxServerCase, wait_line
from dktx_peer import Peer

HI = b"Content-type: text/plain\r\n\r\nhi"
OK = "HTTP/1.1 200 Ok"


def text_reply(body):
    return b"Content-type: text/plain\r\n\r\n" + body


def environment_of(block):
    """The texts of an environment block as a dict; the block must end in two NULs."""
    assert block.endswith(b"\0\0"), block[-20:]
    return dict(text.split(b"=", 1) for text in block[:-1].split(b"\0") if text)


class Client:
    """curl requests running beside the test, each bounded by curl's own time."""

    def __init__(self, test):
        self.pool = concurrent.futures.ThreadPoolExecutor(4)
        test.addCleanup(self.pool.shutdown)
        self.port = test.server.port

    def get(self, path, *args):
        return self.pool.submit(e2e.curl, self.port, path, *args)


def read_connections(port):
    """The established connections to the local port whose received bytes the
    server has all read (from /proc/net/tcp)."""
    count = 0
    with open("/proc/net/tcp") as table:
        for row in table.readlines()[1:]:
            fields = row.split()
            local, state, queues = fields[1], fields[3], fields[4]
            unread = int(queues.split(":")[1], 16)
            if int(local.split(":")[1], 16) == port and state == "01" and unread == 0:
                count += 1
    return count


class ServeCase(DktxCase):

    def setUp(self):
        self.client = Client(self)

    def tearDown(self):
        self.assert_no_spool()

    def assert_no_spool(self):
        e2e.wait_until(lambda: not glob.glob(self.site.path("temp", "dktx*.dxo")),
                       e2e.READ_SECONDS, "no spool file left in temp/")

    def served(self, peer, path, reply=HI, *args, cuts=()):
        """curl's response, and the request the peer read, for one request."""
        response = self.client.get(path, *args)
        request = peer.serve(reply, cuts)
        return response.result(), request

    def reply_gone(self, peer):
        """The peer's connection has been ended by the server."""
        e2e.wait_until(peer.closed, e2e.READ_SECONDS, "the server to close the peer")


class RequestTest(ServeCase):
    """One request, byte for byte, both ways."""

    def test_a_get_is_framed_and_answered(self):
        peer = self.registered("app")
        response = self.client.get("/app/x?y=1")
        size = peer.read(9)
        self.assertRegex(size, rb"^\d{9}$")
        block = peer.read(int(size))
        self.assertEqual(peer.read(9), b"000000000")
        variables = environment_of(block)
        self.assertEqual(variables[b"REQUEST_METHOD"], b"GET")
        self.assertEqual(variables[b"QUERY_STRING"], b"y=1")
        self.assertEqual(variables[b"SCRIPT_NAME"], b"/app/x")
        peer.send(b"000000030" + HI)
        response = response.result()
        self.assertEqual(response.status, OK)
        self.assertEqual(e2e.header(response, "Content-type"), "text/plain")
        self.assertEqual(response.body, b"hi")

    def test_head_gets_the_header_alone(self):
        peer = self.registered("head")
        response, (block, _) = self.served(peer, "/head/x", HI, "-I")
        self.assertEqual(environment_of(block)[b"REQUEST_METHOD"], b"HEAD")
        self.assertEqual(response.status, OK)
        self.assertEqual(e2e.header(response, "Content-type"), "text/plain")
        self.assertEqual(response.body, b"")

    def test_replies_at_the_memory_limit_and_beyond(self):
        peer = self.registered("sizes")
        for what, body in (("16,384 bytes in memory", b"m" * (16384 - 28)),
                           ("16,385 bytes spooled", b"s" * (16385 - 28)),
                           ("a megabyte spooled", bytes(random.randrange(256)
                                                        for _ in range(1 << 20)))):
            with self.subTest(what):
                response, _ = self.served(peer, "/sizes/x", text_reply(body))
                self.assertEqual(response.status, OK)
                self.assertTrue(response.body == body, "%d bytes" % len(response.body))
                self.assert_no_spool()

    def test_a_reply_beginning_with_at_is_a_text(self):
        peer = self.registered("at")
        response, _ = self.served(peer, "/at/x", b"@/etc/host")
        self.assertEqual(response.body, b"@/etc/host")

    def test_an_empty_reply_is_answered_at_once(self):
        peer = self.registered("empty")
        response, _ = self.served(peer, "/empty/x", b"")
        self.assertEqual(e2e.header(response, "Content-length"), "0")
        self.assertEqual(response.body, b"")

    def test_bytes_past_the_reply_end_the_peer(self):
        # They come in the one read with the reply: the reply is answered,
        # and the peer ends as it does for input while it is idle.
        peer = self.registered("surplus")
        response = self.client.get("/surplus/x")
        peer.read(int(peer.read(9)))
        self.assertEqual(peer.read(9), b"000000000")
        peer.send(b"000000030" + HI + b"000000030")
        self.assertEqual(response.result().body, b"hi")
        self.reply_gone(peer)
        wait_line(self.server, "dvdktx: App surplus on <any> terminating")

    def test_reply_digits_in_two_pieces(self):
        peer = self.registered("twopieces")
        response, _ = self.served(peer, "/twopieces/x", HI, cuts=(4,))
        self.assertEqual(response.body, b"hi")

    def test_a_peer_that_answers_first_and_reads_later(self):
        # Little room on the peer's side: its request is still being written
        # when the reply comes, and its spooled body not yet begun.
        peer = Peer(self.dktx, receive_buffer=4096)
        self.addCleanup(peer.close)
        peer.register("early")
        self.assertEqual(peer.read(2), b"OK")
        body = bytes(random.randrange(256) for _ in range(40000))
        path = os.path.join(self.site.top, "early.bin")
        with open(path, "wb") as f:
            f.write(body)
        response = self.client.get("/early/x", "--data-binary", "@" + path,
                                   "-H", "X-Field: " + "f" * 19000)
        self.assertTrue(peer.waiting(e2e.READ_SECONDS), "the request on its way to the peer")
        peer.reply(HI)
        time.sleep(0.5)  # the reply has come before the peer reads
        block, posted = peer.read_request()
        self.assertEqual(posted, body)
        self.assertEqual(response.result().body, b"hi")
        response, _ = self.served(peer, "/early/y")
        self.assertEqual(response.body, b"hi")

    def test_a_header_field_of_19500_bytes(self):
        peer = self.registered("long")
        field = "v" * 19500
        response = self.client.get("/long/x", "-H", "X-Long: " + field)
        size = peer.read(9)
        block = peer.read(int(size))
        self.assertGreater(int(size), 19500)
        self.assertEqual(len(block), int(size))
        self.assertEqual(environment_of(block)[b"HTTP_X_LONG"], field.encode())
        self.assertEqual(peer.read(9), b"000000000")
        peer.reply(HI)
        self.assertEqual(response.result().body, b"hi")


class PostedDataTest(ServeCase):
    """Posted data reaches the peer exactly."""

    def post(self, peer, data, *args):
        path = os.path.join(self.site.top, "posted.bin")
        with open(path, "wb") as f:
            f.write(data)
        response, (block, posted) = self.served(peer, "/post/x", HI, "--data-binary", "@" + path,
                                                "-H", "Content-type: application/octet-stream",
                                                *args)
        self.assertEqual(response.body, b"hi")
        return environment_of(block), posted

    def test_bodies_in_memory_and_spooled(self):
        peer = self.registered("post")
        random_bytes = bytes(random.randrange(256) for _ in range(40000))
        with_nuls = bytes((i * 7) % 5 for i in range(1000))
        for what, data in (("5 bytes", b"hello"), ("one byte", b"1"),
                           ("40,000 random bytes, spooled", random_bytes),
                           ("1,000 bytes holding NULs", with_nuls)):
            with self.subTest(what):
                variables, posted = self.post(peer, data)
                self.assertEqual(variables[b"CONTENT_LENGTH"], b"%d" % len(data))
                self.assertTrue(posted == data, "%d bytes" % len(posted))

    def test_five_bytes_on_the_wire(self):
        peer = self.registered("post")
        response = self.client.get("/post/x", "--data-raw", "hello")
        size = peer.read(9)
        peer.read(int(size))
        self.assertEqual(peer.read(14), b"000000005hello")
        peer.reply(HI)
        self.assertEqual(response.result().body, b"hi")

    def test_a_body_naming_a_file_is_sent_as_it_stands(self):
        peer = self.registered("post")
        response, (_, posted) = self.served(peer, "/post/x", HI, "--data-raw", "@/etc/hostname")
        self.assertEqual(posted, b"@/etc/hostname")
        self.assertEqual(response.body, b"hi")


class TwoPeersTest(ServeCase):

    def test_overlapping_requests_are_spread_and_saved(self):
        first, second = self.registered("pair"), self.registered("pair")
        responses = [self.client.get("/pair/%d" % n) for n in range(3)]
        names = [environment_of(peer.read_request()[0])[b"SCRIPT_NAME"]
                 for peer in (first, second)]
        second.reply(text_reply(b"second"))
        third, _ = second.read_request()
        first.reply(text_reply(b"first"))
        second.reply(text_reply(b"third"))
        bodies = sorted(response.result().body for response in responses)
        self.assertEqual(bodies, [b"first", b"second", b"third"])
        self.assertEqual(len({names[0], names[1], environment_of(third)[b"SCRIPT_NAME"]}), 3)

    def test_sequential_requests_go_to_the_first_peer(self):
        first, second = self.registered("seq"), self.registered("seq")
        for _ in range(3):
            response, _ = self.served(first, "/seq/x")
            self.assertEqual(response.body, b"hi")
        self.assertTrue(second.nothing_within(0.3))


class RoundRobinTest(ServeCase):
    KEYS = "round-robin = 1\n"

    def test_sequential_requests_alternate(self):
        peers = [self.registered("rr"), self.registered("rr")]
        for turn in range(4):
            response, _ = self.served(peers[turn % 2], "/rr/x")
            self.assertEqual(response.body, b"hi")


class MatchingTest(ServeCase):

    def test_an_extension_and_a_name_that_runs_on(self):
        peer = self.registered(".dk")
        response, (block, _) = self.served(peer, "/a/b.dk")
        self.assertEqual(environment_of(block)[b"SCRIPT_NAME"], b"/a/b.dk")
        self.assertEqual(e2e.curl(self.server.port, "/.dk").status, "HTTP/1.1 404 Not found")

    def test_hosts(self):
        named = self.registered("hosted", "www.example.com")
        other = self.registered("hosted", "www.other.com")
        response, _ = self.served(named, "/hosted/x", text_reply(b"named"), "-H",
                                  "Host: www.example.com")
        self.assertEqual(response.body, b"named")
        self.assertEqual(e2e.curl(self.server.port, "/hosted/x").status,
                         "HTTP/1.1 404 Not found", "the base host reaches <any> only")
        anywhere = self.registered("hosted")
        response, _ = self.served(anywhere, "/hosted/x", text_reply(b"any"))
        self.assertEqual(response.body, b"any")
        self.assertTrue(other.nothing_within(0.3), "never another named host")


class FailureTest(ServeCase):

    def test_a_peer_closing_half_way(self):
        peer = self.registered("half")
        response = self.client.get("/half/x")
        peer.read_request()
        peer.send(b"000000100" + HI)
        peer.close()
        self.assertEqual(response.result().status, "HTTP/1.1 500 Internal error")
        wait_line(self.server, "dvdktx: App half on <any> terminating")
        self.wait_status("/half/x", "HTTP/1.1 404 Not found")

    def test_a_spooled_reply_cut_short_leaves_no_file(self):
        peer = self.registered("halfspool")
        response = self.client.get("/halfspool/x")
        peer.read_request()
        peer.send(b"000100000" + text_reply(b"x" * 50000))
        time.sleep(0.3)
        peer.close()
        self.assertEqual(response.result().status, "HTTP/1.1 500 Internal error")
        self.wait_status("/halfspool/x", "HTTP/1.1 404 Not found")

    def test_a_length_that_is_no_number(self):
        peer = self.registered("nan")
        response = self.client.get("/nan/x")
        peer.read_request()
        peer.send(b"00000x030" + HI)
        self.assertEqual(response.result().status, "HTTP/1.1 500 Internal error")
        wait_line(self.server, "dvdktx: App nan on <any>: Protocol error: "
                               "Received non-numeric data size value")

    def test_saved_requests_of_the_last_peer(self):
        peer = self.registered("saved")
        responses = [self.client.get("/saved/%d" % n) for n in range(3)]
        peer.read_request()
        # The other two are saved once the server has read them: three
        # connections, nothing left unread. Then room for the saving itself.
        e2e.wait_until(lambda: read_connections(self.server.port) >= 3, e2e.READ_SECONDS,
                       "the three requests read by the server")
        time.sleep(0.5)
        peer.close()
        statuses = sorted(response.result().status for response in responses)
        self.assertEqual(statuses, ["HTTP/1.1 500 Internal error",
                                    "HTTP/1.1 501 Not implemented",
                                    "HTTP/1.1 501 Not implemented"])


class ShutdownTest(OwnDktxServerCase):

    def test_sigterm_with_two_peers_and_a_waiting_request(self):
        server = self.server_with(DKTX_ON).start()
        peers = [Peer(server.base + 81), Peer(server.base + 81)]
        for peer in peers:
            peer.register("app")
            self.assertEqual(peer.read(2), b"OK")
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            response = pool.submit(e2e.curl, server.port, "/app/x")
            peers[0].read_request()
            e2e.stopped_cleanly(self, server)
            self.assertNotEqual(response.result().status, OK)
        for peer in peers:
            peer.close()


class WireOrderTest(ServeCase):
    """A peer that takes its requests slowly gets them byte for byte."""

    def test_requests_with_a_long_field_and_bodies(self):
        peer = Peer(self.dktx, receive_buffer=4096)
        self.addCleanup(peer.close)
        peer.register("order")
        self.assertEqual(peer.read(2), b"OK")
        field = "f" * 19000
        for what, size in (("12 KB in memory", 12000), ("40 KB spooled", 40000)):
            with self.subTest(what):
                body = bytes(random.randrange(256) for _ in range(size))
                path = os.path.join(self.site.top, "order.bin")
                with open(path, "wb") as f:
                    f.write(body)
                response = self.client.get("/order/x", "-H", "X-Field: " + field,
                                           "--data-binary", "@" + path, "-H",
                                           "Content-type: application/octet-stream")
                time.sleep(1)
                block, posted = peer.read_request()
                self.assertEqual(environment_of(block)[b"HTTP_X_FIELD"], field.encode())
                self.assertTrue(posted == body, "%d bytes" % len(posted))
                peer.reply(HI)
                self.assertEqual(response.result().body, b"hi")


class SampleTest(DktxCase):
    """The sample peer, started as the README says."""
    SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sample",
                          "dktx", "hello.py")

    def test_the_sample_peer_answers(self):
        sample = subprocess.Popen([sys.executable, self.SAMPLE, str(self.dktx)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(sample.wait, e2e.READ_SECONDS)
        self.addCleanup(sample.terminate)
        wait_line(self.server, "dvdktx: Peer hello connected for <any> host")
        response = e2e.curl(self.server.port, "/hello/x?name=value", "--data-raw", "posted=1")
        self.assertEqual(response.status, OK)
        self.assertEqual(e2e.header(response, "Content-type"), "text/html")
        self.assertIn(b"<tr><td>QUERY_STRING</td><td>name=value</td></tr>", response.body)
        self.assertIn(b"<tr><td>SCRIPT_NAME</td><td>/hello/x</td></tr>", response.body)
        self.assertIn(b"<pre>posted=1</pre>", response.body)


class FullTempTest(OwnDktxServerCase):
    """A reply that cannot be spooled, in a temporary directory that is full."""

    def test_a_full_temporary_directory(self):
        if os.geteuid() != 0 or shutil.which("mount") is None:
            self.skipTest("mounting a 64 KB tmpfs needs root")
        server = self.server_with(DKTX_ON)
        temp = server.site.path("temp")
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", temp],
                                 capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("tmpfs cannot be mounted here: %s" % mounted.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["umount", temp], capture_output=True)
        server.start()
        with Peer(server.base + 81) as peer, concurrent.futures.ThreadPoolExecutor(1) as pool:
            peer.register("full")
            self.assertEqual(peer.read(2), b"OK")
            response = pool.submit(e2e.curl, server.port, "/full/x")
            peer.serve(text_reply(b"x" * 200000))
            self.assertEqual(response.result().status, "HTTP/1.1 500 Internal error")
            self.assertEqual(glob.glob(os.path.join(temp, "dktx*.dxo")), [])
            response = pool.submit(e2e.curl, server.port, "/full/x")
            peer.serve(HI)
            self.assertEqual(response.result().body, b"hi")
        e2e.stopped_cleanly(self, server)


if __name__ == "__main__":
    if e2e.PROGRAM is None or not os.access(e2e.PROGRAM, os.X_OK):
        sys.exit("usage: dorvel_dktx_serve_test.py <path to dorvel> [unittest arguments]")
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
