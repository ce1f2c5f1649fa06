#!/usr/bin/env bash
# Builds the fuzz target with clang (libFuzzer, ASan, UBSan) and runs it for the
# given number of seconds (default 60) from the seed corpus. Findings land in
# build/fuzz/findings; new inputs in build/fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target parser_fuzz
mkdir -p build/fuzz/corpus build/fuzz/findings
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    build/fuzz/fuzz/parser_fuzz build/fuzz/corpus fuzz/corpus \
    -dict=fuzz/parser.dict -max_total_time="$seconds" -timeout=10 -max_len=4096 \
    -artifact_prefix=build/fuzz/findings/ -print_final_stats=1 2>&1 | tail -n 25
