#!/usr/bin/env python3
"""FTP transfers and listings of dorvel end to end: ftplib, curl and lftp as
clients, raw sockets for exact replies and bytes on the wire, rights, quotas,
transfer control through a slow pipe, and logs.

Usage: dorvel_ftpxfer_test.py <dorvel> <dorvel_probe> <dvpasswd> [unittest arguments]

Builds on the FTP session tests' helpers (dorvel_ftpsess_test.py). Every
client call, network read, process wait and poll is bounded.
"""
import ftplib
import glob
import hashlib
import io
import os
import re
import socket
import subprocess
import sys
import time
import unittest
import urllib.parse

from dorvelkit import receive_all
import dorvel_ftpsess_test as sess
import dorvelkit as e2e
import dorvel_ftp_test as ftp
from dorvel_ftpsess_test import read_reply, send, PASSWORD

CLIENT_SECONDS = 60  # bound for one run of curl or lftp
MB = 1024 * 1024
# 10 kB/s for the users whose "pipe" is "slow": transfers long enough to steer.
SLOW_PIPES = b'<pipes><d NAME="slow" RATE="10" UNITS="1000"><i NAME="slow"/></d></pipes>'
LIST_LINE = re.compile(r"^[d-][rwxsStT-]{9} +\d+ .{8} .{8} +\d+ [A-Z][a-z]{2} [ \d]\d "
                       r"( \d{4}|\d\d:\d\d) .+\r$")
DATA = os.urandom(MB)


def sha(data):
    return hashlib.sha256(data).hexdigest()


def passive_address(reply):
    numbers = [int(n) for n in re.search(r"\((\d+(?:,\d+){5})\)", reply).group(1).split(",")]
    return ".".join(map(str, numbers[:4])), numbers[4] * 256 + numbers[5]


class Raw:
    """A logged-in control connection on a raw socket."""

    def __init__(self, server, user="joe", password=PASSWORD, binary=True):
        self.sock = ftp.control("127.0.0.1", server.base + 21)
        read_reply(self.sock)
        send(self.sock, "USER %s\r\n" % user)
        self.login_reply = send(self.sock, "PASS %s\r\n" % password)
        assert self.login_reply.startswith("230"), self.login_reply
        if binary:
            self.ask("TYPE I")

    def ask(self, line):
        return send(self.sock, line + "\r\n")

    def reply(self):
        return read_reply(self.sock)

    def passive(self):
        """PASV and a data connection to the announced port."""
        reply = self.ask("PASV")
        assert reply.startswith("227 Entering Passive Mode ("), reply
        return socket.create_connection(passive_address(reply), timeout=e2e.READ_SECONDS)

    def close(self):
        self.sock.close()


class TransferCase(sess.SessionCase):

    def transfer_server(self, config="", users=None, files=(), dirs=None, start=True,
                        program=None):
        server = self.session_server(config, users=users, program=program, start=False)
        server.site.write("ftproot/joe/f.bin", DATA)
        server.site.write("ftproot/joe/lf.txt", b"one\ntwo\n")
        server.site.write("ftproot/joe/pub/sub/deep.txt", b"deep\n")
        server.site.write("ftproot/joe/pub/a.txt", b"a\n")
        server.site.write("pipedef.xml", SLOW_PIPES)
        for name, data in files:
            server.site.write(name, data)
        if dirs is not None:
            server.site.write("ftpdirs.aut", dirs)
        if start:
            server.start()
            self.wait_console(server, ftp.RUNNING)
        return server

    def ftplib_client(self, server, user="joe", password=PASSWORD, passive=True):
        client = self.client(server)
        client.login(user, password)
        client.set_pasv(passive)
        return client

    def access_lines(self, server, name="logs/access.log"):
        return [line.rstrip(b"\r").decode(errors="replace") for line in server.site.lines(name)]

    def listings_left(self, server):
        return glob.glob(server.site.path("temp", "ls*.ftp"))

    def run_client(self, args, **kwargs):
        return subprocess.run(args, capture_output=True, timeout=CLIENT_SECONDS, **kwargs)


