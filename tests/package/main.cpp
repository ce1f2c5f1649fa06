// The README's example, built against the installed package.
#include "parser/ParseExpr.h"
#include <iostream>

int main() {
    auto parser = TExpressionParser::Create();     // 62 built-in words, standard names
    parser->SubmitExpression("x := 2");            // compiled and cached; x becomes a variable
    int index = parser->SubmitExpression("1+2*3"); // folded to the constant 7 at compile time
    for (int i = 0; i < parser->Log->Count();
         ++i) // the trace: ... "Vysledek:  7.00000000000000E+0000"
        std::cout << parser->Log->Get(i) << '\n';
    std::cout << "cache entry " << index << '\n';
}
