// Random formulas for tests that compare two ways of running one formula.
#pragma once

#include <cstdint>
#include <iterator>
#include <random>
#include <string>

#include "parser/ParseExpr.h"

// Random formulas over x, y (never set: the NaN default) and the assignment to
// z, so that faults of every kind come up in every position of a list.
class FormulaMaker {
public:
    explicit FormulaMaker(uint32_t seed) : Engine(seed) {}

    std::string Formula() { return Pick(4) == 0 ? "z := " + Term(4) : Term(4); }

private:
    std::string Term(int depth) {
        static const char *const leaves[] = {"x", "x", "x",   "y",     "0",
                                             "1", "2", "0.5", "1e308", "3"};
        static const char *const binary[] = {"+",     "-",     "*", "/",  "^",
                                             " div ", " mod ", "<", ">=", "="};
        static const char *const unary[] = {"sin", "cos",   "tan",     "sqrt",   "ln",  "exp",
                                            "abs", "round", "arctanh", "arcsin", "not", "-"};
        static const char *const pair[] = {"max", "min", "logn", "arctan2", "intpower"};
        if (depth == 0 || Pick(4) == 0)
            return leaves[Pick(std::size(leaves))];
        switch (Pick(4)) {
        case 0:
        case 1:
            return "(" + Term(depth - 1) + binary[Pick(std::size(binary))] + Term(depth - 1) + ")";
        case 2:
            return std::string(unary[Pick(std::size(unary))]) + "(" + Term(depth - 1) + ")";
        default:
            return std::string(pair[Pick(std::size(pair))]) + "(" + Term(depth - 1) + ", " +
                   Term(depth - 1) + ")";
        }
    }

    std::size_t Pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(Engine);
    }

    std::mt19937 Engine;
};

// Submits count formulas of maker to parser and calls check(formula, i) for each
// that compiles; one whose constant part faults while folding is passed over.
// Gives how many compiled.
template <class Check>
int ForEachCompiled(exprparser::TCustomExpressionParser &parser, FormulaMaker &maker, int count,
                    Check check) {
    int compiled = 0;
    for (int i = 0; i < count; ++i) {
        const std::string formula = maker.Formula();
        try {
            parser.SubmitExpression(formula);
        } catch (const exprparser::Exception &) {
            continue;
        }
        ++compiled;
        check(formula, i);
    }
    return compiled;
}
