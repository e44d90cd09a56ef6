#!/usr/bin/env python3
"""FTP sessions of dorvel end to end: commands and replies on raw sockets,
logins, message texts, the message script, quotas and logs with ftplib.

Usage: dorvel_ftpsess_test.py <dorvel> <dorvel_probe> <dvpasswd> [unittest arguments]

Builds on the FTP service's helpers (dorvel_ftp_test.py). Each server gets an
FTP root with a user file whose hashes dvpasswd makes. Every network read,
process wait and poll is bounded.
"""
import ftplib
import os
import re
import socket
import struct
import subprocess
import sys
import time
import unittest

DVPASSWD = os.path.abspath(sys.argv.pop(3)) if len(sys.argv) > 3 else None
import dorvel_ftp_test as ftp
import dorvelkit as e2e
from dorvel_ftp_test import control, read_line, GREETING, VERSION

PASSWORD = "secret"
DELAY_SECONDS = 2  # before a refused password's 530
# Every configured text empty: the replies' final lines alone.
PLAIN = "message-script =\nwelcome =\nlogin-text =\nsignoff =\n"


# "secret" as the platform's crypt stores it with yescrypt, the method of
# older files.
YESCRYPT_SECRET = "$y$j9T$F5Jx5fExrKuPp53xLKQ..1$GmcwIgvdUC9qLWcKCi6gklUa1dM3ziD43YxYNURLKy0"


def hashed(password):
    """A stored password as dvpasswd hashes it ("$6$")."""
    out = subprocess.run([DVPASSWD], input=password + "\n", capture_output=True, text=True,
                         timeout=e2e.READ_SECONDS, check=True).stdout.strip()
    assert out.startswith("$6$"), out
    return out


def users_file(extra=""):
    return ("[anonymous]\npassword = *\naccess = G\n"
            "[joe]\npassword = %s\naccess = GPDMRU\nroot = joe\n"
            "[yes]\npassword = %s\n"
            "[free]\npassword =\n"
            "[plain]\npassword = secret\n"
            "[capital]\npassword = Secret\n" % (hashed(PASSWORD), YESCRYPT_SECRET)
            + extra).encode()


def read_reply(sock):
    """One whole reply, its lines up to the one that begins "ddd "."""
    data = b""
    while True:
        line = read_line(sock)
        data += line
        if not line or re.match(rb"^\d{3} ", line):
            return data.decode(errors="replace")


def send(sock, text):
    sock.sendall(text.encode())
    return read_reply(sock)


class SessionCase(ftp.FtpCase):

    def session_server(self, config="", users=None, program=None, start=True):
        server = self.ftp_server(PLAIN + config, program=program, start=False)
        server.site.write("ftpusers.aut", users if users is not None else users_file())
        server.site.write("ftproot/joe/home.txt", b"joe\n")
        if start:
            server.start()
            self.wait_console(server, ftp.RUNNING)
        return server

    def greeted(self, server):
        sock = control("127.0.0.1", server.base + 21)
        self.assertEqual(read_reply(sock), GREETING + "\r\n")
        return sock

    def client(self, server):
        client = ftplib.FTP()
        client.connect("127.0.0.1", server.base + 21, timeout=e2e.READ_SECONDS)
        return client


