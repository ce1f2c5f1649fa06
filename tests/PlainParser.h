// A parser without a cache: only the base parser's one list at FirstRec, and a
// table of the one word "+".
#pragma once

#include <string>

#include "parser/ParseExpr.h"

#include "BuiltinRoutine.h"

class TPlainParser : public exprparser::TCustomExpressionParser {
public:
    using TCustomExpressionParser::TCustomExpressionParser;
    void RegisterBuiltins() override {
        Words->AddSorted(exprparser::CreateOperator("+", RoutineOf("+"), 2, true, 40).release());
    }
    std::string GetCurrentText() override { return "plain"; }
};
