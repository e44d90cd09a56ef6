#!/bin/sh
# A dialog that breaks a rule must not compile. Each tests/utl/data/dlg_bad_*.cpp
# must fail with the text of one of its "// expect:" lines (g++ and clang++
# word some errors differently); dlg_good.cpp must compile, which shows the
# failures come from the broken rule and not from the setup.
# Usage: dlg_compile_fail.sh <c++ compiler> <source root> <snippet folder>
cxx=${1:-g++}
root=${2:-.}
dir=${3:-$root/tests/utl/data}
flags="-std=c++20 -Wall -Wextra -Wformat=2 -Werror -fno-strict-aliasing -fsyntax-only"
export LC_ALL=C
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

# Compile every snippet at once; each leaves its messages and exit status.
for snippet in "$dir"/dlg_good.cpp "$dir"/dlg_bad_*.cpp; do
    name=$(basename "$snippet" .cpp)
    ( "$cxx" $flags -I"$root" "$snippet" >"$work/$name.out" 2>&1; echo $? >"$work/$name.rc" ) &
done
wait

failed=0
if [ "$(cat "$work/dlg_good.rc")" != 0 ]; then
    echo "FAIL dlg_good.cpp does not compile:"
    cat "$work/dlg_good.out"
    failed=1
fi
for snippet in "$dir"/dlg_bad_*.cpp; do
    name=$(basename "$snippet" .cpp)
    expect=$(sed -n 's|^// expect: ||p' "$snippet")
    if [ -z "$expect" ]; then
        echo "FAIL $name has no // expect: line"
        failed=1
    elif [ "$(cat "$work/$name.rc")" = 0 ]; then
        echo "FAIL $name compiled"
        failed=1
    elif ! printf '%s\n' "$expect" | grep -qF -f - "$work/$name.out"; then
        echo "FAIL $name failed without \"$expect\":"
        cat "$work/$name.out"
        failed=1
    else
        echo "ok   $name"
    fi
done
exit $failed
