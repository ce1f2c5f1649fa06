#!/usr/bin/env bash
# Rewrites tests/golden/console/<name>.out from a built testovac-console, for a
# deliberate change of the trace; review the result with `git diff` before
# committing. Usage: scripts/regen-golden.sh [path/to/testovac-console]
# (default: build/release/testovac-console). Runs under the C locale, as the
# console test does, so the separators are "." and ",".
set -euo pipefail
cd "$(dirname "$0")/.."
console=${1:-build/release/testovac-console}
[[ -x $console ]] || { echo "no console program at $console; build it first" >&2; exit 1; }
for input in tests/golden/console/*.in; do
    base=${input%.in}
    args=()
    [[ -f $base.args ]] && read -r -a args < "$base.args"
    LC_ALL=C "$console" "${args[@]}" < "$input" > "$base.out"
    echo "wrote $base.out" >&2
done
git --no-pager diff --stat -- tests/golden/console >&2 || true
