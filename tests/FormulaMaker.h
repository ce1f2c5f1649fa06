// Random formulas for tests that compare two ways of running one formula.
#pragma once

#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_table.h"

// Random formulas over x, y (never set: the NaN default) and the assignment to
// z, so that faults of every kind come up in every position of a list. The
// words come from the parser's table as it stands when the maker is made: the
// built-in words in the operator set the parser has, each written as its
// argument count and kind want, so a new word is fuzzed without being named
// here. The stores other than the one to z are left out, as they would change
// the inputs between the runs compared.
class FormulaMaker {
public:
    FormulaMaker(uint32_t seed, const exprparser::TCustomExpressionParser &parser) : Engine(seed) {
        for (int i = 0; i < parser.Words->Count(); ++i)
            Take(*parser.Words->Items(i));
    }

    std::string Formula() {
        return Pick(4) == 0 && !AssignTo.empty() ? "z " + AssignTo + " " + Term(4) : Term(4);
    }

private:
    // A word of the table in the list its use in a formula wants.
    void Take(const exprparser::TExprWord &word) {
        using namespace exprparser;
        if (word.Kind() != TWordKind::wkNumber || !IsNamedWord(word))
            return;
        const TComputation *computation = word.GetComputation();
        if (computation != nullptr && computation->Store != TStore::None) {
            if (computation->Store == TStore::Assign)
                AssignTo = word.Name;
            return;
        }
        const int args = word.ArgumentCount();
        // A name with "@" is one the checks give a written word ("-@" to a
        // unary minus, "^@" to a power by an integer): only the signs are
        // written, before their operand.
        if (word.Name.back() == '@') {
            if (args == 1)
                Signs.push_back(word.Name.substr(0, word.Name.size() - 1));
        } else if (args == 0) {
            Leaves.push_back(word.Name);
        } else if (!word.IsOperatorWord()) {
            (args == 1 ? Unary : Functions).push_back({word.Name, args});
        } else {
            (args == 2 ? Infix : Postfix).push_back(word.Name);
        }
    }

    // Words a formula names: not brackets, the separator or variables.
    static bool IsNamedWord(const exprparser::TExprWord &word) {
        using namespace exprparser;
        if (dynamic_cast<const TLeftBracket *>(&word) ||
            dynamic_cast<const TRightBracket *>(&word) || dynamic_cast<const TComma *>(&word))
            return false;
        return !IsValueWord(&word) || dynamic_cast<const TConstant *>(&word) != nullptr;
    }

    struct TFunctionWord {
        std::string Name;
        int Args;
    };

    std::string Term(int depth) {
        static const char *const numbers[] = {"x", "x", "x",   "y",     "0",
                                              "1", "2", "0.5", "1e308", "3"};
        if (depth == 0 || Pick(4) == 0) {
            const std::size_t i = Pick(std::size(numbers) + Leaves.size());
            return i < std::size(numbers) ? numbers[i] : Leaves[i - std::size(numbers)];
        }
        switch (Pick(4)) {
        case 0:
        case 1:
            return "(" + Term(depth - 1) + " " + Any(Infix) + " " + Term(depth - 1) + ")";
        case 2:
            return OneOperand(depth - 1);
        default:
            return Call(Any(Functions), depth - 1);
        }
    }

    // A one-operand word: an operator after its bracketed operand, a sign before
    // it, or a function.
    std::string OneOperand(int depth) {
        const std::size_t i = Pick(Postfix.size() + Signs.size() + Unary.size());
        if (i < Postfix.size())
            return "((" + Term(depth) + ") " + Postfix[i] + ")";
        if (i < Postfix.size() + Signs.size())
            return "(" + Signs[i - Postfix.size()] + "(" + Term(depth) + "))";
        return Call(Unary[i - Postfix.size() - Signs.size()], depth);
    }

    std::string Call(const TFunctionWord &function, int depth) {
        std::string text = function.Name + "(";
        for (int i = 0; i < function.Args; ++i)
            text += (i > 0 ? ", " : "") + Term(depth);
        return text + ")";
    }

    template <class T> const T &Any(const std::vector<T> &words) {
        return words[Pick(words.size())];
    }

    std::size_t Pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(Engine);
    }

    std::mt19937 Engine;
    std::vector<std::string> Leaves;      // constants and words of no arguments
    std::vector<std::string> Infix;       // two-operand operators
    std::vector<std::string> Postfix;     // one-operand operators
    std::vector<std::string> Signs;       // the unary signs
    std::vector<TFunctionWord> Unary;     // functions of one argument
    std::vector<TFunctionWord> Functions; // functions of two or more
    std::string AssignTo;                 // the name of ":="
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