class FtplibTest(TransferCase):

    def test_passive_and_active_transfers_with_restart(self):
        server = self.transfer_server()
        for passive in (True, False):
            with self.subTest(passive=passive):
                client = self.ftplib_client(server, passive=passive)
                got = io.BytesIO()
                self.assertEqual(client.retrbinary("RETR f.bin", got.write),
                                 "226 Closing data connection")
                self.assertEqual(sha(got.getvalue()), sha(DATA))
                name = "up-%s.bin" % passive
                self.assertEqual(client.storbinary("STOR " + name, io.BytesIO(DATA)),
                                 "226 Closing data connection")
                self.assertEqual(sha(server.site.read("ftproot/joe/" + name)), sha(DATA))
                got = io.BytesIO()
                client.retrbinary("RETR f.bin", got.write, rest=500)
                self.assertEqual(got.getvalue(), DATA[500:])
                # REST then STOR of the tail: the bytes before the offset stay.
                server.site.write("ftproot/joe/part.bin", DATA[:500] + b"x" * 100)
                client.storbinary("STOR part.bin", io.BytesIO(DATA[500:]), rest=500)
                self.assertEqual(sha(server.site.read("ftproot/joe/part.bin")), sha(DATA))
                # APPE adds to the end.
                client.storbinary("APPE part.bin", io.BytesIO(b"tail"))
                self.assertEqual(server.site.read("ftproot/joe/part.bin"), DATA + b"tail")
                client.quit()
        self.stop(server)


class RawReplyTest(TransferCase):
    """Exact replies and bytes on the wire."""

    def test_replies(self):
        server = self.transfer_server()
        raw = Raw(server)
        try:
            # ASCII turns LF into CR LF on the wire; binary leaves it.
            for type_line, kind, wire in (("TYPE A", "ASCII", b"one\r\ntwo\r\n"),
                                          ("TYPE I", "binary", b"one\ntwo\n")):
                with self.subTest(type=type_line):
                    self.assertEqual(raw.ask(type_line), "200 Command okay\r\n")
                    data = raw.passive()
                    self.assertEqual(raw.ask("RETR lf.txt"),
                                     "150 Preparing to transfer %s file\r\n" % kind)
                    self.assertEqual(receive_all(data), wire)
                    data.close()
                    self.assertEqual(raw.reply(), "226 Closing data connection\r\n")

            cases = [
                ("PORT 10,1,2,3,4,1", "504 Command not implemented for that parameter\r\n"),
                ("PORT 1,2,3", "501 Syntax error in parameters or arguments\r\n"),
                ("LIST", "503 'LIST' not valid at this time\r\n"),
                ("NLST", "503 'NLST' not valid at this time\r\n"),
                ("RETR f.bin", "503 'RETR' not valid at this time\r\n"),
                ("STOR x", "503 'STOR' not valid at this time\r\n"),
                ("RETR ../../dorvel.cfg", "550 ../../dorvel.cfg: No such file or directory\r\n"),
                ("RETR ..\\..\\dorvel.cfg", "550 ../../dorvel.cfg: No such file or directory\r\n"),
                ("ABOR", "503 'ABOR' not valid at this time\r\n"),
            ]
            for line, expected in cases:
                with self.subTest(line=line):
                    self.assertEqual(raw.ask(line), expected)
            self.assertEqual(self.listings_left(server), [])

            # After a transfer its settings are gone: a second RETR needs a new PASV.
            data = raw.passive()
            raw.ask("RETR lf.txt")
            receive_all(data)
            data.close()
            raw.reply()
            self.assertEqual(raw.ask("RETR lf.txt"), "503 'RETR' not valid at this time\r\n")

            # PASV, then PORT: the listener ends, the file comes to the PORT.
            passive = raw.passive()
            with socket.socket() as listener:
                listener.bind(("127.0.0.1", 0))
                listener.listen(1)
                listener.settimeout(e2e.READ_SECONDS)
                port = listener.getsockname()[1]
                self.assertEqual(raw.ask("PORT 127,0,0,1,%d,%d" % (port >> 8, port & 255)),
                                 "200 Command okay\r\n")
                self.assertEqual(raw.ask("RETR lf.txt"), "150 Preparing to transfer binary file\r\n")
                active, _ = listener.accept()
                with active:
                    active.settimeout(e2e.READ_SECONDS)
                    self.assertEqual(receive_all(active), b"one\ntwo\n")
                self.assertEqual(raw.reply(), "226 Closing data connection\r\n")
            passive.settimeout(e2e.READ_SECONDS)
            self.assertEqual(passive.recv(10), b"", "the passive listener's connection ends")
            passive.close()

            # PORT to a port where nobody listens: 425, logged.
            with socket.socket() as closed:
                closed.bind(("127.0.0.1", 0))
                port = closed.getsockname()[1]
            raw.ask("PORT 127,0,0,1,%d,%d" % (port >> 8, port & 255))
            self.assertEqual(raw.ask("STOR refused.bin"), "425 Can't open data connection\r\n")
            e2e.wait_until(lambda: any('" 425 ' in line for line in self.access_lines(server)),
                           e2e.READ_SECONDS, "the refused transfer's log line")
        finally:
            raw.close()
        self.stop(server)


