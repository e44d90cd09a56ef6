#!/usr/bin/env python3
"""FTP transfers of dorvel against vsftpd, in one run on loopback.

Usage: ftp.py <path to dorvel> [rounds]

Both servers serve one tree to anonymous users, who may read it and upload
new files into incoming/, with passive ports of their own and their
transfer logs on; vsftpd runs in the foreground with its own configuration
file in the scratch folder and is stopped by its process id. Both run
side by side, and the timed rounds take turns between them (each round
starts with the other server), so a change of the machine's load falls on
both alike. Measured in every round (5 when not given), each by curl:
  - RETR of a 256 MB file to /dev/null, STOR of a 256 MB file into
    incoming/, and ten LISTs of a 5,000-file directory one after another
    (seconds; their medians, with dorvel's as a share of vsftpd's: 1.00
    or less is at vsftpd's pace), with the server's CPU time per MB or per
    LIST, which the machine's load moves less than the clock.
Then once for each server:
  - a 1 GB file fetched by curl to /dev/null, by 1 client and by 10 at
    once (MB/s, all clients together);
  - 2,000 files of 4 KB fetched by lftp's mirror with 1 and with 8
    transfers in parallel (files/s);
  - a LIST of a 20,000-entry directory, which the client waits for
    (seconds, and entries/s).
Each of these is printed with dorvel's as a ratio of vsftpd's (above 1.00:
dorvel is faster). Nothing here asserts a speed: the figures are for
reading.
"""
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from benchkit import ensure_packages, program
from dorvelkit import DORVEL_OFFSETS, free_port, free_port_base, wait_for

