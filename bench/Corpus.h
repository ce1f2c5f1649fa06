// A seeded generator of realistic formulas: nested calls of the built-in
// functions, decimal and integer constants and three variables, 40 to 120
// characters long, such as
//   508*x+y/sin(sqrt(cos(sin(32.83)*433+449+237)*(z)-sqrt(341+(311.63/376*756)-x)-z)/z)
// The functions and operators mean the same to our parser and to muparser (no
// "^", whose grouping differs), so both compile the same texts. About one in six
// raises a floating-point fault while its constant parts are folded (a square
// root or logarithm of a negative constant, for instance).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TCorpus {
public:
    explicit TCorpus(uint64_t seed) : State(seed * 0x9E3779B97F4A7C15u + 1) {}

    // The next formula of 40 to 120 characters.
    std::string Formula() {
        for (;;) {
            std::string text = Expression(4);
            if (text.size() >= 40 && text.size() <= 120)
                return text;
        }
    }

    std::vector<std::string> Formulas(std::size_t count) {
        std::vector<std::string> formulas;
        formulas.reserve(count);
        while (formulas.size() < count)
            formulas.push_back(Formula());
        return formulas;
    }

private:
    // xorshift64*: the same sequence on every machine and library.
    uint64_t Next() {
        State ^= State >> 12;
        State ^= State << 25;
        State ^= State >> 27;
        return State * 0x2545F4914F6CDD1Du;
    }
    std::size_t Pick(std::size_t n) { return static_cast<std::size_t>(Next() % n); }

    std::string Number() {
        std::string text = std::to_string(1 + Pick(999));
        if (Pick(3) == 0) {
            text += '.';
            text += std::to_string(Pick(100));
        }
        return text;
    }

    // A number, a variable, a call or a bracketed expression; at the bottom only
    // numbers and variables. The weights give realistic formulas of which about
    // one in six faults while folding.
    std::string Term(int depth) {
        static const char *const functions[] = {"sin", "cos",  "sqrt",  "tan",  "abs", "exp",
                                                "ln",  "tanh", "log10", "sqrt", "ln"};
        static const char *const variables[] = {"x", "y", "z"};
        if (depth <= 0)
            return Pick(4) == 0 ? variables[Pick(3)] : Number();
        switch (Pick(8)) {
        case 0:
            return variables[Pick(3)];
        case 1:
        case 2:
        case 3:
            return Bracketed(functions[Pick(std::size(functions))], depth - 1);
        case 4:
            return Bracketed("", depth - 1);
        default:
            return Number();
        }
    }

    // name(expression), built by appending (the compiler warns falsely about
    // chains of + on strings here).
    std::string Bracketed(const char *name, int depth) {
        std::string text = name;
        text += '(';
        text += Expression(depth);
        text += ')';
        return text;
    }

    std::string Expression(int depth) {
        static const char operators[] = {'+', '-', '*', '/'};
        std::string text = Term(depth);
        for (std::size_t terms = 1 + Pick(4); terms > 1; --terms) {
            text += operators[Pick(4)];
            text += Term(depth);
        }
        return text;
    }

    uint64_t State;
};
