// The expression cache: texts compiled once and found again without regard to
// ASCII case, the current text, discarding everything compiled, and the plain
// parser without a cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BuiltinRoutine.h"
#include "PlainParser.h"
#include "Separators.h"
#include "parser/ParseExpr.h"

using namespace exprparser;

namespace {

using Lines = std::vector<std::string>;

// The log lines appended since the log held `from` lines.
Lines LogSince(const TCustomExpressionParser &parser, int from) {
    Lines lines;
    for (int i = from; i < parser.Log->Count(); ++i)
        lines.emplace_back(parser.Log->Get(i));
    return lines;
}

std::string SubmissionLine(const std::string &text) {
    return "Vyraz \"" + text + "\" vlozen pro vypocet";
}

// Runs the current compiled list and gives its result.
double RunCurrent(TCustomExpressionParser &parser) {
    return parser.RunList(parser.FirstRec);
}

class CacheTest : public ::testing::Test {
protected:
    TParserPtr<TExpressionParser> Parser = TExpressionParser::Create(Defaults);

    // Submits text and gives the log lines the submission appended.
    Lines Submit(const std::string &text, int *index = nullptr) {
        const int from = Parser->Log->Count();
        const int result = Parser->SubmitExpression(text);
        if (index != nullptr)
            *index = result;
        return LogSince(*Parser, from);
    }
};

TEST_F(CacheTest, FirstTextIsCompiledAndStoredWithItsList) {
    int index = -2;
    const Lines lines = Submit("1+2*3", &index);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(lines, (Lines{SubmissionLine("1+2*3"), "nalezena konstanta 1", "nalezen vyraz +",
                            "nalezena konstanta 2", "nalezen vyraz *", "nalezena konstanta 3",
                            "testuji seznam funkci",
                            "Vypocet: ", "   prubezny vysledek:  6.00000000000000E+0000",
                            "Vysledek:  7.00000000000000E+0000"}));
    ASSERT_EQ(Parser->Texts->Count(), 1);
    EXPECT_EQ(Parser->Texts->Get(0), "1+2*3");
    EXPECT_EQ(Parser->Texts->GetObject(0), Parser->FirstRec);
    EXPECT_EQ(Parser->CurrentIndex, 0);
    EXPECT_EQ(Parser->GetCurrentText(), "1+2*3");
}

// A text seen before logs only its submission line, compiles nothing and makes
// its own list current again.
TEST_F(CacheTest, RepeatedTextReusesItsList) {
    Submit("x*2+1");
    Submit("x-1");
    const int owned = Parser->OwnedWords->Count();
    auto *firstList = Parser->Texts->GetObject(0);

    int index = -2;
    EXPECT_EQ(Submit("x*2+1", &index), Lines{SubmissionLine("x*2+1")});
    EXPECT_EQ(index, 0);
    EXPECT_EQ(Parser->CurrentIndex, 0);
    EXPECT_EQ(Parser->FirstRec, firstList);
    EXPECT_EQ(Parser->OwnedWords->Count(), owned);
    EXPECT_EQ(Parser->Texts->Count(), 2);
}

// The search ignores ASCII case and keeps the text of the first submission; any
// other difference, blanks included, makes a new entry.
TEST_F(CacheTest, LookupIgnoresCaseOnly) {
    struct Case {
        std::string Text;
        int Index;
        bool Compiled;
    };
    const Case cases[] = {
        {"sin(0)", 0, true}, {"SIN(0)", 0, false}, {"Sin(0)", 0, false}, {"sin( 0)", 1, true},
        {"1+2", 2, true},    {"1 + 2", 3, true},   {"1+2 ", 4, true},    {"1+2", 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Text);
        int index = -2;
        const Lines lines = Submit(c.Text, &index);
        EXPECT_EQ(index, c.Index);
        EXPECT_EQ(lines.size() > 1, c.Compiled);
        EXPECT_EQ(lines.front(), SubmissionLine(c.Text));
    }
    EXPECT_EQ(Parser->Texts->Count(), 5);
    Submit("SIN(0)");
    EXPECT_EQ(Parser->GetCurrentText(), "sin(0)");
}

// Every letter in every position of an eight-byte group folds; the neighbours
// of the letters ('@', '[', '`', '{') and bytes above 127 do not.
TEST_F(CacheTest, LookupFoldsExactlyTheAsciiLetters) {
    const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ+ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string lower = upper;
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    EXPECT_EQ(Parser->SubmitExpression(upper), 0);
    EXPECT_EQ(Parser->SubmitExpression(lower), 0);
    EXPECT_EQ(Parser->SubmitExpression(lower.substr(5)), 1);
    EXPECT_EQ(Parser->SubmitExpression(upper.substr(5)), 1);

    const char *const distinct[] = {"'@'", "'`'", "'['", "'{'", "'\xC9'", "'\xE9'"};
    for (const char *text : distinct)
        Parser->SubmitExpression(std::string("'a' = ") + text);
    EXPECT_EQ(Parser->Texts->Count(), 2 + static_cast<int>(std::size(distinct)));
}

// Texts of every length from 1 to 80 bytes: the same letters in the other case
// find the entry, a single letter changed at the start, the middle or the end
// makes a new one.
TEST_F(CacheTest, LookupTellsTextsOfEveryLengthApart) {
    const auto name = [](std::size_t length) {
        std::string text = "q";
        while (text.size() < length)
            text += static_cast<char>('a' + text.size() * 7 % 26);
        return text;
    };
    const auto upper = [](std::string text) {
        for (char &c : text)
            c = static_cast<char>(c - 'a' + 'A');
        return text;
    };
    int entries = 0;
    for (std::size_t length = 1; length <= 80; ++length) {
        SCOPED_TRACE(length);
        const std::string text = name(length);
        const int index = Parser->SubmitExpression(text);
        ASSERT_EQ(index, entries++);
        EXPECT_EQ(Parser->SubmitExpression(upper(text)), index);
        for (std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
            std::string changed = text;
            changed[at] = changed[at] == 'z' ? 'y' : 'z';
            const int other = Parser->SubmitExpression(changed);
            if (other == entries)
                ++entries;
            EXPECT_NE(other, index) << changed;
            EXPECT_EQ(Parser->SubmitExpression(upper(changed)), other);
        }
    }
    EXPECT_EQ(Parser->Texts->Count(), entries);
}

// Entries added to Texts from outside are found, in order, like the parser's own.
TEST_F(CacheTest, LookupSeesEntriesAddedFromOutside) {
    Submit("1+1");
    Parser->Compile("2+2");
    Parser->Texts->AddObject("2+2", Parser->FirstRec);
    int index = -2;
    const Lines lines = Submit("2+2", &index);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(lines.size(), 1u);
    Parser->Texts->AddObject("2+2", nullptr);
    Submit("2+2", &index);
    EXPECT_EQ(index, 1);

    // Emptied and refilled to the same count: the index follows.
    void *list = Parser->Texts->GetObject(0);
    void *other = Parser->Texts->GetObject(1);
    Parser->Texts->Clear();
    Parser->Texts->AddObject("3+3", list);
    Parser->Texts->AddObject("1+1", other);
    Parser->Texts->AddObject("4+4", nullptr);
    Submit("1+1", &index);
    EXPECT_EQ(index, 1);
    Submit("3+3", &index);
    EXPECT_EQ(index, 0);
}

// Many entries: every one is found again at its own index.
TEST_F(CacheTest, LookupScalesToManyEntries) {
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(Parser->SubmitExpression("X+" + std::to_string(i)), i);
    for (int i = 1999; i >= 0; --i)
        ASSERT_EQ(Parser->SubmitExpression("x+" + std::to_string(i)), i);
    EXPECT_EQ(Parser->Texts->Count(), 2000);
    Parser->DiscardCompiled();
    EXPECT_EQ(Parser->SubmitExpression("x+7"), 0);
}

TEST_F(CacheTest, EmptyTextIsNoSubmission) {
    Submit("1");
    int index = 0;
    EXPECT_EQ(Submit("", &index), Lines{});
    EXPECT_EQ(index, -1);
    EXPECT_EQ(Parser->CurrentIndex, -1);
    EXPECT_EQ(Parser->Texts->Count(), 1);
}

// A failed text is not cached, CurrentIndex keeps its value, and the same text is
// compiled again next time.
TEST_F(CacheTest, FailedTextIsNotCached) {
    Submit("2+3");
    Submit("4");
    Submit("2+3");
    const Lines failed = {SubmissionLine("1/0"),  "nalezena konstanta 1",  "nalezen vyraz /",
                          "nalezena konstanta 0", "testuji seznam funkci", "Vypocet: "};
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int from = Parser->Log->Count();
        EXPECT_THROW(Parser->SubmitExpression("1/0"), EZeroDivide);
        EXPECT_EQ(LogSince(*Parser, from), failed);
        EXPECT_EQ(Parser->Texts->Count(), 2);
        EXPECT_EQ(Parser->CurrentIndex, 0);
        EXPECT_EQ(Parser->GetCurrentText(), "2+3");
    }
}

