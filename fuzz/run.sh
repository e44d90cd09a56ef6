#!/usr/bin/env bash
# Runs harnesses of the fuzzing tree: each for the given seconds on the
# given number of workers, from its seeds and past findings plus a working
# corpus of its own beside the binaries. A finding lands in
# fuzz/findings/<harness>/; the run then fails, naming every new one.
#
#   fuzz/run.sh BINARY-FOLDER SECONDS WORKERS [HARNESS...]   (default: all)
set -uo pipefail
cd "$(dirname "$0")/.."
bin=$1 seconds=$2 workers=$3
shift 3
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for folder in fuzz/corpus/*/; do harnesses+=("$(basename "$folder")"); done
fi

failed=()
for name in "${harnesses[@]}"; do
  program=$bin/fuzz_$name
  if [ ! -x "$program" ]; then
    echo "fuzz: no harness $name ($program)" >&2
    exit 2
  fi
  work=$bin/corpus/$name findings=fuzz/findings/$name
  mkdir -p "$work" "$findings" "$bin/logs"
  marker=$(mktemp)
  options=(-fork="$workers" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
           -artifact_prefix="$findings/" -print_final_stats=1)
  # The harness's own dictionary, else its family's (http, ztl).
  for dict in "fuzz/dict/$name.dict" "fuzz/dict/${name%%_*}.dict"; do
    if [ -f "$dict" ]; then options+=(-dict="$dict"); break; fi
  done
  folders=("$work" "fuzz/corpus/$name")
  [ -d "fuzz/regress/$name" ] && folders+=("fuzz/regress/$name")
  echo "== $name: $seconds s on $workers workers (log $bin/logs/$name.log)"
  "$program" "${options[@]}" "${folders[@]}" >"$bin/logs/$name.log" 2>&1
  status=$?
  grep -E '^#[0-9]+: cov:' "$bin/logs/$name.log" | tail -1
  new=$(find "$findings" -type f -newer "$marker")
  rm -f "$marker"
  if [ -n "$new" ]; then
    echo "fuzz: $name found:" $new >&2
    failed+=("$name")
  elif [ $status -ne 0 ]; then
    echo "fuzz: $name ended with status $status" >&2
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
