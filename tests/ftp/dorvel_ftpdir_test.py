#!/usr/bin/env python3
"""FTP directories and files of dorvel end to end: CWD, CDUP, MKD, RMD, DELE,
RNFR/RNTO and SIZE on raw sockets with their exact replies, the rights each
needs, ftplib and lftp as clients, and the sample site's tree and alias.

Usage: dorvel_ftpdir_test.py <dorvel> <dorvel_probe> <dvpasswd> [unittest arguments]

Builds on the FTP session tests' helpers (dorvel_ftpsess_test.py). Every
network read, client run and process wait is bounded.
"""
import ftplib
import os
import re
import subprocess
import sys
import unittest

import dorvel_ftpsess_test as sess
import dorvel_ftp_test as ftp
import dorvelkit as e2e
from dorvel_ftpsess_test import send, PASSWORD
from dorvelkit import SampleSite

LFTP_SECONDS = 60  # bound for one lftp run
OKAY = "250 Requested file action okay, completed\r\n"
NOT_TAKEN = "450 Requested file action not taken\r\n"


def denied(name):
    return "553 %s: Permission denied\r\n" % name


def missing(name):
    return "550 %s: No such file or directory\r\n" % name


def unexpected(verb):
    return "503 '%s' not valid at this time\r\n" % verb


class DirectoryCase(sess.SessionCase):
    """A root with a tree, and kim, who may do everything but under /pub,
    where he may only read."""

    def tree_server(self):
        hashed = sess.hashed(PASSWORD)
        users = sess.users_file("".join("[%s]\npassword = %s\naccess = %s\n" % (name, hashed, letters)
                                        for name, letters in (("kim", "GPDMR"), ("pia", "P"),
                                                              ("gus", "GD"), ("ida", "GPD"))))
        server = self.session_server(users=users, start=False)
        site = server.site
        site.write("ftpdirs.aut", b"[pub]\nkim = G\n[incoming]\nanonymous = GU\n")
        for name, data in (("a.txt", b"abc"), ("empty.txt", b""), ("x.txt", b"keep me\n"),
                           ("full/f.txt", b"f\n"), ("pub/sub/s.txt", b"s\n"),
                           ("incoming/README.txt", b"r\n")):
            site.write("ftproot/" + name, data)
        server.start()
        self.wait_console(server, ftp.RUNNING)
        return server

    def root(self, server, *parts):
        return server.site.path("ftproot", *parts)

    def logged_in(self, server, user="kim", password=PASSWORD):
        sock = self.greeted(server)
        send(sock, "USER %s\r\n" % user)
        self.assertRegex(send(sock, "PASS %s\r\n" % password), r"^230 ")
        return sock


