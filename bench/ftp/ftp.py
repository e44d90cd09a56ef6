#!/usr/bin/env python3
"""FTP downloads from dorvel against vsftpd, in one run on loopback.

Usage: ftp.py <path to dorvel>

Both servers serve one tree, anonymous and read-only, with passive ports of
their own and their transfer logs on; vsftpd runs in the foreground with
its own configuration file. Measured for each:
  - a 1 GB file fetched by curl to /dev/null, by 1 client and by 10 at
    once (MB/s, all clients together);
  - 2,000 files of 4 KB fetched by lftp's mirror with 1 and with 8
    transfers in parallel (files/s);
  - a LIST of a 20,000-entry directory, which the client waits for
    (seconds, and entries/s).
Each figure is printed with dorvel's as a ratio of vsftpd's. Nothing here
asserts a speed: the figures are for reading.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchkit import ensure_packages, free_port, port_free, program  # noqa: E402

PACKAGES = {"vsftpd": "vsftpd", "lftp": "lftp", "curl": "curl"}
START_SECONDS = 30
RUN_SECONDS = 600  # bound for one client run
GB = 1024 * 1024 * 1024
SMALL_FILES = 2000
LIST_ENTRIES = 20000


def wait_port(port, process, what):
    deadline = time.monotonic() + START_SECONDS
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise SystemExit("%s ended with status %s before serving" % (what, process.returncode))
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1) as sock:
                if sock.recv(4).startswith(b"220"):
                    return
        except OSError:
            pass
        time.sleep(0.1)
    raise SystemExit("%s did not start serving on port %d" % (what, port))


def make_tree(root):
    os.makedirs(os.path.join(root, "small"))
    os.makedirs(os.path.join(root, "many"))
    with open(os.path.join(root, "big.bin"), "wb") as f:
        block = os.urandom(1024 * 1024)
        for _ in range(GB // len(block)):
            f.write(block)
    data = os.urandom(4096)
    for index in range(SMALL_FILES):
        with open(os.path.join(root, "small", "f%04d.bin" % index), "wb") as f:
            f.write(data)
    for index in range(LIST_ENTRIES):
        open(os.path.join(root, "many", "entry%05d.txt" % index), "wb").close()


class Server:
    """A server process under test; SIGTERM ends it."""

    process = None

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=START_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Vsftpd(Server):
    name = "vsftpd"

    def __init__(self, work, root):
        self.port = free_port()
        base = 40000
        while not all(port_free(p) for p in range(base, base + 50)):
            base += 50
        self.log = os.path.join(work, "vsftpd-xfer.log")
        self.config = os.path.join(work, "vsftpd.conf")
        os.makedirs(os.path.join(work, "empty"), exist_ok=True)
        options = {
            "listen": "YES", "listen_address": "127.0.0.1", "listen_port": self.port,
            "background": "NO", "anonymous_enable": "YES", "local_enable": "NO",
            "write_enable": "NO", "anon_root": root, "no_anon_password": "YES",
            "run_as_launching_user": "YES", "seccomp_sandbox": "NO",
            "secure_chroot_dir": os.path.join(work, "empty"),
            "pasv_min_port": base, "pasv_max_port": base + 49, "max_clients": 50,
            "max_per_ip": 50, "xferlog_enable": "YES", "xferlog_file": self.log,
            "anon_world_readable_only": "NO",
        }
        with open(self.config, "w") as f:
            f.write("".join("%s=%s\n" % item for item in options.items()))
        self.process = subprocess.Popen([program("vsftpd"), self.config],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        wait_port(self.port, self.process, "vsftpd")


class Dorvel(Server):
    name = "dorvel"

    def __init__(self, work, root, binary):
        site = os.path.join(work, "dorvel-site")
        for sub in ("logs", "temp", "debug", "webpages"):
            os.makedirs(os.path.join(site, sub))
        with open(os.path.join(site, "webpages", "index.htm"), "w") as f:
            f.write("<HTML></HTML>\n")
        with open(os.path.join(site, "dorvel.cfg"), "w") as f:
            f.write("[server]\nwebpages = webpages\nsupervisor = 0\n"
                    "[security]\nadmin = 0\nfilename =\n"
                    "[ftp]\nenabled = 1\nroot = %s\nmessage-script =\nwelcome =\n"
                    "login-text =\nsignoff =\nlimit = 50\ntimeout = 0\n"
                    "" % root)
        with open(os.path.join(site, "defaults.cfg"), "w") as f:
            f.write("")
        with open(os.path.join(site, "ftpusers.aut"), "w") as f:
            f.write("[anonymous]\npassword = *\naccess = G\n")
        self.base = 41000
        while not all(port_free(self.base + p) for p in (80, 81, 21) + tuple(range(200, 260))):
            self.base += 500
        self.port = self.base + 21
        self.console = open(os.path.join(work, "dorvel-console.out"), "wb")
        self.process = subprocess.Popen([binary, "-w", site, "-b", str(self.base), "-S"],
                                        stdout=self.console, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL)
        wait_port(self.port, self.process, "dorvel")

    def stop(self):
        super().stop()
        self.console.close()


def run_all(commands, cwd=None):
    """Starts the commands together; the seconds until the last has ended."""
    start = time.monotonic()
    running = [subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE) for command in commands]
    for process in running:
        _, error = process.communicate(timeout=RUN_SECONDS)
        if process.returncode != 0:
            raise SystemExit("%s failed: %s" % (commands[0][0], error.decode(errors="replace")))
    return time.monotonic() - start


def big_file(server, clients):
    url = "ftp://anonymous:bench%%40x@127.0.0.1:%d/big.bin" % server.port
    seconds = run_all([["curl", "-sS", "-o", "/dev/null", url]] * clients)
    return clients * GB / (1024 * 1024) / seconds


def mirror(server, work, parallel):
    target = os.path.join(work, "mirror-%s-%d" % (server.name, parallel))
    script = ("set ftp:ssl-allow no; set net:max-retries 1; set net:timeout 10; "
              "open -u anonymous,bench@x ftp://127.0.0.1:%d; mirror --parallel=%d small %s; bye"
              % (server.port, parallel, target))
    seconds = run_all([["lftp", "-c", script]])
    count = len(os.listdir(target))
    shutil.rmtree(target)
    if count != SMALL_FILES:
        raise SystemExit("%s: mirror fetched %d files" % (server.name, count))
    return SMALL_FILES / seconds


def big_listing(server):
    url = "ftp://anonymous:bench%%40x@127.0.0.1:%d/many/" % server.port
    start = time.monotonic()
    done = subprocess.run(["curl", "-sS", url], capture_output=True, timeout=RUN_SECONDS)
    seconds = time.monotonic() - start
    lines = done.stdout.count(b"\n")
    if done.returncode != 0 or lines != LIST_ENTRIES:
        raise SystemExit("%s: LIST gave %d lines" % (server.name, lines))
    return seconds


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    ensure_packages(PACKAGES)
    work = tempfile.mkdtemp(prefix="dorvel-ftp-bench-")
    try:
        root = os.path.join(work, "tree")
        make_tree(root)
        measures = [
            ("1 GB RETR, 1 client (MB/s)", lambda s: big_file(s, 1), True),
            ("1 GB RETR, 10 clients (MB/s)", lambda s: big_file(s, 10), True),
            ("2,000 x 4 KB mirror, 1 transfer (files/s)", lambda s: mirror(s, work, 1), True),
            ("2,000 x 4 KB mirror, 8 transfers (files/s)", lambda s: mirror(s, work, 8), True),
            ("LIST of 20,000 entries (seconds)", big_listing, False),
        ]
        results = {}
        for make in (lambda: Vsftpd(work, root), lambda: Dorvel(work, root, binary)):
            server = make()
            try:
                for label, measure, _ in measures:
                    results[(server.name, label)] = measure(server)
            finally:
                server.stop()
        print("load average: %.2f %.2f %.2f" % os.getloadavg())
        for label, _, higher_better in measures:
            ours, theirs = results[("dorvel", label)], results[("vsftpd", label)]
            ratio = ours / theirs if higher_better else theirs / ours
            print("%-44s dorvel %10.2f   vsftpd %10.2f   ratio %.2f"
                  % (label, ours, theirs, ratio))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
