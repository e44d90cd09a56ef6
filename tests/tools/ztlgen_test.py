#!/usr/bin/env python3
"""Runs ztlgen over a table of cases, each in a fresh temporary directory:
the files it starts with, the arguments, and the standard output, standard
error, exit status and files it must leave.

Usage: ztlgen_test.py <path to ztlgen>
Every run is bounded in time; standard input stays open and empty, so a
run that read it would hang and fail. A leak ends the program through its
clean-memory check (or the sanitizer's), which shows as a wrong status.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

PROGRAM = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
SECONDS = 60

WELCOME = "ztlgen - Tarsel Generator V0.1\n"
SYNTAX = ("syntax: ztlgen -<option> ... -<attr>[:<value>] ... <filename> ...\n"
          "    Options:\n"
          "        -q   quiet: suppress routine messages\n")
HELLO = ">Hello $(who:)\n"
PROLOG = '<?xml version="1.0"?>\n'
# A file as the saver writes it, names with prefixes and "xmlns" among them.
NAMESPACED = (PROLOG + '<a:b\n    c:d = "1"\n    xmlns = "urn:x"\n    xmlns:p = "urn:p">\n'
              '    <p:e/>\n</a:b>\n')


def processing(name):
    return "ztlgen I: Processing %s...\n" % name


class Case:
    """A row of the table; files maps names to their text (None: must not exist)."""

    def __init__(self, what, args, stdout="", stderr="", status=0, files=None, left=None,
                 env=None):
        self.what, self.args = what, args
        self.stdout, self.stderr, self.status = stdout, stderr, status
        self.files, self.left, self.env = files or {}, left or {}, env or {}


CASES = [
    # The command line.
    Case("usage without arguments", [], stderr=WELCOME + SYNTAX),
    Case("quiet before the file", ["-q", "-who:World", "a.ztl"], "Hello World\n",
         files={"a.ztl": HELLO}),
    Case("quiet after the first file", ["-who:World", "a.ztl", "-q"], "Hello World\n",
         WELCOME + processing("a.ztl"), files={"a.ztl": HELLO}),
    Case("-q:1 is an attribute", ["-q:1", "a.ztl"], "1\n", WELCOME + processing("a.ztl"),
         files={"a.ztl": ">$(q)\n"}),
    Case("values keep their colons, a bare switch is empty",
         ["-q", "-out:x:y", "-flag", "a.ztl"], "x:y []\n",
         files={"a.ztl": ">$(out:) [$(flag)]\n"}),
    Case("standard values", ["-q", "a.ztl"], "ztlgen 0.1 1 1\n",
         files={"a.ztl": ">$(me:) $(version:) $(shuffle) $(ignorecase)\n"}),
    Case("a switch applies to the files after it",
         ["-q", "a.ztl", "-who:Second", "a.ztl"], "Hello none\nHello Second\n",
         files={"a.ztl": ">Hello $(who ? 'none':)\n"}),
    Case("-template has no effect", ["-q", "-template:1", "a.ztl"], "plain\n",
         files={"a.ztl": ">plain\n"}),

    # Scripts and data.
    Case("a data file runs its script", ["-q", "d.xml"], "1\n2\n",
         files={"d.xml": PROLOG + '<d script="rep"><i n="1"/><i n="2"/></d>\n',
                "rep.ztl": ".for i\n$(n)\n.endfor\n"}),
    Case("a -script switch wins", ["-q", "-script:other.ztl", "d.xml"], "other d\n",
         files={"d.xml": PROLOG + '<d script="rep"/>\n', "rep.ztl": "rep\n",
                "other.ztl": "other $(name():)\n"}),
    Case("data found by a look at it", ["-q", "data.XML"], "seen data.XML\n",
         files={"data.XML": PROLOG + '<d script="s"/>\n', "s.ztl": "seen $(filename:)\n"}),
    Case("a script name without extension", ["-q", "gen"], "gen\n",
         files={"gen.ztl": ">$(script:)\n"}),
    Case("a script found along PATH", ["-q", "onpath.ztl"], "found\n",
         files={"bin/onpath.ztl": ">found\n"}, env={"PATH": "bin"}),
    Case("switches only: one run over root", ["-q", "-script:gen.ztl"], "root 0\n",
         files={"gen.ztl": ">$(name():) $(count(.))\n"}),
    Case("switches only without script", ["-q"], "ztlgen E: No script specified.\n", status=255),

    # Engine reports.
    Case("a missing script", ["-q", "nosuch.ztl"],
         "ztlgen E: Can't open script file nosuch.ztl\n", status=255),
    Case("a data file without script", ["-q", "d.xml"], "ztlgen E: No script specified.\n",
         status=255, files={"d.xml": "<d/>\n"}),
    Case("a parse error", ["-q", "p.ztl"],
         "ztlgen E: (p.ztl 1) .echo a)\nztlgen E: (p.ztl 1)        ^\n"
         "ztlgen E: (p.ztl 1) Unexpected token.\n", status=255, files={"p.ztl": ".echo a)\n"}),
    Case("an unmatched control", ["-q", "u.ztl"], "ztlgen E: (u.ztl 1) Unmatched control.\n",
         status=255, files={"u.ztl": ".endfor\n"}),
    Case("a control left open", ["-q", "u.ztl"],
         "ztlgen E: (u.ztl <End>) Unmatched control at (u.ztl 2).\n", status=255,
         files={"u.ztl": "-\n.if 1\n"}),
    Case("abort", ["-q", "a.ztl"], "ztlgen M: stop\n", status=255,
         files={"a.ztl": 'abort "stop"\n>never\n'}),
    Case("the last run's status counts", ["-q", "nosuch.ztl", "a.ztl"],
         "ztlgen E: Can't open script file nosuch.ztl\nok\n", files={"a.ztl": ">ok\n"}),

    # Files that cannot be had end the program.
    Case("a file found nowhere", ["-q", "missing"],
         stderr="ztlgen E: Error processing missing...\nFile not found\n", status=255),
    Case("later files are not handled", ["-q", "a.ztl", "missing", "a.ztl"], "ok\n",
         "ztlgen E: Error processing missing...\nFile not found\n", status=255,
         files={"a.ztl": ">ok\n"}),
    Case("a data file that is missing", ["-q", "missing.xml"],
         stderr="ztlgen E: Error processing missing.xml...\n"
                "Could not find XML file: missing.xml\n", status=255),

    Case("names are saved as they were read", ["-q", "-script:s.ztl", "n.xml"],
         files={"n.xml": NAMESPACED, "s.ztl": '.save . as "out.xml"\n'},
         left={"out.xml": NAMESPACED}),

    # Output files.
    Case("COBOL numbering", ["-q", "-cobol", "c.ztl"],
         files={"c.ztl": 'output "o.cob"\n>      MOVE A TO B.\n>  ABCDEFGH\n>  ABCDEF\nclose\n'
                         'append "o.cob"\n>      STOP RUN.\nclose\n'},
         left={"o.cob": "000100MOVE A TO B.\n000200EFGH\n000300\n000400STOP RUN.\n"}),
    Case("line and outfile", ["-q", "c.ztl"],
         files={"c.ztl": 'output "o.txt"\n>a\n>b\n>$(line) $(outfile)\nclose\n'},
         left={"o.txt": "a\nb\n3 o.txt\n"}),
    Case("moving into its own child fails, copying works", ["-q", "m.ztl"],
         "1\nztlgen E: (m.ztl 5) Attempt to make object its own child.\n", status=255,
         files={"m.ztl": "new a\nendnew\ncopy ->a to ->a\n>$(count(->a.a))\nmove ->a to ->a\n"}),

    # Macros and includes.
    Case("mismatched parameters", ["-q", "m.ztl"],
         "ztlgen E: (m.ztl 4) Mismatched parameters.\n", status=255,
         files={"m.ztl": "macro m(a, b)\n$(a)\n.endmacro\nm(1, 2, 3)\n"}),
    Case("a call above the definition", ["-q", "m.ztl"],
         "ztlgen E: (m.ztl 1) Undefined macro: m\n", status=255,
         files={"m.ztl": "m(1)\nmacro m(a)\n.endmacro\n"}),
    Case("recursion", ["-q", "m.ztl"], "3\n2\n1\n",
         files={"m.ztl": "macro down(n)\n$(n)\n.if n > 1\n.down(n - 1)\n.endif\n.endmacro\n"
                         "down(3)\n"}),
    Case("an include in between", ["-q", "a.ztl"], "A\nB\nC\n",
         files={"a.ztl": '>A\ninclude "b.ztl"\n>C\n', "b.ztl": ">B\n"}),
    Case("an include that is missing", ["-q", "m.ztl"],
         "1\n2\n3\n4\nztlgen E: (m.ztl 5) Can't open script file x.ztl\n", status=255,
         files={"m.ztl": '>1\n>2\n>3\n>4\ninclude "x.ztl"\n'}),
    Case("a text source", ["-q", "main.ztl"],
         "a\nztlgen W: ((main.ztl 2) 2) Undefined identifier: nosuch\n", status=255,
         files={"main.ztl": '-\nztl ">a\\n>\\$(nosuch)"\n'}),
]


class ZtlgenTest(unittest.TestCase):

    def run_case(self, case):
        work = tempfile.mkdtemp(prefix="ztlgen_")
        try:
            for name, text in case.files.items():
                path = os.path.join(work, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as out:
                    out.write(text)
            env = dict(os.environ)
            env.update({name: os.path.join(work, value) if name == "PATH" else value
                        for name, value in case.env.items()})
            stdin_read, stdin_write = os.pipe() # open and empty: reading it would hang
            try:
                done = subprocess.run([PROGRAM] + case.args, cwd=work, env=env,
                                      stdin=stdin_read, capture_output=True, timeout=SECONDS)
            finally:
                os.close(stdin_read)
                os.close(stdin_write)
            self.assertEqual(done.stdout.decode(), case.stdout)
            self.assertEqual(done.stderr.decode(), case.stderr)
            self.assertEqual(done.returncode, case.status)
            for name, text in case.left.items():
                with open(os.path.join(work, name)) as left:
                    self.assertEqual(left.read(), text, name)
            self.assertFalse(os.path.exists(os.path.join(work, "memtrace.lst")))
        finally:
            shutil.rmtree(work)

    def test_cases(self):
        for case in CASES:
            with self.subTest(case.what):
                self.run_case(case)


if __name__ == "__main__":
    if PROGRAM is None:
        sys.exit("usage: ztlgen_test.py <path to ztlgen>")
    unittest.main()
