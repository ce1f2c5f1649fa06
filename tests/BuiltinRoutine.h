// The routines of the built-in words, found by the names their table rows give
// them, for tests that run a routine on a step of their own.
#pragma once

#include <string_view>

#include "parser/ParseExpr_routines.h"

// The checked routine of the built-in word named name ("+", "div", "logN").
inline exprparser::TExprFunc RoutineOf(std::string_view name) {
    return exprparser::BuiltinComputation(name).Checked;
}
