#!/usr/bin/env python3
"""DKTX pages against static files of the same dorvel, in one run on loopback.

Usage: dktx.py <path to dorvel> [seconds per measurement, default 10]

Builds bench/server/dktx_peer.cpp, a peer with four connections registered
as "b". wrk asks over keep-alive connections for /b/x answered with a 1 KB
page and for a static 1 KB file; then for a 1 MB reply (spooled by the
server) and a static 1 MB file. Each DKTX rate is printed as a ratio of the
static file's. Nothing here asserts a speed: the figures are for reading.
"""
import os
import shutil
import subprocess
import tempfile
import time

from benchkit import command_line
from static import check_file, dorvel_site, fetch, free_port, wrk

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGES = {"wrk": "wrk"}
PEER_CONNECTIONS = 4
START_SECONDS = 30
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
HEAD = len(b"Content-type: text/plain\r\n\r\n")
# (label, page bytes, static file, wrk threads, wrk connections, target ratio)
CASES = [
    ("1 KB, keep-alive", 1024, "small.txt", 2, 16, 0.4),
    ("1 MB, spooled", 1 << 20, "large.bin", 2, 4, 0.25),
]


def start_peer(tool, port, size):
    peer = subprocess.Popen([tool, str(port), "b", str(PEER_CONNECTIONS), str(size)],
                            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    if peer.stdout.readline().strip() != "registered":
        peer.kill()
        raise SystemExit("the benchmark peer did not register")
    return peer


def measure(dorvel, tool, files, seconds):
    with dorvel_site(dorvel, "dorvel-bench-dktx-", CONFIG, files, free_port()) as (port, _):
        print("DKTX pages and static files, %d s per measurement, %d peer connections"
              % (seconds, PEER_CONNECTIONS))
        for label, size, name, threads, connections, target in CASES:
            check_file(port, name, size - HEAD)
            peer = start_peer(tool, port + 1, size)
            try:
                time.sleep(0.2)  # the registrations reach the HTTP agent
                status, body = fetch(port, "/b/x")
                if b" 200 " not in status or len(body) != size - HEAD:
                    raise SystemExit("/b/x was not served: %r" % status[:200])
                dktx, _, dktx_notes = wrk(port, "b/x", threads, connections, seconds)
                static, _, static_notes = wrk(port, name, threads, connections, seconds)
            finally:
                peer.kill()
                peer.wait()
            notes = "; ".join(note for note in (dktx_notes, static_notes) if note)
            print("%-18s DKTX %9.1f/s  static %9.1f/s  ratio %.2f (target at least %.2f)%s"
                  % (label, dktx, static, dktx / static, target,
                     " (%s)" % notes if notes else ""))
            time.sleep(0.5)  # the peer's end unbinds "b" before the next one registers


def main():
    dorvel, seconds = command_line(__doc__, PACKAGES)
    workdir = tempfile.mkdtemp(prefix="dorvel-bench-dktx-")
    try:
        tool = os.path.join(workdir, "dktx_peer")
        subprocess.run(["g++", "-std=c++20", "-O2", "-Wall", "-Wextra",
                        os.path.join(HERE, "dktx_peer.cpp"), "-o", tool], check=True)
        files = {name: bytes(65 + i % 26 for i in range(size - HEAD))
                 for _, size, name, _, _, _ in CASES}
        measure(dorvel, tool, files, seconds)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
