#!/usr/bin/env python3
"""Static files from dorvel against lighttpd, in one run on loopback.

Usage: static.py <path to dorvel> [seconds per measurement, default 10]

Both servers run as one process with the access log on and the same
keep-alive cap, and serve the same two files from one directory: wrk asks
for a 1 KB file over keep-alive connections ("Connection: Keep-Alive") and
for a 10 MB file. The machine may be shared, so the servers take turns
(dorvel first in one round, lighttpd first in the next) and each round's
rates are printed with dorvel's as a ratio of lighttpd's, beside the load
average; a last line per file gives the median of the rounds' ratios and
the ratio of all rounds' requests together, since a single round on a
shared machine can move by a fifth either way. For each server and run the user and system CPU time per request
comes from /proc/<pid>/stat; the system calls per request are counted by
strace -c over a fixed number of keep-alive requests of the 1 KB file (ab).
Nothing here asserts a speed: the figures are for reading.
"""
import contextlib
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from benchkit import ensure_packages, program
from dorvelkit import free_port

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "static")
PACKAGES = {"wrk": "wrk", "lighttpd": "lighttpd", "ab": "apache2-utils", "strace": "strace"}
KEEPALIVE_MAX = 100  # requests per connection, in both servers
START_SECONDS = 30
COUNTED_REQUESTS = 20000  # keep-alive requests under strace -c

# (label, file name, size, wrk threads, wrk connections, rounds)
CASES = [
    ("1 KB, keep-alive", "small.txt", 1024, 2, 32, 4),
    ("10 MB", "large.bin", 10 * 1024 * 1024, 2, 8, 2),
]


def fill(template, target, values):
    with open(os.path.join(HERE, template)) as f:
        text = f.read()
    for key, value in values.items():
        text = text.replace("@%s@" % key, str(value))
    with open(target, "w") as f:
        f.write(text)


def wait_port(port, process, what):
    deadline = time.monotonic() + START_SECONDS
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise SystemExit("%s ended with status %s before serving" % (what, process.returncode))
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit("%s did not start serving on port %d" % (what, port))


def wait_console(path, process):
    deadline = time.monotonic() + START_SECONDS
    while time.monotonic() < deadline:
        with open(path, "rb") as f:
            if b"HTTP service is now running" in f.read():
                return
        if process.poll() is not None:
            raise SystemExit("dorvel ended with status %s before serving" % process.returncode)
        time.sleep(0.05)
    raise SystemExit("dorvel did not start serving")


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=START_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def fetch(port, path):
    """The status line and the body of one plain request for the path."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as sock:
        sock.sendall(b"GET %s HTTP/1.0\r\n\r\n" % path.encode())
        data = b""
        while True:
            chunk = sock.recv(1 << 20)
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    return head.split(b"\r\n")[0], body


def check_file(port, name, size):
    """One plain request, so that a misconfigured server is not timed."""
    status, body = fetch(port, "/" + name)
    if b" 200 " not in status or len(body) != size:
        raise SystemExit("port %d did not deliver /%s: %r" % (port, name, status[:200]))


def wrk(port, name, threads, connections, seconds):
    """Requests per second and bytes per second of one bounded wrk run."""
    rate, transfer, notes, _ = wrk_counted(port, name, threads, connections, seconds)
    return rate, transfer, notes


def wrk_counted(port, name, threads, connections, seconds):
    """wrk's figures, and the number of requests it made."""
    out = subprocess.run(
        ["wrk", "-t%d" % threads, "-c%d" % connections, "-d%ds" % seconds, "--timeout", "10s",
         "-H", "Connection: Keep-Alive", "http://127.0.0.1:%d/%s" % (port, name)],
        capture_output=True, text=True, timeout=seconds + 60, check=True).stdout
    rate = float(re.search(r"Requests/sec:\s*([\d.]+)", out).group(1))
    transfer = re.search(r"Transfer/sec:\s*([\d.]+)(\w+)", out)
    scale = {"B": 1, "KB": 1 << 10, "MB": 1 << 20, "GB": 1 << 30}[transfer.group(2)]
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    socket_errors = re.search(r"Socket errors: (.*)", out)
    notes = []
    if errors:
        notes.append("%s non-2xx" % errors.group(1))
    if socket_errors:
        notes.append("socket errors: " + socket_errors.group(1))
    count = int(re.search(r"(\d+) requests in", out).group(1))
    return rate, float(transfer.group(1)) * scale, "; ".join(notes), count


