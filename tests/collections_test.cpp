// The pointer list, the string list, and the owning, non-owning and sorted collections.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "parser/OObjects.h"
#include "parser/ParseClass.h"
#include "platform/StringList.h"

using namespace exprparser;

namespace {

// Runs action and gives the message of the EListError it raises ("" when none).
std::string ListError(const std::function<void()> &action) {
    // Only EListError is caught. Any other exception passes through and fails the test that called
    // this.
    try {
        action();
    } catch (const EListError &e) {
        return e.Message;
    }
    return "";
}

// An object that records its destruction in a shared journal.
class TTracked : public TObject {
public:
    // Journal is held by reference, so the vector must outlive the object. The tests declare it
    // before the collection or objects that write to it.
    TTracked(std::string name, std::vector<std::string> &journal)
        : Name(std::move(name)), Journal(journal) {}
    ~TTracked() override { Journal.push_back(Name); }
    std::string Name;
    std::vector<std::string> &Journal;
};

// --- TList --------------------------------------------------------------------

TEST(PointerList, BadArgumentsRaiseBeforeAnyChange) {
    // With two entries, 2 is the first bad index for Get, Put and Delete, while Insert takes 2 as
    // an append and refuses 3. DeleteRange(1, 2) starts at a good index but would end at 3, past
    // the count, and the message names the start. SetCapacity(1) is refused because two entries
    // would not fit.
    int a = 0, b = 0, c = 0;
    TList list(0);
    list.Add(&a);
    list.Add(&b);
    const struct {
        std::function<void()> Action;
        const char *Message;
    } cases[] = {
        {[&] { list.Get(2); }, "List index out of bounds (2)"},
        {[&] { list.Get(-1); }, "List index out of bounds (-1)"},
        {[&] { list.Put(2, &c); }, "List index out of bounds (2)"},
        {[&] { list.Delete(2); }, "List index out of bounds (2)"},
        {[&] { list.Insert(3, &c); }, "List index out of bounds (3)"},
        {[&] { list.Insert(-1, &c); }, "List index out of bounds (-1)"},
        {[&] { list.DeleteRange(1, 2); }, "List index out of bounds (1)"},
        {[&] { list.DeleteRange(0, -1); }, "List count out of bounds (-1)"},
        {[&] { list.SetCount(-1); }, "List count out of bounds (-1)"},
        {[&] { list.SetCount(134217728); }, "List count out of bounds (134217728)"},
        {[&] { list.SetCapacity(1); }, "List capacity out of bounds (1)"},
        {[&] { list.SetCapacity(134217728); }, "List capacity out of bounds (134217728)"},
        {[&] { TList bad(-1); }, "List capacity out of bounds (-1)"},
    };
    for (const auto &c : cases) {
        // Taken anew before the action runs, so that a refused call which had already reallocated
        // the array would show as a changed capacity.
        const int capacity = list.Capacity();
        EXPECT_EQ(ListError(c.Action), c.Message);
        ASSERT_EQ(list.Count(), 2) << c.Message;
        EXPECT_EQ(list.Get(0), &a);
        EXPECT_EQ(list.Get(1), &b);
        EXPECT_EQ(list.Capacity(), capacity);
    }
}

TEST(PointerList, EditsKeepOrderAndCapacityGrows) {
    int v[6] = {};
    TList list(0);
    for (int &x : v) {
        // Add returns the position of the new entry, and the pointer difference &x - v is the same
        // number.
        EXPECT_EQ(list.Add(&x), &x - v);
        EXPECT_GE(list.Capacity(), list.Count());
    }
    list.Insert(0, &v[5]);  // 5 0 1 2 3 4 5
    list.Delete(3);         // 5 0 1 3 4 5
    // The arguments are a start and a count, not two ends: the two entries from position 1 go.
    list.DeleteRange(1, 2); // 5 3 4 5
    // Null is an ordinary entry: it keeps its place and counts in Count.
    list.Put(3, nullptr);   // 5 3 4 -
    list.Insert(4, &v[0]);  // 5 3 4 - 0
    const std::vector<void *> expected = {&v[5], &v[3], &v[4], nullptr, &v[0]};
    ASSERT_EQ(list.Count(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(list.Get(i), expected[static_cast<std::size_t>(i)]) << i;
    // Growing from 5 to 7 fills the new places with null. Shrinking to 1 drops the tail, and this
    // has to come before SetCapacity(1), since a capacity below the count is refused.
    list.SetCount(7);
    EXPECT_EQ(list.Get(6), nullptr);
    list.SetCount(1);
    EXPECT_EQ(list.Count(), 1);
    list.SetCapacity(1);
    EXPECT_EQ(list.Capacity(), 1);
}

TEST(StringList, LinesObjectsAndIndexErrors) {
    int object = 0;
    TStringList lines;
    EXPECT_EQ(lines.Add("first"), 0);
    EXPECT_EQ(lines.AddObject("second", &object), 1);
    EXPECT_EQ(lines.Get(1), "second");
    EXPECT_EQ(lines.GetObject(0), nullptr);
    EXPECT_EQ(lines.GetObject(1), &object);
    // Every line is followed by a line end, the last one too.
    EXPECT_EQ(lines.Text(), "first\nsecond\n");
    for (int index : {-1, 2}) {
        const std::string message = "List index out of bounds (" + std::to_string(index) + ")";
        // The inner handler compares the message and throws again, so that EXPECT_THROW can still
        // check the class, and fails when nothing is raised at all.
        EXPECT_THROW(
            try { lines.Get(index); } catch (const EStringListError &e) {
                EXPECT_EQ(e.Message, message);
                throw;
            },
            EStringListError);
        EXPECT_THROW(
            try { lines.GetObject(index); } catch (const EStringListError &e) {
                EXPECT_EQ(e.Message, message);
                throw;
            },
            EStringListError);
    }
}

// Lines live in shared blocks: every line keeps its bytes across block ends, a
// line longer than a block, a Clear that reuses the blocks, and lines copied from
// the list itself.
TEST(StringList, LinesSurviveBlocksAndClear) {
    TStringList lines;
    std::vector<std::string> expected;
    // The text goes to the list first and is moved into expected afterwards. The size of expected
    // before the push is the position that Add must return.
    const auto add = [&](std::string text) {
        EXPECT_EQ(lines.Add(text), static_cast<int>(expected.size()));
        expected.push_back(std::move(text));
    };
    // The ASSERT macros return from this lambda only, so a failed check does not end the test.
    const auto check = [&] {
        ASSERT_EQ(lines.Count(), static_cast<int>(expected.size()));
        for (int i = 0; i < lines.Count(); ++i)
            ASSERT_EQ(lines.Get(i), expected[static_cast<std::size_t>(i)]) << i;
    };
    // The second round writes the same lines into blocks that Clear has kept.
    for (int round = 0; round < 2; ++round) {
        // A line has i % 97 equal letters and then the number, so line ends fall at many different
        // places in a block. For i = 100 that is three letters, 'a' + 22 = 'w', giving "www100".
        for (int i = 0; i < 5000; ++i)
            add(std::string(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26)) +
                std::to_string(i));
        add(std::string(200000, 'L'));
        add("");
        add(std::string(lines.Get(3)));
        expected.push_back(std::string("joined ") + expected[5] + "|" + expected[7]);
        // The pieces are read from the list that is being extended, so their bytes must stay valid
        // until the new line is written.
        lines.AddJoined({"joined ", lines.Get(5), "|", lines.Get(7)});
        check();
        // Version has to rise with a Clear, since a list filled again can have the same count as
        // before.
        const uint64_t version = lines.Version();
        lines.Clear();
        EXPECT_GT(lines.Version(), version);
        expected.clear();
        EXPECT_EQ(lines.Count(), 0);
    }
}

// A line's length takes one byte below 255 and nine from 255 on; a line longer
// than a block gets one of its own. After a Clear the kept blocks serve again,
// and a long line that finds them too small gets a new one between them; the
// lines before it stay readable either way.
TEST(StringList, LengthsAroundTheirEncodingAndLongLinesAmongKeptBlocks) {
    const std::size_t lengths[] = {0, 1, 254, 255, 256, 4000, 65535, 65536, 65537, 300000};
    TStringList lines;
    std::vector<std::string> expected;
    const auto add = [&](std::size_t length, int seed) {
        std::string text(length, static_cast<char>('a' + seed % 26));
        // A different last character shows a line cut short or read with a wrong length, which a
        // run of equal letters could hide.
        if (length > 0)
            text.back() = '#';
        EXPECT_EQ(lines.Add(text), static_cast<int>(expected.size()));
        expected.push_back(std::move(text));
    };
    for (int round = 0; round < 3; ++round) {
        int seed = 0;
        // Short lines first, then the long ones, then the other way round.
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t i = 0; i < std::size(lengths); ++i) {
                // Round 0 goes up and then down, round 1 down and then up, round 2 as round 0. So
                // round 1 begins with index 10 - 1 - 0 = 9, a line of 300000 characters, put into
                // a list whose kept blocks served shorter lines as well.
                const std::size_t length =
                    lengths[(round + pass) % 2 == 0 ? i : std::size(lengths) - 1 - i];
                // Twenty lines of a length in a row make it start at different offsets in a block.
                // A round adds 2 * 10 * 20 = 400 lines, and seed changes the letter from one to
                // the next.
                for (int repeat = 0; repeat < 20; ++repeat)
                    add(length, seed++);
            }
        ASSERT_EQ(lines.Count(), static_cast<int>(expected.size()));
        // The whole text is built next to the single checks, so Text is compared with the same
        // lines in the same order.
        std::string text;
        for (int i = 0; i < lines.Count(); ++i) {
            ASSERT_EQ(lines.Get(i), expected[static_cast<std::size_t>(i)]) << round << " " << i;
            text += expected[static_cast<std::size_t>(i)] + "\n";
        }
        EXPECT_EQ(lines.Text(), text);
        lines.Clear();
        expected.clear();
    }
}

// Lines get objects from the first one added with an object on; the lines before
// it have none. Emptied, the list has none again until a line brings one.
TEST(StringList, ObjectsFromTheFirstLineThatHasOne) {
    // Just the addresses matter: they are distinct and stay put, as the vector is not resized.
    std::vector<int> objects(3000);
    TStringList lines;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3000; ++i) {
            const std::string text = std::to_string(i);
            if (i < 1000 || i % 3 == 0)
                lines.Add(text);
            else
                lines.AddObject(text, &objects[static_cast<std::size_t>(i)]);
        }
        // objects[0] is used by no line of the loop, so finding it at 3000 proves that the object
        // came with AddJoined.
        lines.AddJoined({"joined ", lines.Get(7), "/", lines.Get(2999)}, &objects[0]);
        ASSERT_EQ(lines.Count(), 3001);
        for (int i = 0; i < 3000; ++i) {
            ASSERT_EQ(lines.Get(i), std::to_string(i));
            ASSERT_EQ(lines.GetObject(i),
                      i < 1000 || i % 3 == 0 ? nullptr : &objects[static_cast<std::size_t>(i)])
                << i;
        }
        EXPECT_EQ(lines.Get(3000), "joined 7/2999");
        EXPECT_EQ(lines.GetObject(3000), &objects[0]);
        lines.Clear();
        lines.Add("plain");
        EXPECT_EQ(lines.GetObject(0), nullptr);
        EXPECT_EQ(lines.Get(0), "plain");
        // Empties the list of the plain line, so that in the second round line i is again at
        // position i.
        lines.Clear();
    }
}

