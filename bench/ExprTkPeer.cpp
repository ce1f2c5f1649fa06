// The one translation unit that includes ExprTk (see bench/ExprTkPeer.h). The
// features none of the benchmarks' formulas use are left out, which shortens the
// compilation without changing how a numeric formula is optimised or run.
#define exprtk_disable_string_capabilities
#define exprtk_disable_rtl_io
#define exprtk_disable_rtl_io_file
#define exprtk_disable_rtl_vecops
#include "bench/exprtk/exprtk.hpp"

#include "bench/ExprTkPeer.h"

struct TExprTkFormula::TState {
    exprtk::symbol_table<double> Symbols;
    exprtk::expression<double> Expression;
    bool Compiled = false;
    std::string Error;
};

TExprTkFormula::TExprTkFormula(const std::string &text, const TVariables &variables)
    : State(std::make_unique<TState>()) {
    for (const auto &[name, address] : variables)
        State->Symbols.add_variable(name, *address);
    State->Symbols.add_constants();
    State->Expression.register_symbol_table(State->Symbols);
    exprtk::parser<double> parser;
    State->Compiled = parser.compile(text, State->Expression);
    if (!State->Compiled)
        State->Error = parser.error();
}

TExprTkFormula::~TExprTkFormula() = default;

bool TExprTkFormula::Compiled() const {
    return State->Compiled;
}

const std::string &TExprTkFormula::Error() const {
    return State->Error;
}

double TExprTkFormula::Evaluate() {
    return State->Expression.value();
}

void TExprTkFormula::EvaluateColumn(double *x, std::span<const double> xs,
                                    std::span<double> results) {
    const exprtk::expression<double> &expression = State->Expression;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        *x = xs[i];
        results[i] = expression.value();
    }
}
