// The parser object's construction and destruction, and the lexer: tokens, the
// log lines it writes, the words it makes, and its conversion errors.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_core.h"

#include "Separators.h"

using namespace exprparser;

namespace {

// Checks a parser's creation and teardown, and what Tokenize makes of a text, down to exact log
// lines, word counts and error messages. NewParser builds a small parser with nine words, and Lex
// runs one text and returns the token names with just the log lines that call added. Tracked words
// and the parser's discard hook write to Journal, which every test here shares, so a test that
// reads it must clear it first. Tokens point at words held by the parser, so several tests compare
// pointers, not only names.
std::vector<std::string> Journal;

void NoRoutine(TExpressionRec *) {}

// A word that notes its destruction in the journal.
class TTrackedWord : public TExprWord {
public:
    explicit TTrackedWord(std::string_view name) : TExprWord(name, nullptr) {}
    // Name belongs to the base class, which is destroyed after this body, so it can still be read
    // here.
    ~TTrackedWord() override { Journal.push_back("free " + Name); }
};

// A parser with a handful of words: brackets, the separator, a few operators and sin.
class TTestParser : public TCustomExpressionParser {
public:
    TTestParser(TCreateKey k, const TRegionalSettings &s) : TCustomExpressionParser(k, s) {}

    // Adds 3 + 5 + 1 = 9 words, the count the creation test expects. Symbols left out, such as "="
    // or ">=", come out of Tokenize as new variables, and LexCases relies on that, so adding a
    // word here changes expected log lines.
    void RegisterBuiltins() override {
        Words->AddSorted(new TLeftBracket("(", nullptr));
        Words->AddSorted(new TRightBracket(")", nullptr));
        // The word's name comes from the settings, so ArgSeparator must be set before this runs;
        // with {',', ';'} the word is ";".
        Words->AddSorted(new TComma(std::string(1, ArgSeparator), nullptr));
        for (const char *op : {"+", "-", "*", "<=", "<>"})
            Words->AddSorted(CreateOperator(op, NoRoutine, 2, true, 5).release());
        // release() gives the word up to the table, which frees its words when the parser is
        // destroyed.
        Words->AddSorted(CreateFunction("sin", "sin(x)", NoRoutine, 1).release());
        Log->Add("builtins registered");
    }
    std::string GetCurrentText() override { return ""; }
    // Leaves a mark in the journal, so that the destruction test can see this call come before any
    // word is freed.
    void DiscardCompiled() override { Journal.push_back("discard"); }

