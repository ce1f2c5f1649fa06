// Word classes, their constructors and queries, compiled steps, and the string
// words with the six string comparisons.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_core.h"

#include "BuiltinRoutine.h"
#include "Separators.h"

using namespace exprparser;

namespace {

// Tests compare doubles through their bit pattern where == would mislead: a NaN is unequal even to
// itself, and -0.0 equals 0.0.
uint64_t Bits(double x) {
    return std::bit_cast<uint64_t>(x);
}
// A quiet NaN with the sign bit set. The tests expect exactly this pattern from DefaultNaN, from a
// number constant built from empty text and from a new variable's Value, so a NaN with other bits
// fails them.
constexpr uint64_t NaNBits = 0xFFF8000000000000;

// Does nothing, but gives words a non-null routine whose address can be compared later.
void NoRoutine(TExpressionRec *) {}
// Copies its first argument into the step's Value, yet lives at a different address from
// CopyValue. OnlyCopyValueMakesAValueWord needs that difference.
void CopyingRoutine(TExpressionRec *rec) {
    rec->Value = *rec->ArgPtrs[0];
}

// --- Queries of every class ---------------------------------------------------

struct TQueries {
    bool Operator;
    std::string StringValue;
    bool Volatile;
    TWordKind Kind;
    int Args;
    std::string Help;
    // Whether ValuePtr() is non-null. This is separate from ValueWord: a string constant counts as
    // a value word but has no numeric value to point at.
    bool HasValue;
    bool ValueWord;
};

// The checks are EXPECT rather than ASSERT, so one wrong answer does not hide the others, and the
// trace adds the label of the failing row to each message.
void ExpectQueries(TExprWord &w, const TQueries &q, const std::string &label) {
    SCOPED_TRACE(label);
    EXPECT_EQ(w.IsOperatorWord(), q.Operator);
    EXPECT_EQ(w.GetStringValue(), q.StringValue);
    EXPECT_EQ(w.IsVolatile(), q.Volatile);
    EXPECT_EQ(w.Kind(), q.Kind);
    EXPECT_EQ(w.ArgumentCount(), q.Args);
    EXPECT_EQ(w.GetHelpText(), q.Help);
    EXPECT_EQ(w.ValuePtr() != nullptr, q.HasValue);
    EXPECT_EQ(IsValueWord(&w), q.ValueWord);
}

TEST(Words, EveryClassAnswersItsQueries) {
    using K = TWordKind;
    // The string calls and the comparison below receive these two words as raw pointers, so both
    // are declared before the table and outlive it.
    TStringConstant text("'abc'");
    TGeneratedVariable variable("v");
    struct TCase {
        const char *Label;
        std::unique_ptr<TExprWord> Word;
        TQueries Expected;
    };
    // Each row gives the answers in the field order of TQueries. The string-call rows differ in
    // one thing at a time: a variable as second argument makes the call volatile, and so does the
    // varying class even with a constant argument. Their argument count is 0 although they hold
    // strings, because those belong to the word and are not numeric arguments.
    TCase cases[] = {
        {"word",
         std::make_unique<TExprWord>("w", nullptr),
         {false, "", false, K::wkNumber, 0, "", false, false}},
        {"double",
         std::make_unique<TDoubleConstant>("d", 2.0),
         {false, "", false, K::wkNumber, 0, "", true, true}},
        {"constant",
         std::make_unique<TConstant>("pi", "help", 3.0),
         {false, "", false, K::wkNumber, 0, "help", true, true}},
        {"boolean",
         std::make_unique<TBooleanConstant>("b", 1.0),
         {false, "", false, K::wkBoolean, 0, "", true, true}},
        {"variable",
         std::make_unique<TGeneratedVariable>("x"),
         {false, "", true, K::wkNumber, 0, "", true, true}},
        {"string",
         std::make_unique<TStringConstant>("'s'"),
         {false, "s", false, K::wkString, 0, "", false, true}},
        {"left",
         std::make_unique<TLeftBracket>("(", nullptr),
         {false, "", false, K::wkLeftBracket, 0, "", false, false}},
        {"right",
         std::make_unique<TRightBracket>(")", nullptr),
         {false, "", false, K::wkRightBracket, 0, "", false, false}},
        {"comma",
         std::make_unique<TComma>(",", nullptr),
         {false, "", false, K::wkComma, 0, "", false, false}},
        {"function",
         CreateFunction("f", "f(x)", NoRoutine, 2),
         {false, "", false, K::wkNumber, 2, "f(x)", false, false}},
        {"operator",
         CreateOperator("+", NoRoutine, 2, true, 5),
         {true, "", false, K::wkNumber, 2, "", false, false}},
        {"varying",
         CreateFunction<TVaryingFunction>("random", "r", NoRoutine, 0),
         {false, "", true, K::wkNumber, 0, "r", false, false}},
        {"boolean function",
         CreateOperator<TBooleanFunction>("and", NoRoutine, 2, true, 7),
         {true, "", false, K::wkBoolean, 2, "", false, false}},
        {"string call",
         std::make_unique<TSimpleStringFunction>("f", "h", StrEqual, &text, nullptr),
         {false, "", false, K::wkNumber, 0, "h", false, false}},
        {"string call of a variable",
         std::make_unique<TSimpleStringFunction>("f", "h", StrEqual, &text, &variable),
         {false, "", true, K::wkNumber, 0, "h", false, false}},
        {"varying string call",
         std::make_unique<TVaryingStringFunction>("f", "h", StrEqual, &text, nullptr),
         {false, "", true, K::wkNumber, 0, "h", false, false}},
        {"string comparison",
         std::make_unique<TLogicalStringOper>("=", &text, &text),
         {false, "", false, K::wkBoolean, 0, "", false, false}},
    };
    for (TCase &c : cases)
        ExpectQueries(*c.Word, c.Expected, c.Label);
}

// The characters '@' and '[' sit directly before 'A' and after 'Z' in ASCII, so a range check that
// is off by one would change them. The byte 0xC4 must also stay as it is, which rules out
// locale-dependent lowering.
TEST(Words, NamesAreLowerCasedInAsciiOnly) {
    EXPECT_EQ(TExprWord("logN", nullptr).Name, "logn");
    EXPECT_EQ(TExprWord("A_Z[\xC4]@", nullptr).Name, "a_z[\xC4]@");
    EXPECT_EQ(TFunction("MAX", NoRoutine, 2, false, 0).Name, "max");
    EXPECT_EQ(TGeneratedVariable("X1").Name, "x1");
}

TEST(Words, NumberConstantsFromText) {
    // Empty text is not an error here; it yields the default NaN, and the result still counts as a
    // value word.
    auto empty = TDoubleConstant::CreateFromText("N", "");
    EXPECT_EQ(empty->Name, "n");
    EXPECT_EQ(Bits(empty->Value), NaNBits);
    EXPECT_EQ(Bits(DefaultNaN()), NaNBits);
    EXPECT_TRUE(IsValueWord(empty.get()));
    // The pointer leads to the word's own field, not to a copy, so it is usable only while the
    // word lives.
    EXPECT_EQ(empty->ValuePtr(), &empty->Value);
    EXPECT_EQ(TDoubleConstant::CreateFromText("1.5", "1.5")->Value, 1.5);
    // The third argument is the decimal separator. Without it the same text "1,5" is refused, as
    // the next check shows.
    EXPECT_EQ(TDoubleConstant::CreateFromText("1,5", "1,5", ',')->Value, 1.5);
    EXPECT_THROW(TDoubleConstant::CreateFromText("1,5", "1,5"), EConvertError);
    // 1e400 is beyond the largest double, about 1.8e308, and is reported as an overflow instead of
    // becoming infinity.
    EXPECT_THROW(TDoubleConstant::CreateFromText("1e400", "1e400"), EOverflow);

    TGeneratedVariable x("x");
    EXPECT_EQ(Bits(x.Value), NaNBits);
    EXPECT_EQ(x.ValuePtr(), &x.Value);
    EXPECT_EQ(x.TextValue, "");
    EXPECT_EQ(x.ValueKind, TWordKind::wkNumber);

    TConstant pi("PI", "the number pi", 3.25);
    EXPECT_EQ(pi.Name, "pi");
    EXPECT_EQ(pi.Value, 3.25);
}

// Quotes are removed only when the text both starts and ends with one, so "'abc" keeps its quote.
// A lone quote is its own start and end and gives empty text. Doubled quotes inside are left
// doubled. Name keeps the quotes and is lower-cased, while Text keeps its case: 'ABC' gives the
// name 'abc' and the text ABC.
TEST(Words, StringLiteralsLoseTheirEnclosingQuotes) {
    const struct {
        const char *Literal;
        const char *Name;
        const char *Text;
    } cases[] = {
        {"'abc'", "'abc'", "abc"},
        {"'", "'", ""},
        {"''", "''", ""},
        {"'abc", "'abc", "'abc"},
        {"abc'", "abc'", "abc'"},
        {"'ABC'", "'abc'", "ABC"},
        {"'a''b'", "'a''b'", "a''b"},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        TStringConstant word(c.Literal);
        EXPECT_EQ(word.Name, c.Name) << c.Literal;
        EXPECT_EQ(word.Text, c.Text) << c.Literal;
        EXPECT_EQ(word.GetStringValue(), c.Text) << c.Literal;
        EXPECT_EQ(word.ValuePtr(), nullptr);
        EXPECT_TRUE(IsValueWord(&word));
    }
}

TEST(Words, FunctionArgumentCountsAreLimitedToSix) {
    auto six = CreateOperator("f", NoRoutine, 6, true, 3);
    EXPECT_EQ(six->ArgCount, 6);
    EXPECT_EQ(six->Priority, 3);
    EXPECT_TRUE(six->OperatorFlag);
    // The limit is an upper bound only: a negative count is accepted and handed back unchanged.
    EXPECT_EQ(CreateOperator("g", NoRoutine, -1, false, 0)->ArgumentCount(), -1);
    // 7 is the first count past the limit. Both factory functions must refuse it.
    for (int count : {7, 100}) {
        try {
            CreateOperator("h", NoRoutine, count, true, 1);
            // Reached only when nothing was thrown; without it a missing exception would let the
            // test pass silently.
            ADD_FAILURE() << count;
        } catch (const EParserException &e) {
            EXPECT_EQ(e.Message, "Too many arguments");
        }
        EXPECT_THROW(CreateFunction("h", "help", NoRoutine, count), EParserException);
    }
    auto function = CreateFunction("sqrt", "sqrt(x)", NoRoutine, 1);
    EXPECT_FALSE(function->OperatorFlag);
    EXPECT_EQ(function->Priority, 0);
    EXPECT_EQ(function->Routine, NoRoutine);
}

// --- Steps --------------------------------------------------------------------

void ExpectCleared(const TExpressionRec *rec) {
    EXPECT_EQ(rec->Routine, nullptr);
    EXPECT_EQ(rec->NextRec, nullptr);
    // Comparing bits demands +0.0; a left-over -0.0 would pass an ordinary comparison with zero.
    EXPECT_EQ(Bits(rec->Value), 0u);
    EXPECT_EQ(rec->Word, nullptr);
    EXPECT_TRUE(rec->AuxText.empty());
    for (int i = 0; i < MaxArgs; ++i)
        EXPECT_EQ(rec->ArgPtrs[i], nullptr);
}

// A released step is kept for reuse; the next NewRec must not show what it held.
TEST(Steps, NewRecClearsEveryField) {
    auto parser = TExpressionParser::Create(Defaults);
    TExpressionRec *rec = TParserCore::Of(*parser).NewRec();
    ExpectCleared(rec);
    double value = 1.0;
    TDoubleConstant word("c", 2.0);
    rec->Routine = CopyValue;
    // The step links to itself, so a stale link would show up in the next NewRec, and releasing it
    // must not follow the chain.
    rec->NextRec = rec;
    rec->Value = 3.0;
    rec->Word = &word;
    for (int i = 0; i < MaxArgs; ++i)
        rec->ArgPtrs[i] = &value;
    TParserCore::Of(*parser).FreeRec(rec);
    // Releasing a null step is allowed and does nothing that the next NewRec could show.
    TParserCore::Of(*parser).FreeRec(nullptr);
    TExpressionRec *again = TParserCore::Of(*parser).NewRec();
    ExpectCleared(again);
    TParserCore::Of(*parser).FreeRec(again);
}

// More steps than the parser keeps for reuse: the surplus is freed, every one
// comes back cleared (the sanitizer build checks nothing leaks or is used freed).
TEST(Steps, ManyStepsComeAndGo) {
    auto parser = TExpressionParser::Create(Defaults);
    for (int round = 0; round < 3; ++round) {
        std::vector<TExpressionRec *> steps;
        // All 5000 steps are held at once and released only after the loop, so NewRec cannot
        // satisfy the round by handing one step back and forth. Later rounds can then draw on
        // steps released by earlier ones.
        for (int i = 0; i < 5000; ++i) {
            steps.push_back(TParserCore::Of(*parser).NewRec());
            ExpectCleared(steps.back());
            steps.back()->Value = i;
        }
        for (TExpressionRec *rec : steps)
            TParserCore::Of(*parser).FreeRec(rec);
    }
}

TEST(Steps, CopyValueCopiesTheBitsUnchanged) {
    // The patterns are the default NaN, a signalling NaN, -0.0, the smallest subnormal and 1.0.
    // Arithmetic or a conversion on the way could quieten the second, lose the sign of the third
    // or flush the fourth to zero.
    for (uint64_t bits : {NaNBits, uint64_t{0x7FF0000000000001}, uint64_t{0x8000000000000000},
                          uint64_t{0x0000000000000001}, uint64_t{0x3FF0000000000000}}) {
        TDoubleConstant word("c", std::bit_cast<double>(bits));
        TExpressionRec rec;
        rec.Word = &word;
        rec.Routine = word.Routine;
        // CopyValue reads through the first argument pointer, so this must be set before the
        // routine runs.
        rec.ArgPtrs[0] = word.ValuePtr();
        rec.Routine(&rec);
        EXPECT_EQ(Bits(rec.Value), bits);
    }
}

TEST(Steps, OnlyCopyValueMakesAValueWord) {
    EXPECT_FALSE(IsValueWord(nullptr));
    // What decides is which routine the word holds, not what the routine does: a look-alike copy
    // is rejected, while an operator built with CopyValue is accepted on the next line.
    EXPECT_FALSE(IsValueWord(CreateOperator("+", CopyingRoutine, 1, true, 2).get()));
    EXPECT_TRUE(IsValueWord(CreateOperator("odd", CopyValue, 0, false, 0).get()));
}

// --- String words -------------------------------------------------------------

// Runs a fused string word the way a compiled step does.
double RunStringWord(TExprWord &word) {
    TExpressionRec rec;
    // No argument pointers are set: the routine receives just the step, so it reaches its strings
    // through Word.
    rec.Word = &word;
    rec.Routine = word.Routine;
    RunStep(rec.Routine, &rec);
    return rec.Value;
}

double Compare(const std::string &op, const std::string &left, const std::string &right) {
    // The added quotes are stripped again by TStringConstant, so the operands arrive exactly as
    // given, including empty ones. Both constants must outlive the word, which holds pointers to
    // them.
    TStringConstant a("'" + left + "'");
    TStringConstant b("'" + right + "'");
    TLogicalStringOper word(op, &a, &b);
    return RunStringWord(word);
}

// Bytes compare as unsigned: 0xE0 is greater than 'z' (0x7A), though as a signed char it would be
// negative. For "in", the right side is split at commas and the left must equal a whole element,
// with no trimming of spaces. So "a,b" is not in "a,b", whose elements are "a" and "b", while ""
// is in "a," because a trailing comma leaves an empty last element. An empty list holds one empty
// element.
TEST(StringComparisons, BytesUnsignedPrefixSmallerInSplitAtCommas) {
    const struct {
        const char *Op;
        const char *Left;
        const char *Right;
        double Expected;
    } cases[] = {
        {"=", "abc", "abc", 1},   {"=", "abc", "abd", 0},  {"=", "", "", 1},
        {"=", "a", "A", 0},       {"<", "abc", "abd", 1},  {"<", "ab", "abc", 1},
        {"<", "abc", "ab", 0},    {"<", "a", "a", 0},      {">", "b", "abc", 1},
        {">", "abc", "ab", 1},    {">", "a", "a", 0},      {">", "\xE0", "z", 1},
        {"<", "\x80", "\x7F", 0}, {"<=", "a", "a", 1},     {"<=", "a", "b", 1},
        {"<=", "b", "a", 0},      {">=", "a", "a", 1},     {">=", "a", "b", 0},
        {">=", "b", "a", 1},      {"in", "b", "a,b,c", 1}, {"in", "a", "a,b,c", 1},
        {"in", "c", "a,b,c", 1},  {"in", "b", "a, b", 0},  {"in", " b", "a, b", 1},
        {"in", "a,b", "a,b", 0},  {"in", "", "a,,b", 1},   {"in", "", "", 1},
        {"in", "", "a,", 1},      {"in", "", ",a", 1},     {"in", "", "a", 0},
        {"in", "c", "abc", 0},    {"in", "abc", "abc", 1}, {"in", "a;b", "a;b", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Compare(c.Op, c.Left, c.Right), c.Expected)
            << "'" << c.Left << "' " << c.Op << " '" << c.Right << "'";
}

TEST(StringComparisons, OnlyTheSixExactNamesAreStringOperators) {
    TStringConstant a("'a'");
    // Matching is exact, so upper case or a leading space is refused. The message repeats the name
    // as passed, and for an empty name it starts with the space.
    for (const char *name : {"<>", "==", "+", "IN", " =", "", "!="}) {
        try {
            TLogicalStringOper word(name, &a, &a);
            ADD_FAILURE() << name;
        } catch (const EParserException &e) {
            EXPECT_EQ(e.Message, std::string(name) + " is not a valid string operand");
        }
    }
    TLogicalStringOper in("in", &a, &a);
    EXPECT_EQ(in.Name, "in");
    // The step routine is the shared CallStringRoutine; the operator name selects just the
    // StringRoutine it calls.
    EXPECT_EQ(in.Routine, CallStringRoutine);
    EXPECT_EQ(in.StringRoutine, StrIn);
    EXPECT_EQ(in.ArgCount, 0);
    EXPECT_FALSE(in.OperatorFlag);
}

// A string routine that records what it was given.
std::vector<std::string> Received;
// Each call overwrites Received, so a test must check it before the next run. The result 42 shows
// that the routine's return value ends up in the step.
double Recording(const std::string &first, const std::string &second) {
    Received = {first, second};
    return 42.0;
}

TEST(StringCalls, MakeStringCallFollowsTheTemplate) {
    TStringConstant text("'x'");
    TGeneratedVariable variable("v");
    variable.TextValue = "from v";
    // Templates carry the name, help and routine but no arguments; MakeStringCall supplies those
    // and leaves the template const.
    const TSimpleStringFunction simple("Upper", "upper(s)", Recording, nullptr, nullptr);
    const TVaryingStringFunction varying("Now", "now(s)", Recording, nullptr, nullptr);

    auto call = MakeStringCall(simple, &text, nullptr);
    EXPECT_EQ(dynamic_cast<TVaryingStringFunction *>(call.get()), nullptr);
    EXPECT_EQ(call->Name, "upper");
    EXPECT_EQ(call->HelpText, "upper(s)");
    EXPECT_EQ(call->StringRoutine, Recording);
    EXPECT_FALSE(call->IsVolatile());
    EXPECT_EQ(RunStringWord(*call), 42.0);
    // A missing second argument reaches the routine as an empty string.
    EXPECT_EQ(Received, (std::vector<std::string>{"x", ""}));

    auto withVariable = MakeStringCall(simple, &text, &variable);
    EXPECT_TRUE(withVariable->IsVolatile());
    RunStringWord(*withVariable);
    // For a variable the routine gets its TextValue, not its name.
    EXPECT_EQ(Received, (std::vector<std::string>{"x", "from v"}));

    // Both arguments are constants here, so the volatility comes from the template's class alone,
    // which the new call must keep.
    auto varyingCall = MakeStringCall(varying, &text, &text);
    EXPECT_NE(dynamic_cast<TVaryingStringFunction *>(varyingCall.get()), nullptr);
    EXPECT_TRUE(varyingCall->IsVolatile());
}

// Building a word without arguments is legal, since templates need it; the error comes only when
// it runs. The message shows the lower-cased name.
TEST(StringCalls, ATemplateWithoutArgumentsCannotRun) {
    TSimpleStringFunction templ("Upper", "upper(s)", Recording, nullptr, nullptr);
    try {
        RunStringWord(templ);
        ADD_FAILURE();
    } catch (const EParserException &e) {
        EXPECT_EQ(e.Message, "String function upper has no string argument");
    }
}

} // namespace
