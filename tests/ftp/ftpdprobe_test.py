#!/usr/bin/env python3
"""Drives the FTP data agent through ftpdprobe over loopback and checks every answer.

Usage: ftpdprobe_test.py <path to ftpdprobe>
Each case starts its own probe in a temporary directory with a port base whose
data ports (base+200 to base+219) are free; the probe's connections act as FTP
control connections, the script's sockets as the FTP client's data connections.
Every wait is bounded.
"""
import hashlib
import os
import re
import socket
import sys
import time
import traceback

from dorvelkit import ConsoleProcess, expect, free_port_base, receive_all

PROGRAM = os.path.abspath(sys.argv[1])
# A pipe of 10 kB/s for the instance "slow": long transfers to abort.
SLOW_PIPES = '<pipes><d NAME="slow" RATE="10" UNITS="1000"><i NAME="slow"/></d></pipes>'
WAIT = 10  # seconds any one answer may take
MB = 1024 * 1024


def sha(data):
    return hashlib.sha256(data).hexdigest()


def pattern(size):
    """Bytes without a line feed, so that text transfers leave them alone."""
    return bytes((i * 7 + 3) % 251 for i in range(size)).replace(b"\n", b"x").replace(b"\r", b"y")


class Probe(ConsoleProcess):
    """One ftpdprobe with a free port base; its connections are the control connections."""

    stop_seconds = 20

    def __init__(self, pipes=False):
        super().__init__("ftpdprobe")
        # The probe's own port at base+80 and its data ports from base+200.
        self.base = free_port_base((80,) + tuple(range(200, 220)))
        self.port = self.base + 80
        args = [PROGRAM, "-b", str(self.base), str(self.port)]
        if pipes:
            self.write("pipes.xml", SLOW_PIPES)
            args += ["-f", "pipes.xml"]
        self.start(args)
        if self.wait_line("ftpdprobe: listening on port %d" % self.port) is None:
            self.stop()
            raise AssertionError("not listening:\n" + self.output())

    def open_files(self, name):
        """Descriptors of the probe that hold the file."""
        target = os.path.realpath(self.path(name))
        fd_dir = "/proc/%d/fd" % self.proc.pid
        held = []
        for fd in os.listdir(fd_dir):
            try:
                if os.readlink(os.path.join(fd_dir, fd)) == target:
                    held.append(fd)
            except OSError:
                pass
        return held

    def descriptors(self):
        fd_dir = "/proc/%d/fd" % self.proc.pid
        found = []
        for fd in os.listdir(fd_dir):
            try:
                found.append(os.readlink(os.path.join(fd_dir, fd)))
            except OSError:
                pass
        return sorted(found)

    def control(self):
        return Control(self.port)

    def finish(self):
        """Stops the probe and checks that it ended clean; removes its directory."""
        status = self.stop()
        leaks = os.path.exists(self.path("memtrace.lst"))
        report = self.output()
        self.remove()
        expect(status == 0 and not leaks,
               "status %s, memtrace.lst %s\n%s" % (status, leaks, report))


class Control:
    """A control connection of the probe: command lines out, answer lines back."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        self.buffer = b""

    def send(self, line):
        self.sock.sendall(line.encode() + b"\n")

    def line(self):
        while b"\n" not in self.buffer:
            data = self.sock.recv(4096)
            if not data:
                raise AssertionError("control connection closed; had %r" % self.buffer)
            self.buffer += data
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()

    def ask(self, line):
        self.send(line)
        return self.line()

    def expect_lines(self, *wanted):
        got = [self.line() for _ in wanted]
        expect(got == list(wanted), "answers %s, expected %s" % (got, list(wanted)))

    def quiet(self, seconds=0.3):
        """Nothing more arrives for a moment."""
        self.sock.settimeout(seconds)
        try:
            data = self.sock.recv(4096)
        except socket.timeout:
            data = None
        finally:
            self.sock.settimeout(WAIT)
        expect(not data and not self.buffer, "unexpected answer %r" % (self.buffer + (data or b"")))

    def passive(self, first=200):
        answer = self.ask("PASV %d 127.0.0.1" % first)
        match = re.match(r"PASS_OK 127\.0\.0\.1 (\d+)$", answer)
        expect(match, "PASV answered %r" % answer)
        return int(match.group(1))

    def close(self):
        self.sock.close()


def data_connect(port, source="127.0.0.1"):
    sock = socket.socket()
    sock.settimeout(WAIT)
    sock.bind((source, 0))
    sock.connect(("127.0.0.1", port))
    return sock


def closed_by_peer(sock):
    """The peer closed: an end of file or a reset, whatever was still in flight."""
    try:
        while sock.recv(65536):
            pass
        return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


class Listener:
    """A client's data port for active transfers."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.settimeout(WAIT)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.port = self.sock.getsockname()[1]

    def accept(self):
        conn, _ = self.sock.accept()
        conn.settimeout(WAIT)
        return conn

    def close(self):
        self.sock.close()


