#!/usr/bin/env python3
"""Instructions per request of dorvel serving a 1 KB file over keep-alive
(or, with --ztl, the ZTL benchmark's page; with --hello, the sample site's
hello.ztl?name=Ada; with --ssi, the SSI benchmark's page that is compared
with lighttpd's; with --dktx, the DKTX benchmark's 1 KB page from its C++
peer), counted by valgrind's callgrind.

Usage: callgrind.py [--ztl | --hello | --ssi | --dktx] <path to dorvel> [requests, default 4000] [report file]

dorvel runs under callgrind on the static-file benchmark's site and
settings (access log on, the same keep-alive cap), or with --ztl or
--hello on ztlpage.py's pages and settings, or with --ssi on ssi.py's
pages and settings, or with --dktx on dktx.py's settings and peer (only
dorvel runs under callgrind). After a warm-up the
counters are zeroed, ab makes the counted keep-alive requests, and the
counters are dumped: the instructions of that stretch over the number of
requests is the figure printed, with the functions that cost most per
request (inclusive of their callees where callgrind_annotate says so).
Instruction counts do not depend on the machine's load, so two builds can
be compared on a busy machine where wall-clock rates cannot. The whole
report goes to the report file when one is named, and callgrind's own
dump beside it (the report file's name and ".callgrind"), for
callgrind_annotate --tree=caller and the like.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from benchkit import ensure_packages
from static import (CASES, KEEPALIVE_MAX, fill, free_port, new_site,
                    stop, wait_console)
import dktx
import ssi
import ztlpage

PACKAGES = {"valgrind": "valgrind", "ab": "apache2-utils", "callgrind_control": "valgrind"}
WARM_UP = 500
CONNECTIONS = 4
START_SECONDS = 120  # dorvel starts some fifty times slower under valgrind
SHOWN = 25  # functions listed


def control(pid, option):
    subprocess.run(["callgrind_control", option, str(pid)], capture_output=True, timeout=120,
                   check=True)


def keep_alive_requests(port, name, count):
    subprocess.run(["ab", "-q", "-k", "-n", str(count), "-c", str(CONNECTIONS),
                    "http://127.0.0.1:%d/%s" % (port, name)],
                   capture_output=True, timeout=1800, check=True)


def main():
    args = sys.argv[1:]
    modes = [arg for arg in args if arg in ("--ztl", "--hello", "--ssi", "--dktx")]
    args = [arg for arg in args if arg not in modes]
    if not args:
        raise SystemExit(__doc__)
    dorvel = os.path.abspath(args[0])
    requests = int(args[1]) if len(args) > 1 else 4000
    report_path = args[2] if len(args) > 2 else None
    ensure_packages(PACKAGES)

    top, site, root = new_site("dorvel-bench-callgrind-")
    open(os.path.join(site, "dorvel.aut"), "w").close()
    if modes in (["--ztl"], ["--hello"]):
        label, name, script, text = {
            "--ztl": ("ZTL page", "page.ztl", "page.ztl", ztlpage.PAGE.encode()),
            "--hello": ("ZTL hello page", ztlpage.HELLO_URL, ztlpage.HELLO_NAME,
                        ztlpage.hello_script()),
        }[modes[0]]
        with open(os.path.join(root, script), "wb") as f:
            f.write(text)
        with open(os.path.join(site, "dorvel.cfg"), "w") as f:
            f.write(ztlpage.CONFIG)
    elif modes == ["--ssi"]:
        label, name = "SSI page", "page.shtml"
        for file_name, data in (("page.shtml", ssi.PEER_PAGE), ("inc.txt", ssi.INCLUDED)):
            with open(os.path.join(root, file_name), "wb") as f:
                f.write(data)
        with open(os.path.join(site, "dorvel.cfg"), "w") as f:
            f.write(ssi.CONFIG)
    elif modes == ["--dktx"]:
        label, name = "DKTX page", dktx.PAGE_URL[1:]
        with open(os.path.join(site, "dorvel.cfg"), "w") as f:
            f.write(dktx.CONFIG)
    elif modes:
        raise SystemExit(__doc__)
    else:
        _, name, size, _, _, _ = CASES[0]
        label = "1 KB keep-alive"
        with open(os.path.join(root, name), "wb") as f:
            f.write(bytes(65 + i % 26 for i in range(size)))
        fill("dorvel.cfg", os.path.join(site, "dorvel.cfg"), {"KEEPALIVE": KEEPALIVE_MAX})
    port = free_port()
    output = os.path.join(top, "callgrind.out")
    console = os.path.join(top, "dorvel.out")
    server = peer = None
    try:
        with open(console, "wb") as out:
            server = subprocess.Popen(
                ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + output,
                 dorvel, "-w", site, "-b", str(port - 80), "-S"],
                stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + START_SECONDS
        while True:
            try:
                wait_console(console, server)
                break
            except SystemExit:
                if time.monotonic() > deadline or server.poll() is not None:
                    raise
        if modes == ["--dktx"]:
            peer = dktx.start_peer(dktx.build_peer(top), port + 1, dktx.CASES[0][1])
            dktx.wait_bound(port, deadline)
        keep_alive_requests(port, name, WARM_UP)
        control(server.pid, "-z")
        keep_alive_requests(port, name, requests)
        control(server.pid, "-d")
        dumps = sorted(glob.glob(output + ".*"), key=os.path.getmtime)
        if not dumps:
            raise SystemExit("callgrind wrote no dump")
        annotated = subprocess.run(["callgrind_annotate", "--auto=no", "--threshold=100", "--inclusive=yes", dumps[-1]],
                                   capture_output=True, text=True, timeout=300,
                                   check=True).stdout
        exclusive = subprocess.run(["callgrind_annotate", "--auto=no", "--threshold=100", dumps[-1]], capture_output=True,
                                   text=True, timeout=300, check=True).stdout
        total = re.search(r"([\d,]+)\s+\(100\.0%\)\s+PROGRAM TOTALS", exclusive)
        if total is None:
            raise SystemExit("no total in callgrind's report")
        instructions = int(total.group(1).replace(",", ""))
        print("%s under callgrind: %d requests, %.0f instructions per request"
              % (label, requests, instructions / requests))
        for title, text in (("self", exclusive), ("inclusive", annotated)):
            print("  costliest functions (%s), instructions per request:" % title)
            shown = 0
            for line in text.splitlines():
                match = re.match(r"\s*([\d,]+)\s+\([\s\d.]+%\)\s+(\S.*)", line)
                if not match:
                    continue
                cost = int(match.group(1).replace(",", ""))
                # The frames below the kernel's loop hold the whole stretch.
                if cost >= instructions * 0.99:
                    continue
                cost /= requests
                print("    %9.0f  %s" % (cost, match.group(2)[:110]))
                shown += 1
                if shown == SHOWN:
                    break
        if report_path:
            with open(report_path, "w") as f:
                f.write(exclusive)
                f.write(annotated)
            shutil.copyfile(dumps[-1], report_path + ".callgrind")
    finally:
        if peer:
            peer.kill()
            peer.wait()
        if server:
            stop(server)
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
