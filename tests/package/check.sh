#!/usr/bin/env bash
# Installs the built library into a scratch prefix, checks that every symbol it
# defines is in namespace exprparser, builds the consumer project against it
# with find_package, and checks the consumer's output. Then the C interface: its
# shared library exports nothing but ep_ functions, and the README's C example
# builds with cc against the installed header and library and prints what it says;
# the Python package runs over the installed library.
set -euo pipefail
build=$(realpath "$1") source=$(realpath "$2")
work=$build/package-test
rm -rf "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null

# Symbols of ours outside the namespace, read from the mangled names: ours
# start with the namespace (a local static, a guard variable or a class's
# tables after their own prefix); the standard library's instantiations are not ours.
library=$(find "$work/prefix" -name libexprparser.a)
stray=$(nm --defined-only -g "$library" | sed -n 's/^[0-9a-f]* [A-Za-z] //p' |
    grep -v -E '^_Z(Z|GV|T[VIS])?N?K?(10exprparser|St|9__gnu_cxx)|^_ZSt|^DW\.ref\.' || true)
if [[ -n "$stray" ]]; then
    echo "symbols outside namespace exprparser:" >&2
    echo "$stray" | c++filt >&2
    exit 1
fi

"$source/surface.sh" "$work/prefix/include/exprparser"

cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/consumer" > "$work/out.txt"
grep -qx 'Vysledek:  7.00000000000000E+0000' "$work/out.txt"
grep -qx 'cache entry 1' "$work/out.txt"
grep -qx 'at 3: 16' "$work/out.txt"
grep -qx 'y 6 sum positive' "$work/out.txt"
grep -qxF '2.01962 s 19.8057 m/s' "$work/out.txt"
grep -qxF '3.02943 s 29.7086 m/s' "$work/out.txt"
grep -A2 -xF "Unknown name 'pirce'" "$work/out.txt" | tail -1 | grep -qxF '  ^'
grep -A2 -xF 'Operator := needs a variable, not pi' "$work/out.txt" | tail -1 | grep -qxF '   ^'
grep -qxF '2 rows faulted: nan nan' "$work/out.txt"
grep -qxF '0.693147 0 0' "$work/out.txt"
grep -qxF 'x -> y' "$work/out.txt"
grep -qxF '1/(h-45): Floating point division by zero' "$work/out.txt"
grep -qx 'error: Floating point division by zero' "$work/out.txt"

shared=$(find "$work/prefix" -name libexprparser_c.so)
exported=$(nm -D --defined-only "$shared" | awk '{print $3}')
if [[ -z "$exported" ]] || grep -v -E '^ep_[a-z_]+$' <<<"$exported"; then
    echo "libexprparser_c.so exports more than ep_ functions (above), or nothing" >&2
    exit 1
fi
cc -std=c99 -Wall -Wextra -Werror -I"$work/prefix/include" "$source/main.c" -o "$work/c_consumer" \
    -L"$(dirname "$shared")" -lexprparser_c -lm -Wl,-rpath,"$(dirname "$shared")"
"$work/c_consumer" > "$work/c_out.txt"
diff - "$work/c_out.txt" <<'EOF'
2.01962 s
3.02943 s
Unknown name 'pirce' at 3: pirce
2 rows faulted: 69.3147 nan nan
69.3147 0 0
code 2: Floating point division by zero
after free: code 1
EOF
# The Python package, installed beside the library, finds that library by itself;
# its tests, the README's example among them, pass against the installed copy.
packages=$work/prefix/lib/python3/dist-packages
export PYTHONPATH=$packages PYTHONDONTWRITEBYTECODE=1
unset EXPRPARSER_LIBRARY
loaded=$(/usr/bin/python3 -c 'import exprparser; print(exprparser.LIBRARY_PATH)')
if [[ $(realpath "$loaded") != "$(realpath "$shared")" ]]; then
    echo "the installed Python package loaded $loaded, not $shared" >&2
    exit 1
fi
(cd "$source/../../python/tests" && /usr/bin/python3 -m unittest -q test_exprparser 2>"$work/py_test.txt") ||
    { cat "$work/py_test.txt" >&2; exit 1; }
echo "package consumer built and ran"