# -- Cases ---------------------------------------------------------------------------

def case_passive_ports(probe):
    """Data ports from the first asked for, each held once, free again when its thread ends."""
    base = probe.base
    first = probe.control()
    expect(first.passive() == base + 200, "first listener")
    second = probe.control()
    expect(second.passive() == base + 200 + 1, "second listener")
    first.close()  # its data thread ends with it
    time.sleep(0.3)
    third = probe.control()
    expect(third.passive() == base + 200, "port given back")
    third.close()
    second.close()
    time.sleep(0.3)
    with socket.socket() as holder:  # another program holds the first port
        holder.bind(("0.0.0.0", base + 200))
        holder.listen(1)
        fourth = probe.control()
        expect(fourth.passive() == base + 201, "held port passed over")
        fourth.close()
    # A port above the base counts as shifted already.
    fifth = probe.control()
    expect(fifth.passive(base + 205) == base + 205, "shifted port")
    fifth.close()


def case_passive_sends(probe):
    """Passive PUT, the client connecting before or after the request: the file byte-exact."""
    for size in (0, 32768, MB):
        for client_first in (True, False):
            name = "send%d" % size
            data = pattern(size)
            probe.write(name, data)
            control = probe.control()
            port = control.passive()
            request = "PUT 1 4 %s 0 127.0.0.1 %d" % (name, port)
            if client_first:
                sock = data_connect(port)
                time.sleep(0.1)
                control.send(request)
            else:
                control.send(request)
                time.sleep(0.1)
                sock = data_connect(port)
            got = receive_all(sock)
            sock.close()
            control.expect_lines("CONNECTED", "END")
            control.quiet()
            expect(sha(got) == sha(data), "%d bytes, client first %s: %d came" %
                   (size, client_first, len(got)))
            control.close()
    # Type A sends each LF as CR LF; a restart offset skips the start.
    probe.write("text", b"one\ntwo\n")
    control = probe.control()
    port = control.passive()
    control.send("PUT 1 1 text 0 127.0.0.1 %d" % port)
    with data_connect(port) as sock:
        got = receive_all(sock)
    control.expect_lines("CONNECTED", "END")
    expect(got == b"one\r\ntwo\r\n", "text transfer %r" % got)
    port = control.passive()
    control.send("PUT 1 4 text 4 127.0.0.1 %d" % port)
    with data_connect(port) as sock:
        got = receive_all(sock)
    control.expect_lines("CONNECTED", "END")
    expect(got == b"two\n", "restarted transfer %r" % got)
    control.close()


def passive_receive(probe, control, request, payload):
    """A passive upload of the payload; the answers after CONNECTED."""
    port = control.passive()
    control.send(request % port)
    with data_connect(port) as sock:
        sock.sendall(payload)
        sock.shutdown(socket.SHUT_WR)
        closed_by_peer(sock)
    expect(control.line() == "CONNECTED", "no CONNECTED")
    return control.line()


