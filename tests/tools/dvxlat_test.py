#!/usr/bin/env python3
"""Runs dvxlat against dnsmasq on 127.0.0.2:53 and a responder of its own on
127.0.0.3:53, and checks the translated logs, the console and the queries.

Usage: dvxlat_test.py <path to dvxlat>
Port 53 needs root (or net.ipv4.ip_unprivileged_port_start <= 53), and
dnsmasq must be installed: without either the script reports itself skipped
(exit status 77) with the reason. Every run of dvxlat is bounded in time.
"""
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

from dorvelkit import PREFIX

PROGRAM = os.path.abspath(sys.argv[1])
SKIP = 77
CLF = ' - - [16/Dec/2026:10:00:00 +0000] "GET /%d HTTP/1.0" 200 %d\n'
HELP = [
    "Syntax: dvxlat [-d] [-v] [-r] [-s DNS-server] [-h] logfile",
    "Options:",
    "  -d              Debug DNS lookups into dvxlat.log.",
    "  -v              Verbose mode.",
    "  -r              Use recursive DNS lookups - off by default.",
    "                  Recursive DNS lookups are less work, but slower.",
    "  -s DNS-server   Use this DNS server.  Specify the address as a",
    "                  name or string address (xxx.xxx.xxx.xxx).",
    "                  Defaults to 127.0.0.1.",
    "  -h              Show summary of command-line options.",
    "  logfile         Name of logfile to resolve.  The resolved log file",
    "                  has the same name and the extension '.hlo'.",
    "",
    "The order of arguments is not important. Switches and filenames",
    "are case sensitive. See documentation for detailed information.",
]


def skip_reason():
    if shutil.which("dnsmasq") is None and not os.path.exists("/usr/sbin/dnsmasq"):
        return "dnsmasq is not installed"
    for address in ("127.0.0.2", "127.0.0.3"):
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            probe.bind((address, 53))
        except OSError as error:
            return "cannot bind %s:53 (%s): needs root or ip_unprivileged_port_start <= 53" % (
                address, error)
        finally:
            probe.close()
    return None


# --- DNS messages --------------------------------------------------------------------------

def question_of(query):
    """The dotted name asked and the end of the question."""
    labels, at = [], 12
    while query[at]:
        labels.append(query[at + 1:at + 1 + query[at]].decode("latin-1"))
        at += 1 + query[at]
    return ".".join(labels), at + 5


def encode(name):
    return b"".join(bytes([len(p)]) + p.encode() for p in name.split(".")) + b"\0"


def answer(query, host=None, available=True, rcode=None):
    """A PTR answer naming host, or a name error when host is None (or the
    response code given, naming nothing)."""
    _, end = question_of(query)
    flags = 0x84 | (query[2] & 1)
    if rcode is not None:
        host = None
    else:
        rcode = 0 if host else 3
    header = query[:2] + bytes([flags, (0x80 if available else 0) | rcode])
    header += struct.pack(">HHHH", 1, 1 if host else 0, 0, 0)
    records = b""
    if host:
        data = encode(host)
        records = b"\xc0\x0c" + struct.pack(">HHIH", 12, 1, 600, len(data)) + data
    return header + query[12:end] + records


