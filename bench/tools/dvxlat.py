#!/usr/bin/env python3
"""dvxlat against logresolve (Debian's apache2-utils): same logs, same DNS server.

Usage: dvxlat.py <path to dvxlat>

Needs root: dnsmasq listens on 127.0.0.2 port 53, a relay on 127.0.0.3 port
53, and logresolve runs in a private mount namespace whose /etc/resolv.conf
names only the server under test. dvxlat gets "-s" and an ETC directory with
empty hosts and resolv.conf files.

  A: 100,000 CLF lines over 1,000 addresses dnsmasq names and 50 it does
     not, straight to dnsmasq (and the same log doubled, for dvxlat's memory);
  B: 2,000 distinct addresses through the relay, which holds each answer
     10 ms before passing it on.

Both outputs must be equal. Each program runs REPEAT times; printed are the
best wall time, lines/s, the CPU time (user + system) of that run, peak RSS,
the ratios and the load average, since other work on the machine moves the
wall times; nothing here asserts a speed.
"""
import heapq
import os
import random
import re
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

from benchkit import ensure_packages, program

PACKAGES = {"logresolve": "apache2-utils", "dnsmasq": "dnsmasq-base"}
DNSMASQ = "127.0.0.2"
RELAY = "127.0.0.3"
HOLD_SECONDS = 0.010
RUN_SECONDS = 600  # bound for each translation
REPEAT = 3


class Relay:
    """Passes each query on to dnsmasq and its answer back HOLD_SECONDS later."""

    def __init__(self):
        self.down = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.down.bind((RELAY, 53))
        self.up = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.up.connect((DNSMASQ, 53))
        self.waiting = {}  # (identifier, question) -> client addresses
        self.due = []      # (time, sequence, answer, client)
        self.sequence = 0
        self.stop = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        selector = selectors.DefaultSelector()
        selector.register(self.down, selectors.EVENT_READ)
        selector.register(self.up, selectors.EVENT_READ)
        while not self.stop:
            now = time.monotonic()
            while self.due and self.due[0][0] <= now:
                _, _, answer, client = heapq.heappop(self.due)
                self.down.sendto(answer, client)
            wait = min(0.05, self.due[0][0] - now) if self.due else 0.05
            for key, _ in selector.select(max(wait, 0)):
                if key.fileobj is self.down:
                    query, client = self.down.recvfrom(4096)
                    self.waiting.setdefault((query[:2], query[12:]), []).append(client)
                    self.up.send(query)
                else:
                    answer = self.up.recv(4096)
                    clients = self.waiting.pop((answer[:2], self.question(answer)), [])
                    for client in clients:
                        self.sequence += 1
                        heapq.heappush(self.due, (time.monotonic() + HOLD_SECONDS,
                                                  self.sequence, answer, client))
        selector.close()

    @staticmethod
    def question(message):
        at = 12
        while at < len(message) and message[at]:
            at += 1 + message[at]
        return message[12:at + 5]

    def close(self):
        self.stop = True
        self.thread.join()
        self.down.close()
        self.up.close()


