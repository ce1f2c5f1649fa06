// Word replacement and the two sets of operator names: the table after each
// switch, formulas under the C-style names, compiled formulas across a switch,
// a switch to the set the table has, and ReplaceWord on its own.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "BuiltinRoutine.h"
#include "Separators.h"
#include "Vocabulary.h"
#include "WordShape.h"
#include "parser/ParseExpr.h"

using namespace exprparser;

namespace {

constexpr const char *Mismatch = "Cannot replace variable/function NFuntionArg doesn't match";

std::vector<std::string> LogLines(const TCustomExpressionParser &parser) {
    std::vector<std::string> lines;
    for (int i = 0; i < parser.Log->Count(); ++i)
        lines.emplace_back(parser.Log->Get(i));
    return lines;
}

std::vector<std::string> Names(const TCustomExpressionParser &parser) {
    std::vector<std::string> names;
    for (int i = 0; i < parser.Words->Count(); ++i)
        names.push_back(parser.Words->Items(i)->Name);
    return names;
}

// Compiles text (or finds it in the cache) and runs its list.
double Value(TExpressionParser &parser, const std::string &text) {
    parser.SubmitExpression(text);
    return parser.RunList(parser.FirstRec);
}

void SetVariable(TCustomExpressionParser &parser, const char *name, double value) {
    auto *word = dynamic_cast<TDoubleConstant *>(parser.Words->Find(name));
    ASSERT_NE(word, nullptr) << name;
    word->Value = value;
}

// Runs f and checks that it raises the base Exception itself with the mismatch text.
template <class F> void ExpectMismatch(F f) {
    try {
        f();
        ADD_FAILURE() << "no error";
    } catch (const Exception &error) {
        EXPECT_EQ(typeid(error), typeid(Exception));
        EXPECT_STREQ(error.what(), Mismatch);
    }
}

const WordShape CStyleWords[] = {
    {"fact", typeid(TFunction), false, 0, 1, "factorial", RoutineOf("!")},
    {"div", typeid(TFunction), false, 0, 2, "integer division", RoutineOf("div")},
    {"perc", typeid(TFunction), false, 0, 1, "percentage", RoutineOf("%")},
    {"%", typeid(TFunction), true, 30, 2, "", RoutineOf("mod")},
    {"||", typeid(TBooleanFunction), true, 70, 2, "", RoutineOf("or")},
    {"&&", typeid(TBooleanFunction), true, 70, 2, "", RoutineOf("and")},
    {"==", typeid(TBooleanFunction), true, 50, 2, "", RoutineOf("=")},
    {"=", typeid(TFunction), true, 200, 2, "", RoutineOf(":=")},
    {"!=", typeid(TBooleanFunction), true, 50, 2, "", RoutineOf("<>")},
    {"!", typeid(TBooleanFunction), true, 60, 1, "", RoutineOf("not")},
};

const char *const StandardOnlyNames[] = {"mod", "or", "and", "not", ":=", "<>"};

TEST(CStyleParser, NewParserHasTheCStyleNames) {
    auto parser = TCStyleParser::Create(Defaults);
    EXPECT_TRUE(parser->CStyle);
    EXPECT_EQ(parser->Words->Count(), BuiltinWordCount());
    for (const WordShape &shape : CStyleWords)
        ExpectShape(*parser, shape);
    for (const char *name : StandardOnlyNames)
        EXPECT_EQ(parser->Words->Find(name), nullptr) << name;
}

// The log lists the standard names, exactly as a standard parser's does, and
// says nothing of the switch.
TEST(CStyleParser, LogListsTheStandardNames) {
    auto cstyle = TCStyleParser::Create(Defaults);
    auto standard = TExpressionParser::Create(Defaults);
    EXPECT_EQ(LogLines(*cstyle), LogLines(*standard));
    EXPECT_EQ(cstyle->Log->Count(), ConstructionLogLines());
}

TEST(CStyleParser, FormulasUnderCStyleNames) {
    struct Case {
        const char *Text;
        double Expected;
    };
    const Case cases[] = {
        {"7 % 2", 1},  {"perc(50)", 0.5}, {"fact(5)", 120},     {"div(7, 2)", 3},
        {"1 == 1", 1}, {"1 == 2", 0},     {"1 != 2", 1},        {"1 && 0", 0},
        {"0 || 1", 1}, {"!0", 1},         {"! 1 && 1", 0},      {"2 + 7 % 4 * 2", 8},
        {"a = 3", 3},  {"a == 3", 1},     {"a = 2 + 5 % 3", 4}, {"fact(a)", 24},
    };
    auto parser = TCStyleParser::Create(Defaults);
    for (const Case &c : cases)
        EXPECT_EQ(Value(*parser, c.Text), c.Expected) << c.Text;
}

// A separator leaf that is never run is no error of its own here either: the
// surplus operand of the second "++" is.
TEST(CStyleParser, SeparatorLeafInASlotNeverRun) {
    auto parser = TCStyleParser::Create(Defaults);
    try {
        parser->SubmitExpression("pi++ <,=y++ 1");
        ADD_FAILURE() << "no error";
    } catch (const EParserException &error) {
        EXPECT_STREQ(error.what(), "Too many operands for operator ++");
    }
}

// Under the standard names the words of the C-style set are unknown again.
TEST(CStyleParser, SwitchedBackTheCStyleNamesAreGone) {
    auto parser = TCStyleParser::Create(Defaults);
    parser->SetCStyle(false);
    EXPECT_FALSE(parser->CStyle);
    for (const char *name : {"fact", "perc", "||", "&&", "==", "!="})
        EXPECT_EQ(parser->Words->Find(name), nullptr) << name;
    EXPECT_EQ(Value(*parser, "7 mod 2 + 5!"), 121);
    EXPECT_EQ(Value(*parser, "50% + 7 div 2"), 3.5);
    EXPECT_EQ(Value(*parser, "not 1 or 1 <> 2 and 3 = 3"), 1);
}

// After SetCStyle(false) the table is that of a standard parser, word for word.
TEST(CStyleParser, SwitchedBackEqualsTheStandardTable) {
    auto cstyle = TCStyleParser::Create(Defaults);
    cstyle->SetCStyle(false);
    auto standard = TExpressionParser::Create(Defaults);
    ASSERT_EQ(Names(*cstyle), Names(*standard));
    for (int i = 0; i < standard->Words->Count(); ++i) {
        TExprWord *a = cstyle->Words->Items(i);
        TExprWord *b = standard->Words->Items(i);
        SCOPED_TRACE(b->Name);
        EXPECT_EQ(typeid(*a), typeid(*b));
        EXPECT_EQ(a->Routine, b->Routine);
        EXPECT_EQ(a->IsOperatorWord(), b->IsOperatorWord());
        EXPECT_EQ(a->ArgumentCount(), b->ArgumentCount());
        EXPECT_EQ(a->GetHelpText(), b->GetHelpText());
        EXPECT_EQ(a->Kind(), b->Kind());
        EXPECT_EQ(a->IsVolatile(), b->IsVolatile());
        auto *fa = dynamic_cast<TFunction *>(a);
        auto *fb = dynamic_cast<TFunction *>(b);
        ASSERT_EQ(fa == nullptr, fb == nullptr);
        if (fa != nullptr) {
            EXPECT_EQ(fa->Priority, fb->Priority);
            EXPECT_EQ(fa->ArgCount, fb->ArgCount);
            EXPECT_EQ(fa->OperatorFlag, fb->OperatorFlag);
            EXPECT_EQ(fa->HelpText, fb->HelpText);
        }
    }
    // And back again: the C-style table of a new TCStyleParser.
    cstyle->SetCStyle(true);
    EXPECT_EQ(Names(*cstyle), Names(*TCStyleParser::Create(Defaults)));
    for (const WordShape &shape : CStyleWords)
        ExpectShape(*cstyle, shape);
}

// Cached formulas keep their meaning across a switch: their steps name the new
// words, which carry the old routines; a new text reads the new names.
TEST(CStyleParser, CompiledFormulasKeepTheirMeaning) {
    auto parser = TCStyleParser::Create(Defaults);
    parser->SetCStyle(false);
    EXPECT_EQ(Value(*parser, "x := 7"), 7);
    EXPECT_EQ(Value(*parser, "x mod 4"), 3);
    EXPECT_EQ(Value(*parser, "x = 7"), 1);
    EXPECT_EQ(Value(*parser, "x!"), 5040);
    EXPECT_EQ(Value(*parser, "not x"), 6);
    const int entries = parser->Texts->Count();

    parser->SetCStyle(true);
    EXPECT_EQ(parser->FirstRec, parser->Texts->GetObject(entries - 1));
    parser->SubmitExpression("x = 7");
    EXPECT_EQ(parser->FirstRec->Word, parser->Words->Find("=="));
    EXPECT_EQ(parser->FirstRec->Routine, RoutineOf("="));
    EXPECT_EQ(Value(*parser, "X = 7"), 1);
    EXPECT_EQ(Value(*parser, "x mod 4"), 3);
    EXPECT_EQ(Value(*parser, "x!"), 5040);
    EXPECT_EQ(Value(*parser, "NOT x"), 6);
    EXPECT_EQ(parser->Texts->Count(), entries);

    EXPECT_EQ(Value(*parser, "x = 8"), 8);
    EXPECT_EQ(Value(*parser, "x = 7"), 0);
    EXPECT_EQ(Value(*parser, "x := 7"), 7);
    EXPECT_EQ(Value(*parser, "!x"), 6);
}

// SetCStyle with the set the table has already leaves the table alone, word for
// word, and compiled formulas keep what they compute ("!" is the negation under
// the C-style names and the factorial under the standard ones).
TEST(CStyleParser, SwitchToTheSetTheTableHasChangesNothing) {
    struct Case {
        bool CStyle;
        const char *Text;
        double Value; // at x = 3
    };
    for (const Case &c : {Case{true, "!x", 2}, Case{false, "x!", 6}}) {
        SCOPED_TRACE(c.Text);
        auto parser = TCStyleParser::Create(Defaults);
        parser->SetCStyle(c.CStyle);
        parser->SubmitExpression(c.Text);
        SetVariable(*parser, "x", 3);
        ASSERT_EQ(Value(*parser, c.Text), c.Value);
        std::vector<TExprWord *> words;
        for (int i = 0; i < parser->Words->Count(); ++i)
            words.push_back(parser->Words->Items(i));

        parser->SetCStyle(c.CStyle);
        EXPECT_EQ(parser->CStyle, c.CStyle);
        ASSERT_EQ(parser->Words->Count(), static_cast<int>(words.size()));
        for (int i = 0; i < parser->Words->Count(); ++i)
            EXPECT_EQ(parser->Words->Items(i), words[static_cast<std::size_t>(i)]) << i;
        EXPECT_EQ(Value(*parser, c.Text), c.Value);
        EXPECT_EQ(parser->Evaluate(), c.Value);
        parser->SetCStyle(!c.CStyle); // and the other set still comes
        EXPECT_EQ(parser->Words->Find("==") != nullptr, !c.CStyle);
    }
}

TEST(ReplaceWord, CasesOnTheTable) {
    auto parser = TExpressionParser::Create(Defaults);

    // An absent name removes nothing and adds the new word.
    parser->ReplaceWord("twice", CreateFunction("twice", "2*x", RoutineOf("sqr"), 1));
    EXPECT_EQ(parser->Words->Count(), BuiltinWordCount() + 1);
    ASSERT_NE(parser->Words->Find("twice"), nullptr);

    // The old name is found without regard to case.
    parser->ReplaceWord("MOD", CreateOperator("rem", RoutineOf("mod"), 2, true, 30));
    EXPECT_EQ(parser->Words->Find("mod"), nullptr);
    EXPECT_NE(parser->Words->Find("rem"), nullptr);
    EXPECT_EQ(parser->Words->Count(), BuiltinWordCount() + 1);

    // Mismatched argument counts change nothing.
    TExprWord *sin = parser->Words->Find("sin");
    ExpectMismatch(
        [&] { parser->ReplaceWord("sin", CreateFunction("sin", "", RoutineOf("max"), 2)); });
    EXPECT_EQ(parser->Words->Find("sin"), sin);
    EXPECT_EQ(parser->Words->Count(), BuiltinWordCount() + 1);

    // No new word and an absent name: nothing at all.
    parser->ReplaceWord("nosuchword", nullptr);
    EXPECT_EQ(parser->Words->Count(), BuiltinWordCount() + 1);
}

// A new word whose name is taken is refused by the table, yet compiled formulas
// redirected to it keep working; the sanitizer build checks it is freed once.
TEST(ReplaceWord, RefusedWordServesCompiledFormulas) {
    auto parser = TExpressionParser::Create(Defaults);
    EXPECT_EQ(Value(*parser, "x := 5"), 5);
    EXPECT_EQ(Value(*parser, "x + 2"), 7);
    TExprWord *minus = parser->Words->Find("-");

    parser->ReplaceWord("+", CreateOperator("-", RoutineOf("*"), 2, true, 40));
    EXPECT_EQ(parser->Words->Find("+"), nullptr);
    EXPECT_EQ(parser->Words->Find("-"), minus);
    EXPECT_EQ(parser->Words->Count(), BuiltinWordCount() - 1 + 1); // the variable x included
    EXPECT_EQ(Value(*parser, "x + 2"), 10);
    EXPECT_NE(parser->FirstRec->Word, minus);
    EXPECT_EQ(parser->FirstRec->Word->Name, "-");
    EXPECT_EQ(Value(*parser, "x - 2"), 3);

    parser->DiscardCompiled();
    EXPECT_EQ(Value(*parser, "x - 2"), 3);
}

// Without a new word the old word leaves the table but is not freed: compiled
// formulas go on using it, and a new formula makes a new variable of that name.
TEST(ReplaceWord, NoNewWordRetiresTheOldOne) {
    auto parser = TExpressionParser::Create(Defaults);
    EXPECT_EQ(Value(*parser, "x := 4"), 4);
    EXPECT_EQ(Value(*parser, "x * 10"), 40);
    TExprWord *oldX = parser->Words->Find("x");

    parser->ReplaceWord("X", nullptr);
    EXPECT_EQ(parser->Words->Find("x"), nullptr);
    EXPECT_EQ(Value(*parser, "x * 10"), 40);
    EXPECT_EQ(Value(*parser, "x := 4"), 4);

    const int from = parser->Log->Count();
    EXPECT_EQ(Value(*parser, "x := 9"), 9);
    EXPECT_EQ(parser->Log->Get(from + 1), "nalezena promenna x");
    EXPECT_NE(parser->Words->Find("x"), oldX);
    EXPECT_EQ(Value(*parser, "x * 10"), 40);

    // An operator taken out of the table keeps working in compiled formulas.
    parser->ReplaceWord("*", nullptr);
    EXPECT_EQ(Value(*parser, "x * 10"), 40);
    EXPECT_THROW(parser->SubmitExpression("x * 2"), EParserException);
}

// Replacing a value word redirects every slot that read its value, including the
// single step of a formula that is the word alone.
TEST(ReplaceWord, ValueWordSlotsFollowTheNewWord) {
    auto parser = TExpressionParser::Create(Defaults);
    EXPECT_EQ(Value(*parser, "x := 2"), 2);
    EXPECT_EQ(Value(*parser, "x * x + 1"), 5);
    EXPECT_EQ(Value(*parser, "x"), 2);

    parser->ReplaceWord("x", std::make_unique<TDoubleConstant>("y", 6.0));
    EXPECT_EQ(Value(*parser, "x * x + 1"), 37);
    EXPECT_EQ(Value(*parser, "x"), 6);
    EXPECT_EQ(parser->FirstRec->Word, parser->Words->Find("y"));
    EXPECT_EQ(Value(*parser, "x := 2"), 2);
    EXPECT_EQ(Value(*parser, "y"), 2);
}

// String calls read their argument words directly; a replaced argument word is
// replaced there too, since the old word is freed.
double Length(const std::string &first, const std::string &) {
    return static_cast<double>(first.size());
}

class TTextWord : public TStringConstant {
public:
    TTextWord(std::string_view name, std::string text) : TStringConstant(name) {
        Text = std::move(text);
    }
};

TEST(ReplaceWord, StringCallsFollowTheNewWord) {
    auto parser = TExpressionParser::Create(Defaults);
    parser->ReplaceWord(
        "len", std::make_unique<TVaryingStringFunction>("len", "length", Length, nullptr, nullptr));
    parser->ReplaceWord("greet", std::make_unique<TTextWord>("greet", "hello"));
    EXPECT_EQ(Value(*parser, "len(greet)"), 5);

    parser->ReplaceWord("greet", std::make_unique<TTextWord>("greet", "hello, world"));
    EXPECT_EQ(Value(*parser, "len(greet)"), 12);
}

// ReplaceWordReferences checks the counts before anything changes and wants two words.
TEST(ReplaceWord, ReferencesNeedTwoMatchingWords) {
    auto parser = TExpressionParser::Create(Defaults);
    Value(*parser, "x + 1");
    TExprWord *plus = parser->Words->Find("+");
    TExprWord *sin = parser->Words->Find("sin");
    ExpectMismatch([&] { parser->ReplaceWordReferences(plus, sin); });
    EXPECT_EQ(parser->FirstRec->Word, plus);
    EXPECT_THROW(parser->ReplaceWordReferences(plus, nullptr), EParserException);
    EXPECT_THROW(parser->ReplaceWordReferences(nullptr, plus), EParserException);
}

} // namespace