class PassiveAddressTest(TransferCase):

    def test_listener_binds_the_address_the_client_reached(self):
        server = self.transfer_server()
        raw = Raw(server)
        try:
            host, port = passive_address(raw.ask("PASV"))
            self.assertEqual(host, "127.0.0.1")
            # Another address of the machine has no data port open.
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.2", port), timeout=e2e.READ_SECONDS).close()
            data = socket.create_connection((host, port), timeout=e2e.READ_SECONDS)
            raw.ask("RETR lf.txt")
            self.assertEqual(receive_all(data), b"one\ntwo\n")
            data.close()
            self.assertEqual(raw.reply(), "226 Closing data connection\r\n")
        finally:
            raw.close()
        self.stop(server)


class RestartTest(TransferCase):

    def test_restart_offset_survives_pasv_and_port(self):
        """REST, then PASV or PORT, then the transfer: it starts at the offset,
        and the offset is gone once that transfer is over."""
        server = self.transfer_server()
        raw = Raw(server)
        listener = socket.socket()
        try:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            listener.settimeout(e2e.READ_SECONDS)
            port = listener.getsockname()[1]

            def passive():
                return raw.passive()

            def active():
                self.assertEqual(raw.ask("PORT 127,0,0,1,%d,%d" % (port >> 8, port & 255)),
                                 "200 Command okay\r\n")
                return None

            def data_socket(made):
                if made is not None:
                    return made
                accepted, _ = listener.accept()
                accepted.settimeout(e2e.READ_SECONDS)
                return accepted

            for name, connect in (("PASV", passive), ("PORT", active)):
                with self.subTest(data=name):
                    server.site.write("ftproot/joe/digits.txt", b"0123456789")
                    self.assertEqual(raw.ask("REST 4"), "350 Restarting from 4\r\n")
                    made = connect()
                    self.assertEqual(raw.ask("STOR digits.txt"),
                                     "150 Preparing to transfer binary file\r\n")
                    data = data_socket(made)
                    data.sendall(b"ABC")
                    data.close()
                    self.assertEqual(raw.reply(), "226 Closing data connection\r\n")
                    self.assertEqual(server.site.read("ftproot/joe/digits.txt"), b"0123ABC")

                    self.assertEqual(raw.ask("REST 4"), "350 Restarting from 4\r\n")
                    made = connect()
                    raw.ask("RETR lf.txt")
                    data = data_socket(made)
                    self.assertEqual(receive_all(data), b"two\n")
                    data.close()
                    self.assertEqual(raw.reply(), "226 Closing data connection\r\n")
                    # The offset went with the transfer it applied to.
                    made = connect()
                    raw.ask("RETR lf.txt")
                    data = data_socket(made)
                    self.assertEqual(receive_all(data), b"one\ntwo\n")
                    data.close()
                    raw.reply()
        finally:
            listener.close()
            raw.close()
        self.stop(server)


