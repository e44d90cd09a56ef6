#!/usr/bin/env python3
"""DKTX pages against static files of the same dorvel, in one run on loopback.

Usage: dktx.py <path to dorvel> [seconds per measurement, default 10]

Builds bench/server/dktx_peer.cpp, a peer with four connections registered
as "b". wrk asks over keep-alive connections for /b/x answered with a 1 KB
page and for a static 1 KB file; then for a 1 MB reply (spooled by the
server) and a static 1 MB file. The machine may be shared, so the two take
turns (the DKTX page first in one round, the static file first in the
next), each round's DKTX rate is printed as a ratio of the static file's
beside the load average, and a last line per case gives the median of the
rounds' ratios; for the 1 KB case dorvel's system calls per request of each
path follow, counted by strace -c. For the DKTX runs the CPU time per request of dorvel and of
the peer comes from /proc/<pid>/stat, with the share of the run's wall-clock
time the peer was busy: near 1.0 the peer, a single thread, would be the
limit. Nothing here asserts a speed: the figures are for reading.
"""
import os
import shutil
import statistics
import subprocess
import tempfile
import time

from benchkit import command_line
from static import (check_file, cpu_ticks, fetch, free_port, load_average, new_site,
                    start_dorvel, stop, system_calls, wrk_counted)

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGES = {"wrk": "wrk", "ab": "apache2-utils", "strace": "strace"}
PEER_CONNECTIONS = 4
CONFIG = """[server]
ipaddress = 127.0.0.1
keep-alive-max = 100
[ftp]
enabled = 0
[dktx]
enabled = 1
[accesslog]
enabled = 0
"""
PAGE_URL = "/b/x"
HEAD = len(b"Content-type: text/plain\r\n\r\n")
# (label, page bytes, static file, wrk threads, wrk connections, rounds, target ratio,
#  system calls counted)
CASES = [
    ("1 KB, keep-alive", 1024, "small.txt", 2, 16, 4, 0.4, True),
    ("1 MB, spooled", 1 << 20, "large.bin", 2, 4, 2, 0.25, False),
]


def build_peer(top):
    """The benchmark peer, compiled into the folder top."""
    tool = os.path.join(top, "dktx_peer")
    subprocess.run(["g++", "-std=c++20", "-O2", "-Wall", "-Wextra",
                    os.path.join(HERE, "dktx_peer.cpp"), "-o", tool], check=True)
    return tool


def start_peer(tool, port, size):
    peer = subprocess.Popen([tool, str(port), "b", str(PEER_CONNECTIONS), str(size)],
                            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    if peer.stdout.readline().strip() != "registered":
        peer.kill()
        raise SystemExit("the benchmark peer did not register")
    return peer


def wait_bound(port, deadline):
    """Waits until the page is served (the peer's registration has reached
    the HTTP agent), at most until the monotonic deadline."""
    while True:
        status, _ = fetch(port, PAGE_URL)
        if b" 200 " in status:
            return
        if time.monotonic() > deadline:
            raise SystemExit(PAGE_URL + " was not served: %r" % status[:200])
        time.sleep(0.1)


def timed(pids, port, name, threads, connections, seconds):
    """One wrk run: requests/s, notes, and per process (name -> pid) its CPU
    µs per request and its share of the run's wall-clock time."""
    before = {who: sum(cpu_ticks(pid)) for who, pid in pids.items()}
    started = time.monotonic()
    rate, _, notes, count = wrk_counted(port, name, threads, connections, seconds)
    wall = time.monotonic() - started
    tick = 1.0 / os.sysconf("SC_CLK_TCK")
    cpu = {who: (sum(cpu_ticks(pid)) - before[who]) * tick for who, pid in pids.items()}
    return rate, notes, {who: (used * 1e6 / max(count, 1), used / wall)
                         for who, used in cpu.items()}


def measure(dorvel_pid, port, tool, case, seconds):
    label, size, name, threads, connections, rounds, target, counted = case
    check_file(port, name, size - HEAD)
    peer = start_peer(tool, port + 1, size)
    try:
        wait_bound(port, time.monotonic() + 10)
        status, body = fetch(port, PAGE_URL)
        if b" 200 " not in status or len(body) != size - HEAD:
            raise SystemExit(PAGE_URL + " was not served: %r" % status[:200])
        pids = {"dorvel": dorvel_pid, "peer": peer.pid}
        ratios = []
        for number in range(rounds):
            order = [PAGE_URL[1:], name] if number % 2 == 0 else [name, PAGE_URL[1:]]
            results = {path: timed(pids, port, path, threads, connections, seconds)
                       for path in order}
            dktx, dktx_notes, cpu = results[PAGE_URL[1:]]
            static, static_notes, static_cpu = results[name]
            ratios.append(dktx / static)
            notes = "; ".join(note for note in (dktx_notes, static_notes) if note)
            print("  %-17s round %d (%s first): DKTX %9.1f/s  static %9.1f/s  ratio %.2f;"
                  " CPU/request: dorvel %.1f µs (static %.1f µs), peer %.1f µs, peer busy %.2f"
                  " of the time; %s%s"
                  % (label, number + 1, "DKTX" if order[0] == PAGE_URL[1:] else "static", dktx, static,
                     ratios[-1], cpu["dorvel"][0], static_cpu["dorvel"][0], cpu["peer"][0],
                     cpu["peer"][1], load_average(), " (%s)" % notes if notes else ""))
        print("  %-17s %d rounds: DKTX/static median %.2f (%.2f-%.2f), target at least %.2f"
              % (label, rounds, statistics.median(ratios), min(ratios), max(ratios), target))
        if counted:
            for path in (PAGE_URL[1:], name):
                total, calls = system_calls(dorvel_pid, port, path, connections)
                print("  %-17s dorvel's system calls per request of /%s: %.2f (%s)"
                      % (label, path, total, ", ".join(
                          "%s %.2f" % item for item in sorted(calls.items(), key=lambda i: -i[1])
                          if item[1] >= 0.01)))
    finally:
        peer.kill()
        peer.wait()
    time.sleep(0.5)  # the peer's end unbinds "b" before the next one registers


def main():
    dorvel, seconds = command_line(__doc__, PACKAGES)
    top, site, root = new_site("dorvel-bench-dktx-")
    server = None
    try:
        tool = build_peer(top)
        for case in CASES:
            with open(os.path.join(root, case[2]), "wb") as f:
                f.write(bytes(65 + i % 26 for i in range(case[1] - HEAD)))
        open(os.path.join(site, "dorvel.aut"), "w").close()
        with open(os.path.join(site, "dorvel.cfg"), "w") as f:
            f.write(CONFIG)
        port = free_port()
        server = start_dorvel(dorvel, top, site, port)
        print("DKTX pages and static files, %d s per measurement, %d peer connections, %s"
              % (seconds, PEER_CONNECTIONS, load_average()))
        for case in CASES:
            measure(server.pid, port, tool, case, seconds)
    finally:
        if server:
            stop(server)
        shutil.rmtree(top, ignore_errors=True)

if __name__ == "__main__":
    main()