// --- TOCollection and TNoOwnerCollection --------------------------------------

TEST(OwningCollection, NegativeCapacityIsRefused) {
    EXPECT_EQ(ListError([] { TOCollection c(-1); }), "List capacity out of bounds (-1)");
}

TEST(OwningCollection, DeleteAndFreeAndDestroyFreeTheirObjects) {
    std::vector<std::string> journal;
    {
        // The inner scope ends the life of the collection while the journal is still there to be
        // read.
        TOCollection c(0);
        for (const char *name : {"a", "b", "c", "d", "e"})
            c.Add(new TTracked(name, journal));
        // The index is checked before anything is freed: the count stays 5 and the journal empty.
        EXPECT_EQ(ListError([&] { c.DeleteAndFree(5); }), "List index out of bounds (5)");
        EXPECT_EQ(c.Count(), 5);
        EXPECT_TRUE(journal.empty());
        // "b" is freed at once and the later entries move down, so "c" is now at 1.
        c.DeleteAndFree(1);
        EXPECT_EQ(journal, std::vector<std::string>{"b"});
        EXPECT_EQ(static_cast<TTracked *>(c.Get(1))->Name, "c");
        c.Add(nullptr); // FreeItem ignores null
    }
    // The destructor frees what is left from the front to the back, and the null entry leaves no
    // trace in the journal.
    EXPECT_EQ(journal, (std::vector<std::string>{"b", "a", "c", "d", "e"}));
}