class RawCommandTest(SessionCase):
    """Bytes sent on a raw socket, and the exact replies."""

    def test_commands_and_replies(self):
        server = self.session_server()
        before_login = [
            ("user anonymous\n", "331 Anonymous access ok: give e-mail address as password\r\n"),
            ("FOO bar\r\n", "500 'FOO bar' is not a valid command\r\n"),
            ("RETR x\r\n", "503 Log-in with 'USER' first\r\n"),
            ("NOOP\r\n", "200 Command okay\r\n"),
        ]
        for sent, expected in before_login:
            with self.subTest(sent=sent), self.greeted(server) as sock:
                self.assertEqual(send(sock, sent), expected)

        logged_in = [
            ("SITE x\r\n", "502 'SITE' not implemented\r\n"),
            ("TYPE X\r\n", "501 Syntax error in parameters or arguments\r\n"),
            ("TYPE A N\r\n", "200 Command okay\r\n"),
            ("STRU R\r\n", "504 Command not implemented for that parameter\r\n"),
            ("STRU f\r\n", "200 Command okay\r\n"),
            ("MODE B\r\n", "504 Command not implemented for that parameter\r\n"),
            ("REST 100\r\n", "350 Restarting from 100\r\n"),
            ("REST 4294967295\r\n", "504 Command not implemented for that parameter\r\n"),
            ("REST x\r\n", "504 Command not implemented for that parameter\r\n"),
            ("xpwd\r\n", '257 "/" is the current directory\r\n'),
            ("SYST\r\n", "215 UNIX Type: L8\r\n"),
            ("NOOPX\r\n", "200 Command okay\r\n"),
            ("RETR x\r\n", "550 x: No such file or directory\r\n"),
            ("FOO\tbar\x1b\r\n", "500 'FOO?bar?' is not a valid command\r\n"),
        ]
        with self.greeted(server) as sock:
            send(sock, "USER anonymous\r\n")
            self.assertEqual(send(sock, "PASS me@x.org\r\n"), "230 User anonymous logged-in\r\n")
            for sent, expected in logged_in:
                with self.subTest(sent=sent):
                    self.assertEqual(send(sock, sent), expected)
        self.stop(server)

    def test_lines_in_pieces_pipelined_and_help(self):
        server = self.session_server()
        # A line split over two sends is one command once its line feed comes.
        with self.greeted(server) as sock:
            sock.sendall(b"NO")
            time.sleep(0.5)
            sock.sendall(b"OP\r\n")
            self.assertEqual(read_reply(sock), "200 Command okay\r\n")
            sock.settimeout(0.5)
            with self.assertRaises(socket.timeout):
                sock.recv(100)

        # Several lines in one write are several commands, in order; the
        # password stays out of the user name and the replies.
        with self.greeted(server) as sock:
            sock.sendall(b"USER anonymous\r\nPASS a@b\r\nXPWD\r\n")
            self.assertEqual(read_reply(sock),
                             "331 Anonymous access ok: give e-mail address as password\r\n")
            self.assertEqual(read_reply(sock), "230 User anonymous logged-in\r\n")
            self.assertEqual(read_reply(sock), '257 "/" is the current directory\r\n')

        # USER alone: 501, the sign-off and the close.
        with self.greeted(server) as sock:
            sock.sendall(b"USER\r\n")
            self.assertEqual(read_reply(sock), "501 Syntax error in parameters or arguments\r\n")
            self.assertEqual(read_reply(sock), "221 User  signed-off\r\n")
            self.assertTrue(e2e.is_closed(sock))

        with self.greeted(server) as sock:
            self.assertEqual(send(sock, "HELP\r\n"),
                             "214-The following commands are recognized (* =>'s unimplemented).\r\n"
                             "    USER    PASV    STOU*   MAIL*   ALLO*   CWD     PWD     XMKD \r\n"
                             "    PASS    TYPE    SYST    MSND*   REST    CDUP    RMD     XRMD \r\n"
                             "    ACCT*   STRU    XSYS*   MSOM*   RNFR    XCWD    SITE*   XPWD \r\n"
                             "    REIN    MODE    PASV    MSAM*   RNTO    LIST    STAT*   XCUP*\r\n"
                             "    QUIT    RETR    APPE    MRSQ*   ABOR    MKD     HELP    XEXC*\r\n"
                             "    PORT    STOR    MLFL*   MRCP*   DELE    NLST    NOOP    SIZE \r\n"
                             "214 " + VERSION + "\r\n")
            self.assertEqual(send(sock, "QUIT\r\n"), "221 User  signed-off\r\n")
            self.assertTrue(e2e.is_closed(sock))
        self.stop(server)

    def test_idle_time_out(self):
        # "ftp:timeout" 5 is raised to the least, ten seconds.
        server = self.session_server("timeout = 5\n")
        with self.greeted(server) as sock:
            sock.settimeout(7)
            with self.assertRaises(socket.timeout):
                sock.recv(100)
            sock.settimeout(e2e.READ_SECONDS)
            self.assertEqual(read_line(sock), ftp.UNAVAILABLE)
            self.assertTrue(e2e.is_closed(sock))
        self.stop(server)


