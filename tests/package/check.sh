#!/usr/bin/env bash
# Installs the built library into a scratch prefix, builds the consumer project
# against it with find_package, and checks the consumer's output.
set -euo pipefail
build=$1 source=$2 work=$1/package-test
rm -rf "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/consumer" > "$work/out.txt"
grep -qx 'Vysledek:  7.00000000000000E+0000' "$work/out.txt"
grep -qx 'cache entry 1' "$work/out.txt"
grep -qx 'at 3: 16' "$work/out.txt"
grep -qx 'y 6 sum positive' "$work/out.txt"
echo "package consumer built and ran"
