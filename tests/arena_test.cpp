// The arena of owning collections: objects made in it, freed in place by
// DeleteAndFree, FreeAll and destruction, foreign objects deleted as before, and
// the memory reused after FreeAll; and the parser's compiled words made there.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "parser/OObjects_internal.h"
#include "parser/ParseExpr.h"

#include "Separators.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ARENA_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ARENA_TEST_ASAN 1
#endif

using namespace exprparser;

namespace {

using TJournal = std::vector<std::string>;

// Notes its destruction in a journal; counts the objects that reach operator
// delete, which only objects allocated on their own may.
class TTracked : public TObject {
public:
    TTracked(std::string name, TJournal &journal) : Name(std::move(name)), Journal(journal) {}
    ~TTracked() override { Journal.push_back(Name); }

    static void *operator new(std::size_t size) { return ::operator new(size); }
    static void operator delete(void *p) {
        ++Deleted;
        ::operator delete(p);
    }
    static inline int Deleted = 0;

    std::string Name;
    TJournal &Journal;
};

// Raises from its constructor.
class TFailing : public TTracked {
public:
    TFailing(std::string name, TJournal &journal) : TTracked(std::move(name), journal) {
        throw std::bad_alloc();
    }
};

// A list that cannot grow: every append to a full list fails.
class TFullCollection : public TOCollection {
public:
    using TOCollection::TOCollection;

protected:
    void Grow() override { throw std::bad_alloc(); }
};

std::string Name(const TOCollection &c, int index) {
    return static_cast<TTracked *>(c.Get(index))->Name;
}

TEST(ObjectArena, ArenaObjectsAreDestroyedInPlaceForeignOnesDeleted) {
    TJournal journal;
    TTracked::Deleted = 0;
    {
        TOCollection c(0);
        c.Emplace<TTracked>("a", journal);
        c.Add(new TTracked("foreign", journal));
        c.Emplace<TTracked>("b", journal);
        c.Emplace<TTracked>("c", journal);
        EXPECT_EQ(c.Count(), 4);
        EXPECT_EQ(ArenaOf(c).TakenCount(), 3u);
        EXPECT_TRUE(ArenaOf(c).Holds(c.Get(0)));
        EXPECT_FALSE(ArenaOf(c).Holds(c.Get(1)));

        c.DeleteAndFree(1);
        c.DeleteAndFree(1);
        EXPECT_EQ(journal, (TJournal{"foreign", "b"}));
        EXPECT_EQ(TTracked::Deleted, 1);
        EXPECT_EQ(ArenaOf(c).TakenCount(), 2u);
        EXPECT_EQ(Name(c, 1), "c");

        c.Add(new TTracked("foreign 2", journal));
        c.FreeAll();
        EXPECT_EQ(journal, (TJournal{"foreign", "b", "a", "c", "foreign 2"}));
        EXPECT_EQ(TTracked::Deleted, 2);
        EXPECT_EQ(ArenaOf(c).TakenCount(), 0u);

        c.Emplace<TTracked>("d", journal);
        c.Add(nullptr); // FreeItem ignores null, in the arena's list as elsewhere
    }
    EXPECT_EQ(journal.back(), "d");
    EXPECT_EQ(TTracked::Deleted, 2);
}

// Enough objects for several blocks; after FreeAll, or after the last object
// went by DeleteAndFree, the next objects take the same places and no block is added.
TEST(ObjectArena, MemoryIsReusedOnceEveryObjectIsFreed) {
    TJournal journal;
    TOCollection c(0);
    const auto fill = [&] {
        std::vector<void *> places;
        for (int i = 0; i < 3000; ++i)
            places.push_back(c.Emplace<TTracked>(std::to_string(i), journal));
        return places;
    };
    const std::vector<void *> first = fill();
    const std::size_t blocks = ArenaOf(c).BlockCount();
    const std::size_t bytes = ArenaOf(c).BlockBytes();
    EXPECT_GT(blocks, 1u);
    EXPECT_LT(bytes, 4 * 3000 * sizeof(TTracked)); // blocks grow, but not beyond need

    c.FreeAll();
    EXPECT_EQ(journal.size(), 3000u);
    EXPECT_EQ(fill(), first);
    EXPECT_EQ(ArenaOf(c).BlockCount(), blocks);

    while (c.Count() > 0)
        c.DeleteAndFree(c.Count() - 1);
    EXPECT_EQ(ArenaOf(c).TakenCount(), 0u);
    EXPECT_EQ(c.Emplace<TTracked>("again", journal), first.front());
    EXPECT_EQ(ArenaOf(c).BlockBytes(), bytes);
}

// A failed construction or append leaves nothing made, added or taken.
TEST(ObjectArena, FailuresLeaveNothingBehind) {
    TJournal journal;
    TOCollection c(0);
    c.Emplace<TTracked>("kept", journal);
    EXPECT_THROW(c.Emplace<TFailing>("failing", journal), std::bad_alloc);
    EXPECT_EQ(c.Count(), 1);
    EXPECT_EQ(ArenaOf(c).TakenCount(), 1u);

    TFullCollection full(0);
    EXPECT_THROW(full.Emplace<TTracked>("unlisted", journal), std::bad_alloc);
    EXPECT_EQ(full.Count(), 0);
    EXPECT_EQ(ArenaOf(full).TakenCount(), 0u);
    EXPECT_EQ(journal, (TJournal{"failing", "unlisted"}));
}

bool IsConstant(void *word) {
    auto *object = static_cast<TObject *>(word);
    return dynamic_cast<TDoubleConstant *>(object) != nullptr ||
           dynamic_cast<TStringConstant *>(object) != nullptr;
}

// Constants of the lexer and of folding are made in OwnedWords' arena; a word
// the program adds itself is deleted as before, and DiscardCompiled keeps the
// blocks for the next formulas.
TEST(ObjectArena, ParserMakesItsConstantsInOwnedWords) {
    auto parser = TExpressionParser::Create(Defaults);
    TJournal journal;
    TTracked::Deleted = 0;
    parser->SubmitExpression("x*2.5 + sin(1+2*3) + ('ab' < 'b')");
    TOCollection &owned = *parser->OwnedWords;
    std::size_t constants = 0;
    for (int i = 0; i < owned.Count(); ++i)
        if (IsConstant(owned.Get(i))) {
            EXPECT_TRUE(ArenaOf(owned).Holds(owned.Get(i))) << i;
            ++constants;
        }
    EXPECT_EQ(constants, 8u); // 2.5 1 2 3 'ab' 'b', and sin(7) and the comparison folded
    EXPECT_EQ(ArenaOf(owned).TakenCount(), constants);
    void *const firstWord = owned.Get(0);
    const std::size_t blocks = ArenaOf(owned).BlockCount();

    owned.Add(new TTracked("foreign", journal));
    owned.DeleteAndFree(owned.Count() - 1);
    owned.DeleteAndFree(0);
    EXPECT_EQ(ArenaOf(owned).TakenCount(), constants - 1);
    EXPECT_EQ(journal, TJournal{"foreign"});
    EXPECT_EQ(TTracked::Deleted, 1);

    parser->DiscardCompiled();
    EXPECT_EQ(ArenaOf(owned).TakenCount(), 0u);
    EXPECT_EQ(ArenaOf(owned).BlockCount(), blocks);
    parser->SubmitExpression("x*2.5");
    EXPECT_EQ(owned.Get(0), firstWord);
    EXPECT_EQ(static_cast<TDoubleConstant *>(owned.Get(0))->Value, 2.5);
}

#ifdef ARENA_TEST_ASAN
// A word read after DiscardCompiled freed it is reported, as a freed heap word was.
TEST(ObjectArenaDeathTest, FreedWordsArePoisoned) {
    auto parser = TExpressionParser::Create(Defaults);
    parser->SubmitExpression("x*2.5");
    auto *word = static_cast<TDoubleConstant *>(parser->OwnedWords->Get(0));
    parser->DiscardCompiled();
    EXPECT_DEATH(
        {
            volatile double value = word->Value;
            (void)value;
        },
        "use-after-poison");
}
#endif

} // namespace
