#!/usr/bin/env python3
"""The 1 KB keep-alive rate of dorvel and lighttpd with and without 10,000 idle
keep-alive connections held open beside the active ones, in one run on loopback.

Usage: idle.py <path to dorvel> [seconds per measurement, default 10]
       [idle connections, default 10000]

Each server, in turn, is measured with wrk on 50 connections; then the idle
connections are opened (each asks for the file once and keeps its connection),
wrk is run again beside them, and at the end every idle connection asks once
more and must get the file. Beside the rates, each line shows the server's
resident memory (VmRSS): fresh, the cost of one idle connection (the growth
while they were opened, divided by their number) and a minute after the load
has ended and every connection has closed, against the fresh figure. dorvel runs with "server:limit" 0 (no cap on
connections). The script raises its own open-file limit to the hard one, and
so does each server: lighttpd takes at most half its descriptors as
connections, so under a hard limit below twice the idle connections and more it
refuses the active ones, which the line for it then shows. Nothing here asserts a
speed: the figures are for reading.
"""
import os
import resource
import shutil
import socket
import sys
import time

from benchkit import ensure_packages, resident_kb
from static import (PACKAGES, check_file, fill, free_port, load_average, new_site,
                    start_dorvel, start_lighttpd, stop, wrk_counted)

FILE = "small.txt"
SIZE = 1024
THREADS, CONNECTIONS = 2, 50
IDLE_SECONDS = 600  # keep-alive time-out of both servers: longer than the run
SETTLE_SECONDS = 60  # after the load, before resident memory is read again
DORVEL_CONFIG = """; dorvel for the idle-connection benchmark
[server]
ipaddress = 127.0.0.1
timeout = %d
keep-alive-max = 1000
limit = 0

[security]
filename = dorvel.aut

[ftp]
enabled = 0

[dktx]
enabled = 0
""" % IDLE_SECONDS


def request():
    return b"GET /%s HTTP/1.1\r\nHost: x\r\nConnection: Keep-Alive\r\n\r\n" % FILE.encode()


def answered(sock):
    """True when one whole answer with the file arrives on the socket."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return False
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    while len(body) < SIZE:
        chunk = sock.recv(65536)
        if not chunk:
            return False
        body += chunk
    return b" 200 " in head.split(b"\r\n")[0] and len(body) == SIZE


def open_idle(port, count):
    """count connections, each having asked once and kept open."""
    held = []
    for _ in range(count):
        sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        sock.sendall(request())
        if not answered(sock):
            raise SystemExit("connection %d on port %d got no answer" % (len(held), port))
        held.append(sock)
    return held


def still_answering(held):
    """How many of the held connections answer one more request."""
    good = 0
    for sock in held:
        try:
            sock.sendall(request())
            good += answered(sock)
        except OSError:
            pass
    return good


def measure(server, process, port, seconds, idle):
    check_file(port, FILE, SIZE)
    fresh = resident_kb(process.pid)
    alone = wrk_counted(port, FILE, THREADS, CONNECTIONS, seconds)[0]
    before_idle = resident_kb(process.pid)
    held = open_idle(port, idle)
    try:
        with_idle = resident_kb(process.pid)
        beside, _, notes, _ = wrk_counted(port, FILE, THREADS, CONNECTIONS, seconds)
        good = still_answering(held)
    finally:
        for sock in held:
            sock.close()
    time.sleep(SETTLE_SECONDS)
    settled = resident_kb(process.pid)
    print("  %-9s %10.0f requests/s alone, %10.0f beside %d idle: %.2f;"
          " %d of %d idle connections answered after; %s%s"
          % (server, alone, beside, idle, beside / alone, good, idle, load_average(),
             " (beside them: " + notes + ")" if notes else ""))
    print("  %-9s resident %.1f MB fresh, %.1f KB per idle connection (%.1f MB with them),"
          " %.1f MB %d s after the load: %.2f times fresh"
          % (server, fresh / 1024, (with_idle - before_idle) / idle, with_idle / 1024,
             settled / 1024, SETTLE_SECONDS, settled / fresh))


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    dorvel = os.path.abspath(sys.argv[1])
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    idle = int(sys.argv[3]) if len(sys.argv) > 3 else 10000
    ensure_packages(PACKAGES)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if hard != resource.RLIM_INFINITY and hard < idle + 100:
        raise SystemExit("the open-file limit (%d) is below %d idle connections" % (hard, idle))

    top, site, root = new_site("dorvel-bench-idle-")
    with open(os.path.join(root, FILE), "wb") as f:
        f.write(bytes(65 + i % 26 for i in range(SIZE)))
    open(os.path.join(site, "dorvel.aut"), "w").close()
    with open(os.path.join(site, "dorvel.cfg"), "w") as f:
        f.write(DORVEL_CONFIG)
    dorvel_port, lighttpd_port = free_port(), free_port()
    fill("lighttpd.conf", os.path.join(top, "lighttpd.conf"),
         {"ROOT": root, "PORT": lighttpd_port, "LOGS": top, "KEEPALIVE": 1000,
          "IDLE": IDLE_SECONDS})
    with open(os.path.join(top, "lighttpd.conf"), "a") as f:
        f.write("server.max-fds = %d\nserver.max-connections = %d\n"
                % (min(hard, 2 * idle + 200), idle + 100))

    print("Idle keep-alive connections: 1 KB over %d connections, %d s per measurement"
          % (CONNECTIONS, seconds))
    servers = []
    try:
        servers.append(start_dorvel(dorvel, top, site, dorvel_port))
        measure("dorvel", servers[-1], dorvel_port, seconds, idle)
        stop(servers.pop())
        servers.append(start_lighttpd(top, lighttpd_port))
        measure("lighttpd", servers[-1], lighttpd_port, seconds, idle)
    finally:
        for process in reversed(servers):
            stop(process)
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
