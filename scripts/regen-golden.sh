#!/usr/bin/env bash
# Rewrites every golden file under tests/golden from a build, for a deliberate
# change; review the result with `git diff` before committing. On an unchanged
# tree it leaves every file as it was. Usage: scripts/regen-golden.sh [build dir]
# (default: build/release). Builds the programs it runs (two jobs), then:
#   console/<name>.out    the console driver on <name>.in (and <name>.args),
#                         under the C locale, as the console test runs it;
#   builtins/log.txt      the construction log (builtins_test);
#   compile/traces.out    the traces of compile/traces.in (compile_test);
#   numbertext/cases.txt  the number texts worked out with exact fractions.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
[[ -f $build/CMakeCache.txt ]] || { echo "no build at $build; configure it first" >&2; exit 1; }
cmake --build "$build" -j 2 --target testovac-console builtins_test compile_test

for input in tests/golden/console/*.in; do
    base=${input%.in}
    args=()
    [[ -f $base.args ]] && read -r -a args < "$base.args"
    LC_ALL=C "$build/testovac-console" "${args[@]}" < "$input" > "$base.out"
    echo "wrote $base.out" >&2
done

# The tests rewrite their golden file instead of comparing when UPDATE_GOLDEN is set.
UPDATE_GOLDEN=1 "$build/tests/builtins_test" --gtest_filter='Builtins.ConstructionLogListsTheTable' >/dev/null
echo "wrote tests/golden/builtins/log.txt" >&2
UPDATE_GOLDEN=1 "$build/tests/compile_test" --gtest_filter='CompileTrace.MatchesGoldenText' >/dev/null
echo "wrote tests/golden/compile/traces.out" >&2

(cd tests/golden/numbertext && python3 make_cases.py > cases.txt)
echo "wrote tests/golden/numbertext/cases.txt" >&2

git --no-pager diff --stat -- tests/golden >&2 || true
