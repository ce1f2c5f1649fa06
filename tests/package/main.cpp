// The README's examples, built against the installed package by a program that
// has global classes of the same names as the library's own.
#include <cmath>
#include <iostream>
#include <vector>

class Exception {};
class TList {};
class TStringList {};
class TObject {};

#include "parser/ParseExpr.h"

namespace {

void CompileAndLog() {
    auto parser = exprparser::TExpressionParser::Create(); // 62 built-in words, standard names
    parser->SubmitExpression("x := 2");            // compiled and cached; x becomes a variable
    int index = parser->SubmitExpression("1+2*3"); // folded to the constant 7 at compile time
    for (int i = 0; i < parser->Log->Count(); ++i)
        std::cout << parser->Log->Get(i) << '\n';
    std::cout << "cache entry " << index << '\n';
}

void CompileOnceEvaluateMany() {
    auto parser = exprparser::TExpressionParser::Create();
    parser->SubmitExpression("x*x + 2*x + 1");
    double &x = parser->Variable("x")->Value;
    double sum = 0;
    for (int i = 0; i < 1000000; ++i) {
        x = i * 1e-6;
        sum += parser->Evaluate();
    }
    x = 3;
    std::cout << "at 3: " << parser->Evaluate() << '\n';
    parser->SetVariable("y", 2);
    parser->SubmitExpression("y := y * 3");
    parser->Evaluate();
    std::cout << "y " << parser->GetVariable("y") << (sum > 0 ? " sum positive" : "") << '\n';
}

// The README's embedding example as it stands there.
void Embedding() {
    using namespace exprparser;
    auto parser = TExpressionParser::Create();

    // Words of the program's own: a constant, a pure function (folded when its
    // arguments are constant) and a volatile one (run at every evaluation).
    parser->DefineConstant("g", 9.80665);
    parser->DefineFunction("hypot", 2, [](const double *a) { return std::hypot(a[0], a[1]); });
    int ticks = 0;
    parser->DefineFunction("tick", 0, [&](const double *) { return ++ticks; }, true);

    // A variable bound to the program's own double: formulas read and write it in place.
    double height = 20;
    parser->BindVariable("h", &height);
    parser->SubmitExpression("sqrt(2*h/g)");                 // fall time from h metres
    std::cout << parser->Evaluate() << '\n';                 // 2.01962
    height = 45;
    std::cout << parser->Evaluate() << '\n';                 // 3.02943
    parser->SubmitExpression("h := h + tick");
    parser->Evaluate();                                      // height is 46 now
    for (const std::string &name : parser->UsedVariables())  // h
        std::cout << name << '\n';

    // Many rows at once: one column of values per variable, evaluated column-wise.
    parser->SubmitExpression("hypot(x, y)");
    const std::vector<double> xs = {3, 5, 8}, ys = {4, 12, 15};
    std::vector<double> out(3);
    const TColumn columns[] = {{"x", xs}, {"y", ys}};
    parser->EvaluateMany(out, columns);                      // 5 13 17
    parser->SubmitExpression("1/(x-5)");
    std::size_t faulted = parser->EvaluateMany(out, columns, TFaultMode::NaN);
    std::cout << faulted << " row faulted: " << out[1] << '\n'; // 1 row faulted: nan

    // Errors: the message, and where in the text the token it names stands.
    try {
        parser->SubmitExpression("1 + 2 3");
    } catch (const EParserException &error) {                // 2 two space limited ... at 5 (2)
        std::cout << error.what() << " at " << error.Position << " (" << error.Token << ")\n";
    }
    parser->MaxFormulaLength = 10000;                        // refuse longer texts (1,000,000 by default)
}

// The program's own classes stay usable beside the library's.
void OwnClassesStay() {
    [[maybe_unused]] Exception own;
    [[maybe_unused]] TList list;
    [[maybe_unused]] TStringList lines;
    [[maybe_unused]] TObject object;
    try {
        exprparser::TExpressionParser::Create()->SubmitExpression("1/0");
    } catch (const exprparser::Exception &error) {
        std::cout << "error: " << error.what() << '\n';
    }
}

} // namespace

int main() {
    CompileAndLog();
    CompileOnceEvaluateMany();
    Embedding();
    OwnClassesStay();
}