// Raises on the object named "boom" after freeing it.
class TRaisingCollection : public TOCollection {
public:
    using TOCollection::TOCollection;
    // Empties the list before the base destructor runs, so that it finds no entries to free.
    ~TRaisingCollection() override { SetCount(0); }
    void FreeItem(void *item) override {
        // The name has to be read before the free, as the item is gone after it. The item must be
        // a TTracked and not null, unlike in the base class.
        const bool boom = static_cast<TTracked *>(item)->Name == "boom";
        TOCollection::FreeItem(item);
        if (boom)
            throw EListError("boom");
    }
};

TEST(OwningCollection, FreeAllResetsTheCountEvenWhenAFreeRaises) {
    std::vector<std::string> journal;
    TRaisingCollection c(0);
    // FreeAll stops at "boom" and does not reach this entry, so the test keeps it in a unique_ptr.
    // Were it freed by the collection too, it would be deleted twice.
    auto last = std::make_unique<TTracked>("c", journal);
    c.Add(new TTracked("a", journal));
    c.Add(new TTracked("boom", journal));
    c.Add(last.get());
    EXPECT_THROW(c.FreeAll(), EListError);
    EXPECT_EQ(c.Count(), 0);
    EXPECT_EQ(journal, (std::vector<std::string>{"a", "boom"}));
    // The entry after the failure was dropped from the list without being freed.
}

