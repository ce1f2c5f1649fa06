// Compilation: the traces of whole compilations against golden text, what
// folding leaves in the compiled list, running a list, the state after failures,
// the nesting limit, and formulas of half a million terms.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "parser/ParseExpr.h"

#include "Separators.h"

using namespace exprparser;

namespace {

using Lines = std::vector<std::string>;

// A new parser starts with its own variables, words and log, so formulas tried before can't change
// a trace.
TParserPtr<TExpressionParser> NewParser() {
    return TExpressionParser::Create(Defaults);
}

// The most specific error class of the library that e belongs to.
std::string ClassName(const Exception &e) {
    // The first match wins, so a class derived from another one in this list has to be tested
    // before its base. Whatever matches none of them is reported as "Exception".
    if (dynamic_cast<const EParserException *>(&e))
        return "EParserException";
    if (dynamic_cast<const EZeroDivide *>(&e))
        return "EZeroDivide";
    if (dynamic_cast<const EInvalidOp *>(&e))
        return "EInvalidOp";
    if (dynamic_cast<const EOverflow *>(&e))
        return "EOverflow";
    if (dynamic_cast<const EDivByZero *>(&e))
        return "EDivByZero";
    if (dynamic_cast<const EConvertError *>(&e))
        return "EConvertError";
    if (dynamic_cast<const EListError *>(&e))
        return "EListError";
    if (dynamic_cast<const EStringListError *>(&e))
        return "EStringListError";
    return "Exception";
}

// Submits text to a new parser; gives the log lines from "testuji seznam funkci"
// on, and a last line naming the exception when the submission failed.
Lines Trace(const std::string &text) {
    auto parser = NewParser();
    // The lines logged while the parser was created are skipped by starting from here.
    const int from = parser->Log->Count();
    std::string failure;
    // Errors of the library become part of the trace. Any other exception leaves the function and
    // fails the test.
    try {
        parser->SubmitExpression(text);
    } catch (const Exception &e) {
        failure = "! " + ClassName(e) + ": " + e.Message;
    }
    Lines lines;
    // Stays set from the marker line on. When the text fails before the marker is logged, the
    // trace is the failure line alone.
    bool started = false;
    for (int i = from; i < parser->Log->Count(); ++i) {
        started = started || parser->Log->Get(i) == "testuji seznam funkci";
        if (started)
            lines.emplace_back(parser->Log->Get(i));
    }
    if (!failure.empty())
        lines.push_back(failure);
    return lines;
}

std::string GoldenPath(const char *name) {
    return std::string(TESTS_DIR) + "/golden/compile/" + name;
}

// The formulas of traces.in: every line that is neither empty nor a comment.
Lines ReadFormulas() {
    // A file that can't be opened gives an empty list, which the test catches by asking for more
    // than 40 formulas.
    std::ifstream in(GoldenPath("traces.in"));
    Lines formulas;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            formulas.push_back(line);
    return formulas;
}

// The golden text: each formula on a line "> formula", then its trace.
std::string TraceText(const Lines &formulas) {
    std::string text;
    for (const auto &formula : formulas) {
        text += "> " + formula + "\n";
        for (const auto &line : Trace(formula))
            text += line + "\n";
    }
    return text;
}

std::string ReadFile(const std::string &path) {
    // Read in binary, as the golden text is also written, so that line ends are compared byte by
    // byte on every platform.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CompileTrace, MatchesGoldenText) {
    const Lines formulas = ReadFormulas();
    ASSERT_GT(formulas.size(), 40u);
    const std::string actual = TraceText(formulas);
    // Being set is enough, whatever the value. The test then writes the new text and reports
    // itself skipped, because nothing was compared.
    if (std::getenv("UPDATE_GOLDEN") != nullptr) {
        std::ofstream(GoldenPath("traces.out"), std::ios::binary) << actual;
        GTEST_SKIP() << "rewrote traces.out";
    }
    const std::string expected = ReadFile(GoldenPath("traces.out"));
    if (actual == expected)
        return;
    // Point at the first case that differs.
    std::istringstream a(actual), e(expected);
    std::string la, le, formula;
    int number = 0;
    while (true) {
        // Both texts are read before either is judged, so the two stay on the same line.
        const bool ga = static_cast<bool>(std::getline(a, la));
        const bool ge = static_cast<bool>(std::getline(e, le));
        ++number;
        if (ga && la.rfind("> ", 0) == 0)
            formula = la;
        // Stops at the first line that differs or where either text ends. Texts that differ just
        // in a last line end run out together, and this ends the loop for them too.
        if (!ga || !ge || la != le) {
            ADD_FAILURE() << "traces.out line " << number << " (" << formula << ")\n  want: \""
                          << (ge ? le : "<end>") << "\"\n  got:  \"" << (ga ? la : "<end>") << "\"";
            break;
        }
    }
}

TEST(CompileTrace, SpotChecks) {
    // The product is folded first and logged as an intermediate 6, then the sum as the final 7.
    // With x in place of 1 the sum can't be folded, so 6 is the last result. A lone 5 needs no
    // calculation and logs none.
    EXPECT_EQ(Trace("1+2*3"), (Lines{"testuji seznam funkci",
                                     "Vypocet: ", "   prubezny vysledek:  6.00000000000000E+0000",
                                     "Vysledek:  7.00000000000000E+0000"}));
    EXPECT_EQ(Trace("x+2*3"),
              (Lines{"testuji seznam funkci", "Vypocet: ", "Vysledek:  6.00000000000000E+0000"}));
    EXPECT_EQ(Trace("5"), (Lines{"testuji seznam funkci"}));
    EXPECT_EQ(Trace("1/0"), (Lines{"testuji seznam funkci",
                                   "Vypocet: ", "! EZeroDivide: Floating point division by zero"}));
}

TGeneratedVariable *Variable(TCustomExpressionParser &parser, const char *name) {
    // Gives null when the name is unknown or belongs to another kind of word. Callers that don't
    // test the result must have compiled a formula with that variable first.
    return dynamic_cast<TGeneratedVariable *>(parser.Words->Find(name));
}

// The steps of the list at first.
std::vector<TExpressionRec *> ListSteps(TExpressionRec *first) {
    // The steps still belong to the list, so the pointers are good as long as the list is not
    // disposed of.
    std::vector<TExpressionRec *> steps;
    for (; first != nullptr; first = first->NextRec)
        steps.push_back(first);
    return steps;
}

TEST(Compile, FoldingStopsAtVariables) {
    auto parser = NewParser();
    parser->SubmitExpression("x+2*3");
    const auto steps = ListSteps(parser->FirstRec);
    // The product has become the constant 6, so just the sum is left. Its first argument points
    // straight at the value of x and its second at the constant.
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0]->Word->Name, "+");
    EXPECT_EQ(steps[0]->ArgPtrs[0], &Variable(*parser, "x")->Value);
    EXPECT_EQ(*steps[0]->ArgPtrs[1], 6.0);
    EXPECT_EQ(parser->LastRec, steps[0]);
}