TEST(CacheNewParser, FailedFirstTextKeepsIndexZero) {
    auto parser = TExpressionParser::Create(Defaults);
    EXPECT_THROW(parser->SubmitExpression("(1"), EParserException);
    EXPECT_EQ(parser->CurrentIndex, 0);
    EXPECT_EQ(parser->Texts->Count(), 0);
}

// The tree builder names the formula under compilation as it was submitted, not
// the current entry of the cache.
TEST(CacheNewParser, SyntaxErrorNamesTheSubmittedText) {
    auto parser = TExpressionParser::Create(Defaults);
    for (const std::string text : {"random random", "RANDOM Pi"}) {
        try {
            parser->SubmitExpression(text);
            ADD_FAILURE() << "no error for " << text;
        } catch (const EParserException &error) {
            EXPECT_STREQ(error.what(), ("Syntax error in expression " + text).c_str());
        }
    }
    parser->SubmitExpression("1");
    try {
        parser->SubmitExpression("pi random");
        ADD_FAILURE() << "no error";
    } catch (const EParserException &error) {
        EXPECT_STREQ(error.what(), "Syntax error in expression pi random");
    }
    EXPECT_EQ(parser->GetCurrentText(), "1");
}

// Without a valid current entry the string list's index error comes out.
TEST(CacheNewParser, CurrentTextNeedsAValidEntry) {
    auto parser = TExpressionParser::Create(Defaults);
    const auto expectIndexError = [&](const char *message) {
        try {
            parser->GetCurrentText();
            ADD_FAILURE() << "no error";
        } catch (const EStringListError &error) {
            EXPECT_STREQ(error.what(), message);
        }
    };
    expectIndexError("List index out of bounds (0)");
    parser->SubmitExpression("a");
    EXPECT_EQ(parser->GetCurrentText(), "a");
    parser->SubmitExpression("");
    expectIndexError("List index out of bounds (-1)");
    parser->SubmitExpression("A");
    EXPECT_EQ(parser->GetCurrentText(), "a");
    parser->DiscardCompiled();
    expectIndexError("List index out of bounds (-1)");
}

