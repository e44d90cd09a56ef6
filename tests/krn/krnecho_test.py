#!/usr/bin/env python3
"""Talks to krnecho over loopback as real clients would and checks every answer.

Usage: krnecho_test.py <path to krnecho> [--clients N]
--clients: how many clients are connected at once in the crowd case (1100).
Every server runs in a temporary directory of its own; every wait is bounded.
The slow cases (throttled transfers, time-outs, alarms) run in threads beside
the others, so the script takes about as long as its slowest case.
"""
import errno
import hashlib
import os
import re
import resource
import selectors
import socket
import subprocess
import sys
import threading
import time

from dorvelkit import ConsoleProcess, expect, receive_all

PROGRAM = os.path.abspath(sys.argv[1])
CLIENTS = int(sys.argv[sys.argv.index("--clients") + 1]) if "--clients" in sys.argv else 1100
SLOW_PIPES = '<pipes><d NAME="slow" RATE="10" UNITS="1000"><i NAME="web"/></d></pipes>'
NOFILE = CLIENTS + 256  # the crowd's sockets plus room for the rest


def raise_nofile():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = NOFILE if hard == resource.RLIM_INFINITY else min(NOFILE, hard)
    if soft == resource.RLIM_INFINITY or soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))


class Server(ConsoleProcess):
    """One krnecho process; the port it listens on is read from its console."""

    def __init__(self, args=(), files=None, port_line=True):
        super().__init__("krnecho")
        for name, data in (files or {}).items():
            self.write(name, data)
        self.start([PROGRAM, "-d", self.workdir] + list(args), preexec_fn=raise_nofile)
        self.port = None
        if port_line:
            line = self.wait_line(re.compile(r"krnecho: listening on port (\d+)$"))
            if line is None:
                self.stop()
                raise AssertionError("no port printed:\n" + self.output())
            self.port = int(line.group(1))


def connect(port, timeout=10):
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    sock.settimeout(timeout)
    return sock


def ask(port, line, data=b"", half_close=True, timeout=20):
    """Sends the command line and data, half-closes if asked, returns all the answer."""
    with connect(port, timeout) as sock:
        sock.sendall(line.encode() + b"\n" + data)
        if half_close:
            sock.shutdown(socket.SHUT_WR)
        return receive_all(sock)


def timed_ask(port, line, **kwargs):
    start = time.monotonic()
    answer = ask(port, line, **kwargs)
    return answer, time.monotonic() - start


def same_bytes(got, wanted, what):
    expect(got == wanted, "%s: %d bytes, expected %d%s" % (
        what, len(got), len(wanted), "" if len(got) != len(wanted) else " (contents differ)"))


def text_file(size):
    """Lines ending in LF alone, exactly size bytes."""
    lines, total, n = [], 0, 0
    while total < size:
        line = "line %d of a text file\n" % n
        lines.append(line)
        total += len(line)
        n += 1
    return "".join(lines)[:size].encode()


def crlf(data):
    return data.replace(b"\n", b"\r\n")


# -- Cases on the shared server ---------------------------------------------------------

def echo_one_megabyte(server):
    payload = os.urandom(1 << 20)
    with connect(server.port) as sock:
        def send():
            sock.sendall(b"ECHO\n" + payload)
            sock.shutdown(socket.SHUT_WR)
        sender = threading.Thread(target=send)
        sender.start()
        got = receive_all(sock)
        sender.join(20)
    expect(hashlib.sha256(got).digest() == hashlib.sha256(payload).digest(),
           "sha256 differs: %d bytes back of %d" % (len(got), len(payload)))


def echo_crowd(server):
    socks, payloads = [], []
    try:
        for i in range(CLIENTS):
            socks.append(connect(server.port))
            payloads.append(os.urandom(100 + i % 1900))
        for sock, payload in zip(socks, payloads):
            sock.sendall(b"ECHO\n" + payload)
            sock.shutdown(socket.SHUT_WR)
        got = [bytearray() for _ in socks]
        selector = selectors.DefaultSelector()
        for i, sock in enumerate(socks):
            sock.setblocking(False)
            selector.register(sock, selectors.EVENT_READ, i)
        open_count = len(socks)
        deadline = time.monotonic() + 60
        while open_count and time.monotonic() < deadline:
            for key, _ in selector.select(timeout=1):
                data = key.fileobj.recv(65536)
                if data:
                    got[key.data] += data
                else:
                    selector.unregister(key.fileobj)
                    open_count -= 1
        selector.close()
        expect(open_count == 0, "%d of %d clients not answered in full" % (open_count, CLIENTS))
        wrong = sum(1 for g, p in zip(got, payloads) if bytes(g) != p)
        expect(wrong == 0, "%d of %d clients got other bytes back" % (wrong, CLIENTS))
    finally:
        for sock in socks:
            sock.close()
    expect(server.proc.poll() is None, "krnecho ended")
    expect(ask(server.port, "ECHO", b"still here") == b"still here", "no echo after the crowd")