    // Passes ownership to Core, which keeps the word until FreeRetiredWords is called or the
    // parser is destroyed.
    void RetireWord(std::unique_ptr<TExprWord> word) { Core->Retire(std::move(word)); }
    void FreeRetiredWords() { Core->FreeRetired(); }
};

using TParser = TParserPtr<TTestParser>;

TParser NewParser(TRegionalSettings settings = Defaults) {
    return TCustomExpressionParser::Make<TTestParser>(settings);
}

// The names of the tokens and the log lines that one Tokenize call produced.
struct TLexed {
    std::vector<std::string> Names;
    std::vector<std::string> Lines;
};

// Copies the log from index first to its end; when nothing was added since first was taken, the
// result is empty.
std::vector<std::string> LinesFrom(const TStringList &log, int first) {
    std::vector<std::string> lines;
    for (int i = first; i < log.Count(); ++i)
        lines.emplace_back(log.Get(i));
    return lines;
}

TLexed Lex(TTestParser &parser, const std::string &text) {
    // Taken before the call, so that the start-up lines and those of earlier texts stay out of the
    // result.
    const int first = parser.Log->Count();
    // The collection goes away on return but the words do not: variables stay in Words and
    // constants in OwnedWords. An error passes straight through, which is why the error test calls
    // Tokenize itself.
    const std::unique_ptr<TExprCollection> tokens = parser.Tokenize(text);
    TLexed out;
    for (int i = 0; i < tokens->Count(); ++i)
        out.Names.push_back(tokens->Items(i)->Name);
    out.Lines = LinesFrom(*parser.Log, first);
    return out;
}

using TLines = std::vector<std::string>;

// --- The parser object --------------------------------------------------------

TEST(ParserObject, CreationSetsFieldsLogsAndRegisters) {
    const TParser parser = NewParser({',', ';'});
    EXPECT_EQ(parser->HexChar, '$');
    EXPECT_EQ(parser->DecimalSeparator, ',');
    EXPECT_EQ(parser->ArgSeparator, ';');
    EXPECT_TRUE(parser->Optimize);
    EXPECT_EQ(parser->FirstRec, nullptr);
    EXPECT_EQ(parser->LastRec, nullptr);
    EXPECT_EQ(parser->Words->Count(), 9);
    // Capacities are pinned along with counts, 30 here and 10 for OwnedWords, so a change in how
    // the lists are sized fails this test.
    EXPECT_EQ(parser->Words->Capacity(), 30);
    EXPECT_EQ(parser->OwnedWords->Count(), 0);
    EXPECT_EQ(parser->OwnedWords->Capacity(), 10);
    EXPECT_NE(parser->Words->Find(";"), nullptr);
    // The order shows that RegisterBuiltins runs after the start-up line is logged.
    EXPECT_EQ(LinesFrom(*parser->Log, 0),
              (TLines{"Testovaci aplikace spustena", "builtins registered"}));
}

TEST(ParserObject, DestructionDiscardsFirstThenFreesWordsOwnedWordsAndRetiredWords) {
    // Parsers destroyed by earlier tests in the same process have left "discard" entries here.
    Journal.clear();
    {
        // The inner scope ends the parser's life before the journal is compared. One tracked word
        // goes into each of the three holders; the built-in words are not tracked and leave no
        // entry.
        TParser parser = NewParser();
        parser->Words->AddSorted(new TTrackedWord("named"));
        parser->OwnedWords->Add(new TTrackedWord("owned"));
        parser->RetireWord(std::make_unique<TTrackedWord>("retired"));
    }
    EXPECT_EQ(Journal, (TLines{"discard", "free named", "free owned", "free retired"}));
}

TEST(ParserObject, FreeRetiredFreesTheRetiredWordsAtOnce) {
    Journal.clear();
    TParser parser = NewParser();
    parser->RetireWord(std::make_unique<TTrackedWord>("a"));
    parser->RetireWord(std::make_unique<TTrackedWord>("b"));
    parser->FreeRetiredWords();
    // The parser is still alive here, so there is no "discard" entry, and the words go in the
    // order they were retired.
    EXPECT_EQ(Journal, (TLines{"free a", "free b"}));
}

// --- Tokens and log lines -----------------------------------------------------

struct TLexCase {
    const char *Text;
    TLines Names;
    // One line per token: "nalezena konstanta" for a constant, "nalezena promenna" for a name not
    // yet in the table, which is then added as a variable, and "nalezen vyraz" for a word already
    // there. In "x+x" the first x is therefore logged as a variable and the second as a found
    // word.
    TLines Lines;
};

// Each case runs in a new parser, so every identifier is new at first sight.
const TLexCase LexCases[] = {
    {"", {}, {}},
    {" \t  ", {}, {}},
    {"Sin(X)",
     {"sin", "(", "x", ")"},
     {"nalezen vyraz sin", "nalezen vyraz (", "nalezena promenna x", "nalezen vyraz )"}},
    {"x+x", {"x", "+", "x"}, {"nalezena promenna x", "nalezen vyraz +", "nalezen vyraz x"}},
    {"\x01  sin \t", {"sin"}, {"nalezen vyraz sin"}},
    {"a\tb\x01"
     "c",
     {"a", "b", "c"},
     {"nalezena promenna a", "nalezena promenna b", "nalezena promenna c"}},
    {"a  *   b",
     {"a", "*", "b"},
     {"nalezena promenna a", "nalezen vyraz *", "nalezena promenna b"}},
    {"$ff", {"255"}, {"nalezena konstanta 255"}},
    {"$FFFFFFFF", {"-1"}, {"nalezena konstanta -1"}},
    {"$80000000", {"-2147483648"}, {"nalezena konstanta -2147483648"}},
    {"$1e5", {"485"}, {"nalezena konstanta 485"}},
    {"$x+$", {"$x", "+", "$"}, {"nalezena promenna $x", "nalezen vyraz +", "nalezena promenna $"}},
    {"$_1g", {"$_1g"}, {"nalezena promenna $_1g"}},
    {".5*.+1e",
     {".5", "*", ".", "+", "1e"},
     {"nalezena konstanta .5", "nalezen vyraz *", "nalezena konstanta .", "nalezen vyraz +",
      "nalezena konstanta 1e"}},
    {"2exp", {"2e", "xp"}, {"nalezena konstanta 2e", "nalezena promenna xp"}},
    {"12abc", {"12", "abc"}, {"nalezena konstanta 12", "nalezena promenna abc"}},
    {"1.5E-3x", {"1.5e-3", "x"}, {"nalezena konstanta 1.5e-3", "nalezena promenna x"}},
    {"1e+", {"1e+"}, {"nalezena konstanta 1e+"}},
    {"1.2.3", {"1.2", ".3"}, {"nalezena konstanta 1.2", "nalezena konstanta .3"}},
    {"'Hello World'", {"'hello world'"}, {"nalezena konstanta 'hello world'"}},
    {"'abc", {"'abc"}, {"nalezena konstanta 'abc"}},
    {"'it''s'", {"'it'", "'s'"}, {"nalezena konstanta 'it'", "nalezena konstanta 's'"}},
    {"'a'='b'",
     {"'a'", "=", "'b'"},
     {"nalezena konstanta 'a'", "nalezena promenna =", "nalezena konstanta 'b'"}},
    {"a<=b", {"a", "<=", "b"}, {"nalezena promenna a", "nalezen vyraz <=", "nalezena promenna b"}},
    {"a<>b", {"a", "<>", "b"}, {"nalezena promenna a", "nalezen vyraz <>", "nalezena promenna b"}},
    {"a=>b",
     {"a", "=>", "b"},
     {"nalezena promenna a", "nalezena promenna =>", "nalezena promenna b"}},
    {"<<><>=",
     {"<<", "><", ">="},
     {"nalezena promenna <<", "nalezena promenna ><", "nalezena promenna >="}},
    {"a&b", {"a", "&", "b"}, {"nalezena promenna a", "nalezena promenna &", "nalezena promenna b"}},
    {"&&|||",
     {"&&", "||", "|"},
     {"nalezena promenna &&", "nalezena promenna ||", "nalezena promenna |"}},
    {":=:!=!",
     {":=", ":", "!=", "!"},
     {"nalezena promenna :=", "nalezena promenna :", "nalezena promenna !=",
      "nalezena promenna !"}},
    {"a++", {"a", "+", "+"}, {"nalezena promenna a", "nalezen vyraz +", "nalezen vyraz +"}},
    {"--", {"-", "-"}, {"nalezen vyraz -", "nalezen vyraz -"}},
    {"#?[\\\"",
     {"#", "?", "[", "\\", "\""},
     {"nalezena promenna #", "nalezena promenna ?", "nalezena promenna [", "nalezena promenna \\",
      "nalezena promenna \""}},
    {"\xE9t\xE9",
     {"\xE9", "t", "\xE9"},
     {"nalezena promenna \xE9", "nalezena promenna t", "nalezen vyraz \xE9"}},
    {"sin(1,2)",
     {"sin", "(", "1", ",", "2", ")"},
     {"nalezen vyraz sin", "nalezen vyraz (", "nalezena konstanta 1", "nalezen vyraz ,",
      "nalezena konstanta 2", "nalezen vyraz )"}},
};

// Some results come from reading as far as a token can go: "$1e5" is hexadecimal, 256 + 224 + 5 =
// 485, not a power of ten; "2exp" gives the number "2e" and the name "xp"; "1.2.3" splits before
// its second point. Hexadecimal values are signed 32-bit, so "$FFFFFFFF" is -1.
TEST(Lexer, TokensAndLogLines) {
    for (const TLexCase &c : LexCases) {
        TParser parser = NewParser();
        const TLexed lexed = Lex(*parser, c.Text);
        EXPECT_EQ(lexed.Names, c.Names) << c.Text;
        EXPECT_EQ(lexed.Lines, c.Lines) << c.Text;
    }
}

// The point is no longer part of a number here, so "1.5" falls apart into 1, a variable named "."
// and 5.
TEST(Lexer, WithACommaAsDecimalSeparator) {
    const TLexCase cases[] = {
        {"1,5", {"1,5"}, {"nalezena konstanta 1,5"}},
        {",5;x",
         {",5", ";", "x"},
         {"nalezena konstanta ,5", "nalezen vyraz ;", "nalezena promenna x"}},
        {"1.5",
         {"1", ".", "5"},
         {"nalezena konstanta 1", "nalezena promenna .", "nalezena konstanta 5"}},
    };
    for (const TLexCase &c : cases) {
        TParser parser = NewParser({',', ';'});
        const TLexed lexed = Lex(*parser, c.Text);
        EXPECT_EQ(lexed.Names, c.Names) << c.Text;
        EXPECT_EQ(lexed.Lines, c.Lines) << c.Text;
    }
    TParser parser = NewParser({',', ';'});
    const auto tokens = parser->Tokenize("1,5e1");
    // The name alone would not show that the comma was converted as a decimal separator; the value
    // does, as 1.5 times 10 is 15.
    EXPECT_EQ(static_cast<TDoubleConstant *>(tokens->Items(0))->Value, 15.0);
}

TEST(Lexer, DoubledSignsAreOneTokenOnlyWhenTheTableHasThem) {
    TParser parser = NewParser();
    parser->Words->AddSorted(CreateOperator("++", NoRoutine, 1, true, 1).release());
    // The longer operator is taken first from the left: "+++" gives "++" and then "+". "--" is
    // still missing from the table, so it stays two tokens.
    EXPECT_EQ(Lex(*parser, "a+++b").Names, (TLines{"a", "++", "+", "b"}));
    EXPECT_EQ(Lex(*parser, "a--").Names, (TLines{"a", "-", "-"}));
}

// --- The words the lexer makes ------------------------------------------------

uint64_t Bits(double x) {
    return std::bit_cast<uint64_t>(x);
}

TEST(Lexer, ConstantsGoToOwnedWordsWithTheirValues) {
    TParser parser = NewParser();
    const auto tokens = parser->Tokenize("$ff+.5+'Abc'+1e-400+.");
    // Five constants at even positions joined by four "+" signs make nine tokens; the checks below
    // index by those positions, so a wrong count must stop the test.
    ASSERT_EQ(tokens->Count(), 9);
    ASSERT_EQ(parser->OwnedWords->Count(), 5);
    const struct {
        int Token;
        // Compared as bits, so a negative zero would fail. 255 is 0x406FE00000000000 and .5 is
        // 0x3FE0000000000000; 1e-400 is too small for a double and becomes 0, and a lone "." also
        // counts as 0.
        uint64_t Bits;
    } numbers[] = {{0, 0x406FE00000000000}, {2, 0x3FE0000000000000}, {6, 0}, {8, 0}};
    for (const auto &n : numbers) {
        const auto *word = dynamic_cast<TDoubleConstant *>(tokens->Items(n.Token));
        ASSERT_NE(word, nullptr) << n.Token;
        EXPECT_EQ(Bits(word->Value), n.Bits) << n.Token;
    }
    const auto *text = dynamic_cast<TStringConstant *>(tokens->Items(4));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Text, "abc");
    // Pairs token 0 with owned word 0, token 2 with 1, up to 8 with 4: constants are stored in
    // reading order, and the token is the stored object itself.
    for (int i = 0, owned = 0; i < tokens->Count(); i += 2, ++owned)
        EXPECT_EQ(parser->OwnedWords->Get(owned), tokens->Items(i));
    EXPECT_EQ(tokens->Items(1), parser->Words->Find("+"));
}