class Responder:
    """A name server on 127.0.0.3:53 whose answers each case decides."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.3", 53))
        self.sock.settimeout(0.05)
        self.lock = threading.Lock()
        self.queries = []
        self.names = {}
        self.hold_first = None  # the question answered only after all others
        self.held = None
        self.silent = False
        self.never = None  # a question never answered
        self.server_failure = False  # every answer "server failure", naming nothing
        self.clear_available = False
        self.stop = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def reset(self, names=None, hold_first=None, silent=False, clear_available=False,
              never=None, server_failure=False):
        with self.lock:
            self.queries, self.names, self.held = [], dict(names or {}), None
            self.hold_first, self.silent, self.never = hold_first, silent, never
            self.clear_available, self.server_failure = clear_available, server_failure

    def serve(self):
        while not self.stop:
            try:
                query, peer = self.sock.recvfrom(2048)
            except socket.timeout:
                continue
            with self.lock:
                self.queries.append(query)
                asked, _ = question_of(query)
                if self.silent or asked == self.never:
                    continue
                reply = answer(query, self.names.get(asked),
                               available=not (self.clear_available and query[2] & 1),
                               rcode=2 if self.server_failure else None)
                if asked == self.hold_first:
                    self.held = (reply, peer)
                else:
                    self.sock.sendto(reply, peer)
                if self.held and len(self.queries) == len(self.names):
                    self.sock.sendto(*self.held)
                    self.held = None

    def close(self):
        self.stop = True
        self.thread.join()
        self.sock.close()


def reverse(address):
    return ".".join(reversed(address.split("."))) + ".in-addr.arpa"


# --- dnsmasq and dvxlat ----------------------------------------------------------------------

class Dnsmasq:
    def __init__(self, workdir):
        self.hosts = os.path.join(workdir, "dnsmasq.hosts")
        self.log = os.path.join(workdir, "dnsmasq.log")
        with open(self.hosts, "w") as f:
            f.write("10.0.0.5 host5.example\n127.0.0.1 tester.example\n")
        # The port may still be held for a moment by the dnsmasq of a test
        # that just ended: start again until one stays up.
        deadline = time.time() + 10
        self.proc = None
        while time.time() < deadline and "started" not in self.text():
            if self.proc is None or self.proc.poll() is not None:
                self.proc = subprocess.Popen(
                    ["dnsmasq", "-d", "-C", "/dev/null", "--port=53",
                     "--listen-address=127.0.0.2", "--bind-interfaces", "--no-resolv",
                     "--no-hosts", "--addn-hosts=" + self.hosts, "--bogus-priv",
                     "--local-ttl=600", "--log-queries", "--log-facility=" + self.log,
                     "--pid-file="],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.05)

    def text(self):
        try:
            with open(self.log) as f:
                return f.read()
        except OSError:
            return ""

    def ptr_queries(self, address):
        return self.text().count("query[PTR] %s from" % reverse(address))

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class Run:
    """One dvxlat run in a directory; ETC names that directory."""

    def __init__(self, workdir, args, hosts="", resolv="", timeout=30):
        self.workdir = workdir
        for name, data in (("hosts", hosts), ("resolv.conf", resolv)):
            with open(os.path.join(workdir, name), "w") as f:
                f.write(data)
        env = dict(os.environ, ETC=workdir)
        done = subprocess.run([PROGRAM] + args, cwd=workdir, env=env, capture_output=True,
                              timeout=timeout)
        self.status = done.returncode
        self.stdout = done.stdout.decode("latin-1")
        self.stderr = done.stderr.decode("latin-1")
        self.lines = [PREFIX.sub("", line) for line in self.stdout.splitlines()]


def write(workdir, name, text):
    path = os.path.join(workdir, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="") as f:
        f.write(text)


def read(workdir, name):
    with open(os.path.join(workdir, name), newline="") as f:
        return f.read()


def clf(addresses):
    return "".join(a + CLF % (i, i) for i, a in enumerate(addresses))


class Failure(Exception):
    pass


def expect(condition, text):
    if not condition:
        raise Failure(text)


def clean(run):
    expect(run.stderr == "", "stderr: %s" % run.stderr)
    expect(not os.path.exists(os.path.join(run.workdir, "memtrace.lst")), "memtrace.lst written")


# --- Cases -------------------------------------------------------------------------------------

def case_translates_in_order(env):
    addresses = [("10.0.0.5", "192.168.9.9", "#")[i % 3] for i in range(25)]
    log = "".join(("# a comment line\n" if a == "#" else a + CLF % (i, i))
                  for i, a in enumerate(addresses))
    write(env.dir, "access.log", log)
    run = Run(env.dir, ["-v", "-s", "127.0.0.2", "access.log"])
    clean(run)
    expect(run.status == 0, "exit status %d" % run.status)
    want = "".join(line.replace("10.0.0.5 - - [", "host5.example - - [", 1)
                   for line in log.splitlines(True))
    expect(read(env.dir, "access.hlo") == want, "access.hlo:\n" + read(env.dir, "access.hlo"))
    for line in ("processing access.log...",
                 "line      1: 10.0.0.5        -> host5.example",
                 "line      2: 192.168.9.9     -> not found"):
        expect(line in run.lines, "no line %r in:\n%s" % (line, run.stdout))
    expect(any(re.fullmatch(r"processed 25 lines in \d+ seconds", l) for l in run.lines),
           "no statistics line:\n" + run.stdout)


def case_help(env):
    for resolv, tail in (("nameserver 127.0.0.2\n", ["Current DNS configuration:", "    127.0.0.2"]),
                         ("", ["No default DNS server is defined or could be located.  You must use",
                               "the '-s' option to specify a DNS server."])):
        run = Run(env.dir, ["-h"], resolv=resolv)
        clean(run)
        expect(run.status == 0, "exit status %d" % run.status)
        expect(run.lines[-len(HELP) - len(tail):] == HELP + tail, "help:\n" + run.stdout)


def case_bad_arguments(env):
    write(env.dir, "x.log", "10.0.0.5 x\n")
    run = Run(env.dir, ["-s", "foo", "x.log"])
    expect("foo: Invalid DNS IP address !!!" in run.lines, run.stdout)
    expect(run.status == 1 and not os.path.exists(os.path.join(env.dir, "x.hlo")),
           "status %d, x.hlo made" % run.status)
    for server in ("0.0.0.0", "255.255.255.255", "10.0.0", "10.0.0.1.2"):
        run = Run(env.dir, ["-s", server, "x.log"])
        expect(run.status == 1, "%s accepted" % server)
    run = Run(env.dir, ["-s", "127.0.0.2", "nosuch.log"])
    clean(run)
    expect("can't open nosuch.log" in run.lines and run.status == 1,
           "status %d:\n%s" % (run.status, run.stdout))


def case_hosts_file_and_cache(env):
    before = env.dnsmasq.ptr_queries("10.0.0.1"), env.dnsmasq.ptr_queries("10.0.0.5")
    write(env.dir, "h.log", clf(["10.0.0.1"] + ["10.0.0.5"] * 5))
    run = Run(env.dir, ["-s", "127.0.0.2", "h.log"], hosts="10.0.0.1 alpha beta # gamma\n")
    clean(run)
    expect(read(env.dir, "h.hlo") == clf(["beta"] + ["host5.example"] * 5), read(env.dir, "h.hlo"))
    after = env.dnsmasq.ptr_queries("10.0.0.1"), env.dnsmasq.ptr_queries("10.0.0.5")
    expect(after == (before[0], before[1] + 1), "queries %s -> %s" % (before, after))


def case_unnamed_address_in_two_files(env):
    before = env.dnsmasq.ptr_queries("192.168.7.7")
    write(env.dir, "a.log", clf(["192.168.7.7"] * 3))
    write(env.dir, "b.log", clf(["192.168.7.7"] * 2))
    run = Run(env.dir, ["-s", "127.0.0.2", "a.log", "b.log"])
    clean(run)
    expect(read(env.dir, "b.hlo") == clf(["192.168.7.7"] * 2), read(env.dir, "b.hlo"))
    expect(env.dnsmasq.ptr_queries("192.168.7.7") == before + 1, "more than one query")


def case_debug_trace(env):
    write(env.dir, "d.log", clf(["10.0.0.5"]))
    run = Run(env.dir, ["-d", "-s", "127.0.0.2", "d.log"])
    clean(run)
    trace = read(env.dir, "dvxlat.log").splitlines()
    for line in ("Request ip address 10.0.0.5", "Return code = 0 (Success), ancount=1"):
        expect(any(PREFIX.match(l) and l.endswith(": " + line) for l in trace),
               "no %r in dvxlat.log:\n%s" % (line, "\n".join(trace)))


def case_first_answer_last(env):
    addresses = ["10.1.0.%d" % i for i in range(1, 21)]
    env.responder.reset(names={reverse(a): "n%d.test" % i for i, a in enumerate(addresses, 1)},
                        hold_first=reverse(addresses[0]))
    write(env.dir, "f.log", clf(addresses))
    run = Run(env.dir, ["-s", "127.0.0.3", "f.log", "f.log"])
    clean(run)
    expect(read(env.dir, "f.hlo") == clf(["n%d.test" % i for i in range(1, 21)]),
           read(env.dir, "f.hlo"))
    expect(run.lines.count("processing f.log...") == 2, run.stdout)


def case_output_names(env):
    deep = "/".join(["d%03d" % i for i in range(300)])  # an argument of some 1,500 bytes
    table = [("x.log", "x.hlo"), ("./access", "./access.hlo"), ("dir.d/access", "dir.d/access.hlo"),
             ("a.hlo", "a.hlo.hlo"), ("noext", "noext.hlo"), (deep + "/y.log", deep + "/y.hlo"),
             ("./" * 1100 + "z.log", "./" * 1100 + "z.hlo")]
    for source, target in table:
        write(env.dir, source, "10.0.0.5 first\n")
        run = Run(env.dir, ["-s", "127.0.0.2", source])
        clean(run)
        expect(read(env.dir, target) == "host5.example first\n", "%s -> %s" % (source, target))
        expect(read(env.dir, source) == "10.0.0.5 first\n", "%s was written" % source)


def case_long_lines(env):
    long_line = "10.0.0.5 " + "x" * 5000 + "\n"
    # 2,047 bytes in, a piece would start "1234 ": the whole line is one line.
    tricky = "#" * 2046 + " 1234 rest\n"
    write(env.dir, "l.log", long_line + tricky + "10.0.0.5 after\n")
    run = Run(env.dir, ["-s", "127.0.0.2", "l.log"])
    clean(run)
    expect(read(env.dir, "l.hlo") == "host5.example " + "x" * 5000 + "\n" + tricky +
           "host5.example after\n", "long lines changed")
    expect(any(re.fullmatch(r"processed 3 lines in \d+ seconds", l) for l in run.lines), run.stdout)


def case_recursion_cleared(env):
    env.responder.reset(names={reverse("10.2.0.1"): "r.test"}, clear_available=True)
    write(env.dir, "r.log", clf(["10.2.0.1"]))
    run = Run(env.dir, ["-r", "-s", "127.0.0.3", "r.log"])
    clean(run)
    queries = env.responder.queries
    expect(len(queries) == 2 and queries[0][2] == 0x01 and queries[1][2] == 0x00,
           "queries: %r" % [q[:4] for q in queries])
    expect(read(env.dir, "r.hlo") == clf(["r.test"]), read(env.dir, "r.hlo"))


def case_interrupted(env):
    env.responder.reset(silent=True)
    write(env.dir, "s.log", clf(["10.3.0.%d" % i for i in range(1, 40)]))
    proc = subprocess.Popen([PROGRAM, "-s", "127.0.0.3", "s.log"], cwd=env.dir,
                            env=dict(os.environ, ETC=env.dir), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    deadline = time.time() + 10
    while time.time() < deadline and len(env.responder.queries) < 20:
        time.sleep(0.05)
    expect(len(env.responder.queries) == 20, "%d queries" % len(env.responder.queries))
    proc.send_signal(signal.SIGINT)
    try:
        out, err = proc.communicate(timeout=15)
    except subprocess.TimeoutExpired:
        proc.kill()
        raise Failure("did not end on SIGINT")
    expect(err == b"", "stderr: %r" % err)
    expect(not os.path.exists(os.path.join(env.dir, "memtrace.lst")), "memtrace.lst written")


def case_output_complete_while_waiting(env):
    """While a server is asked for a line, the output holds every line before it, and an
    interrupt keeps them; the waiting line in the middle of the log and at its end."""
    named = ["10.4.0.%d" % i for i in range(1, 26)]
    want = clf(["m%d.test" % i for i in range(1, 26)])
    for after in (named[:10], []):
        env.responder.reset(names={reverse(a): "m%d.test" % i for i, a in enumerate(named, 1)},
                            never=reverse("10.4.9.9"))
        write(env.dir, "w.log", clf(named + ["10.4.9.9"] + after))
        # Recursive look-ups wait 40 seconds for an answer.
        proc = subprocess.Popen([PROGRAM, "-r", "-s", "127.0.0.3", "w.log"], cwd=env.dir,
                                env=dict(os.environ, ETC=env.dir), stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        try:
            deadline = time.time() + 20
            output, asked = None, []
            while time.time() < deadline and (output != want or reverse("10.4.9.9") not in asked):
                time.sleep(0.05)
                asked = [question_of(q)[0] for q in env.responder.queries]
                if os.path.exists(os.path.join(env.dir, "w.hlo")):
                    output = read(env.dir, "w.hlo")
            expect(reverse("10.4.9.9") in asked, "the waiting address was not asked")
            expect(output == want, "%d lines after %d: w.hlo:\n%s"
                   % (len(named), len(after), output))
        finally:
            proc.send_signal(signal.SIGINT)
            try:
                _, err = proc.communicate(timeout=15)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.communicate()
                raise Failure("did not end on SIGINT")
        expect(err == b"", "stderr: %r" % err)
        expect(read(env.dir, "w.hlo") == want, "after the interrupt:\n" + read(env.dir, "w.hlo"))


def case_name_error_ends_the_look_up(env):
    """A server that says the name does not exist has answered: the next server
    listed (the responder) is never asked."""
    env.responder.reset(names={reverse("10.0.0.5"): "wrong.test"})
    write(env.dir, "n.log", clf(["192.168.5.5", "10.0.0.5"]))
    run = Run(env.dir, ["-v", "-s", "127.0.0.2", "n.log"], resolv="nameserver 127.0.0.3\n")
    clean(run)
    expect("line      1: 192.168.5.5     -> not found" in run.lines, run.stdout)
    expect(read(env.dir, "n.hlo") == clf(["192.168.5.5", "host5.example"]), read(env.dir, "n.hlo"))
    expect(env.responder.queries == [], "the next server was asked %d times"
           % len(env.responder.queries))


def case_server_listed_twice_is_asked_once(env):
    """"-s" naming the server resolv.conf names too: one query per address, to
    dnsmasq (its query log) and to a server that fails every query."""
    before = env.dnsmasq.ptr_queries("10.0.0.5"), env.dnsmasq.ptr_queries("192.168.6.6")
    write(env.dir, "t.log", clf(["10.0.0.5", "192.168.6.6"]))
    run = Run(env.dir, ["-s", "127.0.0.2", "t.log"], resolv="nameserver 127.0.0.2\n")
    clean(run)
    expect(read(env.dir, "t.hlo") == clf(["host5.example", "192.168.6.6"]), read(env.dir, "t.hlo"))
    after = env.dnsmasq.ptr_queries("10.0.0.5"), env.dnsmasq.ptr_queries("192.168.6.6")
    expect(after == (before[0] + 1, before[1] + 1), "queries %s -> %s" % (before, after))

    env.responder.reset(server_failure=True)
    write(env.dir, "f.log", clf(["10.5.0.1"]))
    run = Run(env.dir, ["-s", "127.0.0.3", "f.log"],
              resolv="nameserver 127.0.0.3\nnameserver 127.0.0.3\n")
    clean(run)
    expect(read(env.dir, "f.hlo") == clf(["10.5.0.1"]), read(env.dir, "f.hlo"))
    expect(len(env.responder.queries) == 1, "%d queries" % len(env.responder.queries))


def case_refused_port_moves_on(env):
    """Nothing listens on 127.0.0.4:53, so each query there is refused: every
    look-up moves on to dnsmasq at once. Waiting for an answer instead would take
    ten seconds for each batch of twenty and overrun the run's bound."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.bind(("127.0.0.4", 53))
    except OSError as error:
        print("  (skipped: 127.0.0.4:53 in use: %s)" % error)
        return
    finally:
        probe.close()
    addresses = ["192.168.8.%d" % i for i in range(1, 101)] + ["10.0.0.5"]
    write(env.dir, "u.log", clf(addresses))
    run = Run(env.dir, ["-s", "127.0.0.4", "u.log"], resolv="nameserver 127.0.0.2\n", timeout=30)
    clean(run)
    expect(read(env.dir, "u.hlo") == clf(addresses[:-1] + ["host5.example"]),
           read(env.dir, "u.hlo"))
    missing = [a for a in addresses if env.dnsmasq.ptr_queries(a) == 0]
    expect(missing == [], "dnsmasq never asked for %s" % missing[:5])


