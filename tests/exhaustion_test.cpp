// The parser when memory runs out: this program replaces the global allocation
// functions with ones that fail on demand. A parser can always be destroyed, a
// failed press leaves it usable and its cache as it was, a failed declaration,
// replacement, binding or switch of names changes nothing, and (under the
// sanitizer build) nothing leaks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "parser/ParseExpr.h"

#include "Separators.h"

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

const char *const CachedTexts[] = {"x := 2", "1+2*3", "sin(x)*cos(x) + sqrt(abs(x))",
                                   "x*x + 2*x + 1"};

TParserPtr<TCStyleParser> ParserWithFormulas() {
    auto parser = TCStyleParser::Create(Defaults);
    parser->SetCStyle(false);
    for (const char *text : CachedTexts)
        parser->SubmitExpression(text);
    parser->SetVariable("x", 2);
    return parser;
}

// The embedder's parser, with x declared and the same formulas compiled.
TParserPtr<TCStyleParser> EmbeddedParserWithFormulas() {
    auto parser = TCStyleParser::Create(TParserOptions::Embedded());
    parser->SetCStyle(false);
    parser->Variable("x")->Value = 2;
    parser->Variable("z")->Value = 0;
    for (const char *text : {"1+2*3", "sin(x)*cos(x) + sqrt(abs(x))", "x*x + 2*x + 1"})
        parser->SubmitExpression(text);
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

// What a call left, looked at after it: nothing to look at here.
struct TNoCheck {
    void operator()(TCStyleParser &, bool) const {}
};

// Runs call with the first `allowed` allocations granted, for allowed = 0, 1, 2,
// ... until call succeeds; after each failure the parser must compile and
// evaluate normally (and, under the sanitizer build, nothing may leak). check
// looks at the parser first, told whether the call failed.
template <class F, class Check = TNoCheck>
void FailAtEveryAllocation(const char *label, F call,
                           TParserPtr<TCStyleParser> (*makeParser)() = ParserWithFormulas,
                           Check check = {}) {
    for (long allowed = 0;; ++allowed) {
        auto parser = makeParser();
        bool failed = false;
        try {
            TAllocationLimit limit(allowed);
            call(*parser);
        } catch (const std::bad_alloc &) {
            failed = true;
        }
        SCOPED_TRACE(std::string(label) + ", failing at allocation " + std::to_string(allowed));
        check(*parser, failed);
        if (::testing::Test::HasFatalFailure())
            return;
        parser->SubmitExpression("x*x + 2*x + 1");
        ASSERT_EQ(parser->Evaluate(), 9) << label << ", failing at allocation " << allowed;
        if (!failed)
            return;
        ASSERT_LT(allowed, 100000) << label << " never succeeded";
    }
}

// A press that fails for want of memory leaves the cache as it was: no entry
// for its text, the same current entry.
TEST(Exhaustion, PressesFailingAtEveryAllocation) {
    const auto cacheAsItWas = [](TCStyleParser &parser, bool failed) {
        if (!failed)
            return;
        EXPECT_EQ(parser.Texts->Count(), static_cast<int>(std::size(CachedTexts)));
        EXPECT_EQ(parser.GetCurrentText(), CachedTexts[std::size(CachedTexts) - 1]);
    };
    for (const char *text : {"y := max(x, 3) + ('ab' < 'b') + sin(2)^2 - -x", "not not (1 < 2)",
                             "1/0 + x", "x + 1 2", "(((x)))*((2+3)*(4+5))", "'a' in 'a,b'"}) {
        FailAtEveryAllocation(
            text,
            [text](TCStyleParser &parser) {
                try {
                    parser.SubmitExpression(text);
                } catch (const Exception &) { // the formula's own error, once memory suffices
                }
            },
            ParserWithFormulas, cacheAsItWas);
    }
}

// A lazy "if" takes its jump steps before it is flattened, and folding takes the
// branch of a constant condition: a press failing anywhere frees what it made.
TEST(Exhaustion, LazyIfPressesFailingAtEveryAllocation) {
    for (const char *text : {"if(x > 0, ln(x), 0) + if(1 < 2, x, 1/0)",
                             "if(x > 0, if(z > 1, 2, 3), sqrt(2) * x) + if(2 > 1, 3 * x, 1)"}) {
        FailAtEveryAllocation(
            text, [text](TCStyleParser &parser) { parser.SubmitExpression(text); },
            EmbeddedParserWithFormulas);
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
}

// The word table in key order, and every word found by its name both through
// the index of names and by the halving search.
void ExpectConsistentTable(const TExpressList &words) {
    for (int i = 0; i < words.Count(); ++i) {
        const TExprWord *word = words.Items(i);
        if (i > 0) {
            ASSERT_LT(words.CompareKeys(words.Items(i - 1)->Name.c_str(), word->Name.c_str()), 0)
                << word->Name;
        }
        int at = -1;
        ASSERT_EQ(words.Find(word->Name, &at), word) << word->Name;
        ASSERT_EQ(at, i) << word->Name;
        ASSERT_EQ(words.Find(word->Name), word) << word->Name;
    }
}

// A table whose first replacement finds no old word, so the switch adds its new
// word to the table (and to the index of names, in step after the switch's own
// look-up).
TParserPtr<TCStyleParser> ParserWithoutFactorial() {
    auto parser = ParserWithFormulas();
    parser->ReplaceWord("!", nullptr);
    return parser;
}

// A table that refuses the first replacement's new word, which is retired.
TParserPtr<TCStyleParser> ParserWithItsOwnFact() {
    auto parser = ParserWithFormulas();
    parser->DefineFunction("fact", 1, [](const double *a) { return a[0]; });
    return parser;
}

// The switch of names is done whole or not at all.
TEST(Exhaustion, SetCStyleFailingAtEveryAllocation) {
    const auto oneSet = [](TCStyleParser &parser, bool failed) {
        const bool cStyle = !failed;
        EXPECT_EQ(parser.CStyle, cStyle);
        for (const char *name : {"mod", "or", "and", ":=", "<>", "not"})
            EXPECT_EQ(parser.Words->Find(name) != nullptr, !cStyle) << name;
        for (const char *name : {"perc", "||", "&&", "==", "!="})
            EXPECT_EQ(parser.Words->Find(name) != nullptr, cStyle) << name;
        const TExprWord *fact = parser.Words->Find("fact");
        const bool ownFact = dynamic_cast<const TUserFunction *>(fact) != nullptr;
        EXPECT_TRUE(ownFact || (fact != nullptr) == cStyle);
        ExpectConsistentTable(*parser.Words);
    };
    const auto toCStyle = [](TCStyleParser &parser) { parser.SetCStyle(true); };
    FailAtEveryAllocation("SetCStyle", toCStyle, ParserWithFormulas, oneSet);
    FailAtEveryAllocation("SetCStyle without !", toCStyle, ParserWithoutFactorial, oneSet);
    FailAtEveryAllocation("SetCStyle with a fact of its own", toCStyle, ParserWithItsOwnFact,
                          oneSet);
}

// Reserved room is kept: the insertions it was made for need no memory, also
// beyond the entries a list's capacity reserves by itself (4096).
TEST(Exhaustion, ReservedRoomNeedsNoMemory) {
    for (int count : {0, 10, 4096}) {
        TList list;
        for (int i = 0; i < count; ++i)
            list.Add(nullptr);
        list.Reserve(100);
        TAllocationLimit none(0);
        for (int i = 0; i < 100; ++i)
            list.Insert(count / 2, &list);
        EXPECT_EQ(list.Count(), count + 100);
    }
}

// The parser with the formula the replacements below change.
TParserPtr<TCStyleParser> ParserWithSine() {
    auto parser = ParserWithFormulas();
    parser->SubmitExpression("sin(x) + 1");
    return parser;
}

// ReplaceWord takes the old word out of the table and out of the compiled
// formulas whole, or leaves both as they were: the cached "sin(x) + 1" runs the
// old sine or the new word (10 for any argument), never a freed one.
TEST(Exhaustion, ReplaceWordFailingAtEveryAllocation) {
    // The new word's name; null: the old word only leaves the table, and
    // compiled formulas go on using it.
    for (const char *newName :
         {"sin", "sine", "cos" /* taken */, static_cast<const char *>(nullptr)}) {
        const auto replace = [newName](TCStyleParser &parser) {
            std::unique_ptr<TExprWord> newWord;
            if (newName != nullptr)
                newWord = std::make_unique<TUserFunction>(
                    newName, 1, [](const double *) { return 10.0; }, false);
            parser.ReplaceWord("sin", std::move(newWord));
        };
        const auto check = [newName](TCStyleParser &parser, bool failed) {
            ExpectConsistentTable(*parser.Words);
            const TExprWord *sine = parser.Words->Find("sin");
            const bool isNew = dynamic_cast<const TUserFunction *>(sine) != nullptr;
            if (failed)
                EXPECT_TRUE(sine != nullptr && !isNew) << "the built-in sine stays";
            else if (newName == nullptr || std::string_view(newName) != "sin")
                EXPECT_EQ(sine, nullptr);
            else
                EXPECT_TRUE(isNew);
            parser.SubmitExpression("sin(x) + 1"); // cached: compiled before the replacement
            const bool redirected = newName != nullptr && !failed;
            EXPECT_DOUBLE_EQ(parser.Evaluate(), redirected ? 11 : std::sin(2.0) + 1);
        };
        FailAtEveryAllocation(newName != nullptr ? newName : "no new word", replace, ParserWithSine,
                              check);
    }
}

// The double x is bound to below; it holds x's value, 2, between the attempts.
double BoundX = 2;

TParserPtr<TCStyleParser> ParserWithBoundX() {
    auto parser = ParserWithFormulas();
    parser->BindVariable("x", &BoundX);
    return parser;
}

// A variable that cached formulas use, bound and unbound: the variable and the
// formulas move together, or neither moves; either way its double is refused
// to another variable.
TEST(Exhaustion, BindingFailingAtEveryAllocation) {
    const auto check = [](TCStyleParser &parser, bool failed, bool toBound) {
        TGeneratedVariable *x = parser.Variable("x");
        EXPECT_EQ(x->Storage == &BoundX, toBound != failed);
        BoundX = 5;
        x->Value = 5;
        parser.SubmitExpression("x*x + 2*x + 1"); // cached before
        EXPECT_EQ(parser.Evaluate(), 36);
        BoundX = 2;
        x->Value = 2;
        EXPECT_THROW(parser.BindVariable("q", x->Storage), EParserException);
    };
    FailAtEveryAllocation(
        "BindVariable of a variable in use",
        [](TCStyleParser &parser) { parser.BindVariable("x", &BoundX); }, ParserWithFormulas,
        [&check](TCStyleParser &parser, bool failed) { check(parser, failed, true); });
    FailAtEveryAllocation(
        "UnbindVariable", [](TCStyleParser &parser) { parser.UnbindVariable("x"); },
        ParserWithBoundX,
        [&check](TCStyleParser &parser, bool failed) { check(parser, failed, false); });
}

// --- Declarations ---------------------------------------------------------------

// Enough new words to cross several growths of the word table and of its index
// of names.
constexpr int DeclaredCount = 80;

std::string DeclaredName(int i) {
    std::string name(1, 'w');
    return name += std::to_string(i);
}

// The doubles of the bound declarations, one per word.
double BoundDoubles[DeclaredCount];

// How a formula uses word i, which gives i there.
enum class TUse { Variable, Constant, Function };

// One way to declare word i, what it is once declared, and how it is used.
struct TDeclaration {
    const char *Label;
    void (*Declare)(TCStyleParser &parser, int i);
    bool (*IsDeclared)(const TExprWord *word, int i);
    TUse Use;
    // The declaration may raise after it made the word (a formula that names a
    // new variable keeps it when it fails later on).
    bool MayKeepFailed = false;
    TParserPtr<TCStyleParser> (*MakeParser)() = EmbeddedParserWithFormulas;
};

bool IsVariableOf(const TExprWord *word, double value) {
    const auto *variable = dynamic_cast<const TGeneratedVariable *>(word);
    return variable != nullptr && variable->Storage == &variable->Value &&
           std::bit_cast<uint64_t>(variable->Value) == std::bit_cast<uint64_t>(value);
}

const TDeclaration Declarations[] = {
    // SetVariable declares only where unknown names become variables.
    {"SetVariable", [](TCStyleParser &parser, int i) { parser.SetVariable(DeclaredName(i), i); },
     [](const TExprWord *word, int i) { return IsVariableOf(word, i); }, TUse::Variable, false,
     ParserWithFormulas},
    {"Variable", [](TCStyleParser &parser, int i) { parser.Variable(DeclaredName(i)); },
     [](const TExprWord *word, int) { return IsVariableOf(word, DefaultNaN()); }, TUse::Variable},
    {"BindVariable",
     [](TCStyleParser &parser, int i) { parser.BindVariable(DeclaredName(i), &BoundDoubles[i]); },
     [](const TExprWord *word, int i) {
         const auto *variable = dynamic_cast<const TGeneratedVariable *>(word);
         return variable != nullptr && variable->Storage == &BoundDoubles[i];
     },
     TUse::Variable},
    {"DefineFunction",
     [](TCStyleParser &parser, int i) {
         parser.DefineFunction(DeclaredName(i), 1, [](const double *a) { return a[0]; });
     },
     [](const TExprWord *word, int) {
         return dynamic_cast<const TUserFunction *>(word) != nullptr && word->ArgumentCount() == 1;
     },
     TUse::Function},
    {"DefineConstant",
     [](TCStyleParser &parser, int i) { parser.DefineConstant(DeclaredName(i), i); },
     [](const TExprWord *word, int i) {
         const auto *constant = dynamic_cast<const TConstant *>(word);
         return constant != nullptr && constant->Value == i;
     },
     TUse::Constant},
    {"a formula naming a new variable",
     [](TCStyleParser &parser, int i) { parser.SubmitExpression(DeclaredName(i) + " := 0"); },
     [](const TExprWord *word, int) {
         return dynamic_cast<const TGeneratedVariable *>(word) != nullptr;
     },
     TUse::Variable, true, ParserWithFormulas},
};

// Words 0 to declared - 1 are declared, the others not (the one whose declaration
// failed may be, where the declaration allows it); the table is in order.
void ExpectDeclaredUpTo(const TCStyleParser &parser, const TDeclaration &d, int declared,
                        bool failed) {
    ExpectConsistentTable(*parser.Words);
    for (int i = 0; i < DeclaredCount; ++i) {
        const TExprWord *word = parser.Words->Find(DeclaredName(i));
        if (i < declared || (word != nullptr && failed && d.MayKeepFailed && i == declared))
            EXPECT_TRUE(word != nullptr && d.IsDeclared(word, i)) << DeclaredName(i);
        else
            EXPECT_EQ(word, nullptr) << DeclaredName(i);
    }
}

// After the failure the declarations are completed, and one formula uses every
// word.
void ExpectEveryWordUsable(TCStyleParser &parser, const TDeclaration &d, int declared) {
    std::string text = "0";
    double sum = 0;
    for (int i = 0; i < DeclaredCount; ++i) {
        if (i >= declared && parser.Words->Find(DeclaredName(i)) == nullptr)
            d.Declare(parser, i);
        if (d.Use == TUse::Variable)
            parser.SetVariable(DeclaredName(i), i);
        text.append(" + ").append(DeclaredName(i));
        if (d.Use == TUse::Function)
            text.append("(").append(std::to_string(i)).append(")");
        sum += i;
    }
    parser.SubmitExpression(text);
    EXPECT_EQ(parser.Evaluate(), sum);
}

// Each declaration failing at every allocation in turn: the word is declared
// whole or not at all, and the table stays usable.
TEST(Exhaustion, DeclarationsFailingAtEveryAllocation) {
    for (const TDeclaration &d : Declarations) {
        int declared = 0;
        const auto declare = [&d, &declared](TCStyleParser &parser) {
            for (declared = 0; declared < DeclaredCount; ++declared)
                d.Declare(parser, declared);
        };
        const auto check = [&d, &declared](TCStyleParser &parser, bool failed) {
            ExpectDeclaredUpTo(parser, d, declared, failed);
            if (!::testing::Test::HasFailure())
                ExpectEveryWordUsable(parser, d, declared);
        };
        FailAtEveryAllocation(d.Label, declare, d.MakeParser, check);
    }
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