TEST(Lexer, VariablesStayInTheTableForLaterFormulas) {
    TParser parser = NewParser();
    const int before = parser->Words->Count();
    Lex(*parser, "Sin(X)");
    auto *x = dynamic_cast<TGeneratedVariable *>(parser->Words->Find("x"));
    ASSERT_NE(x, nullptr);
    // Only x is new; "sin" and the brackets were already there.
    EXPECT_EQ(parser->Words->Count(), before + 1);
    const TLexed again = Lex(*parser, "X*x");
    EXPECT_EQ(again.Lines, (TLines{"nalezen vyraz x", "nalezen vyraz *", "nalezen vyraz x"}));
    EXPECT_EQ(parser->Words->Count(), before + 1);
    const auto tokens = parser->Tokenize("x");
    // The very same object comes back, not another variable of that name.
    EXPECT_EQ(tokens->Items(0), x);
}

// --- Conversion errors --------------------------------------------------------

enum class TFault { Convert, Overflow };

// A text that fails to convert, and what must remain from the tokens read before the failing one.
struct TErrorCase {
    const char *Text;
    TFault Fault;
    const char *Message;
    TLines LinesBefore;
    TLines VariablesBefore;
    // The failing constant is not counted: in "a + 2 * $1.5 + c" only the 2 has been stored.
    int ConstantsBefore;
};