class ListingTest(TransferCase):

    def test_listings(self):
        config = "[ftp-alias]\ndocs = webpages\n"
        users = sess.users_file("[ann]\npassword = x\naccess = G\n")
        server = self.transfer_server(config, users=users)
        server.site.write("ftproot/pub/a.txt", b"a")
        server.site.write("ftproot/pub/b.txt", b"b")
        server.site.write("ftproot/pub/c.log", b"c")
        raw = Raw(server, "ann", "x", binary=False)
        try:
            def listing(line):
                data = raw.passive()
                self.assertEqual(raw.ask(line), "150 Preparing to transfer ASCII file\r\n")
                text = receive_all(data).decode()
                data.close()
                self.assertEqual(raw.reply(), "226 Closing data connection\r\n")
                return text.split("\n")[:-1]

            root = listing("LIST")
            for line in root:
                self.assertRegex(line, LIST_LINE)
            self.assertTrue(any(re.match(r"^drwxrwxrwx   1 dorvel   alias           0 "
                                         r"[A-Z][a-z]{2} [ \d]\d \d\d:\d\d docs\r$", line)
                                for line in root), root)
            raw.ask("CWD pub")
            names = [line.rsplit(" ", 1)[1] for line in listing("LIST -l *.txt")]
            self.assertEqual(names, ["a.txt\r", "b.txt\r", "hello.txt\r"])
            raw.ask("CWD /")
            self.assertEqual(listing("NLST pub"), ["a.txt\r", "b.txt\r", "c.log\r", "hello.txt\r"])
            # A path lists what it names: a file its own line, a pattern in
            # its last part the matches in its directory, named as written.
            one = listing("LIST pub/hello.txt")
            self.assertEqual(len(one), 1, one)
            self.assertRegex(one[0], LIST_LINE)
            self.assertTrue(one[0].endswith(" pub/hello.txt\r"), one)
            for line, names in (("NLST pub/*.txt", ["pub/a.txt", "pub/b.txt", "pub/hello.txt"]),
                                ("NLST /pub/c.*", ["/pub/c.log"]),
                                ("NLST -l pub", None),
                                ("NLST pub/none*", []),
                                ("NLST nowhere/*.txt", [])):
                with self.subTest(line=line):
                    got = listing(line)
                    if names is None:  # full lines of pub's own entries
                        self.assertEqual([entry.rsplit(" ", 1)[1] for entry in got],
                                         ["a.txt\r", "b.txt\r", "c.log\r", "hello.txt\r"])
                    else:
                        self.assertEqual(got, [name + "\r" for name in names])
            # A page of the web server through the alias.
            raw.ask("TYPE I")
            data = raw.passive()
            raw.ask("RETR /docs/index.htm")
            self.assertEqual(receive_all(data), e2e.INDEX)
            data.close()
            self.assertEqual(raw.reply(), "226 Closing data connection\r\n")
        finally:
            raw.close()
        self.assertEqual(self.listings_left(server), [])
        self.stop(server)