class RawRepliesTest(DirectoryCase):
    """One session, line by line: what is sent, the exact reply, and what the
    tree must then hold."""

    def test_replies_in_order(self):
        server = self.tree_server()
        root = lambda *parts: self.root(server, *parts)  # noqa: E731
        exists, isdir = os.path.exists, os.path.isdir
        rows = [
            ("MKD d", OKAY, lambda: isdir(root("d"))),
            ("MKD d", denied("d"), None),
            ("MKD", "501 Syntax error in parameters or arguments\r\n", None),
            ("XMKD d/e", OKAY, lambda: isdir(root("d", "e"))),
            ("RMD d", denied("d"), lambda: isdir(root("d", "e"))),
            ("XRMD d/e", OKAY, lambda: not exists(root("d", "e"))),
            ("RMD d", OKAY, lambda: not exists(root("d"))),
            ("RMD full", denied("full"), lambda: exists(root("full", "f.txt"))),
            ("RMD nosuch", missing("nosuch"), None),
            ("RMD a.txt", missing("a.txt"), lambda: exists(root("a.txt"))),
            ("CWD nosuch", missing("nosuch"), None),
            ("CWD a.txt", missing("a.txt"), None),
            ("PWD", '257 "/" is the current directory\r\n', None),
            ("CDUP", OKAY, None),
            ("PWD", '257 "/" is the current directory\r\n', None),
            ("CWD ../../..", OKAY, None),
            ("PWD", '257 "/" is the current directory\r\n', None),
            ("XCWD pub\\\\sub", OKAY, None),
            ("PWD", '257 "/pub/sub" is the current directory\r\n', None),
            ("CDUP", OKAY, None),
            ("PWD", '257 "/pub" is the current directory\r\n', None),
            ("CWD", OKAY, None),
            ("PWD", '257 "/pub" is the current directory\r\n', None),
            ("CWD /", OKAY, None),
            ("SIZE a.txt", "213 3\r\n", None),
            ("SIZE empty.txt", "213 0\r\n", None),
            ("SIZE /pub/sub/s.txt", "213 2\r\n", None),
            ("SIZE nosuch", missing("nosuch"), None),
            ("SIZE pub", missing("pub"), None),
            ("RNFR a.txt", "350 Restarting from 0\r\n", None),
            ("RNTO b.txt", OKAY, lambda: exists(root("b.txt")) and not exists(root("a.txt"))),
            ("RNFR b.txt", "350 Restarting from 0\r\n", None),
            ("NOOP", "200 Command okay\r\n", None),
            ("RNTO c.txt", OKAY, lambda: exists(root("c.txt")) and not exists(root("b.txt"))),
            ("RNFR c.txt", "350 Restarting from 0\r\n", None),
            ("XPWD", unexpected("XPWD"), None),
            ("RNTO d.txt", unexpected("RNTO"), lambda: exists(root("c.txt"))),
            ("RNFR x.txt", "350 Restarting from 0\r\n", None),
            ("RETR y", unexpected("RETR"), None),
            ("RNTO y", unexpected("RNTO"), lambda: self.site_text(server, "x.txt") == b"keep me\n"),
            ("RNFR x.txt", "350 Restarting from 0\r\n", None),
            ("FOO", "500 'FOO' is not a valid command\r\n", None),
            ("RNTO y", unexpected("RNTO"), None),
            ("RNFR x.txt", "350 Restarting from 0\r\n", None),
            ("SITE x", "502 'SITE' not implemented\r\n", None),
            ("RNFR x.txt", "350 Restarting from 0\r\n", None),
            ("USER kim", unexpected("USER"), None),
            ("RNTO y", unexpected("RNTO"), lambda: self.site_text(server, "x.txt") == b"keep me\n"),
            ("RNFR nosuch", missing("nosuch"), None),
            ("RNFR pub", missing("pub"), None),
            ("REST 7", "350 Restarting from 7\r\n", None),
            ("RNFR c.txt", "350 Restarting from 7\r\n", None),
            ("RNTO x.txt", NOT_TAKEN,
             lambda: self.site_text(server, "x.txt") == b"keep me\n" and exists(root("c.txt"))),
            ("RNFR c.txt", "350 Restarting from 7\r\n", None),
            ("RNTO /full/../moved.txt", OKAY, lambda: self.site_text(server, "moved.txt") == b"abc"),
            ("DELE moved.txt", OKAY, lambda: not exists(root("moved.txt"))),
            ("DELE moved.txt", NOT_TAKEN, None),
            ("DELE full", NOT_TAKEN, lambda: isdir(root("full"))),
            ("CWD pub", OKAY, None),
            ("DELE sub/s.txt", denied("sub/s.txt"), lambda: exists(root("pub", "sub", "s.txt"))),
            ("MKD new", denied("new"), lambda: not exists(root("pub", "new"))),
            ("RMD sub", denied("sub"), lambda: isdir(root("pub", "sub"))),
            ("RNFR sub/s.txt", "350 Restarting from 7\r\n", None),
            ("RNTO /s.txt", denied("/s.txt"), lambda: exists(root("pub", "sub", "s.txt"))),
            ("RNFR /x.txt", "350 Restarting from 7\r\n", None),
            ("RNTO /pub/x.txt", denied("/pub/x.txt"), lambda: exists(root("x.txt"))),
            ("SIZE sub/s.txt", "213 2\r\n", None),
            ("CWD sub", OKAY, None),
            ("PWD", '257 "/pub/sub" is the current directory\r\n', None),
        ]
        with self.logged_in(server) as sock:
            for sent, reply, after in rows:
                with self.subTest(sent=sent):
                    self.assertEqual(send(sock, sent + "\r\n"), reply)
                    if after:
                        self.assertTrue(after(), "the tree after " + sent)
            # HELP keeps a rename too; QUIT ends it and the session.
            self.assertEqual(send(sock, "RNFR /x.txt\r\n"), "350 Restarting from 7\r\n")
            self.assertRegex(send(sock, "HELP\r\n"), r"^214-")
            self.assertEqual(send(sock, "RNTO /h.txt\r\n"), OKAY)
            self.assertEqual(send(sock, "RNFR /h.txt\r\n"), "350 Restarting from 7\r\n")
            self.assertEqual(send(sock, "QUIT\r\n"), "221 User kim signed-off\r\n")
            self.assertTrue(e2e.is_closed(sock))
        self.assertTrue(os.path.exists(self.root(server, "h.txt")))
        self.stop(server)

    def site_text(self, server, name):
        with open(self.root(server, name), "rb") as f:
            return f.read()

    def test_rename_taken_at_once_when_sent_together(self):
        server = self.tree_server()
        with self.logged_in(server) as sock:
            sock.sendall(b"RNFR a.txt\r\nRNTO b.txt\r\nSIZE b.txt\r\n")
            self.assertEqual(sess.read_reply(sock), "350 Restarting from 0\r\n")
            self.assertEqual(sess.read_reply(sock), OKAY)
            self.assertEqual(sess.read_reply(sock), "213 3\r\n")
        self.stop(server)

    def test_rights_of_anonymous(self):
        server = self.tree_server()
        rows = [
            ("CWD incoming", OKAY),
            ("MKD x", denied("x")),
            ("DELE README.txt", denied("README.txt")),
            ("RMD /full", denied("/full")),
            ("SIZE README.txt", "213 2\r\n"),
            ("RNFR README.txt", "350 Restarting from 0\r\n"),
            ("RNTO r.txt", denied("r.txt")),
            ("CDUP", OKAY),
            ("SIZE a.txt", "213 3\r\n"),
        ]
        with self.logged_in(server, "anonymous", "me@x.org") as sock:
            for sent, reply in rows:
                with self.subTest(sent=sent):
                    self.assertEqual(send(sock, sent + "\r\n"), reply)
        self.assertTrue(os.path.exists(self.root(server, "incoming", "README.txt")))
        self.stop(server)

    def test_right_each_file_command_needs(self):
        # SIZE G; DELE D; RNFR then RNTO G and D on the old name, P on the new.
        rows = [
            ("pia", "CWD full", OKAY, False),
            ("pia", "SIZE /a.txt", denied("/a.txt"), False),
            ("pia", "DELE /a.txt", denied("/a.txt"), False),
            ("pia", "RNTO /b.txt", denied("/b.txt"), True),
            ("gus", "RNTO b.txt", denied("b.txt"), True),
            ("gus", "DELE x.txt", OKAY, False),
            ("ida", "RNTO b.txt", OKAY, True),
        ]
        server = self.tree_server()
        for user, sent, reply, rename in rows:
            with self.subTest(user=user, sent=sent), self.logged_in(server, user) as sock:
                if rename:
                    self.assertEqual(send(sock, "RNFR a.txt\r\n"), "350 Restarting from 0\r\n")
                self.assertEqual(send(sock, sent + "\r\n"), reply)
        self.assertEqual(sorted(os.listdir(self.root(server))),
                         ["b.txt", "empty.txt", "full", "incoming", "joe", "pub"])
        self.stop(server)

    def test_log_entries(self):
        # A refused DELE writes no entry; SIZE of a missing file and DELE do.
        server = self.tree_server()
        with self.logged_in(server) as sock:
            self.assertEqual(send(sock, "DELE /pub/sub/s.txt\r\n"), denied("/pub/sub/s.txt"))
            self.assertEqual(send(sock, "SIZE nosuch\r\n"), missing("nosuch"))
            self.assertEqual(send(sock, "DELE a.txt\r\n"), OKAY)
            send(sock, "QUIT\r\n")
        log = lambda: [line.decode() for line in server.site.lines("logs/access.log")]  # noqa
        e2e.wait_until(lambda: any(re.search(r'/a\.txt" 250 ', line) for line in log()),
                       e2e.READ_SECONDS, "the DELE's access-log line")
        self.stop(server)
        lines = log()
        self.assertTrue(any(re.search(r'/nosuch" 550 ', line) for line in lines), lines)
        self.assertFalse(any('" 553 ' in line for line in lines), lines)


