#!/usr/bin/env bash
# Installs the Debian packages the project needs, and only when one is missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    libgtest-dev libbenchmark-dev
    qt6-base-dev fonts-dejavu-core
    # xvfb-run, for the window test on an X server; xvfb only recommends xauth,
    # which xvfb-run needs. (The xcb platform plugin comes with libqt6gui6.)
    xvfb xauth
    # The peers the benchmarks compare with (ExprTk is kept in bench/exprtk/).
    libmuparser-dev libfparser-dev
    # SLEEF: the vector functions of the Double mode's column runner.
    libsleef-dev
    clang libclang-rt-14-dev
    # ThreadSanitizer's runtime for g++ (the tsan preset); g++ brings it today,
    # named here since ./test needs it.
    libtsan2
    valgrind
    # The Python module (ctypes over the C interface), its tests and the cluster
    # example: Debian's interpreter with NumPy, pandas, Dask and its scheduler.
    python3 python3-numpy python3-pandas python3-dask python3-distributed
    # numexpr, the Python benchmark's peer (pandas' eval uses it too).
    python3-numexpr
    # pip install . (setup.py over setuptools, wheels) into a venv, as the package
    # test does.
    python3-pip python3-venv python3-setuptools python3-wheel
)

missing=()
for pkg in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]})); then
    echo "installing: ${missing[*]}" >&2
    sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