PACKAGES = {"vsftpd": "vsftpd", "lftp": "lftp", "curl": "curl"}
START_SECONDS = 30
RUN_SECONDS = 600  # bound for one client run
MB = 1024 * 1024
GB = 1024 * MB
ROUNDS = 5
MID_FILE = 256 * MB
SMALL_FILES = 2000
LIST_ENTRIES = 20000
ROUND_LIST_ENTRIES = 5000
ROUND_LISTS = 10
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def greets(port):
    """Whether an FTP server on the port sends its greeting."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as sock:
            return sock.recv(4).startswith(b"220")
    except OSError:
        return False


def wait_port(port, process, what):
    if wait_for(lambda: greets(port), START_SECONDS, lambda: process.poll() is not None):
        return
    if process.poll() is not None:
        raise SystemExit("%s ended with status %s before serving" % (what, process.returncode))
    raise SystemExit("%s did not start serving on port %d" % (what, port))


def write_random(path, size):
    with open(path, "wb") as f:
        block = os.urandom(MB)
        for _ in range(size // len(block)):
            f.write(block)


def make_tree(work, root):
    """The served tree, and beside it the file the rounds upload."""
    for sub in ("small", "many", "list5k", "incoming"):
        os.makedirs(os.path.join(root, sub))
    write_random(os.path.join(root, "big.bin"), GB)
    write_random(os.path.join(root, "mid.bin"), MID_FILE)
    write_random(os.path.join(work, "upload.bin"), MID_FILE)
    data = os.urandom(4096)
    for index in range(SMALL_FILES):
        with open(os.path.join(root, "small", "f%04d.bin" % index), "wb") as f:
            f.write(data)
    for index in range(LIST_ENTRIES):
        open(os.path.join(root, "many", "entry%05d.txt" % index), "wb").close()
    for index in range(ROUND_LIST_ENTRIES):
        with open(os.path.join(root, "list5k", "file%04d.dat" % index), "wb") as f:
            f.write(b"x" * (index % 100))


class Server:
    """A server process under test; SIGTERM to its process id ends it."""

    process = None

    def url(self, path):
        return "ftp://anonymous:bench%%40x@127.0.0.1:%d/%s" % (self.port, path)

    def cpu_seconds(self):
        """User and system time of the server and of its ended sessions."""
        with open("/proc/%d/stat" % self.process.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return sum(int(value) for value in fields[11:15]) / CLOCK_TICKS

    def settle(self):
        """Waits until the server's sessions have ended and been counted."""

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
        base = free_port_base(range(50))  # the passive data ports
        scratch = os.path.join(work, "vsftpd")
        os.makedirs(os.path.join(scratch, "empty"))
        self.log = os.path.join(scratch, "xfer.log")
        self.config = os.path.join(scratch, "vsftpd.conf")
        options = {
            "listen": "YES", "listen_address": "127.0.0.1", "listen_port": self.port,
            "background": "NO", "anonymous_enable": "YES", "local_enable": "NO",
            "write_enable": "YES", "anon_upload_enable": "YES", "anon_root": root,
            "no_anon_password": "YES", "run_as_launching_user": "YES",
            "seccomp_sandbox": "NO", "secure_chroot_dir": os.path.join(scratch, "empty"),
            "pasv_min_port": base, "pasv_max_port": base + 49, "max_clients": 50,
            "max_per_ip": 50, "xferlog_enable": "YES", "xferlog_file": self.log,
            "anon_world_readable_only": "NO",
        }
        with open(self.config, "w") as f:
            f.write("".join("%s=%s\n" % item for item in options.items()))
        self.process = subprocess.Popen([program("vsftpd"), self.config],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        wait_port(self.port, self.process, "vsftpd")

    def settle(self):
        # Each session is a child process; its time counts once it is reaped.
        children = "/proc/%d/task/%d/children" % (self.process.pid, self.process.pid)
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline:
            with open(children) as f:
                if not f.read().strip():
                    return
            time.sleep(0.02)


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
        with open(os.path.join(site, "ftpdirs.aut"), "w") as f:
            f.write("[incoming]\nanonymous = GU\n")
        self.base = free_port_base(DORVEL_OFFSETS + tuple(range(220, 260)))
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


# -- The rounds: each measure gives (seconds, the server's CPU seconds) -------------


def timed(server, work):
    """Runs work, then measures it: its seconds and the server's CPU time."""
    server.settle()
    before = server.cpu_seconds()
    seconds = work()
    server.settle()
    return seconds, server.cpu_seconds() - before


def round_retr(server, root, _round):
    return timed(server, lambda: run_all([["curl", "-sS", "-o", "/dev/null",
                                           server.url("mid.bin")]]))


def round_stor(server, root, round_number):
    name = "up-%s-%d.bin" % (server.name, round_number)
    source = os.path.join(os.path.dirname(root), "upload.bin")
    measured = timed(server, lambda: run_all([["curl", "-sS", "-T", source,
                                               server.url("incoming/" + name)]]))
    stored = os.path.join(root, "incoming", name)
    size = os.path.getsize(stored)
    os.unlink(stored)
    if size != MID_FILE:
        raise SystemExit("%s: STOR stored %d bytes" % (server.name, size))
    return measured


def round_lists(server, root, _round):
    def lists():
        start = time.monotonic()
        for _ in range(ROUND_LISTS):
            done = subprocess.run(["curl", "-sS", server.url("list5k/")], capture_output=True,
                                  timeout=RUN_SECONDS)
            lines = done.stdout.count(b"\n")
            if done.returncode != 0 or lines != ROUND_LIST_ENTRIES:
                raise SystemExit("%s: LIST gave %d lines" % (server.name, lines))
        return time.monotonic() - start
    return timed(server, lists)


# (label, measure, the unit its CPU time is shown per, how many of them)
ROUND_MEASURES = [
    ("RETR 256 MB (curl to /dev/null)", round_retr, "MB", MID_FILE // MB),
    ("STOR 256 MB (curl -T)", round_stor, "MB", MID_FILE // MB),
    ("10 LISTs of 5,000 files (curl)", round_lists, "LIST", ROUND_LISTS),
]


def run_rounds(servers, root, rounds):
    results = {(server.name, label): [] for server in servers for label, *_ in ROUND_MEASURES}
    for number in range(rounds):
        order = servers if number % 2 == 0 else servers[::-1]
        for server in order:
            for label, measure, _, _ in ROUND_MEASURES:
                results[(server.name, label)].append(measure(server, root, number))
        print("round %d done, load average %.2f" % (number + 1, os.getloadavg()[0]), flush=True)
    print("%-34s %20s %20s %8s   %s" % ("median of %d rounds" % rounds, "dorvel", "vsftpd",
                                        "share", "CPU ms per unit, dorvel / vsftpd"))
    for label, _, unit, units in ROUND_MEASURES:
        ours = results[("dorvel", label)]
        theirs = results[("vsftpd", label)]
        ours_s, theirs_s = (statistics.median(s for s, _ in r) for r in (ours, theirs))
        ours_cpu, theirs_cpu = (statistics.median(c for _, c in r) * 1000 / units
                                for r in (ours, theirs))
        print("%-34s %18.3fs %18.3fs %8.2f   %.2f / %.2f per %s"
              % (label, ours_s, theirs_s, ours_s / theirs_s, ours_cpu, theirs_cpu, unit))
        print("%-34s %s" % ("  each round (share)", " ".join(
            "%.2f" % (o[0] / t[0]) for o, t in zip(ours, theirs))))


# -- Once for each server ---------------------------------------------------------------


def big_file(server, clients):
    seconds = run_all([["curl", "-sS", "-o", "/dev/null", server.url("big.bin")]] * clients)
    return clients * GB / MB / seconds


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
    start = time.monotonic()
    done = subprocess.run(["curl", "-sS", server.url("many/")], capture_output=True,
                          timeout=RUN_SECONDS)
    seconds = time.monotonic() - start
    lines = done.stdout.count(b"\n")
    if done.returncode != 0 or lines != LIST_ENTRIES:
        raise SystemExit("%s: LIST gave %d lines" % (server.name, lines))
    return seconds


def run_once(servers, work):
    measures = [
        ("1 GB RETR, 1 client (MB/s)", lambda s: big_file(s, 1), True),
        ("1 GB RETR, 10 clients (MB/s)", lambda s: big_file(s, 10), True),
        ("2,000 x 4 KB mirror, 1 transfer (files/s)", lambda s: mirror(s, work, 1), True),
        ("2,000 x 4 KB mirror, 8 transfers (files/s)", lambda s: mirror(s, work, 8), True),
        ("LIST of 20,000 entries (seconds)", big_listing, False),
    ]
    results = {}
    for server in servers:
        for label, measure, _ in measures:
            results[(server.name, label)] = measure(server)
    print("load average: %.2f %.2f %.2f" % os.getloadavg())
    for label, _, higher_better in measures:
        ours, theirs = results[("dorvel", label)], results[("vsftpd", label)]
        ratio = ours / theirs if higher_better else theirs / ours
        print("%-44s dorvel %10.2f   vsftpd %10.2f   ratio %.2f"
              % (label, ours, theirs, ratio))


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else ROUNDS
    ensure_packages(PACKAGES)
    work = tempfile.mkdtemp(prefix="dorvel-ftp-bench-")
    servers = []
    try:
        root = os.path.join(work, "tree")
        make_tree(work, root)
        servers.append(Dorvel(work, root, binary))
        servers.append(Vsftpd(work, root))
        run_rounds(servers, root, rounds)
        run_once(servers, work)
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