def get_whole_files(server):
    for size in (0, 32768, 100000):
        name = "b%d" % size
        data = os.urandom(size)
        server.write(name, data)
        same_bytes(ask(server.port, "GET %s 0 0 B" % name, half_close=False), data, name)


def get_range(server):
    data = os.urandom(3000)
    server.write("range", data)
    same_bytes(ask(server.port, "GET range 500 999 B", half_close=False), data[500:1000],
               "offsets 500-999")


def get_ascii(server):
    text = text_file(100000)
    server.write("text", text)
    server.write("lf40000", b"\n" * 40000)
    cases = [("GET text 0 0 A", crlf(text)),
             ("GET lf40000 0 0 A", b"\r\n" * 40000),
             ("GET text 500 999 A", crlf(text[500:1000])),
             ("GET lf40000 100 29999 A", b"\r\n" * 29900)]
    for line, wanted in cases:
        same_bytes(ask(server.port, line, half_close=False), wanted, line)


def get_missing_file(server):
    answer = ask(server.port, "GET missing 0 0 B", half_close=False)
    expect(answer == b"ERROR No such file or directory\n", "answered %r" % answer)
    line = "krntran: cannot open '%s' for 'i'" % server.path("missing")
    expect(server.wait_line(line, 5) is not None, "console lacks %r" % line)


def put_binary(server):
    data = os.urandom(100000) + b"\r\n\x00\x1a\r\n"
    answer = ask(server.port, "PUT upload B 0 0 -1", data)
    expect(answer == b"OK %d\n" % len(data), "answered %r" % answer)
    same_bytes(server.read("upload"), data, "stored file")


def put_ascii(server):
    answer = ask(server.port, "PUT lines A 0 0 -1", b"one\r\ntwo\r\n" * 10000)
    expect(answer == b"OK 80000\n", "answered %r" % answer)  # counted after the conversion
    same_bytes(server.read("lines"), b"one\ntwo\n" * 10000, "stored text")


def put_limited(server):
    data = os.urandom(5000)
    answer = ask(server.port, "PUT limited B 0 0 1000", data)
    expect(answer == b"OK 5000\n", "answered %r" % answer)
    same_bytes(server.read("limited"), data[:1000], "stored file")


def put_from_offset(server):
    server.write("resumed", b"a" * 500)
    answer = ask(server.port, "PUT resumed B 100 0 -1", b"b" * 50)
    expect(answer == b"OK 50\n", "answered %r" % answer)
    same_bytes(server.read("resumed"), b"a" * 100 + b"b" * 50, "resumed file")


def put_append(server):
    server.write("appended", b"abc")
    answer = ask(server.port, "PUT appended B 0 1 -1", b"def")
    expect(answer == b"OK 3\n", "answered %r" % answer)
    same_bytes(server.read("appended"), b"abcdef", "appended file")


def block(server):
    answer = ask(server.port, "BLOCK", b"\x00\x03abc", half_close=False)
    expect(answer == b"\x00\x03abc", "answered %r" % answer)


def connect_to_listener(server):
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(10)
        with connect(server.port) as sock:
            sock.sendall(b"CONNECT %d\n" % listener.getsockname()[1])
            peer, _ = listener.accept()
            with peer:
                peer.settimeout(10)
                heard = receive_all(peer)
            answer = receive_all(sock)
    expect(heard == b"HELLO", "the listener read %r" % heard)
    expect(answer == b"CONNECTED\n", "answered %r" % answer)


def connect_to_closed_port(server):
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]  # free again once closed; nothing listens there
    answer = ask(server.port, "CONNECT %d" % port, half_close=False)
    expect(answer.startswith(b"ERROR ") and answer.endswith(b"\n"), "answered %r" % answer)


def bad_commands(server):
    for line, wanted in [("HELLO", b"ERROR unknown command\n"),
                         ("READ 0 1", b"ERROR bad arguments\n"),
                         ("GET ../etc 0 0 B", b"ERROR bad file name\n"),
                         ("GET x 0 0 C", b"ERROR bad arguments\n"),
                         ("X" * 600, b"ERROR line too long\n")]:
        answer = ask(server.port, line, half_close=False)
        expect(answer == wanted, "%s... answered %r" % (line[:20], answer))


# -- Slow cases, run beside the others --------------------------------------------------

def read_time_out(server):
    with connect(server.port) as sock:
        start = time.monotonic()
        sock.sendall(b"READ 100 2\n")
        answer = receive_all(sock)
        took = time.monotonic() - start
    expect(answer == b"TIMEOUT 0\n", "answered %r" % answer)
    expect(took >= 2.0, "answered after %.2f s" % took)


