"""What the scripts that drive dorvel and its test programs over loopback
share, the end-to-end tests and the benchmarks alike.

- Ports: free_port and free_port_base draw ports below the range the system
  hands out for outgoing connections, with every port a dorvel on them would
  open free too.
- Waiting: wait_for and wait_until poll a condition within a bound.
- Console lines: PREFIX, the date and time before each line a program prints.
- ConsoleProcess: a test program (a probe) in a directory of its own, its
  console lines read back while it runs.
- Site, Server, ServerCase, OwnServerCase: dorvel on a scratch copy of
  tests/server/data/site (SampleSite: of sample/), its console in a file;
  curl, exchange and read_response as clients.

Every script takes the program under test as its first argument (PROGRAM).
Every network read, every process wait and every poll is bounded. The
scripts find this module on PYTHONPATH, which the build sets for them.
"""
import base64
import collections
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else None
SITE = os.path.join(HERE, "server", "data", "site")
SAMPLE = os.path.join(HERE, os.pardir, "sample")

START_SECONDS = 30  # bound for start-up and for an ending process
READ_SECONDS = 10   # bound for each network exchange
DEMO = ("demo", "opensesame")

# What a program's console puts before each line it prints.
PREFIX = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}: ")


# --- Ports and waits -----------------------------------------------------------------------

# The ports a server started with "-b B" may open: HTTP at B+80, DKTX at B+81, FTP at
# B+21 and passive data connections from B+200. A port in use makes dorvel stop at
# start-up, after it has already said that HTTP is running.
DORVEL_OFFSETS = (80, 81, 21) + tuple(range(200, 220))
LOWEST_BASE = 9920  # keeps clear of the well-known and registered services


def outgoing_ports():
    """The first and last port the system hands out for outgoing connections
    and for binding port 0."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        first, last = f.read().split()
    return int(first), int(last)


def port_free(port):
    """Whether nothing holds the port on 127.0.0.1 now (a connection in
    TIME_WAIT on it counts as holding it)."""
    with socket.socket() as probe:
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return False
        return True


def free_port_base(offsets=DORVEL_OFFSETS):
    """A port base B with B+offset free on 127.0.0.1 for every offset, all of
    them below the outgoing range: tests and benchmarks that open thousands of
    client connections hold ports of that range for a minute after, and would
    now and then hold the very port another server is about to open."""
    top = outgoing_ports()[0] - max(offsets)
    if top <= LOWEST_BASE:
        raise AssertionError("no ports below the outgoing range %d-%d" % outgoing_ports())
    for _ in range(200):
        base = random.randrange(LOWEST_BASE, top)
        if all(port_free(base + offset) for offset in offsets):
            return base
    raise AssertionError("no free port base")


def free_port():
    """A free port for any server; as dorvel's HTTP port, every other port that
    dorvel would open is free too."""
    return free_port_base() + 80


def free_ports(count):
    """So many different free ports, in order."""
    ports = set()
    while len(ports) < count:
        ports.add(free_port())
    return sorted(ports)


def wait_for(condition, seconds, ended=None):
    """The first true value of condition(), asked until the bound has passed;
    None if it never came, or if ended() turned true first (the process that
    would bring it is gone)."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline or (ended is not None and ended()):
            return None
        time.sleep(0.05)


def wait_until(condition, seconds, what):
    """The first true value of condition() within the bound, else a failure
    that names what was waited for."""
    value = wait_for(condition, seconds)
    if not value:
        raise AssertionError("gave up waiting for " + what)
    return value


# --- Test programs ---------------------------------------------------------------------------

def expect(condition, text):
    if not condition:
        raise AssertionError(text)


def receive_all(sock):
    """Everything the peer sends until it closes."""
    chunks = []
    while True:
        data = sock.recv(65536)
        if not data:
            return b"".join(chunks)
        chunks.append(data)


