// A cache with a limit (TParserOptions::CacheLimit): past it the least recently
// used text goes with its steps and words, but never the current one nor one a
// formula object holds; memory stays flat over any number of distinct texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_core.h"

using namespace exprparser;

namespace {

TParserOptions Limited(std::size_t limit) {
    TParserOptions options = TParserOptions::Embedded();
    options.CacheLimit = limit;
    return options;
}

// What the parser holds for its compiled texts.
struct TFootprint {
    std::size_t Texts, Lines, Words, Steps, StepBlocks, Leaves, LeafBlocks;

    static TFootprint Of(TExpressionParser &parser) {
        const TParserCore &core = TParserCore::Of(parser);
        return {TCacheCore::Of(parser).LiveTexts(),
                static_cast<std::size_t>(parser.Texts->Count()),
                parser.OwnedWords->Count() + TCacheCore::Of(parser).EntryWords(),
                core.Steps.LiveCount(),
                core.Steps.BlockCount(),
                core.Leaves.LiveCount(),
                core.Leaves.BlockCount()};
    }
};

// Texts with folded constants, string constants and calls, each one new.
std::string DistinctText(int i) {
    switch (i % 3) {
    case 0:
        return "x*" + std::to_string(i) + " + sin(2)";
    case 1:
        return "x + ('a" + std::to_string(i) + "' = 'b')";
    default:
        return "max(x, " + std::to_string(i) + ") - 1.5";
    }
}

// The value of text with x = 2 in a parser without a limit.
double Unlimited(const std::string &text) {
    auto parser = TExpressionParser::Create(Limited(0));
    parser->Variable("x")->Value = 2;
    return parser->Prepare(text).Evaluate();
}

TEST(CacheLimit, Defaults) {
    EXPECT_EQ(TParserOptions().CacheLimit, 0u);
    EXPECT_EQ(TParserOptions::Embedded().CacheLimit, 4096u);
}

// Past a warm-up, texts come and go and nothing the parser holds grows. The
// million texts of a long run (CACHE_LIMIT_TEXTS=1000000) are fewer here.
TEST(CacheLimit, MemoryStaysFlatOverDistinctTexts) {
    const char *many = std::getenv("CACHE_LIMIT_TEXTS");
    const int texts = many != nullptr ? std::atoi(many) : 20000;
    auto parser = TExpressionParser::Create(Limited(1000));
    parser->Variable("x")->Value = 2;
    for (int i = 0; i < 5000; ++i)
        parser->SubmitExpression(DistinctText(i));
    const TFootprint warm = TFootprint::Of(*parser);
    EXPECT_EQ(warm.Texts, 1000u);
    for (int i = 5000; i < texts; ++i) {
        parser->SubmitExpression(DistinctText(i));
        ASSERT_EQ(TCacheCore::Of(*parser).LiveTexts(), 1000u) << i;
    }
    const TFootprint after = TFootprint::Of(*parser);
    for (const auto &[name, value] : {std::pair{"lines", after.Lines},
                                      {"words", after.Words},
                                      {"steps", after.Steps},
                                      {"step_blocks", after.StepBlocks},
                                      {"leaves", after.Leaves},
                                      {"leaf_blocks", after.LeafBlocks}})
        RecordProperty(name, std::to_string(value));
    EXPECT_LE(after.Lines, 2000u);
    EXPECT_LE(after.Words, warm.Words + 1000);
    EXPECT_LE(after.Steps, warm.Steps + 1000);
    EXPECT_EQ(after.StepBlocks, warm.StepBlocks);
    EXPECT_LE(after.Leaves, warm.Leaves + 1000);
    EXPECT_EQ(after.LeafBlocks, warm.LeafBlocks);
    EXPECT_EQ(parser->Evaluate(), Unlimited(DistinctText(texts - 1)));
    EXPECT_EQ(parser->GetCurrentText(), DistinctText(texts - 1));
}

// A pure function counts its calls: each compilation of f(n) folds it once.
TEST(CacheLimit, LeastRecentlyUsedGoesFirst) {
    auto parser = TExpressionParser::Create(Limited(3));
    int calls = 0;
    parser->DefineFunction("f", 1, [&](const double *a) { return ++calls, a[0]; });
    const auto submit = [&](int n) {
        const int before = calls;
        parser->SubmitExpression("f(" + std::to_string(n) + ")");
        EXPECT_EQ(parser->Evaluate(), n);
        return calls != before; // compiled
    };
    EXPECT_TRUE(submit(1));
    EXPECT_TRUE(submit(2));
    EXPECT_TRUE(submit(3));
    EXPECT_FALSE(submit(1)); // 1 used again: 2 is the oldest now
    EXPECT_TRUE(submit(4));  // drops 2
    EXPECT_FALSE(submit(3));
    EXPECT_FALSE(submit(1));
    EXPECT_TRUE(submit(2)); // dropped, compiled again; drops 4
    EXPECT_TRUE(submit(4));
    EXPECT_EQ(TCacheCore::Of(*parser).LiveTexts(), 3u);
}

// A formula keeps its text, and with it the words and steps it runs, while
// many others come and go; the current entry stays too.
TEST(CacheLimit, FormulasAndTheCurrentEntryKeepTheirTexts) {
    auto parser = TExpressionParser::Create(Limited(2));
    parser->Variable("x")->Value = 2;
    TFormula held = parser->Prepare("x + ('ab' = 'ab') + 0.5");
    parser->SubmitExpression("x * 10");
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(parser->Prepare(DistinctText(i)).Evaluate(), Unlimited(DistinctText(i))) << i;
        ASSERT_EQ(held.Evaluate(), 3.5) << i;
        ASSERT_EQ(parser->Evaluate(), 20) << i;
    }
    EXPECT_LE(TCacheCore::Of(*parser).LiveTexts(), 3u);
    held = TFormula();
    for (int i = 0; i < 5; ++i)
        parser->SubmitExpression(DistinctText(i));
    EXPECT_EQ(TCacheCore::Of(*parser).LiveTexts(), 2u) << "the formula's text went once free";
}

// Words replaced or redefined reach the texts of a limited cache as well.
TEST(CacheLimit, ReplacementAndRedefinitionReachKeptTexts) {
    auto parser = TCStyleParser::Create(Limited(4));
    parser->SetCStyle(false);
    parser->DefineConstant("c", 1);
    parser->Variable("x")->Value = 1;
    TFormula text = parser->Prepare("('a' = 'a') + c + x");
    for (int i = 0; i < 50; ++i)
        parser->SubmitExpression(DistinctText(i));
    parser->SetCStyle(true);
    parser->RedefineConstant("c", 5);
    EXPECT_EQ(text.Evaluate(), 7);
    parser->DiscardCompiled();
    EXPECT_EQ(TCacheCore::Of(*parser).LiveTexts(), 0u);
    EXPECT_EQ(parser->Prepare("c + 1").Evaluate(), 6);
}

} // namespace
