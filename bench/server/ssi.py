#!/usr/bin/env python3
"""Server-side include pages from dorvel, against the same bytes served as a file.

Usage: ssi.py <path to dorvel> [seconds per measurement, default 10]

One dorvel serves three URLs from one web root: a 10 KB page with 20
directives (echo, include, fsize, flastmod, config), a static file holding
the same bytes, and a page with 2,000 directives. wrk asks for each over
keep-alive connections. Printed: pages per second, the SSI page's rate as a
ratio of the static file's, and the time per directive of both pages (the
2,000-directive page should cost no more per directive than the 20-directive
one: no cost grows with the square of the directives). Nothing here asserts
a speed: the figures are for reading.
"""
import os
import sys

from benchkit import ensure_packages
from static import check_file, dorvel_site, wrk

PACKAGES = {"wrk": "wrk"}
DIRECTIVES = [b'<!--#echo var="DOCUMENT_NAME" -->', b'<!--#include file="inc.txt" -->',
              b'<!--#fsize file="inc.txt" -->', b'<!--#flastmod file="inc.txt" -->',
              b'<!--#config sizefmt="bytes" -->']
CONFIG = """[server]
ipaddress = 127.0.0.1
keep-alive-max = 100
[wsx]
.shtml = dvxssi
[accesslog]
enabled = 0
"""


def page(directives, size):
    """A page of about size bytes with that many directives spread through it."""
    parts = [DIRECTIVES[i % len(DIRECTIVES)] for i in range(directives)]
    filler = max(size - sum(len(p) for p in parts), 0) // (directives + 1)
    text = b"<html>"
    for part in parts:
        text += b"x" * filler + part + b"\n"
    return text + b"x" * filler + b"</html>\n"


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    dorvel = os.path.abspath(sys.argv[1])
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    ensure_packages(PACKAGES)
    small = page(20, 10 * 1024)
    files = {"inc.txt": b"[included]", "twenty.shtml": small, "twenty.htm": small,
             "many.shtml": page(2000, 100 * 1024), "index.htm": b"<html>bench</html>\n"}
    with dorvel_site(dorvel, "dorvel-bench-ssi-", CONFIG, files) as (port, _):
        check_file(port, "twenty.htm", len(small))
        rates = {}
        for name in ("twenty.htm", "twenty.shtml", "many.shtml"):
            rates[name], _, notes = wrk(port, name, 2, 16, seconds)
            print("%-14s %10.1f pages/s%s" % (name, rates[name], " (%s)" % notes if notes else ""))
        print("SSI page / static file: %.2f (target at least 0.2)"
              % (rates["twenty.shtml"] / rates["twenty.htm"]))
        per_20 = 1e6 / rates["twenty.shtml"] / 20
        per_2000 = 1e6 / rates["many.shtml"] / 2000
        print("time per directive: %.1f us (20), %.1f us (2,000), ratio %.2f (target at most 2)"
              % (per_20, per_2000, per_2000 / per_20))


if __name__ == "__main__":
    main()