// "$100000000" needs 33 bits and is refused, while "$FFFFFFFF" still fits. 1e5000 exceeds even
// 80-bit extended, about 1.2e4932, and is a conversion error; 1e1000 fits that but not a double,
// about 1.8e308, and overflows. Messages quote the text in lower case.
const TErrorCase ErrorCases[] = {
    {"$100000000", TFault::Convert, "'$100000000' is not a valid integer value", {}, {}, 0},
    {"$FFFFFFFFF", TFault::Convert, "'$fffffffff' is not a valid integer value", {}, {}, 0},
    {"$1.5", TFault::Convert, "'$1.5' is not a valid integer value", {}, {}, 0},
    {"$.", TFault::Convert, "'$.' is not a valid integer value", {}, {}, 0},
    {"1e5000", TFault::Convert, "'1e5000' is not a valid floating point value", {}, {}, 0},
    {"1e1000", TFault::Overflow, "Floating point overflow", {}, {}, 0},
    {"a + 2 * $1.5 + c",
     TFault::Convert,
     "'$1.5' is not a valid integer value",
     {"nalezena promenna a", "nalezen vyraz +", "nalezena konstanta 2", "nalezen vyraz *"},
     {"a"},
     1},
    {"x*y-1E400*z",
     TFault::Overflow,
     "Floating point overflow",
     {"nalezena promenna x", "nalezen vyraz *", "nalezena promenna y", "nalezen vyraz -"},
     {"x", "y"},
     0},
};

