// The options a parser is created with: the defaults are the design's parser
// byte for byte; without a trace nothing is logged or kept; unknown names
// refused; constants read-only; separators fixed whatever the locale.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "parser/OObjects_internal.h"
#include "parser/ParseExpr.h"

#include "FormulaMaker.h"
#include "Outcome.h"
#include "Separators.h"

using namespace exprparser;

namespace {

using Lines = std::vector<std::string>;

Lines LogLines(const TCustomExpressionParser &parser) {
    Lines lines;
    for (int i = 0; i < parser.Log->Count(); ++i)
        lines.emplace_back(parser.Log->Get(i));
    return lines;
}

Outcome Submitted(TCustomExpressionParser &parser, const std::string &text) {
    return Observe([&] {
        parser.SubmitExpression(text);
        return parser.Evaluate();
    });
}

// A text the parser refuses, with the message and the place of its error.
struct Refusal {
    const char *Text;
    const char *Message;
    int Position;
    const char *Token;
};

void ExpectRefused(TCustomExpressionParser &parser, const Refusal &refusal) {
    SCOPED_TRACE(refusal.Text);
    try {
        parser.Prepare(refusal.Text);
        ADD_FAILURE() << "no error";
    } catch (const EParserException &e) {
        EXPECT_EQ(e.Message, refusal.Message);
        EXPECT_EQ(e.Position, refusal.Position);
        EXPECT_EQ(e.Token, refusal.Token);
    }
}

TParserOptions WithoutTrace() {
    TParserOptions options(Defaults);
    options.Trace = false;
    return options;
}

TParserOptions RefusingUnknownNames(bool trace) {
    TParserOptions options(Defaults);
    options.Trace = trace;
    options.DeclareUnknownNames = false;
    return options;
}

TParserOptions ReadOnlyConstants() {
    TParserOptions options(Defaults);
    options.WritableConstants = false;
    return options;
}

const char *const Session[] = {"x := 2", "1+2*3",     "x*x + sin(x)", "1/0",     "1 + 2 3",
                               "X := 2", "'a' = 'a'", "$ff + x",      "pi := 3", "pi"};

TEST(Options, DefaultsAreTheDesignsParser) {
    const TParserOptions defaults;
    EXPECT_TRUE(defaults.Trace);
    EXPECT_TRUE(defaults.DeclareUnknownNames);
    EXPECT_TRUE(defaults.WritableConstants);
    EXPECT_EQ(defaults.Separators.DecimalSeparator,
              TRegionalSettings::FromSystem().DecimalSeparator);

    auto design = TCStyleParser::Create(Defaults);
    auto optioned = TCStyleParser::Create(TParserOptions(Defaults));
    for (auto *parser : {design.get(), optioned.get()})
        parser->SetCStyle(false);
    for (const char *text : Session)
        EXPECT_EQ(Submitted(*optioned, text), Submitted(*design, text)) << text;
    design->DiscardCompiled();
    optioned->DiscardCompiled();
    EXPECT_EQ(LogLines(*optioned), LogLines(*design));
}

// Without a trace: no line from construction on, and the same values, errors
// and places as with it.
TEST(Options, WithoutTraceNothingIsLoggedAndNothingElseChanges) {
    auto traced = TCStyleParser::Create(Defaults);
    auto silent = TCStyleParser::Create(WithoutTrace());
    EXPECT_EQ(silent->Log->Count(), 0);
    FormulaMaker maker(7, *traced);
    for (int i = 0; i < 400; ++i) {
        // The random words draw the same numbers in both.
        const std::string text = maker.Formula();
        const uint32_t seed = RandomState();
        const Outcome withoutTrace = Submitted(*silent, text);
        SetRandomState(seed);
        EXPECT_EQ(withoutTrace, Submitted(*traced, text)) << text;
    }
    for (const char *text : Session)
        EXPECT_EQ(Submitted(*silent, text), Submitted(*traced, text)) << text;
    silent->SetVariable("x", 2);
    traced->SetVariable("x", 2);
    EXPECT_EQ(silent->Prepare("x + 1").Evaluate(), traced->Prepare("x + 1").Evaluate());
    silent->DiscardCompiled();
    silent->SetCStyle(false);
    EXPECT_EQ(silent->Log->Count(), 0);
}

// A million cache hits keep one entry and write no line; a thousand failed
// compilations keep none of the words they made.
TEST(Options, WithoutTraceRepeatedUseHoldsItsMemory) {
    auto parser = TExpressionParser::Create(WithoutTrace());
    for (int i = 0; i < 1000000; ++i)
        parser->SubmitExpression("x*x + 2*x + 1");
    EXPECT_EQ(parser->Log->Count(), 0);
    EXPECT_EQ(parser->Texts->Count(), 1);

    const int words = parser->OwnedWords->Count();
    const std::size_t blocks = ArenaOf(*parser->OwnedWords).BlockCount();
    for (int i = 0; i < 1000; ++i) {
        EXPECT_THROW(parser->SubmitExpression("1.5 + ('abc' = 'abd') + sin(2) + 1/0"), EZeroDivide);
        EXPECT_THROW(parser->SubmitExpression("2 + 3 + 4 5"), EParserException);
    }
    EXPECT_EQ(parser->OwnedWords->Count(), words);
    EXPECT_EQ(ArenaOf(*parser->OwnedWords).BlockCount(), blocks);
    EXPECT_EQ(parser->Texts->Count(), 1);
    parser->SetVariable("x", 3);
    EXPECT_EQ(parser->Evaluate(), 16);
}

// An unknown name is refused at its token, with or without a trace, and leaves
// no word, no variable and no cache entry behind.
TEST(Options, UnknownNamesAreRefusedAtTheirToken) {
    const Refusal cases[] = {
        {"pirce * 2", "Unknown name 'pirce'", 1, "pirce"},
        {"2.5 * Pirce + price", "Unknown name 'pirce'", 7, "pirce"},
        {"sin(x)", "Unknown name 'x'", 5, "x"},
        {"1 # 2", "Unknown symbol '#'", 3, "#"},
        {"min(1; 2)", "Unknown symbol ';'", 6, ";"},
        {"$zz + 1", "Unknown symbol '$zz'", 1, "$zz"},
    };
    for (bool trace : {false, true}) {
        auto parser = TExpressionParser::Create(RefusingUnknownNames(trace));
        parser->Variable("price")->Value = 4;
        const int words = parser->Words->Count();
        const int owned = parser->OwnedWords->Count();
        for (const Refusal &c : cases) {
            ExpectRefused(*parser, c);
            EXPECT_THROW(parser->SubmitExpression(c.Text), EParserException);
            EXPECT_EQ(parser->Words->Count(), words);
            EXPECT_EQ(parser->OwnedWords->Count(), owned);
            EXPECT_EQ(parser->Texts->Count(), 0);
        }
        if (!trace) {
            EXPECT_EQ(parser->Log->Count(), 0);
        }
        EXPECT_EQ(parser->Prepare("price * 2").Evaluate(), 8);
    }
}

// Variables are declared by the calls made for it, Variable and BindVariable;
// once declared, SetVariable, GetVariable and UnbindVariable work on them.
TEST(Options, VariablesAreDeclaredByTheEmbeddingCalls) {
    auto parser = TExpressionParser::Create(RefusingUnknownNames(false));
    double bound = 3;
    parser->BindVariable("b", &bound);
    parser->Variable("S");
    parser->SetVariable("s", 4);
    parser->Variable("v")->Value = 5;
    EXPECT_EQ(parser->Prepare("b + s + v").Evaluate(), 12);
    EXPECT_EQ(parser->GetVariable("S"), 4);
    parser->UnbindVariable("b");
    EXPECT_EQ(parser->GetVariable("b"), 3);
}

// Elsewhere a name the parser does not know is refused as a formula refuses it:
// a misspelt name in SetVariable would otherwise make a variable no formula
// reads. Nothing changes; a name that is no identifier, or a word that is no
// variable, keeps its own message. A parser that declares unknown names
// declares them in every one of these calls.
TEST(Options, CallsOnAVariableRefuseUnknownNames) {
    using TCall = std::function<void(TCustomExpressionParser &, const std::string &)>;
    const struct {
        const char *Name;
        TCall Run;
    } calls[] = {
        {"SetVariable", [](TCustomExpressionParser &p, const std::string &n) { p.SetVariable(n, 1); }},
        {"GetVariable", [](TCustomExpressionParser &p, const std::string &n) { p.GetVariable(n); }},
        {"UnbindVariable",
         [](TCustomExpressionParser &p, const std::string &n) { p.UnbindVariable(n); }},
    };
    const struct {
        const char *Name;
        const char *Message;
    } names[] = {
        {"Pirce", "Unknown name 'pirce'"},
        {"sin", "sin is not a variable"},
        {"2x", "'2x' is not a variable name"},
    };
    for (const auto &call : calls) {
        SCOPED_TRACE(call.Name);
        auto refusing = TExpressionParser::Create(TParserOptions::Embedded());
        refusing->Variable("price")->Value = 4;
        TFormula formula = refusing->Prepare("price * 2");
        const int words = refusing->Words->Count();
        for (const auto &name : names) {
            SCOPED_TRACE(name.Name);
            try {
                call.Run(*refusing, name.Name);
                ADD_FAILURE() << "no error";
            } catch (const EParserException &e) {
                EXPECT_EQ(e.Message, name.Message);
                EXPECT_EQ(e.Position, 0);
            }
        }
        EXPECT_EQ(refusing->Words->Count(), words);
        EXPECT_EQ(formula.Evaluate(), 8);

        auto declaring = TExpressionParser::Create(Defaults);
        call.Run(*declaring, "Pirce");
        EXPECT_NE(dynamic_cast<TGeneratedVariable *>(declaring->Words->Find("pirce")), nullptr);
    }
}

// With read-only constants an assignment or increment must write to a variable;
// the error stands at the word that would write, and the constant keeps its value.
TEST(Options, ReadOnlyConstantsRefuseWritesToAnythingButVariables) {
    const Refusal cases[] = {
        {"pi := 3", "Operator := needs a variable, not pi", 4, ":="},
        {"vat := 0.3", "Operator := needs a variable, not vat", 5, ":="},
        {"2 := 3", "Operator := needs a variable, not 2", 3, ":="},
        {"sin(1) := 2", "Operator := needs a variable, not the result of sin", 8, ":="},
        {"(1+2) := 3", "Operator := needs a variable, not the result of +", 7, ":="},
        {"x + (pi++)", "Operator ++ needs a variable, not pi", 8, "++"},
        {"--vat", "Operator -- needs a variable, not vat", 1, "--"},
    };
    auto parser = TCStyleParser::Create(ReadOnlyConstants());
    parser->SetCStyle(false);
    parser->DefineConstant("vat", 0.2);
    for (const Refusal &c : cases)
        ExpectRefused(*parser, c);
    EXPECT_EQ(parser->Texts->Count(), 0);
    EXPECT_EQ(parser->Prepare("pi").Evaluate(), std::numbers::pi);
    EXPECT_EQ(parser->Prepare("vat").Evaluate(), 0.2);
    EXPECT_EQ(parser->Prepare("x := vat * 10").Evaluate(), 2);
    EXPECT_EQ(parser->Prepare("x++").Evaluate(), 3);

    parser->SetCStyle(true); // the C-style assignment "="
    ExpectRefused(*parser, {"pi = 3", "Operator = needs a variable, not pi", 4, "="});
    EXPECT_EQ(parser->Prepare("x = 5").Evaluate(), 5);
}

// Separators fixed whatever the locale: a formula file reads the same on every
// machine with Invariant, while a parser made with the separators of a comma
// locale reads its own texts.
TEST(Options, SeparatorsAreThoseGiven) {
    const TRegionalSettings invariant = TRegionalSettings::Invariant();
    EXPECT_EQ(invariant.DecimalSeparator, '.');
    EXPECT_EQ(invariant.ListSeparator, ',');
    EXPECT_EQ(TParserOptions::Embedded().Separators.DecimalSeparator, '.');
    EXPECT_EQ(TParserOptions::Embedded().Separators.ListSeparator, ',');

    auto embedded = TExpressionParser::Create(TParserOptions::Embedded());
    EXPECT_EQ(embedded->Prepare("1.5 + min(1, 2)").Evaluate(), 2.5);
    auto comma = TExpressionParser::Create(TParserOptions(TRegionalSettings{',', ';'}));
    EXPECT_EQ(comma->Prepare("1,5 + min(1; 2)").Evaluate(), 2.5);
}

// Separators a formula could not tell from its other tokens are refused when the
// parser is made, whichever way it is given them.
TEST(Options, SeparatorsAFormulaCannotTellApartAreRefused) {
    const struct {
        TRegionalSettings Separators;
        const char *Message;
    } refused[] = {
        {{',', ','}, "The decimal separator and the list separator cannot both be ','"},
        {{'.', '.'}, "The decimal separator and the list separator cannot both be '.'"},
        {{'a', ','}, "The decimal separator 'a' cannot be a letter or '_'"},
        {{'.', 'X'}, "The list separator 'X' cannot be a letter or '_'"},
        {{'_', ','}, "The decimal separator '_' cannot be a letter or '_'"},
        {{'.', '7'}, "The list separator '7' cannot be a digit"},
        {{' ', ','}, "The decimal separator byte 0x20 cannot be white space or a control character"},
        {{'.', '\t'}, "The list separator byte 0x09 cannot be white space or a control character"},
        {{'.', '\x7f'}, "The list separator byte 0x7f cannot be white space or a control character"},
        {{'\0', ','}, "The decimal separator byte 0x00 cannot be NUL"},
        {{'.', '\xe2'}, "The list separator byte 0xe2 cannot be a byte of 0x80 or more"},
        {{'\'', ','}, "The decimal separator ''' cannot be a quote"},
        {{'.', '"'}, "The list separator '\"' cannot be a quote"},
        {{'.', '`'}, "The list separator '`' cannot be a quote"},
        {{'(', ','}, "The decimal separator '(' cannot be a bracket"},
        {{'.', ']'}, "The list separator ']' cannot be a bracket"},
        {{'$', ','}, "The decimal separator '$' cannot be the hexadecimal prefix"},
        // Every character of the standard operators, and those only the C-style
        // names have; '@' names the rewritten signs.
        {{'+', ','}, "The decimal separator '+' cannot be an operator character"},
        {{'.', '-'}, "The list separator '-' cannot be an operator character"},
        {{'*', ','}, "The decimal separator '*' cannot be an operator character"},
        {{'/', ','}, "The decimal separator '/' cannot be an operator character"},
        {{'^', ','}, "The decimal separator '^' cannot be an operator character"},
        {{'.', '%'}, "The list separator '%' cannot be an operator character"},
        {{'.', '!'}, "The list separator '!' cannot be an operator character"},
        {{'.', '<'}, "The list separator '<' cannot be an operator character"},
        {{'.', '>'}, "The list separator '>' cannot be an operator character"},
        {{'.', '='}, "The list separator '=' cannot be an operator character"},
        {{':', ','}, "The decimal separator ':' cannot be an operator character"},
        {{'.', '&'}, "The list separator '&' cannot be an operator character"},
        {{'|', ','}, "The decimal separator '|' cannot be an operator character"},
        {{'.', '@'}, "The list separator '@' cannot be an operator character"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.Message);
        TParserOptions options = TParserOptions::Embedded();
        options.Separators = r.Separators;
        const std::function<void()> makers[] = {
            [&] { TExpressionParser::Create(options); },
            [&] { TCStyleParser::Create(options); },
            [&] { TExpressionParser::Create(r.Separators); },
            [&] { TCStyleParser::Create(r.Separators); },
        };
        for (const auto &make : makers) {
            try {
                make();
                ADD_FAILURE() << "no error";
            } catch (const EParserException &e) {
                EXPECT_EQ(e.Message, r.Message);
            }
        }
    }

    // Any other pair of distinct bytes reads numbers and argument lists.
    const struct {
        TRegionalSettings Separators;
        const char *Text;
    } accepted[] = {
        {{'.', ','}, "1.5 + max(1, 2)"}, {{',', ';'}, "1,5 + max(1; 2)"},
        {{',', '.'}, "1,5 + max(1. 2)"}, {{'.', ';'}, "1.5 + max(1; 2)"},
        {{'#', '?'}, "1#5 + max(1? 2)"}, {{'.', '\\'}, "1.5 + max(1\\ 2)"},
        {{'~', ','}, "1~5 + max(1, 2)"},
    };
    for (const auto &a : accepted) {
        SCOPED_TRACE(a.Text);
        auto parser = TCStyleParser::Create(TParserOptions(a.Separators));
        EXPECT_EQ(parser->Prepare(a.Text).Evaluate(), 3.5);
        parser->SetCStyle(false);
        EXPECT_EQ(parser->Prepare(a.Text).Evaluate(), 3.5);
    }
}

// The separators stay those the parser was made with: the fields are read-only
// and Options() reports them.
TEST(Options, SeparatorsAreFixedAtCreate) {
    static_assert(!std::is_assignable_v<decltype((TExpressionParser::Create()->DecimalSeparator)), char>);
    static_assert(!std::is_assignable_v<decltype((TExpressionParser::Create()->ArgSeparator)), char>);
    for (const TRegionalSettings &separators :
         {TRegionalSettings{'.', ','}, TRegionalSettings{',', ';'}, TRegionalSettings{'#', '?'}}) {
        auto parser = TExpressionParser::Create(TParserOptions(separators));
        EXPECT_EQ(parser->DecimalSeparator, separators.DecimalSeparator);
        EXPECT_EQ(parser->ArgSeparator, separators.ListSeparator);
        EXPECT_EQ(parser->Options().Separators.DecimalSeparator, parser->DecimalSeparator);
        EXPECT_EQ(parser->Options().Separators.ListSeparator, parser->ArgSeparator);
    }
    auto fromLocale = TExpressionParser::Create();
    EXPECT_EQ(fromLocale->DecimalSeparator, TRegionalSettings::FromSystem().DecimalSeparator);
    EXPECT_EQ(fromLocale->Options().Separators.ListSeparator, fromLocale->ArgSeparator);
}

TEST(Options, EmbeddedIsQuietStrictAndReadOnly) {
    const TParserOptions embedded = TParserOptions::Embedded();
    EXPECT_FALSE(embedded.Trace);
    EXPECT_FALSE(embedded.DeclareUnknownNames);
    EXPECT_FALSE(embedded.WritableConstants);
    auto parser = TCStyleParser::Create(embedded);
    EXPECT_EQ(parser->Log->Count(), 0);
    EXPECT_TRUE(parser->CStyle);
    EXPECT_THROW(parser->Prepare("pirce * 2"), EParserException);
    EXPECT_THROW(parser->Prepare("pi = 3"), EParserException);
}

} // namespace