class LoginTest(SessionCase):
    """Logins with ftplib: users, passwords, the delay, USER name@host."""

    def refused_after_the_delay(self, client, password):
        """PASS is refused with 530, and not before the delay."""
        client.sock.settimeout(DELAY_SECONDS - 0.5)
        client.sock.sendall(("PASS %s\r\n" % password).encode())
        with self.assertRaises(socket.timeout):
            client.sock.recv(1, socket.MSG_PEEK)
        client.sock.settimeout(e2e.READ_SECONDS)
        return client.getresp

    def test_logins(self):
        server = self.session_server()
        client = self.client(server)
        self.assertEqual(client.login("anonymous", "me@x.org"), "230 User anonymous logged-in")
        client.quit()

        for user, password in (("joe", PASSWORD), ("yes", PASSWORD), ("plain", PASSWORD),
                               ("capital", "Secret")):
            with self.subTest(user=user):
                client = self.client(server)
                self.assertEqual(client.login(user, password), "230 User %s logged-in" % user)
                client.quit()

        # Wrong passwords (the upper case of a hashed one among them) and an
        # unknown user: the usual prompt, then 530 after the delay.
        for user, password in (("joe", "wrong"), ("joe", PASSWORD.upper()),
                               ("yes", PASSWORD.upper()), ("nosuch", "x")):
            with self.subTest(user=user, password=password):
                client = self.client(server)
                prompt = "331 Password required for user %s" % user
                self.assertEqual(client.sendcmd("USER " + user), prompt)
                with self.assertRaises(ftplib.error_perm) as refused:
                    self.refused_after_the_delay(client, password)()
                self.assertEqual(str(refused.exception), "530 User %s cannot login" % user)
                with self.assertRaises(ftplib.error_perm) as after:
                    client.pwd()
                self.assertEqual(str(after.exception), "503 Log-in with 'USER' first")
                client.close()

        # An empty stored password logs in at USER; a long name is cut to 50.
        client = self.client(server)
        self.assertEqual(client.sendcmd("USER free"), "230 User free logged-in")
        self.assertEqual(client.pwd(), "/")
        self.assertEqual(client.sendcmd("USER " + "a" * 60),
                         "331 Password required for user " + "a" * 50)
        client.close()
        self.stop(server)

    def test_host_rules_and_user_at_host(self):
        config = ("password-case = 0\nemail-check = 1\n"
                  "[virtual-hosts]\nvh2 = vh2.cfg\n")
        server = self.session_server(config, start=False)
        site = server.site
        site.write("vh2.cfg", b"[ftp]\nuser-file = vh2users.aut\nlogin-text = At vh2\n")
        site.write("vh2users.aut", b"[joe]\npassword = other\n")
        server.start()
        self.wait_console(server, ftp.RUNNING)

        client = self.client(server)
        self.assertEqual(client.login("plain", "SECRET"), "230 User plain logged-in")
        client.close()
        client = self.client(server)
        client.sendcmd("USER capital")
        with self.assertRaises(ftplib.error_perm):
            self.refused_after_the_delay(client, "Secret")()
        client.close()
        client = self.client(server)
        client.sendcmd("USER anonymous")
        with self.assertRaises(ftplib.error_perm):
            self.refused_after_the_delay(client, "nomail")()
        client.close()

        # The host after "@" chooses the user file and the texts.
        client = self.client(server)
        self.assertEqual(client.sendcmd("USER joe@vh2"), "331 Password required for user joe")
        self.assertEqual(client.sendcmd("PASS other"), "230- At vh2\n230 User joe logged-in")
        client.close()
        # An unknown host gets the usual prompt and a refusal.
        client = self.client(server)
        self.assertEqual(client.sendcmd("USER joe@nohost"), "331 Password required for user joe")
        with self.assertRaises(ftplib.error_perm) as refused:
            self.refused_after_the_delay(client, PASSWORD)()
        self.assertEqual(str(refused.exception), "530 User joe cannot login")
        client.close()
        self.stop(server)

    def test_command_during_the_delay(self):
        """A command during the two seconds is answered 503 at once; the
        refusal is then neither answered nor logged, and USER starts again."""
        server = self.session_server()
        with self.greeted(server) as sock:
            send(sock, "USER joe\r\n")
            sock.sendall(b"PASS wrong\r\n")
            time.sleep(0.3)
            started = time.monotonic()
            self.assertEqual(send(sock, "NOOP\r\n"), "503 Log-in with 'USER' first\r\n")
            self.assertLess(time.monotonic() - started, 1)
            sock.settimeout(DELAY_SECONDS + 0.5)
            with self.assertRaises(socket.timeout):
                sock.recv(100)  # no 530 comes later
            sock.settimeout(e2e.READ_SECONDS)
            self.assertEqual(send(sock, "USER joe\r\n"), "331 Password required for user joe\r\n")
            self.assertEqual(send(sock, "PASS %s\r\n" % PASSWORD), "230 User joe logged-in\r\n")
            self.assertEqual(send(sock, "PWD\r\n"), '257 "/" is the current directory\r\n')
        e2e.wait_until(lambda: any(b'" 230 ' in line for line in server.site.lines("logs/access.log")),
                       e2e.READ_SECONDS, "the login's log line")
        self.assertFalse(any(b'" 530 ' in line for line in server.site.lines("logs/access.log")))
        self.stop(server)

    def test_shutdown_and_restart_during_the_delay(self):
        server = self.session_server(program=ftp.PROBE)
        for action in ("restart", "shutdown"):
            with self.subTest(action=action), self.greeted(server) as sock:
                send(sock, "USER joe\r\n")
                sock.sendall(b"PASS wrong\r\n")
                time.sleep(0.5)
                if action == "restart":
                    response, _ = e2e.exchange(server.port, ftp.get("/probe?restart"))
                    self.assertEqual(response.body, b"restarting")
                else:
                    self.stop(server)
                self.assertEqual(sock.recv(100), b"", "closed without a reply")
                if action == "restart":
                    self.wait_console(server, ftp.RUNNING, 2)


