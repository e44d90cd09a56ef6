#!/usr/bin/env python3
"""Runs krnpingpong as a user would and checks what it prints and how it ends.

Usage: krnpingpong_test.py <path to krnpingpong>
Each case runs in a temporary directory of its own; every wait is bounded.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

from dorvelkit import PREFIX, wait_for

PROGRAM = os.path.abspath(sys.argv[1])


def holds(out_path, text):
    """Whether the program's output holds the text."""
    with open(out_path) as out:
        return text in out.read()


def run(args, actions, seconds=15):
    """Starts the program, performs the actions, returns (status, stdout, stderr, dir)."""
    workdir = tempfile.mkdtemp(prefix="pingpong")
    out_path = os.path.join(workdir, "stdout")
    err_path = os.path.join(workdir, "stderr")
    with open(out_path, "w") as out, open(err_path, "w") as err:
        proc = subprocess.Popen([PROGRAM] + args, cwd=workdir, stdout=out, stderr=err,
                                stdin=subprocess.DEVNULL)
    try:
        for action in actions:
            action(proc, out_path)
        status = proc.wait(timeout=seconds)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    with open(out_path) as out, open(err_path) as err:
        return status, out.read(), err.read(), workdir


def until(text):
    def action(proc, out_path):
        assert wait_for(lambda: holds(out_path, text), 10,
                        lambda: proc.poll() is not None), "never printed: " + text
    return action


def pause(seconds):
    return lambda proc, out_path: time.sleep(seconds)


def send(sig):
    return lambda proc, out_path: proc.send_signal(sig)


def interrupted_within(seconds):
    def action(proc, out_path):
        start = time.monotonic()
        proc.send_signal(signal.SIGINT)
        proc.wait(timeout=seconds)
        assert time.monotonic() - start <= seconds
    return action


def shutdown_lines(value):
    return ["ping: SHUTDOWN %d" % value, "pong: SHUTDOWN %d" % value,
            "idle: SHUTDOWN %d" % value]


CASES = [
    # name, arguments, actions, expected status, lines in order, texts on stderr, absent texts
    ("rounds then SIGINT", ["-r", "3"],
     [until("idle: first run"), send(signal.SIGINT)], 0,
     ["pong: PING 1", "ping: PONG 1", "pong: PING 3", "ping: PONG 3",
      "Event NOSUCH not declared by pong", "idle: first run", "-- interrupted"]
     + shutdown_lines(1), [], []),
    ("rounds then SIGTERM", ["-r", "2"],
     [until("idle: first run"), send(signal.SIGTERM)], 0,
     ["ping: PONG 2", "idle: first run", "-- terminated"] + shutdown_lines(2), [], []),
    ("endless rounds end within 3 s of SIGINT", ["-r", "0"],
     [pause(0.5), interrupted_within(3)], 0,
     ["-- interrupted"] + shutdown_lines(1), [], ["PING", "PONG"]),
    ("halt after the rounds", ["-r", "3", "-m", "halt"], [], 0,
     ["ping: PONG 3"] + shutdown_lines(5), [], ["-- "]),
    ("a looping module is aborted by a second SIGINT", ["-r", "3", "-m", "loop"],
     [pause(0.5), send(signal.SIGINT), pause(2.5), send(signal.SIGINT)], -signal.SIGABRT,
     ["Application looping - aborted"], [], []),
    ("a crashing module is reported", ["-r", "3", "-m", "crash"], [], -signal.SIGABRT,
     [], ["Fatal error in application - aborted", "Abort at pong:"], []),
]


def check(case):
    name, args, actions, status, lines, errors, absent = case
    got, out, err, workdir = run(args, actions)
    problems = []
    if got != status:
        problems.append("exit status %s, expected %s" % (got, status))
    printed = out.splitlines()
    for line in printed:
        if not PREFIX.match(line):
            problems.append("line without date prefix: %r" % line)
    texts = [PREFIX.sub("", line) for line in printed]
    position = 0
    for line in lines:
        try:
            position = texts.index(line, position) + 1
        except ValueError:
            problems.append("missing or out of order: %r" % line)
    for text in errors:
        if text not in err:
            problems.append("stderr lacks %r" % text)
    for text in absent:
        if any(text in t for t in texts):
            problems.append("printed %r" % text)
    if status == 0:
        if "Event NOSUCH not declared by pong" in lines and \
                texts.count("Event NOSUCH not declared by pong") != 1:
            problems.append("NOSUCH refusal not printed exactly once")
        if os.path.exists(os.path.join(workdir, "memtrace.lst")):
            problems.append("memtrace.lst was written")
    if problems:
        print("FAIL: %s\n  %s\n--- stdout\n%s--- stderr\n%s" % (
            name, "\n  ".join(problems), out, err))
        return False
    print("ok: %s" % name)
    return True


def main():
    results = [check(case) for case in CASES]
    passed = sum(results)
    print("%d passed, %d failed" % (passed, len(results) - passed))
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
