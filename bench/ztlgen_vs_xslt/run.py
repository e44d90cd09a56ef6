#!/usr/bin/env python3
"""ztlgen against xsltproc (Debian's package): one report over the same XML data.

Usage: run.py [path to ztlgen] [runs, default 5] [records, default 20000]
       (default program: build-bench/tools/ztlgen, which "make bench" builds)

Writes an XML file of records (fixed seed) whose items carry an id, a name,
a region, a quantity and a price. report.ztl and report.xsl beside this
script turn it into the same text: a line per record with its fields, the
product quantity * price and a mark ("*" from 2,500,000 up, else "-"), then
a line of totals. The two outputs must be equal byte for byte; then each
program runs the given number of times under /usr/bin/time, alternating,
and the medians of wall and CPU time, the peak RSS and the ratio
ztlgen/xsltproc are printed. Nothing here asserts a speed: the figures are
for reading.
"""
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

from benchkit import ensure_packages

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
DEFAULT_ZTLGEN = os.path.join(TOP, "build-bench", "tools", "ztlgen")
PACKAGES = {"xsltproc": "xsltproc"}
SEED = 16
RUN_SECONDS = 600  # bound for each run
# ztlgen's defaults fold names to the case they are written in and move
# blanks to keep columns: both off, so values come out as they are.
ZTLGEN_SWITCHES = ["-q", "-shuffle:0", "-ignorecase:0"]

FIRST = ["Ada", "Grace", "Alan", "Edsger", "Barbara", "Donald", "Frances", "Niklaus", "Zoë",
         "Tony", "Margaret", "Ken"]
LAST = ["Lovelace", "Hopper", "Turing", "Dijkstra", "Liskov", "Knuth", "Allen", "Wirth",
        "O'Hara", "Hoare", "Hamilton", "Thompson & Sons"]
REGIONS = ["North", "South", "East", "West", "Centre"]


def attribute(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;")


def write_data(path, records):
    rng = random.Random(SEED)
    with open(path, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<records script="report">\n')
        for n in range(1, records + 1):
            name = "%s %s" % (rng.choice(FIRST), rng.choice(LAST))
            f.write('  <record id="R%05d" name="%s" region="%s" qty="%d" price="%d"/>\n'
                    % (n, attribute(name), rng.choice(REGIONS), rng.randint(1, 999),
                       rng.randint(1, 9999)))
        f.write("</records>\n")


def measured(args, cwd, out):
    """One run under /usr/bin/time: (wall s, user + system s, peak RSS KB)."""
    with open(out, "wb") as stdout:
        done = subprocess.run(["/usr/bin/time", "-f", "@time %e %U %S %M"] + args, cwd=cwd,
                              stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                              timeout=RUN_SECONDS)
    report = done.stderr.decode(errors="replace")
    if done.returncode:
        raise SystemExit("%s failed (%d):\n%s" % (args, done.returncode, report))
    figures = re.findall(r"^@time ([\d.]+) ([\d.]+) ([\d.]+) (\d+)$", report, re.M)
    if not figures:
        raise SystemExit("no figures from /usr/bin/time for %s:\n%s" % (args, report))
    wall, user, system, rss = figures[-1]
    return float(wall), float(user) + float(system), int(rss)


def first_difference(mine, theirs):
    for number, (a, b) in enumerate(zip(mine.splitlines(), theirs.splitlines()), 1):
        if a != b:
            return "line %d:\n    ztlgen:   %r\n    xsltproc: %r" % (number, a, b)
    return "lengths %d and %d bytes" % (len(mine), len(theirs))


def main():
    if len(sys.argv) > 1 and sys.argv[1] in ("-h", "--help"):
        raise SystemExit(__doc__)
    ztlgen = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT_ZTLGEN
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    records = int(sys.argv[3]) if len(sys.argv) > 3 else 20000
    if not os.access(ztlgen, os.X_OK):
        raise SystemExit("no %s: run make bench first, or name the program" % ztlgen)
    ensure_packages(PACKAGES)

    top = tempfile.mkdtemp(prefix="dorvel-bench-ztlgen-")
    try:
        shutil.copy(os.path.join(HERE, "report.ztl"), top)
        write_data(os.path.join(top, "data.xml"), records)
        programs = {
            "ztlgen": [ztlgen] + ZTLGEN_SWITCHES + ["data.xml"],
            "xsltproc": [shutil.which("xsltproc"), os.path.join(HERE, "report.xsl"), "data.xml"],
        }
        outputs = {name: os.path.join(top, name + ".out") for name in programs}

        # The first run of each is the check, and warms the page cache.
        for name, args in programs.items():
            measured(args, top, outputs[name])
        with open(outputs["ztlgen"], "rb") as f:
            mine = f.read()
        with open(outputs["xsltproc"], "rb") as f:
            theirs = f.read()
        if mine != theirs:
            raise SystemExit("ztlgen and xsltproc wrote different reports, first difference at "
                             + first_difference(mine.decode(errors="replace"),
                                                theirs.decode(errors="replace")))

        results = {name: [] for name in programs}
        for _ in range(runs):
            for name, args in programs.items():
                results[name].append(measured(args, top, outputs[name]))

        print("ZTL report against XSLT: %d records (%d KB of XML), reports of %d lines "
              "(%d KB), %d runs each" % (records, os.path.getsize(os.path.join(top, "data.xml"))
                                         // 1024, mine.count(b"\n"), len(mine) // 1024, runs))
        medians = {}
        for name, figures in results.items():
            wall = statistics.median(f[0] for f in figures)
            cpu = statistics.median(f[1] for f in figures)
            rss = max(f[2] for f in figures)
            medians[name] = (wall, cpu, rss)
            print("  %-9s median wall %6.2f s  median CPU %6.2f s  peak RSS %7d KB"
                  % (name, wall, cpu, rss))
        ztl, xslt = medians["ztlgen"], medians["xsltproc"]
        print("  ztlgen/xsltproc: wall %.2f, CPU %.2f, peak RSS %.2f"
              % (ztl[0] / max(xslt[0], 0.01), ztl[1] / max(xslt[1], 0.01),
                 ztl[2] / max(xslt[2], 1)))
        print("  outputs equal")
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