TEST(Compile, FoldingStopsAtRandom) {
    auto parser = NewParser();
    parser->SubmitExpression("random*(2+3)");
    const auto steps = ListSteps(parser->FirstRec);
    // random takes no arguments, yet it must run anew each time and keeps its step, while 2+3
    // becomes 5. The second step reads the Value of the first: this is how results pass along the
    // list.
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0]->Word->Name, "random");
    EXPECT_EQ(steps[1]->Word->Name, "*");
    EXPECT_EQ(steps[1]->ArgPtrs[0], &steps[0]->Value);
    EXPECT_EQ(*steps[1]->ArgPtrs[1], 5.0);
}

// The list reads the variable where it lives: a new value is seen by the next run.
TEST(Compile, ListReadsVariablesInPlace) {
    auto parser = NewParser();
    parser->SubmitExpression("x*2+1");
    TGeneratedVariable *x = Variable(*parser, "x");
    ASSERT_NE(x, nullptr);
    // Set after compiling and changed again without a new compilation: 3*2+1 is 7, and 10*2+1 is
    // 21.
    x->Value = 3;
    EXPECT_EQ(parser->RunList(parser->FirstRec), 7.0);
    x->Value = 10;
    EXPECT_EQ(parser->RunList(parser->FirstRec), 21.0);
}

