// The vocabulary of a new parser: the 62 built-in words, registered from one
// table in a fixed order and then listed in the log.
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "parser/ParseExpr.h"

namespace exprparser {

namespace {

// How a built-in word is made: its class and whether it is written as an operator.
enum class TBuiltinForm : uint8_t {
    LeftBracket,
    RightBracket,
    Separator, // named by the parser's ArgSeparator
    Constant,
    Operator,        // TFunction written as an operator
    BooleanOperator, // TBooleanFunction written as an operator
    Function,        // named TFunction
    VaryingFunction, // named TVaryingFunction
};

struct TBuiltin {
    std::string_view Name;
    TBuiltinForm Form;
    int Priority;
    int Args;
    std::string_view HelpText;
    TExprFunc Routine;
};

using enum TBuiltinForm;
namespace R = Routines;

// In registration order: when two words share a name, the first one stays.
constexpr std::array<TBuiltin, 62> Builtins = {{
    {"(", LeftBracket, 0, 0, "", nullptr},
    {")", RightBracket, 0, 0, "", nullptr},
    {"", Separator, 0, 0, "", nullptr},
    {"pi", Constant, 0, 0, "pi = 3.1415926535897932385", CopyValue},
    {"random", VaryingFunction, 0, 0, "random number between 0 and 1", R::Random},
    {"!", Operator, 10, 1, "", R::Factorial},
    {"++", Operator, 5, 1, "", R::Increment},
    {"--", Operator, 5, 1, "", R::Decrement},
    {"%", Operator, 10, 1, "", R::Percent},
    {"-@", Operator, 10, 1, "", R::Negate},
    {"+@", Operator, 10, 1, "", R::UnaryPlus},
    {"^", Operator, 20, 2, "", R::Power},
    {"^@", Operator, 20, 2, "", R::IntPower},
    {"*", Operator, 30, 2, "", R::Multiply},
    {"/", Operator, 30, 2, "", R::Divide},
    {"div", Operator, 30, 2, "", R::IntDiv},
    {"mod", Operator, 30, 2, "", R::IntMod},
    {"+", Operator, 40, 2, "", R::Add},
    {"-", Operator, 40, 2, "", R::Subtract},
    {">", BooleanOperator, 50, 2, "", R::Greater},
    {">=", BooleanOperator, 50, 2, "", R::GreaterEqual},
    {"<=", BooleanOperator, 50, 2, "", R::LessEqual},
    {"<", BooleanOperator, 50, 2, "", R::Less},
    {"<>", BooleanOperator, 50, 2, "", R::NotEqual},
    {"=", BooleanOperator, 50, 2, "", R::Equal},
    {"in", BooleanOperator, 10, 2, "", R::Equal},
    {"not", BooleanOperator, 60, 1, "", R::Not},
    {"or", BooleanOperator, 70, 2, "", R::Or},
    {"and", BooleanOperator, 70, 2, "", R::And},
    {"xor", BooleanOperator, 70, 2, "", R::Xor},
    {":=", Operator, 200, 2, "", R::Assign},
    {"exp", Function, 0, 1, "the value of e raised to the power of x", R::Exp},
    {"if", Function, 0, 3, "if x=True(or 1) then y else z", R::If},
    {"randg", VaryingFunction, 0, 2, "draw from normal distrib. (mean=x, sd =y)", R::RandG},
    {"sqr", Function, 0, 1, "the square of a number (x*x)", R::Sqr},
    {"sqrt", Function, 0, 1, "the square root of a number", R::Sqrt},
    {"abs", Function, 0, 1, "absolute value", R::Abs},
    {"round", Function, 0, 1, "round to the nearest integer", R::Round},
    {"trunc", Function, 0, 1, "truncates a real number to an integer", R::Trunc},
    {"ln", Function, 0, 1, "natural logarithm of x", R::Ln},
    {"log10", Function, 0, 1, "logarithm base 10 of x", R::Log10},
    {"logN", Function, 0, 2, "logarithm base x of y", R::LogN},
    {"power", Function, 0, 2, "power: x^y", R::Power},
    {"pow", Function, 0, 2, "power: x^y", R::Power},
    {"intpower", Function, 0, 2, "integer power: x^y", R::IntPower},
    {"max", Function, 0, 2, "the maximum of both arguments", R::Max},
    {"min", Function, 0, 2, "the minimum of both arguments", R::Min},
    {"sin", Function, 0, 1, "sine of an angle in rad", R::Sin},
    {"cos", Function, 0, 1, "cosine of an angle in rad", R::Cos},
    {"tan", Function, 0, 1, "tangent of an angle in rad", R::Tan},
    {"arcsin", Function, 0, 1, "inverse sine in rad", R::ArcSin},
    {"arccos", Function, 0, 1, "inverse cosine in rad", R::ArcCos},
    {"arctan2", Function, 0, 2, "inverse tangent (x/y) in rad", R::ArcTan2},
    {"arctan", Function, 0, 1, "inverse tangent in rad", R::ArcTan},
    {"sinh", Function, 0, 1, "hyperbolic sine of an angle in rad", R::Sinh},
    {"cosh", Function, 0, 1, "hyperbolic cosine of an angle in rad", R::Cosh},
    {"tanh", Function, 0, 1, "hyperbolic tangent of an angle in rad", R::Tanh},
    {"arcsinh", Function, 0, 1, "inverse hyperbolic sine in rad", R::ArcSinh},
    {"arccosh", Function, 0, 1, "inverse hyperbolic cosine in rad", R::ArcCosh},
    {"arctanh", Function, 0, 1, "inverse hyperbolic tangent in rad", R::ArcTanh},
    {"degtorad", Function, 0, 1, "conversion of degrees to radians", R::DegToRad},
    {"radtodeg", Function, 0, 1, "conversion of rad to degrees", R::RadToDeg},
}};

const double PiValue = std::bit_cast<double>(uint64_t{0x400921FB54442D18});

// Makes the word of one table row; the separator takes the given name.
std::unique_ptr<TExprWord> MakeBuiltin(const TBuiltin &b, std::string_view separatorName) {
    const std::string help(b.HelpText);
    switch (b.Form) {
    case LeftBracket:
        return std::make_unique<TLeftBracket>(b.Name, nullptr);
    case RightBracket:
        return std::make_unique<TRightBracket>(b.Name, nullptr);
    case Separator:
        return std::make_unique<TComma>(separatorName, nullptr);
    case Constant:
        return std::make_unique<TConstant>(b.Name, help, PiValue);
    case Operator:
        return CreateOperator<TFunction>(b.Name, b.Routine, b.Args, true, b.Priority);
    case BooleanOperator:
        return CreateOperator<TBooleanFunction>(b.Name, b.Routine, b.Args, true, b.Priority);
    case Function:
        return CreateFunction<TFunction>(b.Name, help, b.Routine, b.Args);
    case VaryingFunction:
        return CreateFunction<TVaryingFunction>(b.Name, help, b.Routine, b.Args);
    }
    return nullptr;
}

} // namespace

// Adds the 62 words in table order (a word whose name is taken is freed), then
// lists the whole word table in the log, one line per word.
void TExpressionParser::RegisterBuiltins() {
    Log->Add("Vytvarim struktury a funkce");
    const std::string separatorName(1, ArgSeparator);
    for (const TBuiltin &b : Builtins) {
        std::unique_ptr<TExprWord> word = MakeBuiltin(b, separatorName);
        if (Words->AddSorted(word.get()))
            word.release();
    }
    const int count = Words->Count();
    for (int i = 0; i < count; ++i) {
        const TExprWord *word = Words->Items(i);
        Log->AddJoined({"   ", word->Name, " - ", word->GetHelpText()});
    }
}

} // namespace exprparser