// DiscardCompiled frees every list and every word made while compiling; the
// variables stay known and keep their values.
TEST_F(CacheTest, DiscardKeepsVariables) {
    Submit("x := 5");
    RunCurrent(*Parser);
    Submit("x*2+y");
    const int words = Parser->Words->Count();
    ASSERT_GT(Parser->OwnedWords->Count(), 0);

    const int from = Parser->Log->Count();
    Parser->DiscardCompiled();
    EXPECT_EQ(LogSince(*Parser, from), Lines{"Mazu vlozene vyrazy"});
    EXPECT_EQ(Parser->Texts->Count(), 0);
    EXPECT_EQ(Parser->OwnedWords->Count(), 0);
    EXPECT_EQ(Parser->FirstRec, nullptr);
    EXPECT_EQ(Parser->LastRec, nullptr);
    EXPECT_EQ(Parser->CurrentIndex, -1);
    EXPECT_EQ(Parser->Words->Count(), words);
    auto *x = dynamic_cast<TDoubleConstant *>(Parser->Words->Find("x"));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->Value, 5.0);

    int index = -2;
    EXPECT_EQ(Submit("x*2+y", &index),
              (Lines{SubmissionLine("x*2+y"), "nalezen vyraz x", "nalezen vyraz *",
                     "nalezena konstanta 2", "nalezen vyraz +", "nalezen vyraz y",
                     "testuji seznam funkci"}));
    EXPECT_EQ(index, 0);
}

// A list made by calling Compile directly belongs to no entry; discarding frees
// it too (the sanitizer build reports a leak otherwise).
TEST_F(CacheTest, DiscardFreesAListCompiledOutsideTheCache) {
    Submit("x+1");
    Parser->Compile("x*3");
    ASSERT_NE(Parser->FirstRec, Parser->Texts->GetObject(0));
    Parser->DiscardCompiled();
    EXPECT_EQ(Parser->FirstRec, nullptr);
}

