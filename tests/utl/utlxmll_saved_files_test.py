#!/usr/bin/env python3
"""Reads the files that utlxmll saves with a parser that knows XML.

Usage: utlxmll_saved_files_test.py <path to utlxmll_saved_files>
The program writes its files and manifest.json into a temporary
directory; every file must parse with expat, the XML parser of Python's
library, and hold what the manifest says. Namespaces are not processed:
the saver writes names as they are stored, prefixes with no declaration
too, which is XML whose namespaces are its reader's business.
"""
import json
import os
import subprocess
import sys
import tempfile
from xml.parsers import expat


def top_element(path):
    """The top element's tag, attributes in order, text before its first
    child ("" when only blanks) and its children's tags."""
    parser = expat.ParserCreate()
    parser.ordered_attributes = True
    seen = {"tag": None, "attrib": [], "text": "", "children": []}
    depth = [0]
    text = []

    def start(name, attributes):
        depth[0] += 1
        if depth[0] == 1:
            seen["tag"] = name
            seen["attrib"] = [list(pair) for pair in zip(attributes[::2], attributes[1::2])]
        elif depth[0] == 2:
            if not seen["children"]:
                seen["text"] = "".join(text)
            seen["children"].append(name)

    def end(name):
        if depth[0] == 1 and not seen["children"]:
            seen["text"] = "".join(text)
        depth[0] -= 1

    def data(chunk):
        if depth[0] == 1 and not seen["children"]:
            text.append(chunk)

    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = data
    with open(path, "rb") as file:
        parser.ParseFile(file)
    if not seen["text"].strip():
        seen["text"] = ""
    return seen


def main():
    program = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as directory:
        run = subprocess.run([program, directory], capture_output=True, text=True, timeout=60)
        if run.returncode != 0:
            print(run.stdout + run.stderr)
            print("saver program failed with status", run.returncode)
            return 1
        with open(os.path.join(directory, "manifest.json"), encoding="utf-8") as file:
            manifest = json.load(file)

        listed = {entry["file"] for entry in manifest}
        written = {name for name in os.listdir(directory) if name.endswith(".xml")}
        if listed != written:
            failures.append(f"files {sorted(written)} but manifest {sorted(listed)}")

        for entry in manifest:
            path = os.path.join(directory, entry["file"])
            try:
                seen = top_element(path)
            except expat.ExpatError as error:
                failures.append(f"{entry['file']}: {error}")
                continue
            for key, value in seen.items():
                if value != entry[key]:
                    failures.append(f"{entry['file']}: {key} {value!r}, expected {entry[key]!r}")

    for failure in failures:
        print(failure)
    print(f"{len(manifest)} files, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