def case_known_and_unknown_pair_twenty_times(env):
    """The pair that once stalled for a minute now and then: every run is bounded
    well below that, and each prints both results."""
    write(env.dir, "p.log", clf(["10.0.0.5", "192.168.4.4"]))
    for attempt in range(20):
        run = Run(env.dir, ["-v", "-s", "127.0.0.2", "p.log"], resolv="nameserver 127.0.0.2\n",
                  timeout=20)
        clean(run)
        for line in ("line      1: 10.0.0.5        -> host5.example",
                     "line      2: 192.168.4.4     -> not found"):
            expect(line in run.lines, "run %d: no %r in:\n%s" % (attempt, line, run.stdout))


CASES = [case_translates_in_order, case_help, case_bad_arguments, case_hosts_file_and_cache,
         case_unnamed_address_in_two_files, case_debug_trace, case_first_answer_last,
         case_output_names, case_long_lines, case_recursion_cleared, case_interrupted,
         case_output_complete_while_waiting, case_name_error_ends_the_look_up,
         case_server_listed_twice_is_asked_once, case_refused_port_moves_on,
         case_known_and_unknown_pair_twenty_times]


class Env:
    pass


def main():
    reason = skip_reason()
    if reason:
        print("SKIPPED: " + reason)
        return SKIP
    env = Env()
    top = tempfile.mkdtemp(prefix="dvxlat")
    env.dnsmasq = Dnsmasq(top)
    env.responder = Responder()
    failed = 0
    try:
        for case in CASES:
            env.dir = tempfile.mkdtemp(prefix=case.__name__, dir=top)
            try:
                case(env)
                print("ok: " + case.__name__)
            except (Failure, subprocess.TimeoutExpired, OSError) as error:
                failed += 1
                print("FAIL: %s: %s" % (case.__name__, error))
    finally:
        env.responder.close()
        env.dnsmasq.stop()
    if failed:
        print("kept in " + top)
    else:
        shutil.rmtree(top)
    print("%d passed, %d failed" % (len(CASES) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
