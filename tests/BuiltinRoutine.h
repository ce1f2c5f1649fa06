// The routines of the built-in words, found by the names their table rows give
// them, for tests that run a routine on a step of their own, and that run.
#pragma once

#include <string_view>

#include "parser/ParseExpr_faults.h"
#include "parser/ParseExpr_table.h"

// The checked routine of the built-in word named name ("+", "div", "logN").
inline exprparser::TExprFunc RoutineOf(std::string_view name) {
    return exprparser::BuiltinComputation(name).Checked;
}

// Runs routine on rec as the step of a list runs: a fault it records in the step
// is raised, as the call that runs the list raises it.
inline void RunStep(exprparser::TExprFunc routine, exprparser::TExpressionRec *rec) {
    routine(rec);
    if (exprparser::FaultOf(rec) != exprparser::TFault::None)
        exprparser::TFaultRecord(rec).Raise();
}
