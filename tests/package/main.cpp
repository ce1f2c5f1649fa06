// The README's examples, built against the installed package.
#include "parser/ParseExpr.h"
#include <iostream>

namespace {

void CompileAndLog() {
    auto parser = TExpressionParser::Create();     // 62 built-in words, standard names
    parser->SubmitExpression("x := 2");            // compiled and cached; x becomes a variable
    int index = parser->SubmitExpression("1+2*3"); // folded to the constant 7 at compile time
    for (int i = 0; i < parser->Log->Count(); ++i)
        std::cout << parser->Log->Get(i) << '\n';
    std::cout << "cache entry " << index << '\n';
}

void CompileOnceEvaluateMany() {
    auto parser = TExpressionParser::Create();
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

} // namespace

int main() {
    CompileAndLog();
    CompileOnceEvaluateMany();
}
