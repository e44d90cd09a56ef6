#!/bin/sh
# formc_dump.sh <formc> <page> <work dir>: the page compiled, printed back
# by formc --dump and compiled again gives the same sources, byte for byte.
formc=$1 page=$2 work=$3
name=$(basename "$page")
rm -rf "$work" && mkdir -p "$work/first" "$work/dumped" "$work/second" || exit 1
"$formc" -o "$work/first" "$page" || exit 1
"$formc" --dump "$page" >"$work/dumped/$name" || exit 1
"$formc" -o "$work/second" "$work/dumped/$name" || exit 1
for generated in "$work/first"/*; do
  cmp "$generated" "$work/second/$(basename "$generated")" || exit 1
done
