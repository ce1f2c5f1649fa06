// The parser when memory runs out: this program replaces the global allocation
// functions with ones that fail on demand. A parser can always be destroyed, a
// failed press leaves it usable, and (under the sanitizer build) nothing leaks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "parser/ParseExpr.h"

namespace {

// Allocations still allowed; negative: no limit.
long AllocationsLeft = -1;

void *Allocate(std::size_t size) {
    if (AllocationsLeft == 0)
        throw std::bad_alloc();
    if (AllocationsLeft > 0)
        --AllocationsLeft;
    if (void *p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Lets the next count allocations succeed and fails the rest, until it goes out
// of scope.
class TAllocationLimit {
public:
    explicit TAllocationLimit(long count) { AllocationsLeft = count; }
    TAllocationLimit(const TAllocationLimit &) = delete;
    TAllocationLimit &operator=(const TAllocationLimit &) = delete;
    ~TAllocationLimit() { AllocationsLeft = -1; }
};

} // namespace

void *operator new(std::size_t size) {
    return Allocate(size);
}
void *operator new[](std::size_t size) {
    return Allocate(size);
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}

using namespace exprparser;

namespace {

const TRegionalSettings Defaults{'.', ','};

TParserPtr<TCStyleParser> ParserWithFormulas() {
    auto parser = TCStyleParser::Create(Defaults);
    parser->SetCStyle(false);
    for (const char *text : {"x := 2", "1+2*3", "sin(x)*cos(x) + sqrt(abs(x))", "x*x + 2*x + 1"})
        parser->SubmitExpression(text);
    parser->SetVariable("x", 2);
    return parser;
}

// A new empty log: its next line needs memory of its own.
void StartEmptyLog(TCustomExpressionParser &parser) {
    parser.Log = std::make_unique<TStringList>();
}

// Destroying frees the cache and then logs; with no memory left the log line
// fails, and the parser goes all the same.
TEST(Exhaustion, ParserIsAlwaysDestroyed) {
    auto parser = ParserWithFormulas();
    StartEmptyLog(*parser);
    TAllocationLimit none(0);
    parser.reset(); // the deleter is noexcept: an escaping exception would end the program
}

TEST(Exhaustion, DiscardFreesBeforeItLogs) {
    auto parser = ParserWithFormulas();
    StartEmptyLog(*parser);
    bool failed = false;
    try {
        TAllocationLimit none(0);
        parser->DiscardCompiled();
    } catch (const std::bad_alloc &) {
        failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(parser->Texts->Count(), 0);
    EXPECT_EQ(parser->OwnedWords->Count(), 0);
    EXPECT_EQ(parser->Log->Count(), 0);
    parser->SubmitExpression("x*3");
    EXPECT_EQ(parser->Evaluate(), 6);
}

// A parser that has compiled nothing yet, so its compiled words have no memory.
TParserPtr<TCStyleParser> ParserWithoutFormulas() {
    auto parser = TCStyleParser::Create(Defaults);
    parser->SetCStyle(false);
    parser->SetVariable("x", 2);
    return parser;
}

// Runs call with the first `allowed` allocations granted, for allowed = 0, 1, 2,
// ... until call succeeds; after each failure the parser must compile and
// evaluate normally (and, under the sanitizer build, nothing may leak).
template <class F>
void FailAtEveryAllocation(const char *label, F call,
                           TParserPtr<TCStyleParser> (*makeParser)() = ParserWithFormulas) {
    for (long allowed = 0;; ++allowed) {
        auto parser = makeParser();
        bool failed = false;
        try {
            TAllocationLimit limit(allowed);
            call(*parser);
        } catch (const std::bad_alloc &) {
            failed = true;
        }
        parser->SubmitExpression("x*x + 2*x + 1");
        ASSERT_EQ(parser->Evaluate(), 9) << label << ", failing at allocation " << allowed;
        if (!failed)
            return;
        ASSERT_LT(allowed, 100000) << label << " never succeeded";
    }
}

TEST(Exhaustion, PressesFailingAtEveryAllocation) {
    for (const char *text : {"y := max(x, 3) + ('ab' < 'b') + sin(2)^2 - -x", "not not (1 < 2)",
                             "1/0 + x", "x + 1 2", "(((x)))*((2+3)*(4+5))", "'a' in 'a,b'"}) {
        FailAtEveryAllocation(text, [text](TCStyleParser &parser) {
            try {
                parser.SubmitExpression(text);
            } catch (const Exception &) { // the formula's own error, once memory suffices
            }
        });
    }
}

// The first constants of a new parser take the first block of OwnedWords' arena.
TEST(Exhaustion, FirstPressOfANewParserFailingAtEveryAllocation) {
    FailAtEveryAllocation(
        "first press",
        [](TCStyleParser &parser) { parser.SubmitExpression("y := max(x, 3) + sin(2)^2 - 1.5"); },
        ParserWithoutFormulas);
}

// Long enough that the walks leave their stack buffers.
TEST(Exhaustion, LongPressFailingAtEveryAllocation) {
    std::string text = "(1+x)";
    for (int i = 0; i < 400; ++i)
        text += "*(1+x)";
    FailAtEveryAllocation("long formula", [&text](TCStyleParser &parser) {
        parser.SubmitExpression(text);
        parser.Evaluate();
    });
}

TEST(Exhaustion, OtherCallsFailingAtEveryAllocation) {
    FailAtEveryAllocation("Evaluate", [](TCStyleParser &parser) {
        parser.SubmitExpression("sin(x)*cos(x) + sqrt(abs(x))");
        parser.Evaluate();
    });
    FailAtEveryAllocation("DefineFunction", [](TCStyleParser &parser) {
        parser.DefineFunction("twice", 1, [](const double *a) { return 2 * a[0]; });
        parser.SubmitExpression("twice(x) + twice(2)");
    });
    FailAtEveryAllocation("BindVariable", [](TCStyleParser &parser) {
        static double bound = 4;
        parser.BindVariable("z", &bound);
        parser.SubmitExpression("z := z * x");
        parser.Evaluate();
    });
    FailAtEveryAllocation("SetCStyle", [](TCStyleParser &parser) { parser.SetCStyle(true); });
}

// The embedder's parser, with x declared and the same formulas compiled.
TParserPtr<TCStyleParser> EmbeddedParserWithFormulas() {
    auto parser = TCStyleParser::Create(TParserOptions::Embedded());
    parser->SetCStyle(false);
    parser->SetVariable("x", 2);
    parser->SetVariable("z", 0);
    for (const char *text : {"1+2*3", "sin(x)*cos(x) + sqrt(abs(x))", "x*x + 2*x + 1"})
        parser->SubmitExpression(text);
    return parser;
}

// Formula objects prepared, prepared again after their steps are redirected,
// and run, with memory running out anywhere; a formula made before keeps working.
TEST(Exhaustion, FormulasFailingAtEveryAllocation) {
    const auto useFormulas = [](TCStyleParser &parser) {
        TFormula cached = parser.Prepare("x*x + 2*x + 1");
        TFormula formula = parser.Prepare("(x+1)*(x-1) + ln(x)*0");
        parser.SetCStyle(true);
        EXPECT_EQ(formula.Evaluate(), 3);
        EXPECT_EQ(cached.Evaluate(), 9);
        const std::vector<double> zs = {1, 2, 3}; // z, so that x keeps its value
        std::vector<double> out(zs.size());
        const TColumn columns[] = {{"z", zs}};
        parser.Prepare("(z+1)*(z-1)").EvaluateMany(out, columns);
        EXPECT_EQ(out[2], 8);
        EXPECT_EQ(formula.ReadVariables().size(), 1u);
    };
    FailAtEveryAllocation("formulas", useFormulas);
    FailAtEveryAllocation("formulas, embedded", useFormulas, EmbeddedParserWithFormulas);
}

// A line that cannot get memory for its block, its index or its object is not
// added; the lines before it stay as they were, and the list takes lines again.
TEST(Exhaustion, StringListKeepsItsLinesWhenAnAddFails) {
    int object = 0;
    std::vector<std::string> texts;
    for (int i = 0; i < 5000; ++i)
        texts.push_back(i % 1000 == 999 ? std::string(100000, 'L') : std::to_string(i));
    const auto objectOf = [&object](int i) { return i < 3000 ? nullptr : &object; };
    for (long allowed = 0;; ++allowed) {
        TStringList lines;
        int added = 0;
        try {
            TAllocationLimit limit(allowed);
            for (const std::string &text : texts) {
                lines.AddObject(text, objectOf(added));
                ++added;
            }
        } catch (const std::bad_alloc &) {
        }
        ASSERT_EQ(lines.Count(), added) << allowed;
        for (int i = 0; i < added; ++i) {
            ASSERT_EQ(lines.Get(i), texts[static_cast<std::size_t>(i)]) << allowed;
            ASSERT_EQ(lines.GetObject(i), objectOf(i)) << allowed;
        }
        lines.AddObject("after", &object);
        EXPECT_EQ(lines.Get(added), "after");
        EXPECT_EQ(lines.GetObject(added), &object);
        if (added == static_cast<int>(texts.size()))
            return;
        ASSERT_LT(allowed, 1000) << "the lines never fitted";
    }
}

} // namespace
