#!/usr/bin/env python3
"""Server-side include pages from dorvel against lighttpd's mod_ssi, in one
run on loopback, and against the same bytes served as a file.

Usage: ssi.py <path to dorvel> [seconds per measurement, default 10] [rounds, default 4]

dorvel and lighttpd (one process each, access logs on, the same keep-alive
cap) serve the same pages from one web root:
- a small page with an include of a file, an echo of DATE_LOCAL, an fsize
  and a flastmod of that file;
- a 10 KB page with 20 directives (echo, include, fsize, flastmod, config).
wrk asks for each over keep-alive connections. The machine may be shared,
so the servers take turns (dorvel first in one round, lighttpd first in the
next); each round's rates are printed with dorvel's as a ratio of
lighttpd's, and a last line per page gives the median of the rounds'
ratios, with the load average.

Then dorvel alone: a static file holding the 20-directive page's bytes, the
SSI page's rate as a ratio of it, and the time per directive of the
20-directive page and of a page with 2,000 (which should cost no more per
directive: no cost grows with the square of the directives). Nothing here
asserts a speed: the figures are for reading.
"""
import os
import statistics
import sys

from benchkit import ensure_packages
from dorvelkit import free_port
from static import (check_file, dorvel_site, fetch, fill, load_average,
                    start_lighttpd, stop, wrk)

PACKAGES = {"wrk": "wrk", "lighttpd": "lighttpd"}
KEEPALIVE_MAX = 100
THREADS, CONNECTIONS = 2, 16
DIRECTIVES = [b'<!--#echo var="DOCUMENT_NAME" -->', b'<!--#include file="inc.txt" -->',
              b'<!--#fsize file="inc.txt" -->', b'<!--#flastmod file="inc.txt" -->',
              b'<!--#config sizefmt="bytes" -->']
INCLUDED = b"[included]"
# The page both servers are compared on.
PEER_PAGE = (b"<html><head><title>SSI</title></head><body>\n"
             b"<p>Included: <!--#include file=\"inc.txt\" --></p>\n"
             b"<p>Now: <!--#echo var=\"DATE_LOCAL\" --></p>\n"
             b"<p>Size: <!--#fsize file=\"inc.txt\" --></p>\n"
             b"<p>Changed: <!--#flastmod file=\"inc.txt\" --></p>\n"
             b"</body></html>\n")
CONFIG = """[server]
ipaddress = 127.0.0.1
keep-alive-max = %d
[wsx]
.shtml = dvxssi
[ftp]
enabled = 0
[dktx]
enabled = 0
""" % KEEPALIVE_MAX
# lighttpd: the static benchmark's settings, with mod_ssi for the pages.
LIGHTTPD_SSI = """server.modules += ("mod_ssi")
ssi.extension = (".shtml")
mimetype.assign += (".shtml" => "text/html")
"""
# (label, page) compared with lighttpd
PEER_CASES = [("4 directives", "page.shtml"), ("20 directives", "twenty.shtml")]


def page(directives, size):
    """A page of about size bytes with that many directives spread through it."""
    parts = [DIRECTIVES[i % len(DIRECTIVES)] for i in range(directives)]
    filler = max(size - sum(len(p) for p in parts), 0) // (directives + 1)
    text = b"<html>"
    for part in parts:
        text += b"x" * filler + part + b"\n"
    return text + b"x" * filler + b"</html>\n"


def check_page(port, name):
    """One plain request, so that a server that does not work the directives
    out is not timed."""
    status, body = fetch(port, "/" + name)
    if b" 200 " not in status or b"<!--#" in body or b"[included]" not in body:
        raise SystemExit("port %d did not work out /%s: %r" % (port, name, (status + body)[:300]))


def compare(ports, seconds, rounds):
    """The peer cases, rounds alternating which server goes first."""
    print("SSI pages, dorvel against lighttpd mod_ssi: %d s per measurement, %d rounds, "
          "%d connections, access logs on, %s" % (seconds, rounds, CONNECTIONS, load_average()))
    print("  %-14s %-6s %-9s %12s %12s %7s" % ("page", "round", "first", "dorvel/s", "lighttpd/s",
                                              "ratio"))
    medians = []
    for label, name in PEER_CASES:
        for port in ports.values():
            check_page(port, name)
        ratios = []
        for number in range(rounds):
            order = ["dorvel", "lighttpd"] if number % 2 == 0 else ["lighttpd", "dorvel"]
            rates, notes = {}, []
            for server in order:
                rates[server], _, note = wrk(ports[server], name, THREADS, CONNECTIONS, seconds)
                if note:
                    notes.append("%s: %s" % (server, note))
            ratios.append(rates["dorvel"] / max(rates["lighttpd"], 0.001))
            print("  %-14s %-6d %-9s %12.0f %12.0f %7.2f%s"
                  % (label, number + 1, order[0], rates["dorvel"], rates["lighttpd"], ratios[-1],
                     "  (" + "; ".join(notes) + ")" if notes else ""))
        medians.append((label, ratios))
    for label, ratios in medians:
        print("  %-14s median dorvel/lighttpd %.2f (%.2f-%.2f, target at least 1.0); %s"
              % (label, statistics.median(ratios), min(ratios), max(ratios), load_average()))


def alone(port, seconds):
    """dorvel's SSI pages against its own static file, and the cost per directive."""
    rates = {}
    for name in ("twenty.htm", "twenty.shtml", "many.shtml"):
        rates[name], _, notes = wrk(port, name, THREADS, CONNECTIONS, seconds)
        print("  dorvel %-14s %10.1f pages/s%s" % (name, rates[name],
                                                  " (%s)" % notes if notes else ""))
    print("  SSI page / static file: %.2f (target at least 0.2)"
          % (rates["twenty.shtml"] / rates["twenty.htm"]))
    per_20 = 1e6 / rates["twenty.shtml"] / 20
    per_2000 = 1e6 / rates["many.shtml"] / 2000
    print("  time per directive: %.1f us (20), %.1f us (2,000), ratio %.2f (target at most 2)"
          % (per_20, per_2000, per_2000 / per_20))


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    dorvel = os.path.abspath(sys.argv[1])
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    ensure_packages(PACKAGES)
    small = page(20, 10 * 1024)
    files = {"inc.txt": INCLUDED, "page.shtml": PEER_PAGE, "twenty.shtml": small,
             "twenty.htm": small, "many.shtml": page(2000, 100 * 1024),
             "index.htm": b"<html>bench</html>\n"}
    with dorvel_site(dorvel, "dorvel-bench-ssi-", CONFIG, files) as (dorvel_port, root):
        top = os.path.dirname(os.path.dirname(root))
        lighttpd_port = free_port()
        conf = os.path.join(top, "lighttpd.conf")
        fill("lighttpd.conf", conf, {"ROOT": root, "PORT": lighttpd_port, "LOGS": top,
                                     "KEEPALIVE": KEEPALIVE_MAX, "IDLE": 30})
        with open(conf, "a") as f:
            f.write(LIGHTTPD_SSI)
        lighttpd = start_lighttpd(top, lighttpd_port)
        try:
            compare({"dorvel": dorvel_port, "lighttpd": lighttpd_port}, seconds, rounds)
        finally:
            stop(lighttpd)
        check_file(dorvel_port, "twenty.htm", len(small))
        alone(dorvel_port, seconds)


if __name__ == "__main__":
    main()