TEST(Compile, AssignmentWritesTheVariable) {
    auto parser = NewParser();
    parser->SubmitExpression("y := x*2");
    Variable(*parser, "x")->Value = 4;
    // The assignment happens when the list runs, and its value, 4*2 = 8, is also the result of the
    // run.
    EXPECT_EQ(parser->RunList(parser->FirstRec), 8.0);
    EXPECT_EQ(Variable(*parser, "y")->Value, 8.0);
}

TEST(Compile, SingleValueWordIsAOneStepList) {
    auto parser = NewParser();
    // A lone constant has no operation to run, so the list gets one step whose routine copies the
    // value. A lone variable is handled alike, with the argument pointing at its value.
    parser->SubmitExpression("5");
    ASSERT_NE(parser->FirstRec, nullptr);
    EXPECT_EQ(parser->FirstRec->NextRec, nullptr);
    EXPECT_EQ(parser->FirstRec->Routine, &CopyValue);
    EXPECT_EQ(*parser->FirstRec->ArgPtrs[0], 5.0);

    parser->SubmitExpression("x");
    EXPECT_EQ(parser->FirstRec->Word, Variable(*parser, "x"));
    EXPECT_EQ(parser->FirstRec->ArgPtrs[0], &Variable(*parser, "x")->Value);
}

// A folded comparison is a boolean constant, any other folded value a plain one.
TEST(Compile, FoldedConstantClasses) {
    auto parser = NewParser();
    parser->SubmitExpression("1<2");
    ASSERT_NE(parser->FirstRec, nullptr);
    // typeid compares the exact class of the object, where a dynamic_cast would also accept a
    // class derived from it.
    EXPECT_EQ(typeid(*parser->FirstRec->Word), typeid(TBooleanConstant));
    EXPECT_EQ(parser->FirstRec->Word->Name, "");
    EXPECT_EQ(*parser->FirstRec->ArgPtrs[0], 1.0);

    parser->SubmitExpression("'a' < 'b'");
    EXPECT_EQ(typeid(*parser->FirstRec->Word), typeid(TBooleanConstant));

    parser->SubmitExpression("1+2");
    EXPECT_EQ(typeid(*parser->FirstRec->Word), typeid(TDoubleConstant));
    EXPECT_EQ(*parser->FirstRec->ArgPtrs[0], 3.0);
}

TEST(Compile, WithoutOptimizeNothingIsFolded) {
    auto parser = NewParser();
    parser->Optimize = false;
    const int from = parser->Log->Count();
    parser->Compile("1+2*3");
    // "Vypocet" and "Vysledek" both begin with "Vy", so no such line means that nothing was
    // calculated during compilation.
    for (int i = from; i < parser->Log->Count(); ++i)
        EXPECT_NE(parser->Log->Get(i).rfind("Vy", 0), 0u) << parser->Log->Get(i);
    const auto steps = ListSteps(parser->FirstRec);
    ASSERT_EQ(steps.size(), 2u);
    // The product comes before the sum although it stands later in the text, because the sum reads
    // its result.
    EXPECT_EQ(steps[0]->Word->Name, "*");
    EXPECT_EQ(steps[1]->Word->Name, "+");
    EXPECT_EQ(parser->RunList(parser->FirstRec), 7.0);
    // The list is freed here by hand, and FirstRec is cleared so that it does not go on pointing
    // at freed steps.
    parser->DisposeList(parser->FirstRec);
    parser->FirstRec = nullptr;
}

TEST(Compile, RunListOfNothing) {
    auto parser = NewParser();
    const int from = parser->Log->Count();
    const double result = parser->RunList(nullptr);
    // A NaN is not equal even to itself, so the bits are compared. This is a quiet NaN with the
    // sign bit set.
    EXPECT_EQ(std::bit_cast<uint64_t>(result), 0xFFF8000000000000ULL);
    ASSERT_EQ(parser->Log->Count(), from + 1);
    EXPECT_EQ(parser->Log->Get(from), "Vysledek:                     Nan");
}

