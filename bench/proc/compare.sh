#!/bin/sh
# Starts and reaps 500 children of /bin/true: process_create_full (the
# Google Benchmark start_and_reap_500 in bench/utl/proc_bench.cpp) against
# a loop of Python's subprocess.run.
#
# Usage: bench/proc/compare.sh [utl_bench program]
#        (default build-bench/bench/utl_bench, which "make bench" builds)
set -e
cd "$(dirname "$0")/../.."
bench=${1:-build-bench/bench/utl_bench}
if [ ! -x "$bench" ]; then
    echo "no $bench: run make bench first" >&2
    exit 1
fi

"$bench" --benchmark_filter=start_and_reap_500 --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true

python3 - <<'PYTHON'
import os
import statistics
import subprocess
import time

null = os.open(os.devnull, os.O_WRONLY)
runs = []
for _ in range(5):
    start = time.perf_counter()
    for _ in range(500):
        subprocess.run(["/bin/true"], stderr=null, check=True)
    runs.append((time.perf_counter() - start) * 1000)
print(f"python subprocess.run x500: median {statistics.median(runs):.1f} ms, "
      f"min {min(runs):.1f} ms, max {max(runs):.1f} ms over {len(runs)} runs")
PYTHON
