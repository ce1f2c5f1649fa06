#!/usr/bin/env bash
# Runs the console driver under valgrind's leak checker for a session of a few
# hundred mixed presses: valid, failing and repeated formulas, both operator sets.
set -euo pipefail
cd "$(dirname "$0")/.."
console=${1:-build/release/testovac-console}

formulas=(
    "1+2*3" "sin(pi/2) + 2^10" "x := 3*y" "y := 2" "x + y" "max(1, 2+3)*-2" "'a' = 'b'"
    "'b' in 'a,b,c'" "not not 1 and 0" "5! + 50%" "\$ff + \$ffffffff" "if(x > 1, randg(0, 1), random)"
    "((1+2))*3 - -3" "1 < 2 = 1" "logn(2, 8)" "intpower(2, -2)" "arctan2(1, 0)" "x := x + 1"
    "\$100000000" "1e5000" "1e400" "(1" "1 2" "q(1)" "sin()" "'a' + 'b'" "random random" "1 +"
    "sin x" "max(1,)" "'a'+1" "1/0" "sqrt(-1)" "1e300*1e300" "7 div 0" "3 sin(0)" "171!" ""
)
{
    for round in 1 2 3 4 5 6 7 8; do
        for f in "${formulas[@]}"; do
            printf '%s\n' "$f"
        done
        printf 'z%s := %s\n' "$round" "$round"
        printf '%s\n' "SIN(PI/2) + 2^10" "1 + 2 * 3"
    done
} > build/valgrind-session.in
presses=$(wc -l < build/valgrind-session.in)
echo "presses: $presses" >&2
valgrind --leak-check=full --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=3 \
    "$console" < build/valgrind-session.in > build/valgrind-session.out
echo "log lines written: $(wc -l < build/valgrind-session.out), errors reported: $(grep -c '^error: ' build/valgrind-session.out)" >&2