class ClientTest(DirectoryCase):
    """Real clients: ftplib under the rights row, lftp's directory commands."""

    def test_ftplib_under_read_only_rights(self):
        server = self.tree_server()
        client = self.client(server)
        client.login("kim", PASSWORD)
        self.assertEqual(client.cwd("/pub/sub"), OKAY.strip())
        self.assertEqual(client.pwd(), "/pub/sub")
        with self.assertRaises(ftplib.error_perm):
            client.mkd("/pub/made")
        self.assertEqual(client.mkd("/made"), "")  # ftplib reads a path from 257 only
        self.assertEqual(client.size("/a.txt"), 3)
        client.rename("/a.txt", "/made/a.txt")
        client.delete("/made/a.txt")
        client.rmd("/made")
        with self.assertRaises(ftplib.error_perm):
            client.cwd("/made")
        client.quit()
        self.assertFalse(os.path.exists(self.root(server, "made")))
        self.stop(server)

    def test_lftp_mkdir_mv_rm_rmdir(self):
        server = self.tree_server()
        script = ("set ftp:ssl-allow no; set net:max-retries 1; set net:timeout 10; "
                  "open -u kim,%s -p %d 127.0.0.1; mkdir made; mv a.txt made/b.txt; "
                  "rm x.txt; mkdir gone; rmdir gone" % (PASSWORD, server.base + 21))
        run = subprocess.run(["lftp", "-c", script], capture_output=True, text=True,
                             timeout=LFTP_SECONDS, check=False)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(self.root(server, "made", "b.txt"), "rb") as f:
            self.assertEqual(f.read(), b"abc")
        for gone in ("a.txt", "x.txt", "gone"):
            self.assertFalse(os.path.exists(self.root(server, gone)), gone)

        # A refusal is an error lftp reports.
        script = ("set ftp:ssl-allow no; set net:max-retries 1; set net:timeout 10; "
                  "open -u kim,%s -p %d 127.0.0.1; rm pub/sub/s.txt" % (PASSWORD, server.base + 21))
        run = subprocess.run(["lftp", "-c", script], capture_output=True, text=True,
                             timeout=LFTP_SECONDS, check=False)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("553", run.stderr)
        self.assertTrue(os.path.exists(self.root(server, "pub", "sub", "s.txt")))
        self.stop(server)


