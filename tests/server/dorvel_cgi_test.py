#!/usr/bin/env python3
"""CGI programs, filters and extension bindings of the real dorvel, end to end.

Usage: dorvel_cgi_test.py <path to dorvel> [unittest arguments, e.g. class names]

Uses the site, server and client helpers of dorvelkit.py: every server runs
as `dorvel -w <dir> -b <P-80> -S` on a copy of the test site, ends with SIGTERM,
status 0 and no memtrace.lst. The tests write their own executable scripts into
the copy's cgi-bin/, and take form.py and upper.sh from the sample site. Every
network read, process wait and poll is bounded.
"""
import os
import shutil
import stat
import sys
import time
import unittest

import dorvelkit as e2e
from dorvelkit import connect, curl, error_page, header, read_response

SAMPLE_CGI = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sample",
                          "cgi-bin")
A_TEXT = b"the a file\n"
NOTE = b"a note to shout\nsecond line\n"
SHELL_TEMPLATE = "#!/bin/sh\n%s\n"

CGI_CONFIG = """
[wsx]
/nothere = noagent
admin = dvadmin

[filter]
.up = cgi-bin/upper.sh

[cgi-environment]
site-name = dorvel test
"""


def env_lines(body):
    """The NAME=value lines that env printed."""
    return [line for line in body.decode(errors="replace").split("\n") if "=" in line]


class CgiCase(e2e.ServerCase):
    """A server whose site has the sample's CGI programs and the scripts of SCRIPTS
    (name -> shell commands), each executable. No pipe* file may stay in temp/."""
    SCRIPTS = {}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Programs are looked for at each request: they may come after the start.
        try:
            os.makedirs(cls.site.path("cgi-bin"))
            for name in ("form.py", "upper.sh", "hello.sh"):
                shutil.copy(os.path.join(SAMPLE_CGI, name), cls.site.path("cgi-bin", name))
            for name, commands in cls.SCRIPTS.items():
                cls.script(name, SHELL_TEMPLATE % commands.format(dir=cls.site.dir))
            cls.site.write("webpages/a.txt", A_TEXT)
            cls.site.write("webpages/note.up", NOTE)
            cls.prepare()
        except BaseException:
            super().tearDownClass()
            raise

    @classmethod
    def prepare(cls):
        """More files for the site."""

    @classmethod
    def script(cls, name, text):
        cls.site.write("cgi-bin/" + name, text.encode())
        os.chmod(cls.site.path("cgi-bin", name), 0o755)

    @classmethod
    def pipe_files(cls):
        return [name for name in os.listdir(cls.site.path("temp")) if name.startswith("pipe")]

    @classmethod
    def tearDownClass(cls):
        # A request's files go when its connection has ended, just after its answer.
        left = []
        if "debug = 1" not in cls.CONFIG:
            try:
                e2e.wait_until(lambda: not cls.pipe_files(), 5, "temp/ to be emptied")
            except AssertionError:
                left = cls.pipe_files()
        super().tearDownClass()
        if left:
            raise AssertionError("temporary files left in temp/: %s" % left)

    def assert_no_pipe_files(self):
        e2e.wait_until(lambda: not self.pipe_files(), 5, "temp/ to be emptied")


# --- What a program's output becomes ---------------------------------------------------------

