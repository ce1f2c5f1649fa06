// The README's examples, built against the installed package by a program that
// has global classes of the same names as the library's own.
#include <iostream>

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
    OwnClassesStay();
}
