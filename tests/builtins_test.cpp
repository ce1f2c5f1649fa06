// The vocabulary of a new parser: the log of its construction as golden text,
// every built-in word field by field, and the separator taken from the settings.
// scripts/regen-golden.sh rewrites the golden file after a deliberate change.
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

#include "BuiltinRoutine.h"
#include "Separators.h"
#include "Vocabulary.h"
#include "WordShape.h"

using namespace exprparser;

namespace {

// Builds parsers through TExpressionParser::Create and checks what construction alone leaves
// behind: the text in Log and the words that Words->Find returns. The expected side comes from
// three places: a golden file for the log, the Shapes table for the fields of the words, and
// literal names, lines and messages where the list separator differs from Defaults. Each test
// makes its own parser, so the tests can run in any order. One test also submits formulas, to show
// that a word found by name works when it is run.
const std::string GoldenLog = std::string(TESTS_DIR) + "/golden/builtins/log.txt";

// A file that cannot be opened gives an empty string, not an error, so a missing golden file shows
// up in ExpectGolden as a mismatch against empty text.
std::string ReadFile(const std::string &path) {
    // Binary mode here and in the writer keeps line ends as they are; a text mode that translates
    // them would defeat the byte for byte comparison.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Compares text with a golden file byte for byte, or rewrites the file on request.
void ExpectGolden(const std::string &text, const std::string &path) {
    // Only the presence of the variable counts, so UPDATE_GOLDEN=0 rewrites the file too. This
    // branch returns without comparing anything, so a rewriting run says nothing about whether the
    // old text still matched.
    if (std::getenv("UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    EXPECT_EQ(text, ReadFile(path)) << "golden file " << path;
}

// The class of the word named name, or "none".
std::string ClassOf(const TCustomExpressionParser &parser, const char *name) {
    const TExprWord *word = parser.Words->Find(name);
    // The null test has to come first, as typeid of a dereferenced null pointer throws.
    // Dereferencing gives the class of the object itself, where typeid(word) would name the
    // pointer type. The spelling of name() depends on the compiler, so callers compare it with
    // another typeid name and not with a literal.
    return word == nullptr ? "none" : typeid(*word).name();
}

TEST(Builtins, ConstructionLogListsTheTable) {
    // The golden text belongs to Defaults: another list separator changes the name and the place
    // of one line. The log is read before any formula is submitted, so it holds construction only.
    auto parser = TExpressionParser::Create(Defaults);
    ExpectGolden(parser->Log->Text(), GoldenLog);
}

// One row for each expected word, in the order name, class, operator flag, priority, argument
// count, help text, routine. Rows with the flag false have priority 0. A routine may be shared:
// power and pow expect that of ^, intpower that of ^@, and in that of =. RoutineOf runs while this
// table is initialised, so it must not rely on dynamically initialised globals of another source
// file.
const std::vector<WordShape> Shapes = {
    {"(", typeid(TLeftBracket), false, 0, 0, "", nullptr},
    {")", typeid(TRightBracket), false, 0, 0, "", nullptr},
    {",", typeid(TComma), false, 0, 0, "", nullptr},
    {"pi", typeid(TConstant), false, 0, 0, "pi = 3.1415926535897932385", CopyValue},
    {"random", typeid(TVaryingFunction), false, 0, 0, "random number between 0 and 1", RoutineOf("random")},
    {"!", typeid(TFunction), true, 10, 1, "", RoutineOf("!")},
    {"++", typeid(TFunction), true, 5, 1, "", RoutineOf("++")},
    {"--", typeid(TFunction), true, 5, 1, "", RoutineOf("--")},
    {"%", typeid(TFunction), true, 10, 1, "", RoutineOf("%")},
    {"-@", typeid(TFunction), true, 10, 1, "", RoutineOf("-@")},
    {"+@", typeid(TFunction), true, 10, 1, "", RoutineOf("+@")},
    {"^", typeid(TFunction), true, 20, 2, "", RoutineOf("^")},
    {"^@", typeid(TFunction), true, 20, 2, "", RoutineOf("^@")},
    {"*", typeid(TFunction), true, 30, 2, "", RoutineOf("*")},
    {"/", typeid(TFunction), true, 30, 2, "", RoutineOf("/")},
    {"div", typeid(TFunction), true, 30, 2, "", RoutineOf("div")},
    {"mod", typeid(TFunction), true, 30, 2, "", RoutineOf("mod")},
    {"+", typeid(TFunction), true, 40, 2, "", RoutineOf("+")},
    {"-", typeid(TFunction), true, 40, 2, "", RoutineOf("-")},
    {">", typeid(TBooleanFunction), true, 50, 2, "", RoutineOf(">")},
    {">=", typeid(TBooleanFunction), true, 50, 2, "", RoutineOf(">=")},
    {"<=", typeid(TBooleanFunction), true, 50, 2, "", RoutineOf("<=")},
    {"<", typeid(TBooleanFunction), true, 50, 2, "", RoutineOf("<")},
    {"<>", typeid(TBooleanFunction), true, 50, 2, "", RoutineOf("<>")},
    {"=", typeid(TBooleanFunction), true, 50, 2, "", RoutineOf("=")},
    {"in", typeid(TBooleanFunction), true, 10, 2, "", RoutineOf("=")},
    {"not", typeid(TBooleanFunction), true, 60, 1, "", RoutineOf("not")},
    {"or", typeid(TBooleanFunction), true, 70, 2, "", RoutineOf("or")},
    {"and", typeid(TBooleanFunction), true, 70, 2, "", RoutineOf("and")},
    {"xor", typeid(TBooleanFunction), true, 70, 2, "", RoutineOf("xor")},
    {":=", typeid(TFunction), true, 200, 2, "", RoutineOf(":=")},
    {"exp", typeid(TFunction), false, 0, 1, "the value of e raised to the power of x", RoutineOf("exp")},
    {"if", typeid(TFunction), false, 0, 3, "if x=True(or 1) then y else z", RoutineOf("if")},
    {"randg", typeid(TVaryingFunction), false, 0, 2, "draw from normal distrib. (mean=x, sd =y)",
     RoutineOf("randg")},
    {"sqr", typeid(TFunction), false, 0, 1, "the square of a number (x*x)", RoutineOf("sqr")},
    {"sqrt", typeid(TFunction), false, 0, 1, "the square root of a number", RoutineOf("sqrt")},
    {"abs", typeid(TFunction), false, 0, 1, "absolute value", RoutineOf("abs")},
    {"round", typeid(TFunction), false, 0, 1, "round to the nearest integer", RoutineOf("round")},
    {"trunc", typeid(TFunction), false, 0, 1, "truncates a real number to an integer", RoutineOf("trunc")},
    {"ln", typeid(TFunction), false, 0, 1, "natural logarithm of x", RoutineOf("ln")},
    {"log10", typeid(TFunction), false, 0, 1, "logarithm base 10 of x", RoutineOf("log10")},
    {"logn", typeid(TFunction), false, 0, 2, "logarithm base x of y", RoutineOf("logN")},
    {"power", typeid(TFunction), false, 0, 2, "power: x^y", RoutineOf("^")},
    {"pow", typeid(TFunction), false, 0, 2, "power: x^y", RoutineOf("^")},
    {"intpower", typeid(TFunction), false, 0, 2, "integer power: x^y", RoutineOf("^@")},
    {"max", typeid(TFunction), false, 0, 2, "the maximum of both arguments", RoutineOf("max")},
    {"min", typeid(TFunction), false, 0, 2, "the minimum of both arguments", RoutineOf("min")},
    {"sin", typeid(TFunction), false, 0, 1, "sine of an angle in rad", RoutineOf("sin")},
    {"cos", typeid(TFunction), false, 0, 1, "cosine of an angle in rad", RoutineOf("cos")},
    {"tan", typeid(TFunction), false, 0, 1, "tangent of an angle in rad", RoutineOf("tan")},
    {"arcsin", typeid(TFunction), false, 0, 1, "inverse sine in rad", RoutineOf("arcsin")},
    {"arccos", typeid(TFunction), false, 0, 1, "inverse cosine in rad", RoutineOf("arccos")},
    {"arctan2", typeid(TFunction), false, 0, 2, "inverse tangent (x/y) in rad", RoutineOf("arctan2")},
    {"arctan", typeid(TFunction), false, 0, 1, "inverse tangent in rad", RoutineOf("arctan")},
    {"sinh", typeid(TFunction), false, 0, 1, "hyperbolic sine of an angle in rad", RoutineOf("sinh")},
    {"cosh", typeid(TFunction), false, 0, 1, "hyperbolic cosine of an angle in rad", RoutineOf("cosh")},
    {"tanh", typeid(TFunction), false, 0, 1, "hyperbolic tangent of an angle in rad", RoutineOf("tanh")},
    {"arcsinh", typeid(TFunction), false, 0, 1, "inverse hyperbolic sine in rad", RoutineOf("arcsinh")},
    {"arccosh", typeid(TFunction), false, 0, 1, "inverse hyperbolic cosine in rad", RoutineOf("arccosh")},
    {"arctanh", typeid(TFunction), false, 0, 1, "inverse hyperbolic tangent in rad", RoutineOf("arctanh")},
    {"degtorad", typeid(TFunction), false, 0, 1, "conversion of degrees to radians", RoutineOf("degtorad")},
    {"radtodeg", typeid(TFunction), false, 0, 1, "conversion of rad to degrees", RoutineOf("radtodeg")},
};

TEST(Builtins, EveryWordHasItsClassPriorityArgumentsHelpAndRoutine) {
    auto parser = TExpressionParser::Create(Defaults);
    // The loop below looks up only the names in Shapes and would not notice an extra word in the
    // parser; the count does, and a difference ends the test here.
    ASSERT_EQ(parser->Words->Count(), BuiltinWordCount());
    for (const WordShape &shape : Shapes)
        ExpectShape(*parser, shape);

    // The cast gives null both for a missing word and for one of another class, so the assertion
    // covers both before pi is dereferenced.
    auto *pi = dynamic_cast<TConstant *>(parser->Words->Find("pi"));
    ASSERT_NE(pi, nullptr);
    // These are the bits of the double nearest to pi, so a value one unit off in the last place
    // fails although it would print much the same.
    EXPECT_EQ(std::bit_cast<uint64_t>(pi->Value), 0x400921FB54442D18u);
    EXPECT_TRUE(IsValueWord(pi));
    // Names are found without regard to case.
    EXPECT_EQ(parser->Words->Find("LOGN"), parser->Words->Find("logn"));
}

// The name given as "logN" is found in either case in a formula; x is the base.
TEST(Builtins, LognInEitherCase) {
    auto parser = TExpressionParser::Create(Defaults);
    for (const char *text : {"logn(2, 8)", "LOGN(2, 8)"}) {
        parser->SubmitExpression(text);
        // Since 2^3 = 8, base 2 of 8 gives 3; with the arguments swapped the result would be 1/3.
        // RunList starts from the FirstRec left by the submission just before it, so the two calls
        // must stay in this order.
        EXPECT_EQ(parser->RunList(parser->FirstRec), 3.0) << text;
    }
}

// The separator word is named by the list separator and sorts by that name.
TEST(Builtins, SeparatorFollowsTheListSeparator) {
    // The second character is the list separator, the first is not.
    auto parser = TExpressionParser::Create(TRegionalSettings{',', ';'});
    EXPECT_EQ(ClassOf(*parser, ";"), typeid(TComma).name());
    // The comma must be gone, not kept as a second name beside the semicolon.
    EXPECT_EQ(ClassOf(*parser, ","), "none");
    std::vector<std::string> lines;
    for (int i = 0; i < parser->Log->Count(); ++i)
        lines.emplace_back(parser->Log->Get(i));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(ConstructionLogLines()));
    // In character order ':' is 0x3A, ';' 0x3B and '<' 0x3C, so the separator's line belongs
    // between these two. Under the name ',' (0x2C) it would stand between '+' and '-'.
    const auto assign = std::find(lines.begin(), lines.end(), "   := - ");
    // The comparison below reads three lines starting at assign, so the last of them must exist.
    ASSERT_LT(assign + 2, lines.end());
    EXPECT_EQ(std::vector<std::string>(assign, assign + 3),
              (std::vector<std::string>{"   := - ", "   ; - ", "   < - "}));
}

// A separator that would name another built-in word is refused before the
// table is made, so no word gives way to it; what the construction made before
// is freed (the sanitizer build sees any leak).
TEST(Builtins, SeparatorClashIsRefusedBeforeAnyWord) {
    // One case for each kind of clash, as operators and brackets have their own messages, each
    // quoting the refused character.
    const struct {
        TRegionalSettings Separators;
        const char *Message;
    } cases[] = {
        {{'.', '+'}, "The list separator '+' cannot be an operator character"},
        {{'.', '('}, "The list separator '(' cannot be a bracket"},
    };
    for (const auto &c : cases) {
        try {
            TExpressionParser::Create(c.Separators);
            // Reached only when Create returns normally; it records the failure and lets the
            // remaining cases run.
            ADD_FAILURE() << c.Message;
        } catch (const EParserException &e) {
            EXPECT_EQ(e.Message, c.Message);
        }
    }
}

} // namespace
