#!/usr/bin/env bash
# Installs the built library into a scratch prefix, checks that every symbol it
# defines is in namespace exprparser, builds the consumer project against it
# with find_package, and checks the consumer's output. Then the C interface: its
# shared library exports nothing but ep_ functions, and the README's C example
# builds with the line the README gives (pkg-config) and runs as it is, without
# LD_LIBRARY_PATH, printing what it says; so does the C++ one. The Python package
# runs over the installed library, from the folder its interpreter searches under
# /usr/local; and pip installs it, with the library inside, into a venv.
#
#   check.sh <build folder> <source root> <python> <package folder under a prefix> <version>
set -euo pipefail
build=$(realpath "$1") root=$(realpath "$2") python=$3 python_dir=$4 version=$5
source=$root/tests/package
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
# The README's C example is main.c; both build with the README's lines.
awk '/^### From C$/ { c = 1 } c && /^```c$/ { f = 1; next } f && /^```$/ { exit } f' \
    "$root/README.md" | diff - "$source/main.c" >&2 ||
    { echo "README.md's C example is not tests/package/main.c (above)" >&2; exit 1; }
export PKG_CONFIG_PATH=$work/prefix/lib/pkgconfig
for module in exprparser_c exprparser; do
    if [[ $(pkg-config --modversion "$module") != "$version" ]]; then
        echo "$module.pc: version $(pkg-config --modversion "$module"), not $version" >&2
        exit 1
    fi
done
cc -std=c99 -Wall -Wextra -Werror "$source/main.c" -o "$work/c_consumer" \
    $(pkg-config --cflags --libs exprparser_c) -lm
c++ -std=c++20 "$source/main.cpp" -o "$work/cxx_consumer" $(pkg-config --cflags --libs exprparser)
env -u LD_LIBRARY_PATH "$work/c_consumer" > "$work/c_out.txt"
env -u LD_LIBRARY_PATH "$work/cxx_consumer" | diff "$work/out.txt" - >&2 ||
    { echo "the C++ examples linked through pkg-config print otherwise (above)" >&2; exit 1; }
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
# its tests, the README's example among them, pass against the installed copy. Its
# folder is one the interpreter searches under /usr/local, the default prefix, and
# one of those it would search under the scratch prefix.
unset EXPRPARSER_LIBRARY
export PYTHONDONTWRITEBYTECODE=1
env -u PYTHONPATH "$python" - "$python_dir" "$work/prefix" <<'PY'
import os, site, sys
folder, prefix = sys.argv[1], sys.argv[2]
if os.path.join("/usr/local", folder) not in sys.path:
    sys.exit(f"/usr/local/{folder} is not on {sys.executable}'s path {sys.path}")
if os.path.join(prefix, folder) not in site.getsitepackages([prefix]):
    sys.exit(f"{folder} is not among the folders {sys.executable} searches under a prefix")
PY
packages=$work/prefix/$python_dir
loaded=$(PYTHONPATH=$packages "$python" -c 'import exprparser; print(exprparser.LIBRARY_PATH)')
if [[ $(realpath "$loaded") != "$(realpath "$shared")" ]]; then
    echo "the installed Python package loaded $loaded, not $shared" >&2
    exit 1
fi
installed_version=$(PYTHONPATH=$packages "$python" -c 'import exprparser; print(exprparser.__version__)')
if [[ $installed_version != "$version" ]]; then
    echo "the installed Python package says version $installed_version, not $version" >&2
    exit 1
fi
(cd "$root/python/tests" && PYTHONPATH=$packages "$python" -m unittest -q test_exprparser \
    2>"$work/py_test.txt") || { cat "$work/py_test.txt" >&2; exit 1; }

# pip: a copy of the sources (so that nothing is written into them), a venv that
# sees Debian's NumPy and setuptools, and the installed library as the one to bundle
# (setup.py builds it with CMake when not told of one).
mkdir "$work/sources"
tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$work/sources" -xf -
"$python" -m venv --system-site-packages "$work/venv"
(cd "$work/sources" && EXPRPARSER_PREBUILT_LIBRARY=$shared PIP_DISABLE_PIP_VERSION_CHECK=1 \
    "$work/venv/bin/pip" install -q --no-build-isolation --no-index --no-cache-dir . \
    >"$work/pip.txt" 2>&1) || { cat "$work/pip.txt" >&2; exit 1; }
(cd "$work" && "$work/venv/bin/python" - "$work/venv" "$version" <<'PY'
import importlib.metadata, os, sys
import exprparser
venv, version = sys.argv[1], sys.argv[2]
library = os.path.realpath(exprparser.LIBRARY_PATH)
if os.path.dirname(library) != os.path.dirname(os.path.realpath(exprparser.__file__)):
    sys.exit(f"pip's package loaded {library}, not the library it holds")
if not library.startswith(os.path.realpath(venv) + os.sep):
    sys.exit(f"pip's package is not in the venv: {library}")
folder = os.path.dirname(os.path.realpath(exprparser.__file__))
missing = [name for name in ("py.typed", "dask.py", "_frames.py")
           if not os.path.isfile(os.path.join(folder, name))]
if missing:
    sys.exit(f"pip's package lacks {', '.join(missing)}")
if (exprparser.__version__, importlib.metadata.version("exprparser")) != (version, version):
    sys.exit(f"versions {exprparser.__version__} and {importlib.metadata.version('exprparser')},"
             f" not {version}")
value = exprparser.Parser().prepare("sin(pi/2) + 2^10").evaluate()
if value != 1025:
    sys.exit(f"sin(pi/2) + 2^10 gave {value}")
PY
)
echo "package consumer built and ran"