def start_dnsmasq(top, named):
    hosts = os.path.join(top, "dnsmasq.hosts")
    with open(hosts, "w") as f:
        f.writelines("%s %s\n" % pair for pair in named.items())
    log = os.path.join(top, "dnsmasq.log")
    process = subprocess.Popen(
        [program("dnsmasq"), "-d", "-C", "/dev/null", "--port=53", "--listen-address=" + DNSMASQ,
         "--bind-interfaces", "--no-resolv", "--no-hosts", "--addn-hosts=" + hosts,
         "--bogus-priv", "--local-ttl=600", "--log-facility=" + log],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if os.path.exists(log) and "started" in open(log).read():
            return process
        if process.poll() is not None:
            break
        time.sleep(0.05)
    process.kill()
    raise SystemExit("dnsmasq did not start on %s:53" % DNSMASQ)


def clf(address, n):
    return ('%s - - [10/Oct/2023:13:55:%02d +0000] "GET /page%d.htm HTTP/1.0" 200 %d\n'
            % (address, n % 60, n % 997, 100 + n % 5000))


def write_log(path, addresses):
    with open(path, "w") as f:
        f.writelines(clf(address, n) for n, address in enumerate(addresses))


def measured(args, **kwargs):
    """Runs under /usr/bin/time -v: (wall seconds, peak RSS in KB, CPU seconds)."""
    done = subprocess.run(args, stderr=subprocess.PIPE, timeout=RUN_SECONDS, **kwargs)
    report = done.stderr.decode(errors="replace")
    if done.returncode:
        raise SystemExit("%s failed (%d):\n%s" % (args, done.returncode, report))
    clock = re.search(r"Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):([\d.]+)", report)
    wall = int(clock.group(1) or 0) * 3600 + int(clock.group(2)) * 60 + float(clock.group(3))
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", report).group(1))
    cpu = sum(float(re.search(r"%s time \(seconds\): ([\d.]+)" % kind, report).group(1))
              for kind in ("User", "System"))
    return wall, rss, cpu


def best(run):
    """The run of REPEAT with the least wall time: (wall, RSS, CPU, output)."""
    return min((run() for _ in range(REPEAT)), key=lambda result: result[0])


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def run_dvxlat(dvxlat, top, name, server):
    wall, rss, cpu = measured(["/usr/bin/time", "-v", dvxlat, "-s", server, name + ".log"], cwd=top,
                         env=dict(os.environ, ETC=os.path.join(top, "etc")),
                         stdout=subprocess.DEVNULL)
    with open(os.path.join(top, name + ".hlo"), "rb") as f:
        return wall, rss, cpu, f.read()


def run_logresolve(top, name, server):
    resolv = os.path.join(top, "resolv-%s.conf" % server)
    with open(resolv, "w") as f:
        f.write("nameserver %s\n" % server)
    # Only logresolve is measured: time starts it after the bind mount.
    with open(os.path.join(top, name + ".log"), "rb") as log, \
            open(os.path.join(top, name + ".lr"), "wb") as out:
        wall, rss, cpu = measured(
            ["unshare", "-m", "--propagation", "private", "sh", "-c",
             'mount --bind "$1" /etc/resolv.conf && exec /usr/bin/time -v "$2"', "sh", resolv,
             program("logresolve")], stdin=log, stdout=out)
    with open(os.path.join(top, name + ".lr"), "rb") as f:
        return wall, rss, cpu, f.read()


def compare(label, lines, dvxlat, top, server, doubled=None):
    dv_wall, dv_rss, dv_cpu, dv_out = best(lambda: run_dvxlat(dvxlat, top, label, server))
    lr_wall, lr_rss, lr_cpu, lr_out = best(lambda: run_logresolve(top, label, server))
    print("%s: %d lines, DNS server %s, best of %d runs" % (label, lines, server, REPEAT))
    for who, wall, rss, cpu in (("dvxlat", dv_wall, dv_rss, dv_cpu),
                                ("logresolve", lr_wall, lr_rss, lr_cpu)):
        print("  %-10s %8.2f s %10.0f lines/s  CPU %5.2f s  peak RSS %6d KB"
              % (who, wall, lines / max(wall, 0.01), cpu, rss))
    print("  wall time dvxlat/logresolve = %.2f, dvxlat speed-up = %.1fx (load average %s)"
          % (dv_wall / max(lr_wall, 0.01), lr_wall / max(dv_wall, 0.01), load_average()))
    print("  outputs %s" % ("equal" if dv_out == lr_out else "DIFFER"))
    if dv_out != lr_out:
        for mine, theirs in zip(dv_out.splitlines(), lr_out.splitlines()):
            if mine != theirs:
                print("    dvxlat:     %r\n    logresolve: %r" % (mine, theirs))
                break
    if doubled:
        d_wall, d_rss, _, _ = run_dvxlat(dvxlat, top, doubled, server)
        print("  dvxlat on the log doubled (%d lines): %.2f s, peak RSS %d KB (%.2fx)"
              % (2 * lines, d_wall, d_rss, d_rss / max(dv_rss, 1)))
    return dv_out == lr_out


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    dvxlat = os.path.abspath(sys.argv[1])
    if os.geteuid() != 0:
        print("dvxlat benchmark skipped: needs root (port 53 and a private mount namespace)")
        return
    ensure_packages(PACKAGES)

    top = tempfile.mkdtemp(prefix="dorvel-bench-dvxlat-")
    os.mkdir(os.path.join(top, "etc"))
    for name in ("hosts", "resolv.conf"):
        open(os.path.join(top, "etc", name), "w").close()
    named_a = {"10.1.%d.%d" % (i // 250, i % 250 + 1): "a%d.bench.example" % i
               for i in range(1000)}
    unnamed_a = ["10.9.0.%d" % (i + 1) for i in range(50)]
    named_b = {"10.2.%d.%d" % (i // 250, i % 250 + 1): "b%d.bench.example" % i
               for i in range(2000)}
    rng = random.Random(12)
    pool = list(named_a) + unnamed_a
    write_log(os.path.join(top, "A.log"), (rng.choice(pool) for _ in range(100000)))
    write_log(os.path.join(top, "A2.log"), (rng.choice(pool) for _ in range(200000)))
    b_addresses = list(named_b)
    rng.shuffle(b_addresses)
    write_log(os.path.join(top, "B.log"), b_addresses)

    dnsmasq = start_dnsmasq(top, {**named_a, **named_b})
    relay = None
    try:
        equal = compare("A", 100000, dvxlat, top, DNSMASQ, doubled="A2")
        relay = Relay()
        equal = compare("B", 2000, dvxlat, top, RELAY) and equal
    finally:
        if relay:
            relay.close()
        dnsmasq.terminate()
        dnsmasq.wait(timeout=10)
        shutil.rmtree(top, ignore_errors=True)
    if not equal:
        raise SystemExit("dvxlat and logresolve wrote different logs")


if __name__ == "__main__":
    main()
