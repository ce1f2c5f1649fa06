// After any error the parser stays usable: the next valid formula compiles and
// gives its value, the log keeps every earlier line, the cache keeps every
// earlier entry and the current index, and (under the sanitizers) nothing made
// for the failed formula is lost or freed twice.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "BuiltinRoutine.h"
#include "Separators.h"
#include "parser/ParseExpr.h"

using namespace exprparser;

namespace {

struct Snapshot {
    std::vector<std::string> Log;
    std::vector<std::string> Texts;
    std::vector<void *> Lists;
    int CurrentIndex;
};

Snapshot Take(const TExpressionParser &parser) {
    Snapshot s{{}, {}, {}, parser.CurrentIndex};
    for (int i = 0; i < parser.Log->Count(); ++i)
        s.Log.emplace_back(parser.Log->Get(i));
    for (int i = 0; i < parser.Texts->Count(); ++i) {
        s.Texts.emplace_back(parser.Texts->Get(i));
        s.Lists.push_back(parser.Texts->GetObject(i));
    }
    return s;
}

// The value of the list that a submission made current.
double Value(TExpressionParser &parser, const std::string &text) {
    parser.SubmitExpression(text);
    return parser.RunList(parser.FirstRec);
}

struct ErrorCase {
    const char *Kind;
    const char *Text;
    const std::type_info &Class;
    const char *Message;
};

// One representative formula for each kind of error a press can raise.
const ErrorCase Cases[] = {
    {"bad hexadecimal constant", "$100000000", typeid(EConvertError),
     "'$100000000' is not a valid integer value"},
    {"over-long exponent", "1e5000", typeid(EConvertError),
     "'1e5000' is not a valid floating point value"},
    {"constant beyond the double range", "y + 1e400", typeid(EOverflow), "Floating point overflow"},
    {"unequal brackets", "(1", typeid(EParserException), "Unequal brackets"},
    {"two values side by side", "1 2", typeid(EParserException),
     "1 two space limited variables/constants"},
    {"unknown function", "q(1)", typeid(EParserException), "q is an unknown function"},
    {"empty brackets", "sin()", typeid(EParserException), "Empty brackets ()"},
    {"string operand", "'a' + 'b'", typeid(EParserException), "+ is not a valid string operand"},
    {"no operator found", "random random", typeid(EParserException),
     "Syntax error in expression random random"},
    {"too few arguments", "1 +", typeid(EParserException),
     "Syntax error: function or operand has too few arguments"},
    {"function without brackets", "sin x", typeid(EParserException),
     "Missing ( after function sin"},
    {"empty argument", "max(1,)", typeid(EParserException), "Empty argument in the call of max"},
    {"string as a number", "'a'+1", typeid(EParserException),
     "The string 'a' cannot be used as a number"},
    {"nesting too deep", nullptr, typeid(EParserException),
     "Expression nested too deeply (more than 1000 levels)"},
    {"division by zero", "y + 1/0", typeid(EZeroDivide), "Floating point division by zero"},
    {"invalid operation", "sqrt(-1)", typeid(EInvalidOp), "Invalid floating point operation"},
    {"overflow", "1e300*1e300", typeid(EOverflow), "Floating point overflow"},
    {"integer division by zero", "7 div 0", typeid(EDivByZero), "Division by zero"},
};

std::string TextOf(const ErrorCase &c) {
    if (c.Text != nullptr)
        return c.Text;
    return std::string(MaxNesting + 1, '(') + "1" + std::string(MaxNesting + 1, ')');
}

TEST(Reliability, ParserStaysUsableAfterEachKindOfError) {
    auto parser = TExpressionParser::Create(Defaults);
    ASSERT_EQ(Value(*parser, "x := 3"), 3.0);
    ASSERT_EQ(Value(*parser, "2*x + 1"), 7.0);

    int round = 0;
    for (const ErrorCase &c : Cases) {
        SCOPED_TRACE(c.Kind);
        const Snapshot before = Take(*parser);
        const std::string text = TextOf(c);
        try {
            parser->SubmitExpression(text);
            ADD_FAILURE() << "no error for " << text;
        } catch (const Exception &e) {
            EXPECT_EQ(typeid(e), c.Class);
            EXPECT_EQ(e.Message, c.Message);
        }
        const Snapshot after = Take(*parser);
        ASSERT_GE(after.Log.size(), before.Log.size());
        EXPECT_EQ(std::vector<std::string>(
                      after.Log.begin(), after.Log.begin() + static_cast<long>(before.Log.size())),
                  before.Log);
        EXPECT_EQ(after.Texts, before.Texts);
        EXPECT_EQ(after.Lists, before.Lists);
        EXPECT_EQ(after.CurrentIndex, before.CurrentIndex);

        // A cached formula is still a hit and still reads x in place; a new one compiles.
        EXPECT_EQ(Value(*parser, "2*X + 1"), 7.0);
        EXPECT_EQ(parser->Texts->Count(), static_cast<int>(before.Texts.size()));
        ++round;
        EXPECT_EQ(Value(*parser, "x + " + std::to_string(round)), 3.0 + round);
    }
}

// A failing operation on the table itself leaves the parser as usable.
TEST(Reliability, UsableAfterFailedWordReplacementAndSwitches) {
    auto parser = TCStyleParser::Create(Defaults);
    parser->SetCStyle(false);
    ASSERT_EQ(Value(*parser, "7 mod 4"), 3.0);

    EXPECT_THROW(parser->ReplaceWord("sin", CreateFunction("cos2", "", RoutineOf("cos"), 2)),
                 Exception);
    parser->SetCStyle(false); // the set the table has: nothing changes
    EXPECT_EQ(Value(*parser, "7 mod 4"), 3.0);
    EXPECT_EQ(Value(*parser, "sin(0) + 1"), 1.0);

    parser->DiscardCompiled();
    EXPECT_EQ(Value(*parser, "7 mod 4"), 3.0);
}

// Stray closing brackets lower the depth the nesting limit counts from, so a
// group can nest far deeper than the limit inside a formula that passes it; the
// builder must reject such a formula before it recurses into the group.
TEST(Reliability, StrayClosingBracketsDoNotLetDeepNestingThrough) {
    const std::size_t k = 50000;
    const std::string deep =
        std::string(k + MaxNesting, '(') + "1" + std::string(k + MaxNesting, ')');
    const std::string texts[] = {
        "1" + std::string(k, ')') + "+" + deep + "+" + std::string(k, '(') + "1",
        "-" + std::string(k, ')') + "+" + deep + "+" + std::string(k, '(') + "1",
        "sin(1" + std::string(k, ')') + "+" + deep + "+" + std::string(k, '(') + "1)",
    };
    auto parser = TExpressionParser::Create(Defaults);
    for (const std::string &text : texts)
        EXPECT_THROW(parser->SubmitExpression(text), EParserException);
    EXPECT_EQ(Value(*parser, "1+1"), 2.0);
}

} // namespace