// A failure before the tree is built leaves the list as it was; a failure in
// the completeness test or in folding leaves none.
TEST(Compile, FirstRecAfterFailures) {
    auto parser = NewParser();
    parser->Compile("x+1");
    // Kept apart from FirstRec, because the failures in the second loop set that to null and the
    // list could not be freed through it.
    TExpressionRec *list = parser->FirstRec;
    ASSERT_NE(list, nullptr);
    for (const char *text : {"(1", "1 2", "random random", "$100000000"}) {
        EXPECT_ANY_THROW(parser->Compile(text)) << text;
        EXPECT_EQ(parser->FirstRec, list) << text;
    }
    for (const char *text : {"1 +", "sin(1, 2)", "'a'+1", "1/0", "x + 1/0"}) {
        // Put back for each text, since the failure before it left null, and a null that was
        // already there would prove nothing.
        parser->FirstRec = list;
        EXPECT_ANY_THROW(parser->Compile(text)) << text;
        EXPECT_EQ(parser->FirstRec, nullptr) << text;
    }
    parser->DisposeList(list);
}

// After any error the parser compiles the next formula as usual and keeps its
// variables, its words and its log.
TEST(Compile, ParserStaysUsableAfterErrors) {
    auto parser = NewParser();
    parser->SubmitExpression("x := 4");
    // Compiling alone does not store the 4. The list has to run for x to get its value.
    parser->RunList(parser->FirstRec);
    const char *failing[] = {"(1",          "1 2", "random random", "sin x",  "max(1,)",
                             "1 + not not", "3!4", "sin(1, 2)",     "'a'+1",  "1/0",
                             "x + 1/0",     ",",   "$100000000",    "1e5000", "((((1"};
    int round = 0;
    for (const char *text : failing) {
        const int lines = parser->Log->Count();
        // Words made before the failure may stay, so the count may grow but must not fall.
        const int owned = parser->OwnedWords->Count();
        EXPECT_ANY_THROW(parser->SubmitExpression(text)) << text;
        EXPECT_GT(parser->Log->Count(), lines) << text;
        EXPECT_GE(parser->OwnedWords->Count(), owned) << text;

        // A text not seen before, so that it is compiled anew.
        parser->SubmitExpression("x*2+" + std::string(static_cast<std::size_t>(++round), ' ') +
                                 "0");
        EXPECT_EQ(parser->RunList(parser->FirstRec), 8.0) << "after " << text;
        EXPECT_EQ(Variable(*parser, "x")->Value, 4.0);
    }
    // The line logged at the start is still the first, so no error has cleared the log.
    EXPECT_EQ(parser->Log->Get(0), "Testovaci aplikace spustena");
}

