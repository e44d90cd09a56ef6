#!/usr/bin/env python3
"""The module map of docs/architecture.md names every source file.

A file is named by a table row whose first cell is its path in back quotes
(`utl/utlstr.cpp`) and whose second cell says what it does. The check fails
for a source file with no such row, and for a row whose file is gone, each
named in the message. Generated files (*.gen.*) are made in the build tree
and have no row."""
import os
import re
import sys
import unittest

FOLDERS = ("utl", "krn", "server", "ftp", "console", "ztl", "tools")
ROW = re.compile(r"^\|\s*`([^`]+)`\s*\|\s*(.*?)\s*\|\s*$")


def source_files(root):
    """Every *.cpp and *.h under the folders, as paths from the root."""
    found = set()
    for folder in FOLDERS:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in names:
                if name.endswith((".cpp", ".h")) and ".gen." not in name:
                    path = os.path.join(directory, name)
                    found.add(os.path.relpath(path, root).replace(os.sep, "/"))
    return found


def mapped_files(text):
    """The paths the map's rows name, each with what its row says."""
    rows = {}
    for line in text.splitlines():
        match = ROW.match(line)
        if match and match.group(1).startswith(tuple(f + "/" for f in FOLDERS)):
            rows[match.group(1)] = match.group(2)
    return rows


def map_faults(root, text):
    """The messages for what the map lacks or names wrongly, sorted."""
    sources = source_files(root)
    rows = mapped_files(text)
    faults = [f"{path}: no line in docs/architecture.md's module map"
              for path in sources - rows.keys()]
    faults += [f"{path}: its line in docs/architecture.md says nothing"
               for path in sources & rows.keys() if not rows[path]]
    faults += [f"{path}: named in docs/architecture.md's module map, but no such file"
               for path in rows.keys() - sources]
    return sorted(faults)


class ArchitectureMapTest(unittest.TestCase):
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

    def test_every_source_file_has_its_line(self):
        with open(os.path.join(self.root, "docs", "architecture.md"), encoding="utf-8") as doc:
            faults = map_faults(self.root, doc.read())
        self.assertEqual(faults, [], "\n" + "\n".join(faults))

    def test_faults_are_named(self):
        # A small tree of its own: one file mapped, one left out, one row
        # for a file that is gone, one row that says nothing.
        import tempfile
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "utl"))
            os.makedirs(os.path.join(root, "console", "formc"))
            for name in ("utl/utla.cpp", "utl/utlb.h", "console/formc/formc.cpp",
                         "utl/utlc.gen.cpp", "utl/notes.txt"):
                open(os.path.join(root, name), "w").close()
            text = ("| file | what it does |\n|---|---|\n"
                    "| `utl/utla.cpp` | does a |\n"
                    "| `console/formc/formc.cpp` |  |\n"
                    "| `utl/gone.h` | was here |\n"
                    "Prose naming `utl/utlb.h` is no line of the map.\n")
            self.assertEqual(map_faults(root, text), [
                "console/formc/formc.cpp: its line in docs/architecture.md says nothing",
                "utl/gone.h: named in docs/architecture.md's module map, but no such file",
                "utl/utlb.h: no line in docs/architecture.md's module map",
            ])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