class SampleTreeTest(ftp.FtpCase):
    """The sample site as `make run` serves it: /pub's files and directory,
    the public web files under /docs, and lftp's everyday commands."""

    def sample_server(self, site=None):
        site = site or SampleSite()
        self.sites.append(site)
        server = self.server(site)
        self.wait_console(server, ftp.RUNNING)
        return site, server

    def test_pub_and_docs(self):
        site, server = self.sample_server()
        client = ftplib.FTP()
        client.connect("127.0.0.1", server.base + 21, timeout=e2e.READ_SECONDS)
        client.login("anonymous", "me@x.org")
        client.cwd("/pub")
        for name in ("hello.txt", "sample.bin"):
            self.assertEqual(client.size(name), os.path.getsize(site.path("ftproot", "pub", name)))
        client.cwd("sub")
        self.assertEqual(client.pwd(), "/pub/sub")
        client.cwd("/docs")
        self.assertEqual(client.size("readme.txt"),
                         os.path.getsize(site.path("webpages", "files", "readme.txt")))
        # What a realm protects on the web is out of anonymous FTP's reach.
        for path in ("/docs/private/index.htm", "/docs/../private/index.htm",
                     "/docs/../../webpages/private/index.htm"):
            with self.subTest(path=path), self.assertRaises(ftplib.error_perm) as refused:
                client.retrbinary("RETR " + path, lambda block: None)
            self.assertTrue(str(refused.exception).startswith("550 "), refused.exception)
        with self.assertRaises(ftplib.error_perm):
            client.mkd("/incoming/x")
        client.quit()
        response, _ = e2e.exchange(server.port, ftp.get("/private/index.htm"))
        self.assertEqual(response.status, "HTTP/1.1 401 Unauthorized")
        with open(site.path("ftproot", "pub", "sample.bin"), "rb") as f:
            data = f.read()
        self.assertTrue(any(byte >= 0x80 for byte in data) and b"\0" in data, "a binary file")
        self.stop(server)

    def lftp(self, server, work, commands, user="anonymous,me@x.org"):
        script = ("set ftp:ssl-allow no; set net:max-retries 1; set net:timeout 10; "
                  "open -u %s ftp://127.0.0.1:%d; %s; bye" % (user, server.base + 21, commands))
        done = subprocess.run(["lftp", "-c", script], cwd=work, capture_output=True,
                              timeout=LFTP_SECONDS)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.decode().splitlines()

    def test_lftp_listings_and_mirrors(self):
        site, server = self.sample_server()
        work = site.path("lftp-work")
        os.makedirs(os.path.join(work, "up", "inner"))
        with open(os.path.join(work, "up", "one.txt"), "wb") as f:
            f.write(b"one\n")
        with open(os.path.join(work, "up", "inner", "two.bin"), "wb") as f:
            f.write(bytes(range(256)) * 10)

        one = self.lftp(server, work, "ls pub/hello.txt")
        self.assertEqual(len(one), 1, one)
        self.assertTrue(one[0].endswith(" pub/hello.txt"), one)
        texts = self.lftp(server, work, "ls pub/*.txt")
        self.assertEqual(sorted(line.rsplit(" ", 1)[1] for line in texts),
                         ["pub/README.txt", "pub/hello.txt"])

        self.lftp(server, work, "mirror pub got")
        pub = site.path("ftproot", "pub")
        for top, _, names in os.walk(pub):
            for name in names:
                relative = os.path.relpath(os.path.join(top, name), pub)
                with open(os.path.join(top, name), "rb") as want, \
                        open(os.path.join(work, "got", relative), "rb") as got:
                    self.assertEqual(got.read(), want.read(), relative)

        # demo (password "opensesame" in the sample) may write anywhere.
        self.lftp(server, work, "mirror -R up /incoming/up", user="demo,opensesame")
        for relative in ("one.txt", os.path.join("inner", "two.bin")):
            with open(os.path.join(work, "up", relative), "rb") as want, \
                    open(site.path("ftproot", "incoming", "up", relative), "rb") as got:
                self.assertEqual(got.read(), want.read(), relative)
        self.stop(server)


if __name__ == "__main__":
    if not e2e.PROGRAM or not ftp.PROBE or not sess.DVPASSWD:
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1] + sys.argv[2:])
