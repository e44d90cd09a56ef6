#!/usr/bin/env python3
"""Reads the files that utlxmll saves with a parser that knows XML.

Usage: utlxmll_saved_files_test.py <path to utlxmll_saved_files>
The program writes its files and manifest.json into a temporary
directory; every file must parse with xml.etree.ElementTree and hold
what the manifest says.
"""
import json
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET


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
                top = ET.parse(path).getroot()
            except ET.ParseError as error:
                failures.append(f"{entry['file']}: {error}")
                continue
            text = top.text or ""
            if not text.strip():
                text = ""
            seen = {
                "tag": top.tag,
                "text": text,
                "attrib": [list(pair) for pair in top.attrib.items()],
                "children": [child.tag for child in top],
            }
            for key, value in seen.items():
                if value != entry[key]:
                    failures.append(f"{entry['file']}: {key} {value!r}, expected {entry[key]!r}")

    for failure in failures:
        print(failure)
    print(f"{len(manifest)} files, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