# The largest body that goes out with its header, in lines that show a
# byte lost or shifted.
SMALL_BODY = b"".join(b"%015d\n" % i for i in range(16 * 1024 // 16))

# Output bytes -> status line, headers that must be there, exact body (None: not checked).
# After each, the server must still serve.
OUTPUT_ROWS = [
    ("status line", b"Status: 404 Missing\nContent-type: text/plain\n\nnope\n",
     "HTTP/1.1 404 Missing", [("Content-type", "text/plain"), ("Content-length", "5")],
     b"nope\n"),
    ("full URL in Location", b"Location: http://example.com/\n\n", "HTTP/1.1 302 Found",
     [("Location", "http://example.com/"), ("Content-length", "0")], b""),
    ("local Location", b"Location: /a.txt?x=1\n\n", "HTTP/1.1 200 Ok",
     [("Content-length", str(len(A_TEXT)))], A_TEXT),
    ("relative Location", b"Location: docs/a.htm\n\n", "HTTP/1.1 404 Not found", [],
     error_page(404, "Not found")),
    ("HTML from the first line", b"<HTML><BODY>page: one</BODY></HTML>\n", "HTTP/1.1 200 Ok",
     [("Content-type", "text/html")], b"<HTML><BODY>page: one</BODY></HTML>\n"),
    ("header lines and no blank line", b"Content-type: text/plain\nX-Note: yes\n",
     "HTTP/1.1 200 Ok", [("Content-length", "0"), ("X-note", "yes")], b""),
    # A small body goes out in the header's write, a larger one after it:
    # both from where the program's header ended.
    ("body as large as goes with the header",
     b"Content-type: text/plain\r\n\r\n" + SMALL_BODY, "HTTP/1.1 200 Ok",
     [("Content-length", str(len(SMALL_BODY)))], SMALL_BODY),
    ("body one byte larger", b"Content-type: text/plain\r\n\r\n" + SMALL_BODY + b"!",
     "HTTP/1.1 200 Ok", [("Content-length", str(len(SMALL_BODY) + 1))], SMALL_BODY + b"!"),
    ("100 header lines of 1000 characters",
     b"".join(b"X-Long-%03d: %s\n" % (i, b"v" * 986) for i in range(100)) + b"\nbody\n",
     "HTTP/1.1 500 Internal error", [], None),
]

LOST_OUTPUT = (b"<HTML><TITLE>Error</TITLE><BODY><H2>\r\nHTTP/1.1 500: Internal error\r\n"
               b"<BR>Internal server error while running CGI</H2></BODY></HTML>")

# Script name and lines -> the same.
SCRIPT_ROWS = [
    ("page then exit status 1", "late.sh",
     "printf 'Content-type: text/plain\\n\\nfailed late\\n'\nexit 1", "HTTP/1.1 200 Ok", [],
     b"failed late\n"),
    ("redirect to itself", "self.sh", "printf 'Location: /cgi-bin/self.sh\\n\\n'",
     "HTTP/1.1 500 Internal error", [], error_page(500, "Internal error")),
    ("output file removed", "gone.sh",
     "printf 'Content-type: text/plain\\n\\nlost'\nrm -f \"$(readlink /proc/$$/fd/1)\"",
     "HTTP/1.1 500 Internal error", [("Content-length", str(len(LOST_OUTPUT)))], LOST_OUTPUT),
    ("killed by a signal", "killed.sh", "printf 'Content-type: text/plain\\n\\nhalf'\nkill -9 $$",
     "HTTP/1.1 500 Internal error", [],
     b"<HTML><TITLE>Error</TITLE><BODY><H2>\r\nHTTP/1.1 500: Internal error\r\n"
     b"<BR>CGI process was interrupted before ending</H2></BODY></HTML>"),
]


class CgiOutputTest(CgiCase):
    CONFIG = CGI_CONFIG

    @classmethod
    def prepare(cls):
        for number, row in enumerate(OUTPUT_ROWS):
            cls.site.write("outputs/%d.out" % number, row[1])
            cls.script("output%d.sh" % number, SHELL_TEMPLATE % ("cat '%s'" % cls.site.path(
                "outputs", "%d.out" % number)))
        for _, name, lines, *_ in SCRIPT_ROWS:
            cls.script(name, SHELL_TEMPLATE % lines)
        cls.script("nointerp.sh", "#!/nonexistent\necho\n")
        cls.script("raw.sh",
                   SHELL_TEMPLATE % "printf 'HTTP/1.0 200 OK\\r\\nX-Own: 1\\r\\n\\r\\nraw'")

    def check(self, name, path, status, headers, body):
        with self.subTest(name):
            response, _ = self.get(b"GET %s HTTP/1.0\r\n\r\n" % path.encode())
            self.assertEqual(response.status, status)
            for key, value in headers:
                self.assertEqual(header(response, key), value, key)
            if body is not None:
                self.assertEqual(response.body, body)
            self.assert_serves()

    def test_output_table(self):
        for number, (name, _, status, headers, body) in enumerate(OUTPUT_ROWS):
            self.check(name, "/cgi-bin/output%d.sh" % number, status, headers, body)
        for name, script, _, status, headers, body in SCRIPT_ROWS:
            self.check(name, "/cgi-bin/" + script, status, headers, body)
        self.assert_no_pipe_files()

    def test_program_not_found(self):
        response, closed = self.get(b"GET /cgi-bin/nointerp.sh HTTP/1.0\r\n\r\n")
        self.assertEqual(response.status, "HTTP/1.1 500 Internal error")
        self.assertEqual(response.body,
                         b"<HTML><TITLE>Error</TITLE><BODY><H2>\r\nHTTP/1.1 500: Internal error"
                         b"\r\n<BR>Cannot create CGI process - program not found"
                         b"</H2></BODY></HTML>")
        self.assertTrue(closed)
        self.assert_no_pipe_files()

    def test_full_response_of_its_own(self):
        with connect(self.port) as sock:
            sock.sendall(b"GET /cgi-bin/raw.sh HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n")
            data = b""
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                data += chunk
        self.assertEqual(data, b"HTTP/1.0 200 OK\r\nX-Own: 1\r\n\r\nraw", "sent as written, "
                         "then the connection closes")


# --- Environment, bodies, filters, and the server going on meanwhile ---------------------------

STDIN_REPORT = ("printf 'Content-type: text/plain\\n\\n'\n"
                "echo \"bytes=$(wc -c | tr -d ' ') length=$CONTENT_LENGTH form=$FORM_A\"")


class CgiRequestTest(CgiCase):
    CONFIG = CGI_CONFIG
    SCRIPTS = {
        # Runs in cgi-bin/: the files it is told of must be found from there.
        "env.sh": "printf 'Content-type: text/plain\\n\\n'\nenv\n"
                  "[ -f \"$CGI_STDIN\" ] && [ -f \"$CGI_STDOUT\" ] && echo CGI_FILES=found",
        "stdin.sh": STDIN_REPORT,
        # Waits for a marker file, giving up after 30 seconds.
        "wait.sh": "touch '{dir}/wait.started'\ni=0\n"
                   "while [ ! -f '{dir}/wait.go' ] && [ $i -lt 300 ]; do\n"
                   "  sleep 0.1; i=$((i+1))\ndone\n"
                   "printf 'Content-type: text/plain\\n\\nwaited\\n'",
    }

    def env(self, path, *args):
        response = curl(self.port, path, *args)
        self.assertEqual(response.status, "HTTP/1.1 200 Ok")
        return env_lines(response.body)

    def test_environment(self):
        port = self.port
        lines = self.env("/cgi-bin/env.sh?x=1", "-A", "TestUA")
        for line in ["HTTP_USER_AGENT=TestUA", "QUERY_STRING=x=1", "GATEWAY_INTERFACE=CGI/1.1",
                     "SERVER_PROTOCOL=HTTP/1.1", "SERVER_PORT=%d" % port,
                     "SERVER_URL=http://127.0.0.1:%d/" % port, "SERVER_SOFTWARE=Dorvel",
                     "REMOTE_USER=-", "CGI_URL=/cgi-bin", "SCRIPT_NAME=/cgi-bin/env.sh",
                     "REQUEST_METHOD=GET", "SITE_NAME=dorvel test", "CGI_FILES=found",
                     "CGI_STDERR=" + os.path.realpath(self.site.path("cgierr.log"))]:
            self.assertIn(line, lines)

        lines = self.env("/cgi-bin/env.sh/a/b", "-u", "a:b", "-H", "Proxy: x")
        self.assertIn("PATH_INFO=/a/b", lines)
        names = [line.split("=", 1)[0] for line in lines]
        for absent in ("QUERY_STRING", "HTTP_AUTHORIZATION", "HTTP_PROXY"):
            self.assertNotIn(absent, names)
        self.assert_no_pipe_files()

    def stdin_report(self, request):
        response, _ = self.get(request)
        self.assertEqual(response.status, "HTTP/1.1 200 Ok")
        return response.body.decode().strip()

    def test_bodies_reach_standard_input(self):
        def post(body, kind=b"application/x-www-form-urlencoded"):
            return (b"POST /cgi-bin/stdin.sh HTTP/1.0\r\nContent-Type: %s\r\n"
                    b"Content-Length: %d\r\n\r\n%s" % (kind, len(body), body))
        # Held in memory: a line end is added, and the fields are variables.
        self.assertEqual(self.stdin_report(post(b"a=xyz")), "bytes=6 length=5 form=xyz")
        # Spooled: too large, or multipart; the spool ends with a line end too.
        big = curl(self.port, "/cgi-bin/stdin.sh", "--data-binary", "a=" + "q" * 39998)
        self.assertEqual(big.body.decode().strip(), "bytes=40001 length=40000 form=")
        self.assertEqual(self.stdin_report(post(b"a=xyz", b"multipart/form-data; boundary=x")),
                         "bytes=6 length=5 form=")
        # A body that arrives in pieces.
        with connect(self.port) as sock:
            body = b"a=" + b"p" * 998
            sock.sendall(b"POST /cgi-bin/stdin.sh HTTP/1.0\r\nContent-Length: 1000\r\n\r\n")
            for start in range(0, len(body), 300):
                time.sleep(0.05)
                sock.sendall(body[start:start + 300])
            response = read_response(sock)
        self.assertEqual(response.body.decode().strip(),
                         "bytes=1001 length=1000 form=" + "p" * 998)
        self.assert_no_pipe_files()

    def test_form_answer_is_escaped(self):
        response = curl(self.port, "/cgi-bin/form.py", "--data", "name=<b>Ann</b>&x=1")
        self.assertEqual(response.status, "HTTP/1.1 200 Ok")
        self.assertIn(b"<tr><td>name</td><td>&lt;b&gt;Ann&lt;/b&gt;</td></tr>", response.body)
        self.assertIn(b"<tr><td>x</td><td>1</td></tr>", response.body)
        response = curl(self.port, "/cgi-bin/form.py?q=%22quoted%22")
        self.assertIn(b"<tr><td>q</td><td>&quot;quoted&quot;</td></tr>", response.body)

    def test_filter(self):
        response, _ = self.get(b"GET /note.up HTTP/1.0\r\n\r\n")
        self.assertEqual(response.status, "HTTP/1.1 200 Ok")
        self.assertEqual(response.body, NOTE.upper())
        response, _ = self.get(b"HEAD /note.up HTTP/1.0\r\n\r\n", head_only=True)
        self.assertEqual(response.status, "HTTP/1.1 200 Ok")
        self.assertEqual(header(response, "Content-length"), str(len(NOTE)))
        self.assertEqual(response.body, b"")
        # A POST's input is exactly its body.
        response, _ = self.get(b"POST /note.up HTTP/1.0\r\nContent-Length: 10\r\n\r\npost body!")
        self.assertEqual(response.body, b"POST BODY!")
        self.assert_no_pipe_files()

    def test_waiting_program_holds_up_nobody(self):
        started = self.site.path("wait.started")
        with connect(self.port) as waiting:
            waiting.sendall(b"GET /cgi-bin/wait.sh HTTP/1.0\r\n\r\n")
            e2e.wait_until(lambda: os.path.exists(started), e2e.READ_SECONDS, "wait.sh to run")
            # Meanwhile a file and another program are answered.
            self.assert_serves()
            response, _ = self.get(b"GET /cgi-bin/hello.sh HTTP/1.0\r\n\r\n")
            self.assertIn(b"Hello from a CGI program", response.body)
            self.site.write("wait.go", b"")
            self.assertEqual(read_response(waiting).body, b"waited\n")

    def test_extension_paths(self):
        response, _ = self.get(b"GET /nothere/x HTTP/1.0\r\n\r\n")
        self.assert_error(response, 501, "Not implemented")
        # The console only behind a realm: this site has none for it.
        response, _ = self.get(b"GET /admin/ HTTP/1.0\r\n\r\n")
        self.assert_error(response, 403, "Forbidden")


# --- Settings: arguments, header variables, time-out ----------------------------------------

class CgiSettingsTest(CgiCase):
    CONFIG = CGI_CONFIG.replace("admin = dvadmin", "admin = dvadmin\n\n[cgi]\npassargs = 1\n"
                                "http-fields = 0\ntimeout = 2")
    SCRIPTS = {
        "args.sh": "printf 'Content-type: text/plain\\n\\n'\n"
                   "for a in \"$@\"; do echo \"[$a]\"; done",
        "a+b.sh": "printf 'Content-type: text/plain\\n\\nplus\\n'",
        "env.sh": "printf 'Content-type: text/plain\\n\\n'\nenv",
        "sleep.sh": "echo $$ > '{dir}/sleep.pid'\nexec sleep 30",
    }

    def body(self, path):
        response, _ = self.get(b"GET %s HTTP/1.0\r\n\r\n" % path.encode())
        self.assertEqual(response.status, "HTTP/1.1 200 Ok", path)
        return response.body

    def test_query_words_are_arguments(self):
        marker = self.site.path("made-by-query")
        self.assertEqual(self.body("/cgi-bin/args.sh?a+b"), b"[a]\n[b]\n")
        self.assertEqual(self.body("/cgi-bin/args.sh?a=b"), b"")
        self.assertEqual(self.body("/cgi-bin/args.sh?a;touch+%s" % marker),
                         b"[a;touch]\n[%s]\n" % marker.encode())
        self.assertFalse(os.path.exists(marker), "no shell ran the query")
        self.assertEqual(self.body("/cgi-bin/a+b.sh"), b"plus\n")

    def test_no_header_variables(self):
        lines = env_lines(self.body("/cgi-bin/env.sh"))
        self.assertFalse([line for line in lines if line.startswith("HTTP_")], lines)

    def test_time_out_ends_the_program(self):
        pid_file = self.site.path("sleep.pid")
        response, _ = self.get(b"GET /cgi-bin/sleep.sh HTTP/1.0\r\n\r\n")
        self.assert_error(response, 502, "Service temporarily overloaded")
        with open(pid_file) as f:
            pid = int(f.read())
        # Killed when the connection's context goes, just after the answer.
        e2e.wait_until(lambda: not os.path.exists("/proc/%d" % pid), 10, "the child to go")
        self.assert_no_pipe_files()


# --- A program's end is seen at once, not at the next look --------------------------------

class CgiChildEndTest(CgiCase):
    """With "cgi:monitor" an hour, every answer here comes only because the end of
    the child wakes its connection: a look on the timer would come too late for
    the bounded reads."""
    CONFIG = CGI_CONFIG + "\n[cgi]\nmonitor = 3600000\n"
    SCRIPTS = {"quick.sh": "printf 'Content-type: text/plain\\n\\nquick\\n'",
               "crash.sh": "kill -KILL $$"}

    def test_programs_and_filters_answer_without_waiting_for_the_monitor(self):
        for _ in range(3):
            response, _ = self.get(b"GET /cgi-bin/quick.sh HTTP/1.0\r\n\r\n")
            self.assertEqual(response.body, b"quick\n")
        self.site.write("note.up", NOTE)
        response, _ = self.get(b"GET /note.up HTTP/1.0\r\n\r\n")
        self.assertEqual(response.body, NOTE.upper())
        # A program ended by a signal is seen at once too.
        response, _ = self.get(b"GET /cgi-bin/crash.sh HTTP/1.0\r\n\r\n")
        self.assertEqual(response.status[9:12], "500", response.status)

    def test_ten_clients_at_once_and_kept_alive(self):
        socks = [connect(self.port) for _ in range(10)]
        try:
            for round_ in range(3):
                for sock in socks:
                    sock.sendall(b"GET /cgi-bin/quick.sh HTTP/1.1\r\nHost: x\r\n"
                                 b"Connection: Keep-Alive\r\n\r\n")
                for sock in socks:
                    self.assertEqual(read_response(sock).body, b"quick\n", "round %d" % round_)
        finally:
            for sock in socks:
                sock.close()


# --- Debug mode keeps the files, private ----------------------------------------------------

class CgiDebugTest(CgiCase):
    CONFIG = CGI_CONFIG + "\n[cgi]\ndebug = 1\n"
    SCRIPTS = {"env.sh": "printf 'Content-type: text/plain\\n\\n'\nenv"}

    def test_files_kept_for_the_owner_only(self):
        response, _ = self.get(b"GET /cgi-bin/env.sh HTTP/1.0\r\n\r\n")
        self.assertEqual(response.status, "HTTP/1.1 200 Ok")
        names = sorted(n for n in os.listdir(self.site.path("temp")) if n.startswith("pipe"))
        self.assertEqual(names[:2], ["pipe0001.cgi", "pipe0001.cgo"])
        for name in names[:2]:
            mode = stat.S_IMODE(os.stat(self.site.path("temp", name)).st_mode)
            self.assertEqual(mode, 0o600, name)


if __name__ == "__main__":
    if e2e.PROGRAM is None or not os.access(e2e.PROGRAM, os.X_OK):
        sys.exit("usage: dorvel_cgi_test.py <path to dorvel> [unittest arguments]")
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
