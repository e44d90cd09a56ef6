#!/bin/sh
# Loads a generated 5 MB XML data file with dorvel's loader (bench/utl/
# xml_bench.cpp, Google Benchmark) and with Python's
# xml.etree.ElementTree.parse, and prints both times.
#
# Usage: bench/xml/compare.sh [build directory, default build-bench]
# The benchmark program is built in that directory when needed, as
# BUILD_TYPE (default RelWithDebInfo) when the directory is new.
set -eu

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# The data: a site listing in folders, one element per file with five
# attributes and a line of text with entities, as the server hands its
# templates; the same shape as xml_bench.cpp writes when run alone.
python3 - "$work/data.xml" <<'PY'
import sys
parts = ['<?xml version="1.0"?>\n<listing root="/srv/www">\n']
size = len(parts[0])
folder = 0
while size < 5 * 1024 * 1024:
    text = '    <folder name="dir%d">\n' % folder
    for file in range(50):
        n = folder * 50 + file
        text += ('        <file name="file%d.html" size="%d" date="2024%d" time="%d" '
                 'type="text/html">Page %d of the site &amp; its &lt;index&gt;</file>\n'
                 % (n, n * 37 % 100000, 1001 + n % 28, 10000000 + n % 1000 * 100, n))
    text += '    </folder>\n'
    parts.append(text)
    size += len(text)
    folder += 1
parts.append('</listing>\n')
with open(sys.argv[1], 'w') as out:
    out.write(''.join(parts))
PY

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DDORVEL_TESTS=OFF \
          -DDORVEL_BENCH=ON >/dev/null
fi
cmake --build "$build" --target utl_bench -j"$(nproc)" >/dev/null

XML_BENCH_FILE="$work/data.xml" "$build/bench/utl_bench" \
    --benchmark_filter='^xml_load_(file|string)_5mb$' --benchmark_repetitions=5 \
    --benchmark_out="$work/dorvel.json" --benchmark_out_format=json >/dev/null

python3 - "$work/data.xml" "$work/dorvel.json" <<'PY'
import json, os, statistics, sys, time
import xml.etree.ElementTree as ET

path, results = sys.argv[1], sys.argv[2]
times = []
for _ in range(5):
    start = time.perf_counter()
    tree = ET.parse(path)
    times.append((time.perf_counter() - start) * 1000)
    del tree

with open(results) as file:
    runs = json.load(file)['benchmarks']
def dorvel(name):
    return [run['real_time'] for run in runs
            if run['run_name'] == name and run.get('run_type') == 'iteration']

size = os.path.getsize(path) / (1024 * 1024)
load_file = dorvel('xml_load_file_5mb')
load_string = dorvel('xml_load_string_5mb')
print('XML data file: %.1f MB' % size)
print('%-44s %9s %9s' % ('', 'median ms', 'best ms'))
print('%-44s %9.1f %9.1f' % ('dorvel xml_load_file', statistics.median(load_file), min(load_file)))
print('%-44s %9.1f %9.1f' % ('dorvel xml_load_string (text in memory)',
                             statistics.median(load_string), min(load_string)))
print('%-44s %9.1f %9.1f' % ('Python xml.etree.ElementTree.parse', statistics.median(times),
                             min(times)))
print('xml_load_file / ElementTree.parse (medians): %.2f'
      % (statistics.median(load_file) / statistics.median(times)))
PY
