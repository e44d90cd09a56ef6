#!/usr/bin/env python3
"""The console's FTP user list over 15 users whose login trees hold 100,000
files in all, against du and find over the same trees, in one run.

Usage: ftpusers.py <path to dorvel> [rounds, default 5]

dorvel runs on a scratch site with the console's realm; the console client
opens Configuration, FTP and Define users, and then asks for the list again
with Refresh, once a round: each answer totals the size and counts the
files of every user's tree on the server's only thread. A round times the
page from the request to its last byte, then du -s and find -type f over
the same 15 trees (the page cache warm for all three), and, while a second
Refresh is being answered, a static 1 KB file asked for on its own
connection, which waits for the listing to end. The median of the rounds is
printed, with the listing as a ratio of du and find together (target: within
2x). Nothing here asserts a speed: the figures are for reading.
"""
import base64
import http.client
import os
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time

from static import fetch, free_port, load_average, new_site, start_dorvel, stop

USERS = 15
FILES = 100000
DIRECTORIES = 20  # per user, the files spread over them
FILE_BYTES = 300
READ_SECONDS = 600  # bound for one page
PASSWORD = "bench"
CONFIG = """; dorvel for the FTP user list benchmark: the console on, no FTP port.
[server]
ipaddress = 127.0.0.1

[security]
filename = dorvel.aut

[ftp]
enabled = 0

[dktx]
enabled = 0

[wsx]
admin = dvadmin
"""
# The console's click codes: Config, the server page's FTP link, Define
# users, Refresh.
CONFIG_EVENT, FTP_EVENT, DEFINE_USERS_EVENT, REFRESH_EVENT = 8, 28, 17, 44


def make_trees(site):
    """The user file and the trees: each user's share of the files in
    subdirectories. The trees' paths."""
    trees = []
    data = b"x" * FILE_BYTES
    with open(os.path.join(site, "ftpusers.aut"), "w") as users:
        for user in range(USERS):
            name = "user%02d" % user
            users.write('[%s]\n    Password = "-"\n    Root = "%s"\n    Access = "G"\n'
                        % (name, name))
            tree = os.path.join(site, "ftproot", name)
            trees.append(tree)
            share = FILES // USERS + (1 if user < FILES % USERS else 0)
            for index in range(share):
                folder = os.path.join(tree, "d%02d" % (index % DIRECTORIES))
                if index < DIRECTORIES:
                    os.makedirs(folder)
                with open(os.path.join(folder, "f%05d.dat" % index), "wb") as f:
                    f.write(data)
    return trees


class Console:
    """Clicks the console's links as its pages make them, on the page last sent."""

    def __init__(self, port):
        self.port = port
        self.key = None
        token = base64.b64encode(("admin:" + PASSWORD).encode()).decode()
        self.headers = {"Authorization": "Basic " + token}

    def get(self, path):
        """The page's text and the seconds from the request to its last byte."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=READ_SECONDS)
        try:
            started = time.monotonic()
            connection.request("GET", path, headers=self.headers)
            response = connection.getresponse()
            text = response.read().decode("latin-1")
            seconds = time.monotonic() - started
        finally:
            connection.close()
        if response.status != 200:
            raise SystemExit("%s answered %d" % (path, response.status))
        match = re.search(r'ACTION="/admin\?([0-9A-F]{8})"', text)
        self.key = match.group(1) if match else self.key
        return text, seconds

    def click(self, event):
        return self.get("/admin?%s&~A%d.0=1" % (self.key, event))


def timed(command):
    started = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, timeout=READ_SECONDS)
    return time.monotonic() - started


def static_wait(port, asked, result):
    """Asks for the static file once asked is set; its wait in seconds."""
    asked.wait(READ_SECONDS)
    started = time.monotonic()
    status, body = fetch(port, "/small.txt")
    result.append(time.monotonic() - started)
    if b" 200 " not in status or len(body) != 1024:
        raise SystemExit("the static file was not served: %r" % status)


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    dorvel = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    top, site, root = new_site("dorvel-bench-ftpusers-")
    server = None
    try:
        with open(os.path.join(site, "dorvel.cfg"), "w") as f:
            f.write(CONFIG)
        with open(os.path.join(root, "small.txt"), "wb") as f:
            f.write(b"s" * 1024)
        password_hash = subprocess.run(
            [os.path.join(os.path.dirname(dorvel), "dvpasswd")], input=PASSWORD + "\n",
            capture_output=True, text=True, check=True, timeout=READ_SECONDS).stdout.strip()
        with open(os.path.join(site, "dorvel.aut"), "w") as f:
            f.write("[/admin]\nrealm = Console\nadmin = %s\n" % password_hash)
        trees = make_trees(site)
        port = free_port()
        server = start_dorvel(dorvel, top, site, port)
        console = Console(port)
        console.get("/admin")
        console.click(CONFIG_EVENT)
        console.click(FTP_EVENT)
        page, first = console.click(DEFINE_USERS_EVENT)
        shown = re.findall(r"~C7\.\d+", page)
        if len(shown) != USERS:
            raise SystemExit("the list shows %d users, not %d" % (len(shown), USERS))
        listing, du, find, waits, refreshes = [], [], [], [], []
        for _ in range(rounds):
            listing.append(console.click(REFRESH_EVENT)[1])
            du.append(timed(["du", "-s"] + trees))
            find.append(timed(["find"] + trees + ["-type", "f"]))
            # A static request made while the next listing runs.
            asked, result = threading.Event(), []
            waiter = threading.Thread(target=static_wait, args=(port, asked, result))
            waiter.start()
            timer = threading.Timer(0.05, asked.set)
            timer.start()
            refreshes.append(console.click(REFRESH_EVENT)[1])
            waiter.join(READ_SECONDS)
            timer.cancel()
            waits.extend(result)
        median = statistics.median
        both = median(du) + median(find)
        print("FTP user list: %d users, %d files of %d bytes in all (%s)"
              % (USERS, FILES, FILE_BYTES, load_average()))
        print("  first list (cold tables)  %8.3f s" % first)
        print("  list, request to last byte %7.3f s (median of %d; %s)"
              % (median(listing), rounds, " ".join("%.3f" % s for s in listing)))
        print("  du -s over the trees       %7.3f s" % median(du))
        print("  find -type f over them     %7.3f s" % median(find))
        print("  list / (du + find)         %7.2f   (target: within 2x)"
              % (median(listing) / both))
        print("  static 1 KB request made during a listing waited %.3f s (median; listing "
              "%.3f s)" % (median(waits), median(refreshes)))
    finally:
        if server:
            stop(server)
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
