// The vocabulary of a new parser: the log of its construction as golden text,
// every built-in word field by field, and the separator taken from the settings.
// Set UPDATE_GOLDEN=1 to rewrite the golden file after a deliberate change.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "parser/ParseExpr.h"

using namespace exprparser;

namespace {

using namespace Routines;

const std::string GoldenLog = std::string(TESTS_DIR) + "/golden/builtins/log.txt";

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Compares text with a golden file byte for byte, or rewrites the file on request.
void ExpectGolden(const std::string &text, const std::string &path) {
    if (std::getenv("UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    EXPECT_EQ(text, ReadFile(path)) << "golden file " << path;
}

std::vector<std::string> Names(const TCustomExpressionParser &parser) {
    std::vector<std::string> names;
    for (int i = 0; i < parser.Words->Count(); ++i)
        names.push_back(parser.Words->Items(i)->Name);
    return names;
}

// The class of the word named name, or "none".
std::string ClassOf(const TCustomExpressionParser &parser, const char *name) {
    const TExprWord *word = parser.Words->Find(name);
    return word == nullptr ? "none" : typeid(*word).name();
}

TEST(Builtins, ConstructionLogListsTheTable) {
    auto parser = TExpressionParser::Create(TRegionalSettings{'.', ','});
    ExpectGolden(parser->Log->Text(), GoldenLog);
}

// What one built-in word is.
struct TShape {
    const char *Name;
    const std::type_info &Class;
    bool Operator;
    int Priority;
    int Args;
    const char *Help;
    TExprFunc Routine;
};

const std::vector<TShape> Shapes = {
    {"(", typeid(TLeftBracket), false, 0, 0, "", nullptr},
    {")", typeid(TRightBracket), false, 0, 0, "", nullptr},
    {",", typeid(TComma), false, 0, 0, "", nullptr},
    {"pi", typeid(TConstant), false, 0, 0, "pi = 3.1415926535897932385", CopyValue},
    {"random", typeid(TVaryingFunction), false, 0, 0, "random number between 0 and 1", Random},
    {"!", typeid(TFunction), true, 10, 1, "", Factorial},
    {"++", typeid(TFunction), true, 5, 1, "", Increment},
    {"--", typeid(TFunction), true, 5, 1, "", Decrement},
    {"%", typeid(TFunction), true, 10, 1, "", Percent},
    {"-@", typeid(TFunction), true, 10, 1, "", Negate},
    {"+@", typeid(TFunction), true, 10, 1, "", UnaryPlus},
    {"^", typeid(TFunction), true, 20, 2, "", Power},
    {"^@", typeid(TFunction), true, 20, 2, "", IntPower},
    {"*", typeid(TFunction), true, 30, 2, "", Multiply},
    {"/", typeid(TFunction), true, 30, 2, "", Divide},
    {"div", typeid(TFunction), true, 30, 2, "", IntDiv},
    {"mod", typeid(TFunction), true, 30, 2, "", IntMod},
    {"+", typeid(TFunction), true, 40, 2, "", Add},
    {"-", typeid(TFunction), true, 40, 2, "", Subtract},
    {">", typeid(TBooleanFunction), true, 50, 2, "", Greater},
    {">=", typeid(TBooleanFunction), true, 50, 2, "", GreaterEqual},
    {"<=", typeid(TBooleanFunction), true, 50, 2, "", LessEqual},
    {"<", typeid(TBooleanFunction), true, 50, 2, "", Less},
    {"<>", typeid(TBooleanFunction), true, 50, 2, "", NotEqual},
    {"=", typeid(TBooleanFunction), true, 50, 2, "", Equal},
    {"in", typeid(TBooleanFunction), true, 10, 2, "", Equal},
    {"not", typeid(TBooleanFunction), true, 60, 1, "", Not},
    {"or", typeid(TBooleanFunction), true, 70, 2, "", Or},
    {"and", typeid(TBooleanFunction), true, 70, 2, "", And},
    {"xor", typeid(TBooleanFunction), true, 70, 2, "", Xor},
    {":=", typeid(TFunction), true, 200, 2, "", Assign},
    {"exp", typeid(TFunction), false, 0, 1, "the value of e raised to the power of x", Exp},
    {"if", typeid(TFunction), false, 0, 3, "if x=True(or 1) then y else z", If},
    {"randg", typeid(TVaryingFunction), false, 0, 2, "draw from normal distrib. (mean=x, sd =y)",
     RandG},
    {"sqr", typeid(TFunction), false, 0, 1, "the square of a number (x*x)", Sqr},
    {"sqrt", typeid(TFunction), false, 0, 1, "the square root of a number", Sqrt},
    {"abs", typeid(TFunction), false, 0, 1, "absolute value", Abs},
    {"round", typeid(TFunction), false, 0, 1, "round to the nearest integer", Round},
    {"trunc", typeid(TFunction), false, 0, 1, "truncates a real number to an integer", Trunc},
    {"ln", typeid(TFunction), false, 0, 1, "natural logarithm of x", Ln},
    {"log10", typeid(TFunction), false, 0, 1, "logarithm base 10 of x", Log10},
    {"logn", typeid(TFunction), false, 0, 2, "logarithm base x of y", LogN},
    {"power", typeid(TFunction), false, 0, 2, "power: x^y", Power},
    {"pow", typeid(TFunction), false, 0, 2, "power: x^y", Power},
    {"intpower", typeid(TFunction), false, 0, 2, "integer power: x^y", IntPower},
    {"max", typeid(TFunction), false, 0, 2, "the maximum of both arguments", Max},
    {"min", typeid(TFunction), false, 0, 2, "the minimum of both arguments", Min},
    {"sin", typeid(TFunction), false, 0, 1, "sine of an angle in rad", Sin},
    {"cos", typeid(TFunction), false, 0, 1, "cosine of an angle in rad", Cos},
    {"tan", typeid(TFunction), false, 0, 1, "tangent of an angle in rad", Tan},
    {"arcsin", typeid(TFunction), false, 0, 1, "inverse sine in rad", ArcSin},
    {"arccos", typeid(TFunction), false, 0, 1, "inverse cosine in rad", ArcCos},
    {"arctan2", typeid(TFunction), false, 0, 2, "inverse tangent (x/y) in rad", ArcTan2},
    {"arctan", typeid(TFunction), false, 0, 1, "inverse tangent in rad", ArcTan},
    {"sinh", typeid(TFunction), false, 0, 1, "hyperbolic sine of an angle in rad", Sinh},
    {"cosh", typeid(TFunction), false, 0, 1, "hyperbolic cosine of an angle in rad", Cosh},
    {"tanh", typeid(TFunction), false, 0, 1, "hyperbolic tangent of an angle in rad", Tanh},
    {"arcsinh", typeid(TFunction), false, 0, 1, "inverse hyperbolic sine in rad", ArcSinh},
    {"arccosh", typeid(TFunction), false, 0, 1, "inverse hyperbolic cosine in rad", ArcCosh},
    {"arctanh", typeid(TFunction), false, 0, 1, "inverse hyperbolic tangent in rad", ArcTanh},
    {"degtorad", typeid(TFunction), false, 0, 1, "conversion of degrees to radians", DegToRad},
    {"radtodeg", typeid(TFunction), false, 0, 1, "conversion of rad to degrees", RadToDeg},
};

void ExpectShape(const TCustomExpressionParser &parser, const TShape &shape) {
    SCOPED_TRACE(shape.Name);
    TExprWord *word = parser.Words->Find(shape.Name);
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(word->Name, shape.Name);
    EXPECT_EQ(typeid(*word), shape.Class);
    EXPECT_EQ(word->IsOperatorWord(), shape.Operator);
    EXPECT_EQ(word->ArgumentCount(), shape.Args);
    EXPECT_EQ(word->GetHelpText(), shape.Help);
    EXPECT_TRUE(word->Routine == shape.Routine);
    EXPECT_EQ(word->IsVolatile(), shape.Class == typeid(TVaryingFunction));
    if (auto *function = dynamic_cast<TFunction *>(word)) {
        EXPECT_EQ(function->Priority, shape.Priority);
    }
}

TEST(Builtins, EveryWordHasItsClassPriorityArgumentsHelpAndRoutine) {
    auto parser = TExpressionParser::Create(TRegionalSettings{'.', ','});
    ASSERT_EQ(parser->Words->Count(), 62);
    for (const TShape &shape : Shapes)
        ExpectShape(*parser, shape);

    auto *pi = dynamic_cast<TConstant *>(parser->Words->Find("pi"));
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(std::bit_cast<uint64_t>(pi->Value), 0x400921FB54442D18u);
    EXPECT_TRUE(IsValueWord(pi));
    // Names are found without regard to case.
    EXPECT_EQ(parser->Words->Find("LOGN"), parser->Words->Find("logn"));
}

// The name given as "logN" is found in either case in a formula; x is the base.
TEST(Builtins, LognInEitherCase) {
    auto parser = TExpressionParser::Create(TRegionalSettings{'.', ','});
    for (const char *text : {"logn(2, 8)", "LOGN(2, 8)"}) {
        parser->SubmitExpression(text);
        EXPECT_EQ(parser->RunList(parser->FirstRec), 3.0) << text;
    }
}

// The separator word is named by the list separator and sorts by that name.
TEST(Builtins, SeparatorFollowsTheListSeparator) {
    auto parser = TExpressionParser::Create(TRegionalSettings{',', ';'});
    EXPECT_EQ(ClassOf(*parser, ";"), typeid(TComma).name());
    EXPECT_EQ(ClassOf(*parser, ","), "none");
    std::vector<std::string> lines;
    for (int i = 0; i < parser->Log->Count(); ++i)
        lines.emplace_back(parser->Log->Get(i));
    ASSERT_EQ(lines.size(), 64u);
    const auto assign = std::find(lines.begin(), lines.end(), "   := - ");
    ASSERT_LT(assign + 2, lines.end());
    EXPECT_EQ(std::vector<std::string>(assign, assign + 3),
              (std::vector<std::string>{"   := - ", "   ; - ", "   < - "}));
}

// A separator that names another built-in word: the word added first stays and
// the refused one is freed (the sanitizer build sees any leak).
TEST(Builtins, SeparatorClashKeepsTheFirstWord) {
    auto plus = TExpressionParser::Create(TRegionalSettings{'.', '+'});
    EXPECT_EQ(plus->Words->Count(), 61);
    EXPECT_EQ(ClassOf(*plus, "+"), typeid(TComma).name());
    EXPECT_EQ(plus->Log->Count(), 63);

    auto bracket = TExpressionParser::Create(TRegionalSettings{'.', '('});
    EXPECT_EQ(bracket->Words->Count(), 61);
    EXPECT_EQ(ClassOf(*bracket, "("), typeid(TLeftBracket).name());
    EXPECT_EQ(Names(*bracket)[0], "!");
}

} // namespace