def case_passive_receives(probe):
    """GET stores byte-exact, restarts keep the start, APPEND appends, a limit cuts."""
    control = probe.control()
    data = pattern(MB)
    answer = passive_receive(probe, control, "GET 1 4 up 0 127.0.0.1 %d -1", data)
    expect(answer == "END" and sha(probe.read("up")) == sha(data), "upload %s" % answer)

    probe.write("restart", b"A" * 300)
    answer = passive_receive(probe, control, "GET 1 4 restart 100 127.0.0.1 %d -1", b"B" * 50)
    expect(answer == "END" and probe.read("restart") == b"A" * 100 + b"B" * 50,
           "restart %s %r" % (answer, probe.read("restart")[:120]))

    probe.write("more", b"start\n")
    answer = passive_receive(probe, control, "APPEND 1 4 more 127.0.0.1 %d -1", b"binary\r\n")
    expect(answer == "END" and probe.read("more") == b"start\nbinary\r\n", "append")
    answer = passive_receive(probe, control, "APPEND 1 1 more 127.0.0.1 %d -1", b"text\r\nend\r\n")
    expect(answer == "END" and probe.read("more") == b"start\nbinary\r\ntext\nend\n",
           "text append %r" % probe.read("more"))

    answer = passive_receive(probe, control, "GET 1 4 limited 0 127.0.0.1 %d 1000",
                             pattern(5000))
    expect(answer == "ERROR", "cut upload answered %s" % answer)
    expect(probe.read("limited") == pattern(5000)[:1000], "cut upload stored %d bytes" %
           len(probe.read("limited")))
    answer = passive_receive(probe, control, "GET 1 4 fits 0 127.0.0.1 %d 1000", pattern(1000))
    expect(answer == "END", "upload at its limit answered %s" % answer)
    control.quiet()
    control.close()


def case_active(probe):
    """Active transfers connect to the client's port; a closed port is reported."""
    data = pattern(100000)
    probe.write("down", data)
    control = probe.control()
    listener = Listener()
    control.send("PUT 0 4 down 0 127.0.0.1 %d" % listener.port)
    conn = listener.accept()
    got = receive_all(conn)
    conn.close()
    control.expect_lines("CONNECTED", "END")
    expect(sha(got) == sha(data), "active send: %d bytes" % len(got))

    control.send("GET 0 4 up 0 127.0.0.1 %d -1" % listener.port)
    conn = listener.accept()
    conn.sendall(data)
    conn.shutdown(socket.SHUT_WR)
    closed_by_peer(conn)
    conn.close()
    control.expect_lines("CONNECTED", "END")
    expect(probe.read("up") == data, "active receive")
    listener.close()

    with socket.socket() as spare:
        spare.bind(("127.0.0.1", 0))
        closed = spare.getsockname()[1]
    control.send("PUT 0 4 down 0 127.0.0.1 %d" % closed)
    control.expect_lines("ERROR")
    expect(probe.wait_line("krnftpd: could not connect to 127.0.0.1:%d" % closed),
           "no operator line\n" + probe.output())
    control.quiet()
    control.close()


def case_abort_while_connecting(probe):
    """An abort while the active connect hangs is answered at once; the thread ends with the connect."""
    probe.write("down", b"data")
    control = probe.control()
    expect(control.ask("CLOSE") == "NONE", "no data thread yet")  # the connection is taken
    descriptors = probe.descriptors()
    with socket.socket() as full:  # one queued connection fills it: later ones wait
        full.bind(("127.0.0.1", 0))
        full.listen(0)
        queued = socket.create_connection(full.getsockname(), timeout=WAIT)
        control.send("PUT 0 4 down 0 127.0.0.1 %d" % full.getsockname()[1])
        control.quiet(0.5)
        expect(control.ask("ABORT") == "ABORTED", "abort while connecting")
        queued.close()
    # The connect fails once the port is closed; the data thread goes with it.
    deadline = time.monotonic() + 3 * WAIT
    while control.ask("CLOSE") != "NONE":
        expect(time.monotonic() < deadline, "data thread still there")
        time.sleep(0.2)
    # The socket the connect made (refused in the end) is closed, not lost.
    expect(probe.descriptors() == descriptors, "descriptors %s, before %s" %
           (probe.descriptors(), descriptors))
    expect(control.passive() > 0, "PASV after the abort")
    control.close()


def case_requests_without_thread(probe):
    """Aborts and passive requests without a data thread are answered; a second PASV fails."""
    control = probe.control()
    expect(control.ask("ABORT") == "ABORTED", "abort without a data thread")
    expect(control.ask("PUT 1 4 x 0 127.0.0.1 1") == "ERROR", "passive PUT without a data thread")
    expect(control.ask("CLOSE") == "NONE", "CLOSE without a data thread")
    expect(control.ask("PASV x 127.0.0.1") == "BAD", "bad line")
    port = control.passive()
    expect(control.ask("PASV 200 127.0.0.1") == "ERROR", "second PASV")
    probe.write("small", b"hello")
    control.send("PUT 1 4 small 0 127.0.0.1 %d" % port)
    with data_connect(port) as sock:
        got = receive_all(sock)
    control.expect_lines("CONNECTED", "END")
    expect(got == b"hello", "first listener still serves")
    # An abort while the listener waits gives its port back.
    port = control.passive()
    expect(control.ask("ABORT") == "ABORTED", "abort of a waiting listener")
    expect(control.passive() == port, "port offered again")
    expect(control.ask("ABORT") == "ABORTED", "second abort")
    control.quiet()
    control.close()