def cpu_ticks(pid):
    """User and system CPU time of the process so far, in clock ticks."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]), int(fields[12])


def measured(pid, port, name, threads, connections, seconds):
    """One wrk run: requests/s, bytes/s, notes, user and system CPU µs per request."""
    before = cpu_ticks(pid)
    rate, transfer, notes, count = wrk_counted(port, name, threads, connections, seconds)
    after = cpu_ticks(pid)
    tick_us = 1e6 / os.sysconf("SC_CLK_TCK")
    per_request = [(a - b) * tick_us / max(count, 1) for a, b in zip(after, before)]
    return rate, transfer, notes, per_request[0], per_request[1]


def system_calls(pid, port, name, connections):
    """System calls per request, by name, over COUNTED_REQUESTS keep-alive
    requests under strace -c; the total first."""
    with tempfile.NamedTemporaryFile(mode="r", suffix=".strace") as report:
        tracer = subprocess.Popen(["strace", "-c", "-f", "-p", str(pid), "-o", report.name],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(1)  # attached
            subprocess.run(["ab", "-q", "-k", "-n", str(COUNTED_REQUESTS), "-c", str(connections),
                            "http://127.0.0.1:%d/%s" % (port, name)],
                           capture_output=True, timeout=600, check=True)
        finally:
            tracer.send_signal(signal.SIGINT)
            tracer.wait(timeout=60)
        calls = {}
        for line in report.read().splitlines():
            parts = line.split()
            if len(parts) >= 5 and parts[-1] != "syscall" and parts[3].isdigit():
                calls[parts[-1]] = int(parts[3])
        total = calls.pop("total", sum(calls.values()))
    return total / COUNTED_REQUESTS, {k: v / COUNTED_REQUESTS for k, v in calls.items()}


def load_average():
    return "load average %.2f %.2f %.2f" % os.getloadavg()


def new_site(prefix):
    """A scratch directory holding a site with the folders dorvel writes to: the
    directory, the site and its web root."""
    top = tempfile.mkdtemp(prefix=prefix)
    site = os.path.join(top, "site")
    root = os.path.join(site, "webpages")
    for sub in ("webpages", "logs", "temp", "debug"):
        os.makedirs(os.path.join(site, sub))
    return top, site, root


@contextlib.contextmanager
def dorvel_site(dorvel, prefix, config, files, port=None):
    """dorvel serving a scratch site: the files (name -> bytes) in its web root,
    config as its dorvel.cfg, an empty password file. Yields its port (the one
    given, else a free one) and its web root; the server is stopped and the
    site removed after."""
    top, site, root = new_site(prefix)
    for name, data in files.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)
    open(os.path.join(site, "dorvel.aut"), "w").close()
    with open(os.path.join(site, "dorvel.cfg"), "w") as f:
        f.write(config)
    port = port or free_port()
    console = os.path.join(top, "dorvel.out")
    server = None
    try:
        with open(console, "wb") as out:
            server = subprocess.Popen([dorvel, "-w", site, "-b", str(port - 80), "-S"],
                                      stdout=out, stderr=subprocess.STDOUT,
                                      stdin=subprocess.DEVNULL)
        wait_console(console, server)
        yield port, root
    finally:
        if server:
            stop(server)
        shutil.rmtree(top, ignore_errors=True)


def start_dorvel(dorvel, top, site, port):
    """dorvel serving the site on the port, its console in top, once it serves."""
    console = os.path.join(top, "dorvel.out")
    with open(console, "wb") as out:
        server = subprocess.Popen([dorvel, "-w", site, "-b", str(port - 80), "-S"], stdout=out,
                                  stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    try:
        wait_console(console, server)
    except BaseException:
        stop(server)
        raise
    return server


def start_lighttpd(top, port):
    """lighttpd with top/lighttpd.conf, once it serves on the port."""
    server = subprocess.Popen([program("lighttpd"), "-D", "-f", os.path.join(top, "lighttpd.conf")],
                              stdin=subprocess.DEVNULL)
    try:
        wait_port(port, server, "lighttpd")
    except BaseException:
        stop(server)
        raise
    return server


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    dorvel = os.path.abspath(sys.argv[1])
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    ensure_packages(PACKAGES)

    top, site, root = new_site("dorvel-bench-static-")
    with open(os.path.join(root, "index.htm"), "w") as f:
        f.write("<HTML><BODY>benchmark</BODY></HTML>\n")
    for _, name, size, _, _, _ in CASES:
        with open(os.path.join(root, name), "wb") as f:
            f.write(bytes(65 + i % 26 for i in range(size)))
    open(os.path.join(site, "dorvel.aut"), "w").close()
    fill("dorvel.cfg", os.path.join(site, "dorvel.cfg"), {"KEEPALIVE": KEEPALIVE_MAX})
    dorvel_port, lighttpd_port = free_port(), free_port()
    fill("lighttpd.conf", os.path.join(top, "lighttpd.conf"),
         {"ROOT": root, "PORT": lighttpd_port, "LOGS": top, "KEEPALIVE": KEEPALIVE_MAX,
          "IDLE": 30})

    servers = []
    try:
        servers.append(start_dorvel(dorvel, top, site, dorvel_port))
        servers.append(start_lighttpd(top, lighttpd_port))

        pids = {"dorvel": servers[0].pid, "lighttpd": servers[1].pid}
        ports = {"dorvel": dorvel_port, "lighttpd": lighttpd_port}
        print("Static files, %d s per measurement, keep-alive cap %d, access logs on, %s"
              % (seconds, KEEPALIVE_MAX, load_average()))
        for label, name, size, threads, connections, rounds in CASES:
            for server in ports:
                check_file(ports[server], name, size)
            ratios, user_ratios, totals = [], [], {"dorvel": 0.0, "lighttpd": 0.0}
            for round_number in range(rounds):
                order = ["dorvel", "lighttpd"] if round_number % 2 == 0 else \
                    ["lighttpd", "dorvel"]
                results = {server: measured(pids[server], ports[server], name, threads,
                                            connections, seconds) for server in order}
                for server in ("dorvel", "lighttpd"):
                    rate, transfer, notes, user, system = results[server]
                    print("  %-17s %-9s %10.0f requests/s %9.1f MB/s  CPU/request: user %5.1f µs"
                          " system %5.1f µs%s"
                          % (label, server, rate, transfer / (1 << 20), user, system,
                             "  (" + notes + ")" if notes else ""))
                ratios.append(results["dorvel"][0] / results["lighttpd"][0])
                user_ratios.append(results["dorvel"][3] / max(results["lighttpd"][3], 1e-9))
                for server in totals:
                    totals[server] += results[server][0]
                print("  %-17s round %d (%s first): dorvel/lighttpd = %.2f, user CPU %.2f times;"
                      " %s" % (label, round_number + 1, order[0], ratios[-1], user_ratios[-1],
                               load_average()))
            print("  %-17s %d rounds: dorvel/lighttpd median %.2f (%.2f-%.2f), all rounds' requests"
                  " %.2f; user CPU median %.2f times"
                  % (label, rounds, statistics.median(ratios), min(ratios), max(ratios),
                     totals["dorvel"] / totals["lighttpd"], statistics.median(user_ratios)))
        label, name, _, _, connections, _ = CASES[0]
        for server in ("dorvel", "lighttpd"):
            total, calls = system_calls(pids[server], ports[server], name, connections)
            busiest = sorted(calls.items(), key=lambda item: -item[1])[:6]
            print("  %-17s %-9s %5.2f system calls/request (%s)"
                  % (label, server, total,
                     ", ".join("%s %.2f" % (call, count) for call, count in busiest)))
        for server, path in (("dorvel", os.path.join(site, "logs", "access.log")),
                             ("lighttpd", os.path.join(top, "lighttpd-access.log"))):
            with open(path, "rb") as f:
                print("  %s access log: %d lines" % (server, f.read().count(b"\n")))
    finally:
        for process in reversed(servers):
            stop(process)
        if servers and servers[0].returncode not in (0, None):
            print("dorvel ended with status %s" % servers[0].returncode)
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