class MessageTest(SessionCase):
    """The welcome, login and sign-off texts, and the message script."""

    def test_configured_texts(self):
        config = "welcome = Hello\nlogin-text = @login.txt\nsignoff = @ftpadios.txt\n"
        server = self.session_server(config, start=False)
        site = server.site
        site.write("login.txt", b"line1\n# hidden\nline3\n")
        site.write("ftpadios.txt", b"Site's farewell\n")
        site.write("ftproot/joe/ftpadios.txt", b"Joe's farewell\n")
        server.start()
        self.wait_console(server, ftp.RUNNING)
        with control("127.0.0.1", server.base + 21) as sock:
            self.assertEqual(read_reply(sock), "220- Hello\r\n220 " + VERSION + "\r\n")
            send(sock, "USER joe\r\n")
            self.assertEqual(send(sock, "PASS %s\r\n" % PASSWORD),
                             "230- line1\r\n line3\r\n230 User joe logged-in\r\n")
            self.assertEqual(send(sock, "QUIT\r\n"),
                             "221- Joe's farewell\r\n221 User joe signed-off\r\n")
        with control("127.0.0.1", server.base + 21) as sock:
            read_reply(sock)
            self.assertEqual(send(sock, "QUIT\r\n"), "221- Site's farewell\r\n221 User  signed-off\r\n")
        self.stop(server)

    def test_message_script(self):
        server = self.session_server("message-script = templates/ftpmesg.ztl\n", start=False)
        server.site.write("templates/ftpmesg.ztl",
                          b".if status = 220\nWelcome $(remote_host), users $(curusers)\n.endif\n")
        server.start()
        self.wait_console(server, ftp.RUNNING)
        with control("127.0.0.1", server.base + 21) as first:
            self.assertEqual(read_reply(first), "220- Welcome 127.0.0.1, users 1\r\n220 "
                             + VERSION + "\r\n")
            with control("127.0.0.1", server.base + 21) as second:
                self.assertEqual(read_reply(second), "220- Welcome 127.0.0.1, users 2\r\n220 "
                                 + VERSION + "\r\n")
        os.remove(server.site.path("templates/ftpmesg.ztl"))
        client = self.client(server)
        self.assertEqual(client.getwelcome(), GREETING)
        client.close()
        self.stop(server)


