#!/usr/bin/env bash
# The installed headers declare the interface and nothing of the machinery: a
# program that uses a call of the interface compiles against them, and each
# program below, which reaches for something internal, does not.
set -euo pipefail
include=$1
compiler=${CXX:-c++}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

compiles() {
    printf '#include "parser/ParseExpr.h"\nusing namespace exprparser;\nint main() {\n%s\n}\n' "$1" \
        > "$work/probe.cpp"
    "$compiler" -std=c++20 -fsyntax-only -I"$include" "$work/probe.cpp" 2> /dev/null
}

parser='auto p = TCStyleParser::Create(TParserOptions::Embedded());'
compiles "$parser p->Prepare(\"1+1\").Evaluate(); p->SetCStyle(false); return p->CStyle;" || {
    echo "a program of the interface does not compile against the installed headers" >&2
    exit 1
}

internals=(
    "$parser p->NewRec();"
    "$parser p->NewLeafRec();"
    "$parser p->FreeRec(nullptr);"
    "$parser p->FoldConstants(nullptr);"
    "$parser p->Linearize(nullptr);"
    "$parser p->ArgumentsComplete(nullptr);"
    "$parser bool b = false; p->EvaluateTree(nullptr, b);"
    "TExpressionParser::TTextSlot slot{};"
    "TStepPool *pool = nullptr;"
    "TObjectArena *arena = nullptr;"
    "TBlockChain *chain = nullptr;"
    "TExpressionRec step; step.Child(0);"
    "TExpressionRec step; CallStringRoutine(&step);"
    "TOCollection c(1); c.SearchSorted([](int) { return 0; }, *new int);"
    "$parser p->CStyle = false;"
)
for source in "${internals[@]}"; do
    if compiles "$source"; then
        echo "the installed headers let this compile: $source" >&2
        exit 1
    fi
done
echo "installed surface checked"