// Destruction runs the cache's DiscardCompiled with a full cache, a failed text,
// a replaced word and a list outside the cache; the sanitizer build checks that
// everything is freed exactly once.
TEST(CacheNewParser, DestroysAFullCache) {
    auto parser = TExpressionParser::Create(Defaults);
    for (const char *text :
         {"1+2", "x := 3", "x*x", "sin(x)+1", "'a' = 'b'", "'a' < x", "1/0", "7"})
        try {
            parser->SubmitExpression(text);
        } catch (const Exception &) {
        }
    parser->ReplaceWord("*", CreateOperator("*", RoutineOf("*"), 2, true, 30));
    parser->ReplaceWord("sin", CreateFunction("cos", "refused", RoutineOf("cos"), 1));
    parser->Compile("x - 1");
    parser.reset();
    SUCCEED();
}

// A construction that fails after registration destroys the parser before the
// cache exists; whatever was compiled by then is still freed.
class TFailingParser : public TExpressionParser {
public:
    using TExpressionParser::TExpressionParser;
    void RegisterBuiltins() override {
        TExpressionParser::RegisterBuiltins();
        Compile("x + 2*3");
        throw Exception("construction failed");
    }
};

TEST(CacheNewParser, FailedConstructionIsCleanedUp) {
    EXPECT_THROW(TCustomExpressionParser::Make<TFailingParser>(Defaults), Exception);
}

// The plain parser keeps only the list at FirstRec: it logs no submission line,
// gives 0 (or -1 for an empty text) and frees the list it replaces.
TEST(PlainParser, SubmissionKeepsOnlyTheCurrentList) {
    auto parser = TCustomExpressionParser::Make<TPlainParser>(Defaults);
    EXPECT_EQ(parser->SubmitExpression(""), -1);
    const int from = parser->Log->Count();
    EXPECT_EQ(parser->SubmitExpression("a+1"), 0);
    EXPECT_EQ(LogSince(*parser, from), (Lines{"nalezena promenna a", "nalezen vyraz +",
                                              "nalezena konstanta 1", "testuji seznam funkci"}));
    EXPECT_EQ(parser->SubmitExpression("a+2"), 0);
    EXPECT_THROW(parser->SubmitExpression("a+"), EParserException);
    EXPECT_THROW(parser->SubmitExpression("a b"), EParserException);
    try {
        parser->SubmitExpression("a a+1");
        ADD_FAILURE() << "no error";
    } catch (const EParserException &error) {
        EXPECT_STREQ(error.what(), "a two space limited variables/constants");
    }
    EXPECT_EQ(parser->SubmitExpression("a+3"), 0);
    auto *a = dynamic_cast<TDoubleConstant *>(parser->Words->Find("a"));
    ASSERT_NE(a, nullptr);
    a->Value = 4;
    EXPECT_EQ(RunCurrent(*parser), 7.0);
    parser->DiscardCompiled();
    EXPECT_EQ(parser->FirstRec, nullptr);
    EXPECT_EQ(parser->OwnedWords->Count(), 0);
}

// The plain parser redirects its one list when a word is replaced.
TEST(PlainParser, ReplacementRedirectsTheCurrentList) {
    auto parser = TCustomExpressionParser::Make<TPlainParser>(Defaults);
    parser->SubmitExpression("a+10");
    dynamic_cast<TDoubleConstant &>(*parser->Words->Find("a")).Value = 4;
    parser->ReplaceWord("+", CreateOperator("+", RoutineOf("-"), 2, true, 40));
    EXPECT_EQ(parser->FirstRec->Word, parser->Words->Find("+"));
    EXPECT_EQ(RunCurrent(*parser), -6.0);
    parser->ReplaceWord("a", std::make_unique<TDoubleConstant>("b", 20.0));
    EXPECT_EQ(RunCurrent(*parser), 10.0);
    try {
        parser->ReplaceWord("+", CreateFunction("neg", "", RoutineOf("-@"), 1));
        ADD_FAILURE() << "no error";
    } catch (const EParserException &) {
        ADD_FAILURE() << "a mismatch is not a syntax error";
    } catch (const Exception &error) {
        EXPECT_STREQ(error.what(), "Cannot replace variable/function NFuntionArg doesn't match");
    }
}

} // namespace