TEST(Lexer, ConversionErrorsKeepWhatWasDoneBefore) {
    for (const TErrorCase &c : ErrorCases) {
        SCOPED_TRACE(c.Text);
        TParser parser = NewParser();
        const int firstLine = parser->Log->Count();
        const int words = parser->Words->Count();
        try {
            parser->Tokenize(c.Text);
            // Reached only when Tokenize returns normally, which would otherwise let the case pass
            // without its type or message being checked.
            ADD_FAILURE() << "no error";
        } catch (const EConvertError &e) {
            EXPECT_EQ(c.Fault, TFault::Convert);
            EXPECT_EQ(e.Message, c.Message);
        } catch (const EOverflow &e) {
            EXPECT_EQ(c.Fault, TFault::Overflow);
            EXPECT_EQ(e.Message, c.Message);
        }
        // The failing token must not have logged anything, and nothing after it may have been
        // read.
        EXPECT_EQ(LinesFrom(*parser->Log, firstLine), c.LinesBefore);
        // Variables made before the error stay in the table; a name after it, such as c in the
        // sixth-from-start text's tail, is not added.
        EXPECT_EQ(parser->Words->Count(), words + static_cast<int>(c.VariablesBefore.size()));
        for (const std::string &name : c.VariablesBefore)
            EXPECT_NE(parser->Words->Find(name), nullptr) << name;
        EXPECT_EQ(parser->OwnedWords->Count(), c.ConstantsBefore);
    }
}

} // namespace