std::string Repeat(const std::string &piece, int count) {
    std::string text;
    text.reserve(piece.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// first+1+1+...: a sum of the given number of terms.
std::string FlatSum(const char *first, int terms) {
    // FlatSum("1", 3) is "1+1+1". At least one term is needed, as a negative count would become a
    // huge size in Repeat.
    std::string text = first;
    text += Repeat("+1", terms - 1);
    return text;
}

std::string Nested(const std::string &open, const std::string &inner, int levels) {
    // open must leave exactly one bracket open per level: Nested("-(", "1", 2) is "-(-(1))".
    return Repeat(open, levels) + inner + Repeat(")", levels);
}

TEST(Compile, NestingUpToTheLimitCompiles) {
    // Exactly at the limit, which still compiles. The limit is even, so the minus signs cancel to
    // 1. In the last case each level adds 1 to the innermost 1, which gives MaxNesting + 1.
    const struct {
        std::string Text;
        double Value;
    } cases[] = {
        {Nested("(", "1", MaxNesting), 1.0},
        {Nested("-(", "1", MaxNesting), 1.0},
        {Nested("sin(", "0", MaxNesting), 0.0},
        {Nested("(1+", "1", MaxNesting), MaxNesting + 1.0},
    };
    for (const auto &c : cases) {
        auto parser = NewParser();
        parser->SubmitExpression(c.Text);
        EXPECT_EQ(parser->RunList(parser->FirstRec), c.Value) << c.Text.substr(0, 8);
    }
}

// Every bracket level opens an operand at each priority, the deepest recursion
// the limit allows.
TEST(Compile, NestingThroughEveryPriorityLevel) {
    auto parser = NewParser();
    // At every level "1 or ..." is 1 whatever stands to its right, so x is assigned 1 each time
    // and the whole gives 1.
    parser->SubmitExpression(Nested("x := 1 or not 1 = 1 + 1 * 1 ^ - ++ sin(", "1", MaxNesting));
    EXPECT_EQ(parser->RunList(parser->FirstRec), 1.0);
    EXPECT_EQ(Variable(*parser, "x")->Value, 1.0);
}

TEST(Compile, DeeperNestingIsRejected) {
    const std::string message = "Expression nested too deeply (more than 1000 levels)";
    // The first depth past the limit, and one so deep that the check has to act before recursion
    // uses up the stack.
    for (int levels : {MaxNesting + 1, 100000}) {
        for (const char *open : {"(", "-(", "sin("}) {
            auto parser = NewParser();
            const std::string text = Nested(open, "1", levels);
            try {
                parser->SubmitExpression(text);
                // Reached when nothing was raised. The text compiled although it is too deep, so
                // the test must fail here.
                ADD_FAILURE() << open << " x " << levels << ": no error";
            } catch (const EParserException &e) {
                EXPECT_EQ(e.Message, message) << open << " x " << levels;
            }
            // The same parser goes on after the rejection, so no nesting count may be left over
            // from it.
            parser->SubmitExpression("1+1");
            EXPECT_EQ(parser->RunList(parser->FirstRec), 2.0);
        }
    }
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    // The steady clock does not jump when the system time is set, so a difference can't come out
    // negative.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// 1+1+...+1 builds a tree as deep as it has terms; every stage must walk it
// without recursion and in linear time. The times are reported, not checked.
TEST(Compile, LongFlatFormulas) {
    for (int terms : {10000, 100000, 500000}) {
        auto parser = NewParser();
        const std::string text = FlatSum("1", terms);
        const auto start = std::chrono::steady_clock::now();
        parser->Compile(text);
        const double seconds = SecondsSince(start);
        std::cout << "[ timing   ] " << terms << " terms: " << seconds << " s\n";
        RecordProperty("seconds_" + std::to_string(terms), std::to_string(seconds));
        ASSERT_NE(parser->FirstRec, nullptr);
        // Everything is constant, so half a million terms end as one step that holds their number.
        EXPECT_EQ(parser->FirstRec->NextRec, nullptr);
        EXPECT_EQ(*parser->FirstRec->ArgPtrs[0], static_cast<double>(terms));
        // The last line logged must be the final result, written with the same number format as
        // elsewhere in the log.
        EXPECT_EQ(parser->Log->Get(parser->Log->Count() - 1),
                  "Vysledek: " + NumberText(static_cast<double>(terms)));
        parser->DisposeList(parser->FirstRec);
        parser->FirstRec = nullptr;
    }
}

// With a variable at the bottom nothing folds and the list keeps every step.
TEST(Compile, LongFlatFormulaOverAVariable) {
    const int terms = 500000;
    auto parser = NewParser();
    const std::string text = FlatSum("x", terms);
    const auto start = std::chrono::steady_clock::now();
    parser->Compile(text);
    std::cout << "[ timing   ] x and " << terms - 1 << " terms: " << SecondsSince(start) << " s\n";
    // x exists only after the compilation, so its value is set here. With 0 the result is the
    // number of added ones, 499999, which is also the number of steps, one for each plus.
    Variable(*parser, "x")->Value = 0;
    EXPECT_EQ(parser->RunList(parser->FirstRec), terms - 1.0);
    EXPECT_EQ(ListSteps(parser->FirstRec).size(), static_cast<std::size_t>(terms - 1));
    parser->DisposeList(parser->FirstRec);
    parser->FirstRec = nullptr;
}

} // namespace