def case_other_address(probe):
    """The listener lets in the control connection's client alone."""
    probe.write("secret", b"for 127.0.0.1 only")
    control = probe.control()
    port = control.passive()
    stranger = data_connect(port, source="127.0.0.2")
    expect(closed_by_peer(stranger), "stranger not closed")
    stranger.close()
    control.quiet()
    control.send("PUT 1 4 secret 0 127.0.0.1 %d" % port)
    with data_connect(port) as sock:
        got = receive_all(sock)
    control.expect_lines("CONNECTED", "END")
    expect(got == b"for 127.0.0.1 only", "client's transfer %r" % got)
    control.close()


def throttled_send(probe, control):
    """A passive send through the 10 kB/s pipe, under way; its data socket."""
    probe.write("big", pattern(MB))
    port = control.passive()
    control.send("PUT 1 4 big 0 127.0.0.1 %d slow" % port)
    sock = data_connect(port)
    expect(control.line() == "CONNECTED", "no CONNECTED")
    expect(len(sock.recv(65536)) > 0, "no data")
    return port, sock


def case_abort_and_close(probe):
    """ABORT and CLOSE during a transfer: the client sees the close, the file is let go."""
    control = probe.control()
    port, sock = throttled_send(probe, control)
    expect(control.ask("ABORT") == "ABORTED", "abort during a transfer")
    expect(closed_by_peer(sock), "client not closed")
    sock.close()
    expect(probe.open_files("big") == [], "file still open after the abort")
    control.quiet()

    port, sock = throttled_send(probe, control)
    expect(control.ask("CLOSE") == "SENT", "CLOSE")
    expect(closed_by_peer(sock), "client not closed")
    sock.close()
    control.quiet()
    deadline = time.monotonic() + WAIT
    while probe.open_files("big") and time.monotonic() < deadline:
        time.sleep(0.1)
    expect(probe.open_files("big") == [], "file still open after CLOSE")
    expect(control.passive() == port, "port back after CLOSE")
    control.close()

    # An upload through the pipe, aborted: the transfer agent answers first.
    control = probe.control()
    port = control.passive()
    control.send("GET 1 4 slowup 0 127.0.0.1 %d -1 slow" % port)
    sock = data_connect(port)
    expect(control.line() == "CONNECTED", "no CONNECTED")
    sock.sendall(pattern(50000))
    expect(control.ask("ABORT") == "ABORTED", "abort during an upload")
    expect(closed_by_peer(sock), "uploading client not closed")
    sock.close()
    expect(probe.open_files("slowup") == [], "upload still open after the abort")
    control.close()


def case_sigterm_transfer(probe):
    """SIGTERM during a throttled transfer ends the probe clean."""
    control = probe.control()
    _, sock = throttled_send(probe, control)
    status = probe.stop()
    expect(status == 0, "status %s" % status)
    sock.close()
    control.close()


def case_sigterm_idle(probe):
    """SIGTERM with idle connections and a waiting listener ends the probe clean."""
    idle = probe.control()
    waiting = probe.control()
    waiting.passive()
    status = probe.stop()
    expect(status == 0, "status %s" % status)
    idle.close()
    waiting.close()


CASES = [
    (case_passive_ports, False),
    (case_passive_sends, False),
    (case_passive_receives, False),
    (case_active, False),
    (case_abort_while_connecting, False),
    (case_requests_without_thread, False),
    (case_other_address, False),
    (case_abort_and_close, True),
    (case_sigterm_transfer, True),
    (case_sigterm_idle, False),
]


def main():
    failures = 0
    for case, pipes in CASES:
        probe = Probe(pipes=pipes)
        try:
            case(probe)
            probe.finish()
            print("ok   %s" % case.__name__)
        except Exception:
            failures += 1
            print("FAIL %s\n%s%s" % (case.__name__, traceback.format_exc(), probe.output()))
            probe.stop()
            probe.remove()
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