def read_closed(server):
    answer = ask(server.port, "READ 100 2", b"0123456789")
    expect(answer == b"CLOSED 10\n0123456789", "answered %r" % answer)


def alarms(server):
    # Two alarms at once, each measured from its own request: a busy machine
    # can only delay a TICK, so neither may come before its own time, less a
    # clock tick's rounding (the 70 cs alarm fired with the 30 cs one would).
    socks = [connect(server.port), connect(server.port)]
    waits = [30, 70]
    took = [None, None]

    def wait(i):
        start = time.monotonic()
        socks[i].sendall(b"WAIT %d\n" % waits[i])
        if receive_all(socks[i]) == b"TICK\n":
            took[i] = time.monotonic() - start

    threads = [threading.Thread(target=wait, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(20)
    for sock in socks:
        sock.close()
    expect(None not in took, "no TICK on %d" % took.index(None) if None in took else "")
    for centiseconds, seconds in zip(waits, took):
        expect(seconds >= centiseconds / 100 - 0.05,
               "WAIT %d answered after %.2f s" % (centiseconds, seconds))


def throttled_get(server):
    data = os.urandom(40000)
    server.write("f40000", data)
    answer, took = timed_ask(server.port, "GET f40000 0 0 B web", half_close=False)
    same_bytes(answer, data, "throttled file")
    expect(took >= 2.0, "took %.2f s" % took)


def pipes_reloaded_during_get(server):
    # Four blocks at 10000 bytes a second last longer than the loader's
    # 10-second check, so a reload falls into the transfer.
    data = os.urandom(4 * 32768)
    server.write("f4blocks", data)
    result = {}

    def get():
        result["answer"], result["took"] = timed_ask(server.port, "GET f4blocks 0 0 B web",
                                                     half_close=False, timeout=40)
        result["end"] = time.monotonic()

    getter = threading.Thread(target=get)
    getter.start()
    time.sleep(1.5)
    server.write("pipedef.xml", '<pipes><d NAME="x"><i NAME="web"/></d></pipes>')
    later = time.time() + 5  # a date the loaded file cannot have
    os.utime(server.path("pipedef.xml"), (later, later))
    reloaded = server.wait_line("krnpipe: pipe 'x' badly defined", 30)
    reloaded_at = time.monotonic()
    getter.join(60)
    expect(reloaded is not None, "the changed pipe file was not reloaded")
    expect("answer" in result, "the transfer did not end")
    same_bytes(result["answer"], data, "file sent across the reload")
    expect(reloaded_at < result["end"], "the reload came after the transfer")


# -- Servers of their own ---------------------------------------------------------------

def startup_cases():
    """(name, arguments, files, console lines in order, exit status)"""
    pipe_file = "pipes.xml"
    busy = socket.socket()
    busy.bind(("127.0.0.1", 0))
    busy.listen(1)
    busy_port = busy.getsockname()[1]
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        free_port = probe.getsockname()[1]
    return busy, [
        ("definition without rates", ["-f", pipe_file],
         {pipe_file: '<pipes><d NAME="x" INRATE="100"><i NAME="a"/></d></pipes>'},
         ["krnpipe: pipe 'x' badly defined"], 0),
        ("definition without name", ["-f", pipe_file],
         {pipe_file: '<pipes><d RATE="10"><i NAME="a"/></d></pipes>'},
         ["krnpipe: syntax error in '%s' - no NAME" % pipe_file], 0),
        ("instance without name", ["-f", pipe_file],
         {pipe_file: '<pipes><d NAME="slow" RATE="10"><i/></d></pipes>'},
         ["krnpipe: pipe 'slow' instance has no name"], 0),
        ("pipe file missing", ["-f", "pipedef.xml"], {},
         ["krnpipe: 'pipedef.xml' not found", os.strerror(errno.ENOENT)], 0),
        ("given port and socket trace", ["-p", str(free_port), "-t"], {},
         ["krnecho: listening on port %d" % free_port], 0),
        ("port in use", ["-p", str(busy_port)], {},
         ["krnecho: could not open port %d: %s" % (busy_port, os.strerror(errno.EADDRINUSE))],
         1),
    ]


def check_startup(case):
    name, args, files, lines, status = case
    server = Server(args, files, port_line=False)
    try:
        for line in lines:
            expect(server.wait_line(line) is not None, "console lacks %r" % line)
        printed = server.lines()
        expect(printed.index(lines[-1]) - printed.index(lines[0]) == len(lines) - 1,
               "lines not one after another")
        if "-t" in args:
            ask(port_of(lines[0]), "ECHO", b"traced")
            expect(server.wait_line(re.compile(r"krnsock: READ min=1 max=32768 socket=\d+ "
                                               r"timeout=0$")) is not None,
                   "no trace line for the echo read")
        if status != 0:
            got = server.proc.wait(timeout=10)
        else:
            got = server.stop()
        expect(got == status, "exit status %s, expected %s" % (got, status))
        expect(not os.path.exists(server.path("memtrace.lst")), "memtrace.lst was written")
    except (AssertionError, OSError, subprocess.TimeoutExpired) as problem:
        server.stop()
        raise AssertionError("%s\n%s" % (problem, server.output()))
    server.remove()


def shutdown_at_work():
    """SIGTERM while every kind of request is open still ends cleanly."""
    server = Server(["-f", "pipedef.xml"],
                    {"pipedef.xml": SLOW_PIPES, "f40000": os.urandom(40000)})
    socks = []
    try:
        for text in [b"GE", b"ECHO\n", b"GET f40000 0 0 B web\n", b"WAIT 6000\n",
                     b"READ 100 60\n", b"PUT upload B 0 0 -1\n" + b"x" * 1000, b"BLOCK\n\x00"]:
            socks.append(connect(server.port))
            socks[-1].sendall(text)
        time.sleep(1.5)  # the transfer waits for its pipe's budget
        status = server.stop()
        expect(status == 0, "exit status %s" % status)
        expect(server.wait_line("-- terminated", 1) is not None, "no '-- terminated'")
        expect(not os.path.exists(server.path("memtrace.lst")), "memtrace.lst was written")
        with open(server.err_path) as err:
            text = err.read()
        expect(text == "", "stderr: %s" % text)
    except (AssertionError, OSError) as problem:
        server.stop()
        raise AssertionError("%s\n%s" % (problem, server.output()))
    finally:
        for sock in socks:
            sock.close()
    server.remove()


def port_of(line):
    return int(line.rsplit(" ", 1)[1])


# -- Running --------------------------------------------------------------------------

def run(name, case, *args):
    start = time.monotonic()
    try:
        case(*args)
    except (AssertionError, OSError, subprocess.TimeoutExpired) as problem:
        return "FAIL: %s: %s" % (name, problem)
    return "ok: %s (%.1f s)" % (name, time.monotonic() - start)


def main():
    raise_nofile()
    results = []
    server = Server(["-f", "pipedef.xml"], {"pipedef.xml": SLOW_PIPES})
    slow = [("GET through pipe web takes 2 s", throttled_get),
            ("pipe file rewritten during a throttled GET", pipes_reloaded_during_get),
            ("READ from a silent client times out", read_time_out),
            ("WAIT 30 and WAIT 70", alarms)]
    background = []
    for name, case in slow:
        box = []
        thread = threading.Thread(target=lambda n=name, c=case, b=box: b.append(run(n, c, server)))
        thread.start()
        background.append((thread, box, name))
        time.sleep(0.2)  # the throttled GET starts before the pipe file is rewritten
    quick = [("ECHO of 1 MB", echo_one_megabyte),
             ("%d clients echo at once" % CLIENTS, echo_crowd),
             ("GET of 0, 32768 and 100000 bytes", get_whole_files),
             ("GET of offsets 500-999", get_range),
             ("GET in ASCII", get_ascii),
             ("GET of a missing file", get_missing_file),
             ("PUT of binary data", put_binary),
             ("PUT in ASCII", put_ascii),
             ("PUT with limit 1000", put_limited),
             ("PUT from offset 100", put_from_offset),
             ("PUT with append", put_append),
             ("READ after a half-close", read_closed),
             ("BLOCK", block),
             ("CONNECT to a listener", connect_to_listener),
             ("CONNECT to a closed port", connect_to_closed_port),
             ("bad commands", bad_commands)]
    for name, case in quick:
        results.append(run(name, case, server))
    for thread, box, name in background:
        thread.join(90)
        results.append(box[0] if box else "FAIL: %s: did not finish" % name)

    def ends_cleanly():
        status = server.stop()
        expect(status == 0, "exit status %s" % status)
        expect(not os.path.exists(server.path("memtrace.lst")), "memtrace.lst was written")
        with open(server.err_path) as err:
            text = err.read()
        expect(text == "", "stderr: %s" % text)
    results.append(run("SIGTERM ends it cleanly", ends_cleanly))
    if any(r.startswith("FAIL") for r in results):
        print(server.output())
    else:
        server.remove()

    results.append(run("SIGTERM with requests of every kind open", shutdown_at_work))
    busy, cases = startup_cases()
    with busy:
        for case in cases:
            results.append(run(case[0], check_startup, case))

    for result in results:
        print(result)
    failed = sum(1 for r in results if r.startswith("FAIL"))
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
