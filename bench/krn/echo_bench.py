#!/usr/bin/env python3
"""Throughput and latency of the service agents, through krnecho on loopback.

Usage: echo_bench.py <build dir> [--size MB] [--rounds N]
  <build dir>: a normal (not sanitizer) tree with krnecho built, e.g. build
  --size: the file sent by GET, in MB (1024)
  --rounds: round trips timed per latency case (20000)

Builds bench/krn/echo_load.cpp, writes the file in a temporary directory
under /tmp, and compares:
  - GET of the file through krnecho with 1 and with 20 clients at once,
    against a plain blocking loop (read 32 KB, send it) serving the same
    file to the same clients; krnecho should reach a third of its MB/s;
  - a 1-byte ECHO round trip with 1000 idle connections open, against one
    with none; at most three times as long.
Removes what it made when it ends.
"""
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
IDLE = 1000


def option(name, default):
    return int(sys.argv[sys.argv.index(name) + 1]) if name in sys.argv else default


def raise_nofile():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = IDLE + 256 if hard == resource.RLIM_INFINITY else min(IDLE + 256, hard)
    if soft != resource.RLIM_INFINITY and soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))


def start(command, port_pattern, workdir, name):
    out_path = os.path.join(workdir, name + ".out")
    with open(out_path, "w") as out:
        proc = subprocess.Popen(command, cwd=workdir, stdout=out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, preexec_fn=raise_nofile)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        with open(out_path) as out:
            match = re.search(port_pattern, out.read(), re.M)
        if match:
            return proc, int(match.group(1))
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    proc.kill()
    proc.wait()
    with open(out_path) as out:
        sys.exit("%s did not start:\n%s" % (name, out.read()))


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        return proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        proc.kill()
        return proc.wait()


def load(tool, *args):
    result = subprocess.run([tool] + [str(a) for a in args], capture_output=True, text=True,
                            timeout=900, preexec_fn=raise_nofile)
    if result.returncode != 0:
        sys.exit("echo_load %s failed:\n%s" % (args[0], result.stderr))
    return result.stdout.strip()


def number(text):
    return float(text.split()[0])


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    krnecho = os.path.join(build, "tests", "krn", "krnecho")
    if not os.access(krnecho, os.X_OK):
        sys.exit("no krnecho in %s" % build)
    size = option("--size", 1024) << 20
    rounds = option("--rounds", 20000)
    raise_nofile()

    workdir = tempfile.mkdtemp(prefix="krnecho-bench", dir="/tmp")
    procs = []
    try:
        tool = os.path.join(workdir, "echo_load")
        subprocess.run(["g++", "-std=c++20", "-O2", "-Wall", "-Wextra", "-pthread",
                        os.path.join(HERE, "echo_load.cpp"), "-o", tool], check=True)
        big = os.path.join(workdir, "big")
        block = os.urandom(1 << 20)
        with open(big, "wb") as f:
            for _ in range(size >> 20):
                f.write(block)

        krn, krn_port = start([krnecho, "-d", workdir], r"listening on port (\d+)$", workdir,
                              "krnecho")
        procs.append(krn)
        plain, plain_port = start([tool, "serve", big], r"^(\d+)$", workdir, "plain")
        procs.append(plain)

        print("GET of %d MB over loopback" % (size >> 20))
        failed = False
        for clients in (1, 20):
            line = "GET big 0 0 B"
            base = load(tool, "get", plain_port, clients, line, size)
            ours = load(tool, "get", krn_port, clients, line, size)
            ratio = number(ours) / number(base)
            print("  %2d client%s: plain loop %s" % (clients, " " if clients == 1 else "s", base))
            print("              krnecho    %s  -> %.2f of the plain loop" % (ours, ratio))
            failed |= ratio < 1 / 3

        print("ECHO round trip of 1 byte")
        alone = load(tool, "rtt", krn_port, 0, rounds)
        crowded = load(tool, "rtt", krn_port, IDLE, rounds)
        ratio = number(crowded) / number(alone)
        print("  %s\n  %s\n  -> %.2f times the round trip without idle connections" % (
            alone, crowded, ratio))
        failed |= ratio > 3

        status = stop(krn)
        procs.remove(krn)
        if status != 0:
            print("krnecho ended with status %s" % status)
            failed = True
        print("within the targets" if not failed else "TARGET MISSED")
        return 1 if failed else 0
    finally:
        for proc in procs:
            stop(proc)
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