TEST(NonOwningCollection, NeverFreesItsObjects) {
    std::vector<std::string> journal;
    // These live on the stack, so a collection that tried to delete them would break the program
    // as well as write to the journal.
    TTracked a("a", journal), b("b", journal);
    {
        TExprCollection tokens(0);
        tokens.Add(&a);
        tokens.Add(&b);
        tokens.DeleteAndFree(0);
        EXPECT_EQ(tokens.Count(), 1);
        tokens.FreeAll();
        EXPECT_EQ(tokens.Count(), 0);
        // Left in the list on purpose: the destructor at the end of the scope must not free it
        // either.
        tokens.Add(&a);
    }
    TNoOwnerCollection other(0);
    other.Add(&b);
    EXPECT_TRUE(journal.empty());
}

// --- TSortedCollection --------------------------------------------------------

struct TKeyed : TObject {
    // The key orders the item in its collection, so it must not change while the item is listed.
    TKeyed(int key, std::string name) : Key(key), Name(std::move(name)) {}
    int Key;
    std::string Name;
};

// Sorted by the integer key; counts the calls of AddSorted.
class TIntSorted : public TSortedCollection {
public:
    using TSortedCollection::TSortedCollection;
    int CompareKeys(const void *key1, const void *key2) const override {
        // Both pointers must point to an int, which holds for KeyOfItem and for the probes passed
        // to FindKey. Comparing instead of subtracting avoids an overflow for keys that lie far
        // apart.
        const int a = *static_cast<const int *>(key1);
        const int b = *static_cast<const int *>(key2);
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    const void *KeyOfItem(void *item) const override { return &static_cast<TKeyed *>(item)->Key; }
    bool AddSorted(void *item) override {
        // Counted before the refusal, so a call that raises is counted too. The exception leaves
        // before the base class has touched the list.
        ++AddSortedCalls;
        if (Refuse)
            throw std::bad_alloc();
        return TSortedCollection::AddSorted(item);
    }
    std::string Names() const {
        std::string out;
        for (int i = 0; i < Count(); ++i)
            out += static_cast<TKeyed *>(Get(i))->Name;
        return out;
    }
    int AddSortedCalls = 0;
    bool Refuse = false; // AddSorted raises, as one that runs out of memory
};

TEST(SortedCollection, FindKeyGivesThePositionFoundOrTheInsertionPoint) {
    TIntSorted c(0);
    // A value that no search gives, so that 0 afterwards shows that FindKey also sets the position
    // in an empty list.
    int index = -7;
    const int probe = 5;
    EXPECT_FALSE(c.FindKey(&probe, index));
    EXPECT_EQ(index, 0);
    // Added out of order and named by a tenth of the key, so that Names reads "12345" when the
    // list is sorted.
    for (int key : {50, 10, 40, 20, 30})
        c.AddSorted(new TKeyed(key, std::to_string(key / 10)));
    EXPECT_EQ(c.Names(), "12345");
    // The positions hold 10, 20, 30, 40, 50. A missing 45 belongs between 40 at 3 and 50 at 4, so
    // it gives 4, and 99 gives the count, 5.
    const struct {
        int Key;
        bool Found;
        int Index;
    } cases[] = {{5, false, 0},  {10, true, 0}, {15, false, 1}, {30, true, 2},
                 {45, false, 4}, {50, true, 4}, {99, false, 5}};
    for (const auto &k : cases) {
        EXPECT_EQ(c.FindKey(&k.Key, index), k.Found) << k.Key;
        EXPECT_EQ(index, k.Index) << k.Key;
    }
}

TEST(SortedCollection, ATakenKeyLeavesTheItemWithItsCaller) {
    TIntSorted c(0);
    auto *first = new TKeyed(1, "a");
    EXPECT_TRUE(c.AddSorted(first));
    // AddSorted takes the item over when it returns true. Here it returns false, so the unique_ptr
    // is what frees the item.
    auto second = std::make_unique<TKeyed>(1, "b");
    EXPECT_FALSE(c.AddSorted(second.get()));
    EXPECT_EQ(c.Names(), "a");
    EXPECT_EQ(second->Name, "b"); // still alive, still ours
    // Without Duplicates LocateItem answers for any item of an equal key.
    EXPECT_EQ(c.LocateItem(second.get()), 0);
    TKeyed absent(2, "x");
    EXPECT_EQ(c.LocateItem(&absent), -1);
}

TEST(SortedCollection, DuplicatesGoBeforeEqualKeysAndLocateFindsTheExactItem) {
    TIntSorted c(0);
    c.Duplicates = true;
    auto *a = new TKeyed(1, "A");
    auto *b = new TKeyed(1, "B");
    auto *cc = new TKeyed(1, "C");
    // The names grow as z, zA, zBA, zCBA, zCBAy: an equal key goes in at the first place among its
    // equals, so the newest stands first.
    c.AddSorted(new TKeyed(0, "z"));
    c.AddSorted(a);
    c.AddSorted(b);
    c.AddSorted(cc);
    c.AddSorted(new TKeyed(2, "y"));
    EXPECT_EQ(c.Names(), "zCBAy");
    EXPECT_EQ(c.LocateItem(a), 3);
    EXPECT_EQ(c.LocateItem(cc), 1);
    // Its key is found, but with Duplicates on the object itself must match, so the answer is -1.
    TKeyed stranger(1, "S");
    EXPECT_EQ(c.LocateItem(&stranger), -1);
    // The walk runs on past the equal keys to an item placed out of order.
    auto *late = new TKeyed(1, "L");
    // Add appends without sorting, which gives "zCBAyL" with the item at 5, behind the greater key
    // of "y".
    c.Add(late);
    EXPECT_EQ(c.LocateItem(late), 5);
}

TEST(SortedCollection, ReplaceByKeyRemovesWithoutFreeingThenAddsSorted) {
    std::vector<std::string> journal;
    TIntSorted c(0);
    auto *old = new TKeyed(2, "o");
    c.AddSorted(new TKeyed(1, "a"));
    c.AddSorted(old);
    // Sets aside the two calls that filled the list, so that the count at the end covers the two
    // replacements.
    c.AddSortedCalls = 0;
    EXPECT_TRUE(c.ReplaceByKey(new TKeyed(2, "n")));
    EXPECT_EQ(c.Names(), "an");
    EXPECT_EQ(old->Name, "o");
    delete old; // removed, not freed: it is ours again
    // Key 0 is not in the list, so nothing is removed and the item just goes to the front.
    EXPECT_TRUE(c.ReplaceByKey(new TKeyed(0, "f")));
    EXPECT_EQ(c.Names(), "fan");
    EXPECT_EQ(c.AddSortedCalls, 2); // the overriding AddSorted is reached
}

// An AddSorted that raises leaves the replaced entry where it was.
TEST(SortedCollection, ReplaceByKeyThatRaisesKeepsTheEntry) {
    TIntSorted c(0);
    for (int key : {1, 2, 3})
        c.AddSorted(new TKeyed(key, std::to_string(key)));
    // Set after the list is filled, so that the first call to be refused is the one inside
    // ReplaceByKey.
    c.Refuse = true;
    // On the stack, as the failed call must leave it with the caller. A collection that had kept
    // it would later delete it.
    TKeyed replacement(2, "n");
    EXPECT_THROW(c.ReplaceByKey(&replacement), std::bad_alloc);
    EXPECT_EQ(c.Names(), "123");
}

// --- The word table -----------------------------------------------------------

TEST(WordTable, KeysCompareWithLettersFoldedUp) {
    // The result is the difference of the first two bytes that differ, after folding. "ab" against
    // "abc" gives 0 - 'C', as the end counts as 0. Bytes are unsigned, so 0x80 is above 'Z', and
    // characters outside a to z stay as they are: '[' and '{' differ by -32.
    TExpressList table(0);
    const struct {
        const char *Left;
        const char *Right;
        int Expected;
    } cases[] = {
        {"abc", "ABC", 0},         {"ab", "abc", -'C'},
        {"abc", "ab", 'C'},        {"_a", "za", '_' - 'Z'},
        {"1x", "a", '1' - 'A'},    {"a", "c", -2},
        {"\x80", "z", 0x80 - 'Z'}, {"\xE0", "\xC0", 0x20},
        {"[", "{", '[' - '{'},     {"", "", 0},
        {"", "a", -'A'},
    };
    for (const auto &c : cases)
        EXPECT_EQ(table.CompareKeys(c.Left, c.Right), c.Expected) << c.Left << " vs " << c.Right;
}

TEST(WordTable, OrdersByFoldedNameAndFindsIgnoringCase) {
    TExpressList table(30);
    for (const char *name : {"za", "_a", "1x", "abc", "ab", "Sin", ""})
        table.AddSorted(new TExprWord(name, nullptr));
    std::vector<std::string> names;
    for (int i = 0; i < table.Count(); ++i)
        names.push_back(table.Items(i)->Name);
    // '_' comes after the letters because they are compared in upper case: 'Z' is 90 and '_' is
    // 95. "Sin" reads back as "sin", since a word keeps its name in lower case.
    EXPECT_EQ(names, (std::vector<std::string>{"", "1x", "ab", "abc", "sin", "za", "_a"}));
    int index = -1;
    ASSERT_NE(table.Find("ABC", &index), nullptr);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(table.Find("SIN"), table.Items(4));
    // "b" is missing, and the position is where it would go: behind "abc" at 3 and before "sin" at
    // 4.
    EXPECT_EQ(table.Find("b", &index), nullptr);
    EXPECT_EQ(index, 4);
    // "AB" equals the listed "ab", so it is refused and stays with the test, while LocateItem
    // answers with the place of the equal word.
    auto twin = std::make_unique<TExprWord>("AB", nullptr);
    EXPECT_FALSE(table.AddSorted(twin.get()));
    EXPECT_EQ(table.Count(), 7);
    EXPECT_EQ(table.LocateItem(twin.get()), 2);
}

// Find without a position goes through an index of the names; whatever changes
// the list, it finds what the search of the sorted list finds.
TEST(WordTable, IndexedFindFollowsEveryChange) {
    TExpressList table(0);
    // Finds each probe twice, without a position and with one, and compares the pointers. Probes
    // that are missing must give null both ways.
    const auto expectSameAsSearch = [&table](const char *when) {
        using namespace std::string_view_literals;
        // The sv suffix keeps the length of the literal, so the probes with a NUL inside arrive
        // whole and are not cut at it.
        for (std::string_view probe :
             {"a"sv, "B"sv, "ab"sv, "x1"sv, "X1"sv, ""sv, "zz"sv, "ab\0c"sv, "q"sv, "Q\0"sv}) {
            int index = 0;
            EXPECT_EQ(table.Find(probe), table.Find(probe, &index)) << probe << " " << when;
        }
    };
    expectSameAsSearch("empty");
    for (const char *name : {"b", "A", "x1", "zz", ""})
        table.AddSorted(new TExprWord(name, nullptr));
    expectSameAsSearch("after AddSorted");
    using namespace std::string_view_literals;
    table.AddSorted(new TExprWord("q\0r"sv, nullptr)); // compared up to its NUL: one character
    EXPECT_NE(table.Find("q"), nullptr);
    expectSameAsSearch("after a name with a NUL");
    for (int i = 0; i < 200; ++i) // enough to grow the index several times
        table.AddSorted(new TExprWord(std::to_string(i).insert(0, 1, 'v'), nullptr));
    EXPECT_NE(table.Find("V199"), nullptr);
    // The list begins "", "a", "b", so position 1 is "a". The word is freed as well, so an index
    // that kept its entry would point to freed memory.
    table.DeleteAndFree(1); // "a"
    expectSameAsSearch("after DeleteAndFree");
    auto *ab = new TExprWord("ab", nullptr);
    // The place matters: the search with a position relies on sorted order, and "ab" belongs
    // between "" and "b".
    table.Insert(1, ab); // behind the sorted list's back, at the place "ab" would take
    EXPECT_EQ(table.Find("AB"), ab);
    expectSameAsSearch("after Insert");
    // Every word is freed here, so after this even names that were found before must give null.
    table.FreeAll();
    expectSameAsSearch("after FreeAll");
}

} // namespace
