"""What the scripts that drive a test program over loopback share.

A ConsoleProcess is one program started in a temporary directory of its own,
its standard output and error going to files there, so that its console
lines can be read back (the date prefix taken off) while it runs and shown
whole when a case fails. Every wait is bounded.
"""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

PREFIX = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}: ")


def expect(condition, text):
    if not condition:
        raise AssertionError(text)


def receive_all(sock):
    """Everything the peer sends until it closes."""
    chunks = []
    while True:
        data = sock.recv(65536)
        if not data:
            return b"".join(chunks)
        chunks.append(data)


class ConsoleProcess:
    """A program in a directory of its own; its console lines are read from a file."""

    stop_seconds = 15  # how long stop() waits for the program to end after SIGTERM

    def __init__(self, prefix):
        self.workdir = tempfile.mkdtemp(prefix=prefix)
        self.out_path = os.path.join(self.workdir, "stdout")
        self.err_path = os.path.join(self.workdir, "stderr")
        self.proc = None

    def start(self, args, **popen):
        """Starts the program in the directory; popen adds to subprocess.Popen's arguments."""
        with open(self.out_path, "w") as out, open(self.err_path, "w") as err:
            self.proc = subprocess.Popen(args, cwd=self.workdir, stdout=out, stderr=err,
                                         stdin=subprocess.DEVNULL, **popen)

    def path(self, name):
        return os.path.join(self.workdir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def lines(self):
        with open(self.out_path) as out:
            return [PREFIX.sub("", line.rstrip("\n")) for line in out]

    def output(self):
        with open(self.out_path) as out, open(self.err_path) as err:
            return "--- %s\n--- stdout\n%s--- stderr\n%s" % (self.workdir, out.read(), err.read())

    def wait_line(self, wanted, seconds=10):
        """The first console line equal to the text (or the match of the pattern), or None."""
        deadline = time.monotonic() + seconds
        while True:
            for line in self.lines():
                if isinstance(wanted, str):
                    if line == wanted:
                        return line
                else:
                    match = wanted.match(line)
                    if match:
                        return match
            if time.monotonic() > deadline or self.proc.poll() is not None:
                return None
            time.sleep(0.05)

    def remove(self):
        shutil.rmtree(self.workdir, ignore_errors=True)

    def stop(self, seconds=None):
        """Ends the program with SIGTERM; its exit status, or "hung" if it had to be killed."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=self.stop_seconds if seconds is None else seconds)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return "hung"