class QuotaTest(SessionCase):

    def test_over_both_quotas(self):
        users = users_file().replace(b"root = joe\n",
                                     b"root = joe\nuse-quotas = 1\nsoft-quota = 1\nhard-quota = 1\n")
        server = self.session_server(users=users, start=False)
        big = server.site.path("ftproot/joe/.big")
        server.site.write("ftproot/joe/.big", b"x" * (2097152 - 4))  # home.txt has 4 bytes
        os.chmod(big, 0o644)
        server.start()
        self.wait_console(server, ftp.RUNNING)
        warnings = ("230-***  Warning - FTP disk quota exceeded  ***\r\n"
                    "230-***   Uploads are no longer permitted   ***\r\n")
        with self.greeted(server) as sock:
            send(sock, "USER joe\r\n")
            # The warnings come before the final line; 257 has none, as
            # clients read the directory from a reply of one line.
            for sent, reply in (("PASS %s\r\n" % PASSWORD,
                                 warnings + "230 User joe logged-in\r\n"),
                                ("PWD\r\n", '257 "/" is the current directory\r\n'),
                                ("QUIT\r\n",
                                 warnings.replace("230", "221") + "221 User joe signed-off\r\n")):
                with self.subTest(sent=sent):
                    self.assertEqual(send(sock, sent), reply)
            self.assertTrue(e2e.is_closed(sock))
        self.wait_console(server, "krnftpc: user 'joe' exceeded hard quota, 2097152/1048576", 2)
        self.stop(server)


class LogTest(SessionCase):

    def access_lines(self, server, name="logs/access.log"):
        return [line.rstrip(b"\r").decode() for line in server.site.lines(name)]

    def test_access_and_error_logs(self):
        server = self.session_server("[server]\ndebug = 1\n")
        client = self.client(server)
        client.login("anonymous", "me@x.org")
        client.quit()
        entry = re.compile(r'^127\.0\.0\.1 - anonymous \[[^]]+\] "ftp://127\.0\.0\.1/" 230 0 "-" '
                           r'"me@x\.org"$')
        e2e.wait_until(lambda: any(entry.match(line) for line in self.access_lines(server)),
                       e2e.READ_SECONDS, "the login's access-log line")
        client = self.client(server)
        client.sendcmd("USER joe")
        with self.assertRaises(ftplib.error_perm):
            client.sendcmd("PASS wrong-" + PASSWORD)
        client.close()
        e2e.wait_until(lambda: any('" 530 ' in line for line in self.access_lines(server)),
                       e2e.READ_SECONDS, "the refusal's access-log line")
        self.stop(server)
        trace = server.site.read("debug/debug.log").decode(errors="replace")
        self.assertIn("FTP input: PASS\n", trace)
        self.assertIn("FTP input: USER joe\n", trace)
        # No file of the working directory holds a password.
        for top, _, names in os.walk(server.site.dir):
            for name in names:
                with open(os.path.join(top, name), "rb") as f:
                    data = f.read()
                self.assertNotIn(b"wrong-" + PASSWORD.encode(), data, os.path.join(top, name))
        self.assertNotIn("wrong-" + PASSWORD, server.console())

    def test_reset_client_logged_with_its_address(self):
        """A client that resets its connection during the refusal's delay:
        the refusal is logged, with the address it came from."""
        server = self.session_server()
        sock = self.greeted(server)
        send(sock, "USER joe\r\n")
        sock.sendall(b"PASS wrong\r\n")
        time.sleep(0.3)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.close()  # a reset, not a close
        e2e.wait_until(lambda: any('" 530 ' in line for line in self.access_lines(server)),
                       e2e.READ_SECONDS, "the refusal's access-log line")
        refused = [line for line in self.access_lines(server) if '" 530 ' in line]
        self.assertEqual(len(refused), 1, refused)
        self.assertRegex(refused[0], r'^127\.0\.0\.1 - joe \[[^]]+\] "ftp://127\.0\.0\.1/" 530 ')
        self.stop(server)

    def test_local_clients_by_setting(self):
        server = self.session_server("[ftplog]\nlocal = 0\n[ftperrlog]\nlocal = 1\n")
        client = self.client(server)
        client.sendcmd("USER joe")
        with self.assertRaises(ftplib.error_perm):
            client.sendcmd("PASS wrong")
        client.close()
        e2e.wait_until(lambda: any('" 530 ' in line
                                   for line in self.access_lines(server, "logs/errors.log")),
                       e2e.READ_SECONDS, "the refusal's error-log line")
        self.stop(server)
        self.assertFalse(any("ftp://" in line for line in self.access_lines(server)))


if __name__ == "__main__":
    if not e2e.PROGRAM or not ftp.PROBE or not DVPASSWD:
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1] + sys.argv[2:])