class ConsoleProcess:
    """A program in a directory of its own; its console lines are read from a file."""

    stop_seconds = 15  # how long stop() waits for the program to end after SIGTERM

    def __init__(self, prefix):
        self.workdir = tempfile.mkdtemp(prefix=prefix)
        self.out_path = os.path.join(self.workdir, "stdout")
        self.err_path = os.path.join(self.workdir, "stderr")
        self.proc = None

    def start(self, args, **popen):
        """Starts the program in the directory; popen adds to subprocess.Popen's arguments."""
        with open(self.out_path, "w") as out, open(self.err_path, "w") as err:
            self.proc = subprocess.Popen(args, cwd=self.workdir, stdout=out, stderr=err,
                                         stdin=subprocess.DEVNULL, **popen)

    def path(self, name):
        return os.path.join(self.workdir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def lines(self):
        with open(self.out_path) as out:
            return [PREFIX.sub("", line.rstrip("\n")) for line in out]

    def output(self):
        with open(self.out_path) as out, open(self.err_path) as err:
            return "--- %s\n--- stdout\n%s--- stderr\n%s" % (self.workdir, out.read(), err.read())

    def wait_line(self, wanted, seconds=10):
        """The first console line equal to the text (or the match of the pattern), or None."""
        def found():
            for line in self.lines():
                if isinstance(wanted, str):
                    if line == wanted:
                        return line
                else:
                    match = wanted.match(line)
                    if match:
                        return match
            return None
        return wait_for(found, seconds, lambda: self.proc.poll() is not None)

    def remove(self):
        shutil.rmtree(self.workdir, ignore_errors=True)

    def stop(self, seconds=None):
        """Ends the program with SIGTERM; its exit status, or "hung" if it had to be killed."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=self.stop_seconds if seconds is None else seconds)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return "hung"


# --- dorvel on a scratch site ---------------------------------------------------------------

# Every file the tests deliver has this modification time (TZ=UTC for the server).
MTIME = 1704164645  # 2024-01-02 03:04:05 UTC
LAST_MODIFIED = "Tue, 02 Jan 2024 03:04:05 GMT"
ONE_SECOND_EARLIER = "Tue, 02 Jan 2024 03:04:04 GMT"

GIF = bytes((i * 37 + 11) % 256 for i in range(1234))
TEXT = bytes(65 + (i * 7) % 26 for i in range(1000))  # f.txt: 1000 letters
INDEX = b"<HTML><BODY>base host</BODY></HTML>\n"
EXAMPLE = b"<HTML><BODY>www.example.com</BODY></HTML>\n"
SECRET = b"<HTML><BODY>secret page</BODY></HTML>\n"


def error_page(code, reason):
    return ("<HTML><TITLE>Error</TITLE><BODY><H2>\r\nHTTP/1.1 %d: %s\r\n</H2></BODY></HTML>"
            % (code, reason)).encode()


def multipart(parts, data=TEXT, content_type="text/plain"):
    """The exact body of a 206 answer sending these (first, last) ranges."""
    body = b""
    for first, last in parts:
        body += (b"--DORVEL_DELIVERS\r\nContent-type: %s\r\nContent-range: bytes %d-%d/%d\r\n\r\n"
                 % (content_type.encode(), first, last, len(data)))
        body += data[first:last + 1] + b"\r\n"
    return body + b"--DORVEL_DELIVERS--\r\n"


class Site:
    """A copy of the test site with the generated files, in a temporary directory."""

    def __init__(self, extra_config=""):
        self.top = tempfile.mkdtemp(prefix="dorvel-e2e-")
        # A name of its own, so that a process is found by its -w alone.
        self.dir = os.path.join(self.top, "site-" + os.path.basename(self.top))
        shutil.copytree(SITE, self.dir)
        for sub in ("logs", "temp", "debug"):
            os.mkdir(self.path(sub))
        self.write("webpages/a.gif", GIF)
        self.write("webpages/f.txt", TEXT)
        self.write("webpages/PRIVATE/x.htm", b"<HTML><BODY>upper-case twin</BODY></HTML>\n")
        for size in (100000, 99999, 99998):
            self.write("webpages/list/big%d" % size, b"x" * size)
        self.write("webpages/list/my file.htm", b"<HTML></HTML>\n")
        for name in ("a.gif", "f.txt"):
            os.utime(self.path("webpages", name), (MTIME, MTIME))
        if extra_config:
            with open(self.path("dorvel.cfg"), "a") as f:
                f.write("\n" + extra_config)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, name, data):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def lines(self, name):
        try:
            with open(self.path(name), "rb") as f:
                return [line for line in f.read().split(b"\n") if line.strip()]
        except FileNotFoundError:
            return []

    def remove(self):
        shutil.rmtree(self.top, ignore_errors=True)


class Server:
    """dorvel on a free port, its console in a file beside the site (any object
    with the site's directory as dir and a scratch directory as top); env adds
    to the environment it is started with."""

    def __init__(self, site, extra_args=(), cwd=None, workdir=None, foreground=True, env=None):
        self.site = site
        self.env = env or {}
        self.base = free_port_base()
        self.port = self.base + 80
        self.console_path = os.path.join(site.top, "console-%d.out" % self.port)
        workdir = workdir or site.dir
        self.args = [PROGRAM, "-w", workdir, "-b", str(self.base)]
        self.args += (["-S"] if foreground else []) + list(extra_args)
        self.cwd = cwd
        self.process = None

    def start(self, wait=True):
        # The environment as it is now: a test may set a variable between
        # making the server and starting it.
        env = dict(os.environ, TZ="UTC", **self.env)
        with open(self.console_path, "wb") as console:
            self.process = subprocess.Popen(self.args, stdout=console, stderr=subprocess.STDOUT,
                                            stdin=subprocess.DEVNULL, cwd=self.cwd, env=env)
        if wait:
            self.wait_running()
        return self

    def console(self):
        with open(self.console_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait_running(self):
        def running():
            if "HTTP service is now running" in self.console():
                return True
            if self.process.poll() is not None:
                raise AssertionError("dorvel ended with %s before serving:\n%s"
                                     % (self.process.returncode, self.console()))
            return False
        wait_until(running, START_SECONDS, "the HTTP service")

    def wait_exit(self):
        try:
            return self.process.wait(timeout=START_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("dorvel did not end:\n" + self.console())

    def stop(self, sig=signal.SIGTERM):
        """Ends the server; its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(sig)
        return self.wait_exit()

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()


Response = collections.namedtuple("Response", "status headers body")


def header(response, name):
    """The value of the first header of that name (exact spelling), or None."""
    for key, value in response.headers:
        if key == name:
            return value
    return None


def read_response(sock, head_only=False):
    """One response from the socket: status line, [(name, value)], body. The body is
    Content-length bytes, nothing for HEAD, else everything up to the close."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError("connection closed inside the header: %r" % data)
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    headers = [tuple(line.split(": ", 1)) for line in lines[1:]]
    response = Response(lines[0], headers, b"")
    length = header(response, "Content-length")
    if head_only:
        return response._replace(body=rest)
    if length is not None:
        while len(rest) < int(length):
            chunk = sock.recv(65536)
            if not chunk:
                break
            rest += chunk
        return response._replace(body=rest)
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return response._replace(body=rest)
        rest += chunk


def is_closed(sock):
    """True when the server has closed the connection (reads end of file)."""
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True


def connect(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=READ_SECONDS)
    sock.settimeout(READ_SECONDS)
    return sock


def exchange(port, request, head_only=False):
    """Sends raw request bytes on a new connection; the response and whether the
    server closed the connection after it."""
    with connect(port) as sock:
        sock.sendall(request)
        response = read_response(sock, head_only)
        sock.settimeout(2)
        try:
            closed = is_closed(sock)
        except socket.timeout:
            closed = False
        return response, closed


def serves(port):
    """Whether the server on the port answers a request for the index page."""
    try:
        response, _ = exchange(port, b"GET /index.htm HTTP/1.0\r\n\r\n")
        return response.body == INDEX
    except (AssertionError, OSError):
        return False


def curl(port, path, *args):
    """curl's response to the URL: status line, headers, body."""
    command = ["curl", "-s", "-S", "-i", "--max-time", str(READ_SECONDS), "-H", "Expect:"]
    command += list(args) + ["http://127.0.0.1:%d%s" % (port, path)]
    done = subprocess.run(command, capture_output=True, timeout=READ_SECONDS + 5)
    if not done.stdout:
        # No answer at all: curl's own message stands as the status, so a
        # failing comparison says whether it was refused, reset or empty.
        return Response(done.stderr.decode(errors="replace").strip(), [], b"")
    head, _, body = done.stdout.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    return Response(lines[0], [tuple(line.split(": ", 1)) for line in lines[1:]], body)


def basic(user, password):
    return base64.b64encode(("%s:%s" % (user, password)).encode())


class ServerCase(unittest.TestCase):
    """One server for the class, on a fresh copy of the site plus CONFIG."""
    CONFIG = ""
    ARGS = ()

    @classmethod
    def setUpClass(cls):
        cls.site = Site(cls.CONFIG)
        cls.server = Server(cls.site, cls.ARGS)
        try:
            cls.server.start()
        except BaseException:
            cls.server.kill()
            cls.site.remove()
            raise
        cls.port = cls.server.port

    @classmethod
    def tearDownClass(cls):
        try:
            status = cls.server.stop()
            memtrace = os.path.exists(cls.site.path("memtrace.lst"))
            console = cls.server.console()
        finally:
            cls.server.kill()
            cls.site.remove()
        if status != 0 or memtrace:
            raise AssertionError("dorvel ended with status %s, memtrace.lst %s:\n%s"
                                 % (status, memtrace, console))

    def get(self, request, head_only=False):
        return exchange(self.port, request, head_only)

    def assert_serves(self):
        """A good request still gets its page."""
        response, _ = self.get(b"GET /index.htm HTTP/1.0\r\n\r\n")
        self.assertEqual(response.status, "HTTP/1.1 200 Ok")
        self.assertEqual(response.body, INDEX)

    def assert_error(self, response, code, reason):
        page = error_page(code, reason)
        self.assertEqual(response.status, "HTTP/1.1 %d %s" % (code, reason))
        self.assertEqual(header(response, "Content-length"), str(len(page)))
        self.assertEqual(header(response, "Content-type"), "text/html")
        self.assertEqual(response.body, page)


def stopped_cleanly(test, server):
    """Stops the server with SIGTERM: status 0 and no memtrace.lst."""
    status = server.stop()
    test.assertEqual(status, 0, server.console())
    test.assertFalse(os.path.exists(server.site.path("memtrace.lst")))


class OwnServerCase(unittest.TestCase):
    """Tests that each start a server of their own; everything is removed after."""

    def setUp(self):
        self.sites, self.servers = [], []

    def tearDown(self):
        result = self._outcome.result
        if any(test is self for test, _ in result.failures + result.errors):
            # What each server printed is the first thing to read about a failure.
            for server in self.servers:
                if os.path.exists(server.console_path):
                    sys.stderr.write("--- console of the server on port %d:\n%s\n"
                                     % (server.port, server.console()))
        for server in self.servers:
            server.kill()
        for site in self.sites:
            site.remove()

    def site(self, config=""):
        site = Site(config)
        self.sites.append(site)
        return site

    def server(self, site, args=(), start=True, **kwargs):
        server = Server(site, args, **kwargs)
        self.servers.append(server)
        return server.start() if start else server



class SampleSite(Site):
    """A copy of sample/ in a temporary directory, with temp/ and debug/ but no
    logs/; extra configuration is appended to dorvel.cfg."""

    def __init__(self, extra_config=""):  # pylint: disable=super-init-not-called
        self.top = tempfile.mkdtemp(prefix="dorvel-sample-")
        self.dir = os.path.join(self.top, "site-" + os.path.basename(self.top))
        shutil.copytree(SAMPLE, self.dir)
        for sub in ("temp", "debug"):
            os.mkdir(self.path(sub))
        if extra_config:
            with open(self.path("dorvel.cfg"), "a") as f:
                f.write("\n" + extra_config)


class SampleCase(OwnServerCase):
    """Tests that each start a server of their own on a copy of the sample site."""

    def sample(self, config=""):
        site = SampleSite(config)
        self.sites.append(site)
        return site
