#!/usr/bin/env python3
"""CGI programs from dorvel against lighttpd, in one run on loopback.

Usage: cgi.py <path to dorvel> [seconds per measurement, default 10]

Both servers run as one process with the access log on and run the same
trivial /bin/sh program. wrk asks for it over 10 keep-alive connections (the
rate at 10 clients) and over one (the time one client waits for each
answer). The machine may be shared, so each case runs in rounds with the
servers taking turns to go first; each round's figures are printed with
dorvel's as a ratio of lighttpd's and the load average, and a last line
gives the medians, since other work on the machine moves them.
Nothing here asserts a speed: the figures are for reading.
"""
import os
import statistics
import subprocess
import sys

from benchkit import ensure_packages, program
from static import check_file, dorvel_site, free_port, stop, wait_port, wrk

PACKAGES = {"wrk": "wrk", "lighttpd": "lighttpd"}
SCRIPT = "#!/bin/sh\nprintf 'Content-type: text/plain\\n\\nhello\\n'\n"
BODY_SIZE = len("hello\n")
KEEPALIVE_MAX = 100
# (label, wrk threads, connections)
CASES = [("10 clients", 2, 10), ("1 client", 1, 1)]
ROUNDS = 3  # per case; the servers take turns to go first

DORVEL_CONFIG = """[server]
ipaddress = 127.0.0.1
keep-alive-max = %d

[security]
filename = dorvel.aut

[ftp]
enabled = 0

[dktx]
enabled = 0
""" % KEEPALIVE_MAX

LIGHTTPD_CONFIG = """server.modules        = ("mod_alias", "mod_cgi", "mod_accesslog")
server.document-root  = "{root}"
server.bind           = "127.0.0.1"
server.port           = {port}
server.max-worker     = 0
server.errorlog       = "{top}/lighttpd-error.log"
server.pid-file       = "{top}/lighttpd.pid"
accesslog.filename    = "{top}/lighttpd-access.log"
server.max-keep-alive-requests = {keepalive}
alias.url             = ("/cgi-bin/" => "{cgi}/")
cgi.assign            = (".sh" => "")
"""


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def measure(ports, seconds):
    """Prints both servers' figures side by side for each case: ROUNDS
    rounds, the servers taking turns to go first, then the medians."""
    print("CGI program (/bin/sh, one printf), %d s per measurement, access logs on"
          % seconds)
    for label, threads, connections in CASES:
        for _, port in ports:
            check_file(port, "cgi-bin/hello.sh", BODY_SIZE)
        rates = {server: [] for server, _ in ports}
        ratios = []
        for round_number in range(ROUNDS):
            order = ports if round_number % 2 == 0 else tuple(reversed(ports))
            results = {server: wrk(port, "cgi-bin/hello.sh", threads, connections, seconds)
                       for server, port in order}
            for server, _ in ports:
                rate, _, notes = results[server]
                rates[server].append(rate)
                print("  %-10s %-9s %8.0f requests/s %8.2f ms per request%s"
                      % (label, server, rate, 1000.0 * connections / max(rate, 0.001),
                         "  (" + notes + ")" if notes else ""))
            ratios.append(results["dorvel"][0] / max(results["lighttpd"][0], 0.001))
            print("  %-10s round %d (%s first): dorvel/lighttpd = %.2f (load average %s)"
                  % (label, round_number + 1, order[0][0], ratios[-1], load_average()))
        medians = {server: statistics.median(rates[server]) for server, _ in ports}
        print("  %-10s %d rounds: median dorvel %.0f requests/s (%.2f ms), lighttpd %.0f"
              " requests/s (%.2f ms); dorvel/lighttpd median %.2f (%.2f-%.2f)"
              % (label, ROUNDS, medians["dorvel"],
                 1000.0 * connections / max(medians["dorvel"], 0.001), medians["lighttpd"],
                 1000.0 * connections / max(medians["lighttpd"], 0.001),
                 statistics.median(ratios), min(ratios), max(ratios)))


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    ensure_packages(PACKAGES)
    files = {"index.htm": b"<HTML><BODY>benchmark</BODY></HTML>\n"}
    with dorvel_site(os.path.abspath(sys.argv[1]), "dorvel-bench-cgi-", DORVEL_CONFIG,
                     files) as (dorvel_port, root):
        # Programs are looked for at each request, so they may come now.
        top = os.path.dirname(os.path.dirname(root))
        cgi = os.path.join(os.path.dirname(root), "cgi-bin")
        os.makedirs(cgi)
        with open(os.path.join(cgi, "hello.sh"), "w") as f:
            f.write(SCRIPT)
        os.chmod(os.path.join(cgi, "hello.sh"), 0o755)
        lighttpd_port = free_port()
        with open(os.path.join(top, "lighttpd.conf"), "w") as f:
            f.write(LIGHTTPD_CONFIG.format(root=root, port=lighttpd_port, top=top, cgi=cgi,
                                           keepalive=KEEPALIVE_MAX))
        lighttpd = subprocess.Popen(
            [program("lighttpd"), "-D", "-f", os.path.join(top, "lighttpd.conf")],
            stdin=subprocess.DEVNULL)
        try:
            wait_port(lighttpd_port, lighttpd, "lighttpd")
            measure((("dorvel", dorvel_port), ("lighttpd", lighttpd_port)), seconds)
        finally:
            stop(lighttpd)


if __name__ == "__main__":
    main()