class ClientsTest(TransferCase):
    """curl and lftp as a user would run them."""

    def test_curl(self):
        server = self.transfer_server(files=[("ftproot/pub/f.bin", DATA)])
        out = server.site.path("out.bin")
        base = "ftp://127.0.0.1:%d" % (server.base + 21)
        anonymous = "ftp://anonymous:me%%40x@127.0.0.1:%d" % (server.base + 21)
        for extra in ([], ["-P", "-"]):
            with self.subTest(extra=extra):
                done = self.run_client(["curl", "-sS", "--max-time", "30"] + extra
                                       + [anonymous + "/pub/f.bin", "-o", out])
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(out, "rb") as f:
                    self.assertEqual(sha(f.read()), sha(DATA))
        up = server.site.path("up.bin")
        with open(up, "wb") as f:
            f.write(DATA[:300000])
        user = "joe:%s@" % urllib.parse.quote(PASSWORD)
        done = self.run_client(["curl", "-sS", "--max-time", "30", "-T", up,
                                base.replace("//", "//" + user) + "/"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(server.site.read("ftproot/joe/up.bin"), DATA[:300000])
        done = self.run_client(["curl", "-sS", "--max-time", "30", "-l", anonymous + "/pub/"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.split(), [b"f.bin", b"hello.txt"])
        self.stop(server)

    def test_lftp(self):
        server = self.transfer_server(files=[("ftproot/joe/pub/b.bin", DATA[:5000])])
        work = server.site.path("lftp-work")
        os.makedirs(work)
        with open(os.path.join(work, "put.bin"), "wb") as f:
            f.write(DATA[:70000])
        script = ("set ftp:ssl-allow no; set net:max-retries 1; set net:timeout 10; "
                  "open -u joe,%s ftp://127.0.0.1:%d; "
                  "ls; get f.bin; get -a lf.txt -o lf-ascii.txt; put put.bin; "
                  "mkdir newdir; mv put.bin newdir/moved.bin; mirror pub m; "
                  "rm newdir/moved.bin; rmdir newdir; bye" % (PASSWORD, server.base + 21))
        done = self.run_client(["lftp", "-c", script], cwd=work)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"f.bin", done.stdout)
        with open(os.path.join(work, "f.bin"), "rb") as f:
            self.assertEqual(sha(f.read()), sha(DATA))
        with open(os.path.join(work, "lf-ascii.txt"), "rb") as f:
            self.assertEqual(f.read(), b"one\ntwo\n")
        for name, data in (("m/a.txt", b"a\n"), ("m/b.bin", DATA[:5000]),
                           ("m/sub/deep.txt", b"deep\n")):
            with open(os.path.join(work, name), "rb") as f:
                self.assertEqual(f.read(), data, name)
        self.assertFalse(os.path.exists(server.site.path("ftproot/joe/newdir")))
        self.assertFalse(os.path.exists(server.site.path("ftproot/joe/put.bin")))
        self.stop(server)


class RightsAndQuotaTest(TransferCase):

    def test_rights(self):
        users = sess.users_file().replace(b"access = GPDMRU", b"access = GPDMR")
        users = users.replace(b"[anonymous]\npassword = *\naccess = G\n",
                              b"[anonymous]\npassword = *\naccess = G\n")
        dirs = b"[joe/pub]\njoe = G\n[incoming]\nanonymous = GU\n"
        server = self.transfer_server(users=users, dirs=dirs,
                                      files=[("ftproot/incoming/old.txt", b"old")])
        client = self.ftplib_client(server)
        with self.assertRaises(ftplib.error_perm) as refused:
            client.storbinary("STOR /pub/x", io.BytesIO(b"x"))
        self.assertEqual(str(refused.exception), "553 /pub/x: Permission denied")
        self.assertEqual(client.storbinary("STOR /x", io.BytesIO(b"x")),
                         "226 Closing data connection")
        client.cwd("/pub/sub")
        # The refusal ended the passive listener: the next transfer works.
        got = io.BytesIO()
        client.retrbinary("RETR deep.txt", got.write)
        self.assertEqual(got.getvalue(), b"deep\n")
        client.quit()

        client = self.ftplib_client(server, "anonymous", "me@x.org")
        self.assertEqual(client.storbinary("STOR /incoming/new.txt", io.BytesIO(b"new")),
                         "226 Closing data connection")
        with self.assertRaises(ftplib.error_perm) as refused:
            client.storbinary("STOR /incoming/old.txt", io.BytesIO(b"over"))
        self.assertEqual(str(refused.exception), "553 /incoming/old.txt: Permission denied")
        self.assertEqual(server.site.read("ftproot/incoming/old.txt"), b"old")
        client.quit()
        self.stop(server)

    def test_quotas(self):
        soft = round(0.1 * MB)
        users = sess.users_file(
            "[capped]\npassword = x\naccess = GPDMRU\nroot = capped\nuse-quotas = 1\n"
            "hard-quota = 0.5\n"
            "[full]\npassword = x\naccess = GPDMRU\nroot = full\nuse-quotas = 1\n"
            "hard-quota = 1\n"
            "[slow]\npassword = x\naccess = GPDMRU\nroot = slow\npipe = slow\n"
            "use-quotas = 1\nsoft-quota = 0.1\nhard-quota = 1\n")
        server = self.transfer_server(users=users, files=[
            ("ftproot/capped/.keep", b""), ("ftproot/full/big.bin", DATA + DATA[:1000]),
            ("ftproot/slow/filler.bin", b"f" * (soft - 8000))])

        # An upload past the hard quota stores up to it and is not taken whole.
        raw = Raw(server, "capped", "x")
        try:
            data = raw.passive()
            self.assertEqual(raw.ask("STOR big.bin"), "150 Preparing to transfer binary file\r\n")
            try:
                data.sendall(DATA)
            except OSError:
                pass  # the server stops reading at the quota
            data.close()
            self.assertEqual(raw.reply(), "426 Connection closed; transfer aborted\r\n")
            self.assertLessEqual(os.path.getsize(server.site.path("ftproot/capped/big.bin")),
                                 MB // 2)
        finally:
            raw.close()

        # Over the hard quota: refused before any byte, and the listener goes.
        raw = Raw(server, "full", "x")
        try:
            # The warnings come before the login's final line.
            self.assertEqual(raw.login_reply,
                             "230-***  Warning - FTP disk quota exceeded  ***\r\n"
                             "230-***   Uploads are no longer permitted   ***\r\n"
                             "230 User full logged-in\r\n")
            data = raw.passive()
            self.assertEqual(raw.ask("STOR more.bin"),
                             "452 Command failed - insufficient disk quota\r\n")
            data.settimeout(e2e.READ_SECONDS)
            self.assertEqual(data.recv(10), b"")
            data.close()
        finally:
            raw.close()

        # 8,000 bytes under the soft quota, an aborted slow upload of more.
        raw = Raw(server, "slow", "x")
        try:
            self.assertEqual(raw.ask("PWD"), '257 "/" is the current directory\r\n')
            data = raw.passive()
            self.assertEqual(raw.ask("STOR new.bin"), "150 Preparing to transfer binary file\r\n")
            data.settimeout(e2e.READ_SECONDS)
            data.sendall(b"n" * 12000)
            stored = server.site.path("ftproot/slow/new.bin")
            e2e.wait_until(lambda: os.path.exists(stored) and os.path.getsize(stored) > 8000, 20,
                           "more than 8,000 bytes stored")
            self.assertEqual(raw.ask("ABOR"),
                             "451 Requested action aborted: local error in processing\r\n")
            data.close()
            self.assertEqual(raw.ask("PWD"), '257 "/" is the current directory\r\n')
            self.assertEqual(raw.ask("QUIT"),
                             "221-***  Warning - FTP disk quota exceeded  ***\r\n"
                             "221 User slow signed-off\r\n")
        finally:
            raw.close()
        self.stop(server)


class SoftQuotaClientsTest(TransferCase):

    def test_clients_stay_in_step_over_the_soft_quota(self):
        """The login's warning lines belong to its reply: each client's next
        command gets its own answer."""
        users = sess.users_file("[over]\npassword = x\naccess = G\nroot = over\nuse-quotas = 1\n"
                                "soft-quota = 0.001\nhard-quota = 1\n")
        server = self.transfer_server(users=users,
                                      files=[("ftproot/over/f.bin", DATA[:5000])])
        client = self.client(server)
        self.assertEqual(client.login("over", "x"),
                         "230-***  Warning - FTP disk quota exceeded  ***\n"
                         "230 User over logged-in")
        self.assertEqual(client.pwd(), "/")
        got = io.BytesIO()
        client.retrbinary("RETR f.bin", got.write)
        self.assertEqual(got.getvalue(), DATA[:5000])
        self.assertEqual(client.quit(), "221-***  Warning - FTP disk quota exceeded  ***\n"
                                        "221 User over signed-off")
        out = server.site.path("curl.bin")
        done = self.run_client(["curl", "-sS", "--max-time", "30", "-o", out,
                                "ftp://over:x@127.0.0.1:%d/f.bin" % (server.base + 21)])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(server.site.read("curl.bin"), DATA[:5000])
        work = server.site.path("lftp-work")
        os.makedirs(work)
        done = self.run_client(["lftp", "-c", "set ftp:ssl-allow no; set net:max-retries 1; "
                                "set net:timeout 10; open -u over,x ftp://127.0.0.1:%d; "
                                "pwd; get f.bin; bye" % (server.base + 21)], cwd=work)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(work, "f.bin"), "rb") as f:
            self.assertEqual(f.read(), DATA[:5000])
        self.stop(server)


class HardQuotaTest(TransferCase):
    """The hard quota holds whatever the order of commands and however many
    sessions of the user upload."""

    HARD = round(0.1 * MB)

    def quota_server(self):
        users = sess.users_file(
            "[tight]\npassword = x\naccess = GPDMRU\nroot = tight\nuse-quotas = 1\n"
            "soft-quota = 0.1\nhard-quota = 0.1\n")
        return self.transfer_server(users=users, files=[("ftproot/tight/start.bin", b"s" * 50000)])

    def used(self, server):
        top = server.site.path("ftproot", "tight")
        return sum(os.path.getsize(os.path.join(top, name)) for name in os.listdir(top))

    def upload(self, raw, line, payload):
        """STOR or APPE of the payload on a passive connection: the replies."""
        data = raw.passive()
        first = raw.ask(line)
        if not first.startswith("150"):
            data.close()
            return first
        try:
            data.sendall(payload)
        except OSError:
            pass  # the server stops reading at the limit
        data.close()
        return first + raw.reply()

    def test_restarted_stores_stop_at_the_hard_quota(self):
        server = self.quota_server()
        raw = Raw(server, "tight", "x")
        replies = []
        try:
            # REST at the file's end and STOR, round after round: only the
            # bytes past the offset are new.
            for _ in range(4):
                size = os.path.getsize(server.site.path("ftproot/tight/start.bin"))
                raw.ask("REST %d" % size)
                replies.append(self.upload(raw, "STOR start.bin", b"r" * 40000))
                self.assertLessEqual(self.used(server), self.HARD, replies)
            self.assertEqual(replies[0], "150 Preparing to transfer binary file\r\n"
                                         "226 Closing data connection\r\n")
            self.assertEqual(replies[1], "150 Preparing to transfer binary file\r\n"
                                         "426 Connection closed; transfer aborted\r\n")
            self.assertEqual(self.used(server), self.HARD)
            # At the quota: a REST past the file's end is refused outright.
            raw.ask("REST %d" % (self.HARD + 1))
            self.assertEqual(self.upload(raw, "STOR start.bin", b"x"),
                             "452 Command failed - insufficient disk quota\r\n")
        finally:
            raw.close()
        self.stop(server)

    def test_parallel_sessions_share_the_quota(self):
        server = self.quota_server()
        sessions = [Raw(server, "tight", "x") for _ in range(4)]
        try:
            data = []
            for index, raw in enumerate(sessions):
                data.append(raw.passive())
                self.assertEqual(raw.ask("STOR up%d.bin" % index),
                                 "150 Preparing to transfer binary file\r\n")
            for sock in data:
                try:
                    sock.sendall(b"p" * 90000)
                except OSError:
                    pass
                sock.close()
            ends = [raw.reply() for raw in sessions]
            self.assertLessEqual(self.used(server), self.HARD, ends)
            self.assertIn("426 Connection closed; transfer aborted\r\n", ends)
            for end in ends:
                self.assertIn(end[:4], ("226 ", "426 "))
            # At the quota every session may add nothing more.
            for raw in sessions:
                self.upload(raw, "APPE start.bin", b"a" * 1000)
            self.assertLessEqual(self.used(server), self.HARD)
        finally:
            for raw in sessions:
                raw.close()
        self.stop(server)


class TransferControlTest(TransferCase):
    """Slow transfers through the pipe "slow", steered from the control connection."""

    def slow_server(self, config="", program=None):
        users = sess.users_file().replace(b"root = joe\n", b"root = joe\npipe = slow\n")
        return self.transfer_server(config, users=users, program=program)

    def test_abort_noop_and_refusals(self):
        server = self.slow_server("[accesslog]\nformat = custom\n"
                                  "custom = \"ftp $\\(method) $\\(status)\"\n")
        raw = Raw(server)
        try:
            data = raw.passive()
            self.assertEqual(raw.ask("RETR f.bin"), "150 Preparing to transfer binary file\r\n")
            data.recv(1000)
            self.assertEqual(raw.ask("ABOR"),
                             "451 Requested action aborted: local error in processing\r\n")
            self.assertEqual(raw.ask("NOOP"), "200 Command okay\r\n")
            data.close()

            server.site.write("ftproot/joe/small.bin", DATA[:30000])
            data = raw.passive()
            self.assertEqual(raw.ask("RETR small.bin"), "150 Preparing to transfer binary file\r\n")
            # Two lines in one write: each answered, the transfer goes on.
            raw.sock.sendall(b"NOOP\r\nFOO\r\n")
            self.assertEqual(raw.reply(), "503 'NOOP' not valid at this time\r\n")
            self.assertEqual(raw.reply(), "500 'FOO' is not a valid command\r\n")
            self.assertEqual(receive_all(data), DATA[:30000])
            data.close()
            self.assertEqual(raw.reply(), "226 Closing data connection\r\n")
            self.assertEqual(raw.ask("NOOP"), "200 Command okay\r\n")
        finally:
            raw.close()
        e2e.wait_until(lambda: "ftp RETR small.bin 226" in self.access_lines(server),
                       e2e.READ_SECONDS, "the download's log line")
        self.assertNotIn("ftp NOOP 226", self.access_lines(server))

        # A refused RETR after PASV leaves no listener behind.
        client = self.ftplib_client(server)
        with self.assertRaises(ftplib.error_perm) as missing:
            client.retrbinary("RETR missing", lambda block: None)
        self.assertEqual(str(missing.exception), "550 missing: No such file or directory")
        got = io.BytesIO()
        client.retrbinary("RETR lf.txt", got.write)
        self.assertEqual(got.getvalue(), b"one\ntwo\n")
        client.quit()
        self.stop(server)

    def test_listeners_and_endings(self):
        server = self.slow_server()
        base = server.base
        # Two clients' PASV at once: two ports from the base on.
        first, second = Raw(server), Raw(server)
        try:
            ports = sorted(passive_address(raw.ask("PASV"))[1] for raw in (first, second))
            self.assertEqual(ports, [base + 200, base + 201])
            # QUIT while a LIST waits for its data connection: no listing left.
            first.sock.sendall(b"LIST\r\n")
            e2e.wait_until(lambda: self.listings_left(server), e2e.READ_SECONDS, "the listing")
            # A command during the transfer is refused; the connection's end
            # takes the listing with it.
            self.assertEqual(first.ask("QUIT"), "503 'QUIT' not valid at this time\r\n")
            first.close()
            e2e.wait_until(lambda: self.listings_left(server) == [], e2e.READ_SECONDS,
                           "the listing to go")
        finally:
            first.close()
            second.close()

        # A connection from another address to the announced port gets nothing.
        client = self.ftplib_client(server)
        client.set_pasv(True)
        reply = client.sendcmd("PASV")
        host, port = passive_address(reply)
        stranger = socket.socket()
        stranger.bind(("127.0.0.2", 0))
        stranger.settimeout(e2e.READ_SECONDS)
        stranger.connect((host, port))
        self.assertEqual(stranger.recv(10), b"")
        stranger.close()
        data = socket.create_connection((host, port), timeout=e2e.READ_SECONDS)
        client.voidcmd("TYPE I")
        client.putcmd("RETR lf.txt")
        self.assertEqual(client.getresp(), "150 Preparing to transfer binary file")
        self.assertEqual(receive_all(data), b"one\ntwo\n")
        data.close()
        self.assertEqual(client.voidresp(), "226 Closing data connection")
        client.quit()
        self.stop(server)

    def test_restart_and_shutdown_during_a_download(self):
        server = self.slow_server(program=ftp.PROBE)
        raw = Raw(server)
        data = raw.passive()
        raw.ask("RETR f.bin")
        data.recv(100)
        response, _ = e2e.exchange(server.port, ftp.get("/probe?restart"))
        self.assertEqual(response.body, b"restarting")
        self.assertTrue(e2e.is_closed(raw.sock))
        data.settimeout(e2e.READ_SECONDS)
        receive_all(data)  # what was under way, then the end (a time-out fails)
        raw.close()
        data.close()
        self.wait_console(server, ftp.RUNNING, 2)
        raw = Raw(server)
        self.assertEqual(passive_address(raw.ask("PASV"))[1], server.base + 200)
        raw.close()

        raw = Raw(server)
        data = raw.passive()
        raw.ask("RETR f.bin")
        data.recv(100)
        self.stop(server)
        raw.close()
        data.close()


class LogTest(TransferCase):

    def test_download_and_error_logs(self):
        server = self.transfer_server(files=[("ftproot/joe/k.bin", DATA[:1000])])
        client = self.ftplib_client(server)
        client.retrbinary("RETR k.bin", lambda block: None)
        client.quit()
        e2e.wait_until(lambda: any('" 226 1000 ' in line for line in self.access_lines(server)),
                       e2e.READ_SECONDS, "the download's log line")
        self.stop(server)

        server = self.transfer_server("[ftplog]\nlocal = 0\n[ftperrlog]\nlocal = 1\n")
        client = self.ftplib_client(server)
        with self.assertRaises(ftplib.error_perm):
            client.retrbinary("RETR missing", lambda block: None)
        client.quit()
        e2e.wait_until(lambda: self.access_lines(server, "logs/errors.log"), e2e.READ_SECONDS,
                       "the error-log line")
        self.stop(server)
        errors = self.access_lines(server, "logs/errors.log")
        self.assertEqual(len(errors), 1, errors)
        self.assertIn('" 550 ', errors[0])
        self.assertFalse(any("ftp://" in line for line in self.access_lines(server)))


if __name__ == "__main__":
    if not e2e.PROGRAM or not ftp.PROBE or not sess.DVPASSWD:
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1] + sys.argv[2:])
