#!/bin/sh
# formc_refuses.sh <formc> <page> <message>: formc must fail on the page with
# status 1 and print the message, which begins with the file and line.
formc=$1 page=$2 message=$3
out=$(mktemp -d) || exit 1
trap 'rm -rf "$out"' EXIT
"$formc" -o "$out" "$page" 2>"$out/stderr"
status=$?
cat "$out/stderr"
if [ "$status" -ne 1 ]; then
  echo "formc ended with status $status, not 1" >&2
  exit 1
fi
if ! grep -qF -- "$message" "$out/stderr"; then
  echo "formc did not say: $message" >&2
  exit 1
fi
if [ -n "$(ls "$out" | grep -v '^stderr$')" ]; then
  echo "formc wrote sources for a page it refused" >&2
  exit 1
fi
