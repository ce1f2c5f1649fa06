// The README's examples, built against the installed package by a program that
// has global classes of the same names as the library's own.
#include <cmath>
#include <iostream>
#include <string>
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
    auto parser = TExpressionParser::Create(TParserOptions::Embedded());

    // Words of the program's own. A formula uses only declared names: h is bound to
    // the program's double, which formulas read and write in place.
    parser->DefineConstant("g", 9.80665);
    parser->DefineFunction("lnor0", 1,
                           [](const double *a) { return a[0] > 0 ? std::log(a[0]) : 0; });
    double h = 20;
    parser->BindVariable("h", &h);
    parser->Variable("x");
    parser->Variable("y");

    // Formulas compiled once, run as often as needed and in any order. Prints
    // "2.01962 s 19.8057 m/s", then "3.02943 s 29.7086 m/s".
    TFormula fallTime = parser->Prepare("sqrt(2*h/g)");
    TFormula speed = parser->Prepare("sqrt(2*g*h)");
    for (double height : {20.0, 45.0}) {
        h = height;
        std::cout << fallTime.Evaluate() << " s " << speed.Evaluate() << " m/s\n";
    }

    // A formula that does not compile: the message, then the text with a caret under
    // the token at fault (Position counts bytes from 1). Prints
    //     Unknown name 'pirce'          Operator := needs a variable, not pi
    //     2*pirce + 1                   pi := 3
    //       ^                              ^
    for (std::string text : {"2*pirce + 1", "pi := 3"}) {
        try {
            parser->Prepare(text);
        } catch (const EParserException &error) {
            std::cout << error.what() << '\n' << text << '\n'
                      << std::string(error.Position - 1, ' ') << "^\n";
        }
    }

    // A column of rows at once. ln faults for x <= 0: TFaultMode::NaN gives such a
    // row a NaN and goes on. lnor0 tests x before it computes, as "if(x > 0, ln(x),
    // 0)" does here: an embedded parser's if() computes only the branch it takes.
    // Prints "2 rows faulted: nan nan", then "0.693147 0 0".
    const std::vector<double> xs = {2, 0, -1};
    const TColumn columns[] = {{"x", xs}};
    std::vector<double> out(xs.size());
    TFormula logs = parser->Prepare("ln(x)");
    std::size_t faulted = logs.EvaluateMany(out, columns, TFaultMode::NaN);
    std::cout << faulted << " rows faulted: " << out[1] << ' ' << out[2] << '\n';
    parser->Prepare("lnor0(x)").EvaluateMany(out, columns);
    std::cout << out[0] << ' ' << out[1] << ' ' << out[2] << '\n';

    // The variables a formula reads and those it writes: prints "x -> y".
    TFormula twice = parser->Prepare("y := x*2");
    std::cout << twice.ReadVariables()[0] << " -> " << twice.WrittenVariables()[0] << '\n';

    // Every failure derives from exprparser::Exception (named in full, as a program
    // may have an Exception of its own). A fault while running (EZeroDivide,
    // EInvalidOp, EOverflow, EDivByZero) is no EParserException: catch the base.
    // Prints "1/(h-45): Floating point division by zero".
    TFormula faulty = parser->Prepare("1/(h-45)");
    try {
        faulty.Evaluate();
    } catch (const exprparser::Exception &error) {
        std::cout << faulty.Text() << ": " << error.what() << '\n';
    }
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
