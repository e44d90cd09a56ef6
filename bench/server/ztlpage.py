#!/usr/bin/env python3
"""ZTL pages from dorvel, against the same bytes served as a file.

Usage: ztlpage.py <path to dorvel> [seconds per measurement, default 10]

First the sample site's greeting page, hello.ztl?name=Ada, against a 1 KB
file of the same server: the two take turns over HELLO_ROUNDS rounds (the
page first in one round, the file in the next), each round's rates and
ratio printed beside the load average, then the median of the rounds'
ratios, since the machine may be shared and one round can move by a fifth.

Then one dorvel serves a ZTL page with 20 substitutions and a 50-pass loop (about
2 KB out) and a static file holding the bytes that page gave. wrk asks for
each over keep-alive connections. Printed: pages per second of both and the
page's rate as a ratio of the file's. Then, since a page runs inside the
server and holds it while it runs, how long a static request waits when it
arrives 20 ms into a page whose script runs about 100 ms. Last, the page's
rate with "cgi:environment" off, which leaves the server's own environment
out of the page's attributes. Nothing here asserts a speed: the figures are
for reading.
"""
import os
import statistics
import sys
import threading
import time

from benchkit import ensure_packages
from static import check_file, dorvel_site, fetch, load_average, wrk

PACKAGES = {"wrk": "wrk"}
CONFIG = """[server]
ipaddress = 127.0.0.1
keep-alive-max = 100
[wsx]
.ztl = dvxxml
[accesslog]
enabled = 0
"""
SUBSTITUTIONS = "<p>$(me:) $(REQUEST_METHOD:) $(SERVER_PROTOCOL:) $(GATEWAY_INTERFACE:)</p>\n"
PAGE = ("<html><head><title>bench</title></head><body>\n" + SUBSTITUTIONS * 5 + "<ul>\n"
        ".n = 0\n"
        ".while n < 50\n"
        "<li>pass $(n) of the loop, with its text</li>\n"
        ".n += 1\n"
        ".endwhile\n"
        "</ul></body></html>\n")
# The sample site's greeting page, with the query it is shown with.
HELLO_NAME = "hello.ztl"
HELLO_URL = HELLO_NAME + "?name=Ada"
HELLO_ROUNDS = 4
SMALL_FILE = "small.txt"  # 1 KB, as the static-file benchmark's


def hello_script():
    """The bytes of the sample site's hello.ztl."""
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "..", "sample", "webpages", "ztl", HELLO_NAME), "rb") as f:
        return f.read()


# A script that only counts: its run time grows with the count in the query.
SLOW = ".n = 0\n.while n < passes\n.n += 1\n.endwhile\n<p>done</p>\n"


def get(port, path):
    """The body of one request that must succeed, and the seconds it took."""
    start = time.monotonic()
    status, body = fetch(port, "/" + path)
    if b" 200 " not in status:
        raise SystemExit("/%s was not served: %r" % (path, status))
    return body, time.monotonic() - start


def passes_for(port, seconds):
    """The count that makes the slow page run about that long."""
    passes = 10000
    while True:
        _, took = get(port, "slow.ztl?passes=%d" % passes)
        if took > 0.05:
            return int(passes * seconds / took)
        passes *= 4


def wait_behind(port, passes):
    """Seconds a static request takes when sent 20 ms into the slow page."""
    page = threading.Thread(target=get, args=(port, "slow.ztl?passes=%d" % passes))
    page.start()
    time.sleep(0.02)
    _, took = get(port, "index.htm")
    page.join()
    return took


def hello_against_file(dorvel, seconds):
    """The greeting page's rate as a ratio of a 1 KB file's, in alternating rounds."""
    files = {HELLO_NAME: hello_script(), SMALL_FILE: bytes(65 + i % 26 for i in range(1024))}
    with dorvel_site(dorvel, "dorvel-bench-ztl-", CONFIG, files) as (port, _):
        body, _ = get(port, HELLO_URL)
        if b"Hello, Ada!" not in body:
            raise SystemExit("/%s did not greet Ada" % HELLO_URL)
        check_file(port, SMALL_FILE, 1024)
        print("%s (%d bytes) against a 1 KB file, %d s per measurement, %s"
              % (HELLO_URL, len(body), seconds, load_average()))
        ratios = []
        for round_number in range(HELLO_ROUNDS):
            order = [HELLO_URL, SMALL_FILE][::1 if round_number % 2 == 0 else -1]
            rates = {}
            for name in order:
                rates[name], _, notes = wrk(port, name, 2, 16, seconds)
                if notes:
                    print("  %s: %s" % (name, notes))
            ratios.append(rates[HELLO_URL] / rates[SMALL_FILE])
            print("  round %d (%s first): page %9.1f/s  file %9.1f/s  page/file %.3f; %s"
                  % (round_number + 1, order[0], rates[HELLO_URL], rates[SMALL_FILE], ratios[-1],
                     load_average()))
        print("  page/file median %.3f (%.3f-%.3f) (target at least 0.25)"
              % (statistics.median(ratios), min(ratios), max(ratios)))


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    dorvel = os.path.abspath(sys.argv[1])
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    ensure_packages(PACKAGES)
    hello_against_file(dorvel, seconds)
    files = {"page.ztl": PAGE.encode(), "slow.ztl": SLOW.encode(),
             "index.htm": b"<html>bench</html>\n"}
    with dorvel_site(dorvel, "dorvel-bench-ztl-", CONFIG, files) as (port, root):
        body, _ = get(port, "page.ztl")
        with open(os.path.join(root, "page.htm"), "wb") as f:
            f.write(body)
        check_file(port, "page.htm", len(body))
        print("ZTL page: %d bytes" % len(body))
        rates = {}
        for name in ("page.htm", "page.ztl"):
            rates[name], _, notes = wrk(port, name, 2, 16, seconds)
            print("%-9s %10.1f pages/s%s" % (name, rates[name], " (%s)" % notes if notes else ""))
        print("ZTL page / static file: %.2f (target at least 0.2)"
              % (rates["page.ztl"] / rates["page.htm"]))
        passes = passes_for(port, 0.1)
        _, alone = get(port, "slow.ztl?passes=%d" % passes)
        waits = sorted(wait_behind(port, passes) for _ in range(5))
        print("a page of %.0f ms holds the server: a static request sent 20 ms into it "
              "takes %.0f ms (median of 5; no target)" % (alone * 1000, waits[2] * 1000))
    # Every CGI variable becomes an attribute of the page's data; with
    # "cgi:environment" on (the default) the server's environment comes too.
    with dorvel_site(dorvel, "dorvel-bench-ztl-", CONFIG + "[cgi]\nenvironment = 0\n",
                     files) as (port, _):
        rate, _, notes = wrk(port, "page.ztl", 2, 16, seconds)
        print("page.ztl without the server's environment %10.1f pages/s, %.2f of the file%s"
              % (rate, rate / rates["page.htm"], " (%s)" % notes if notes else ""))

if __name__ == "__main__":
    main()
