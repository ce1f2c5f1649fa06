// ExprTk behind a small plain interface. Its one header takes minutes and a
// gigabyte or two to compile, so only bench/ExprTkPeer.cpp includes it and the
// benchmark programs see this class alone.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

// A formula compiled by ExprTk over named double variables, each read from the
// caller's double at its address (which must outlive the formula); pi and the
// other ExprTk constants are known.
class TExprTkFormula {
public:
    using TVariables = std::vector<std::pair<std::string, double *>>;

    TExprTkFormula(const std::string &text, const TVariables &variables);
    ~TExprTkFormula();
    TExprTkFormula(const TExprTkFormula &) = delete;
    TExprTkFormula &operator=(const TExprTkFormula &) = delete;

    // False when ExprTk refused the text; Error then says why.
    bool Compiled() const;
    const std::string &Error() const;

    // One evaluation with the variables' current values (a call across
    // translation units, as a call into a peer's library is).
    double Evaluate();
    // results[i] is the formula at *x = xs[i]: the loop runs inside ExprTk's
    // translation unit, so each row costs one inlined evaluation.
    void EvaluateColumn(double *x, std::span<const double> xs, std::span<double> results);

private:
    struct TState;
    std::unique_ptr<TState> State;
};
