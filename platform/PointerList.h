// The pointer list under every collection: an ordered sequence of untyped
// references with a count and a capacity, both limited to MaxListSize. Every
// error is an EListError raised before anything changes.
#pragma once

#include <cstdint>
#include <vector>

namespace exprparser {

// Root of every object a collection may own: owning collections free their
// entries through this virtual destructor.
class TObject {
public:
    TObject() = default;
    TObject(const TObject &) = delete;
    TObject &operator=(const TObject &) = delete;
    virtual ~TObject() = default;
};

inline constexpr int MaxListSize = 134217727;

inline constexpr const char *SListIndexError = "List index out of bounds (%d)";
inline constexpr const char *SListCountError = "List count out of bounds (%d)";
inline constexpr const char *SListCapacityError = "List capacity out of bounds (%d)";

class TList {
public:
    explicit TList(int capacity = 0);
    TList(const TList &) = delete;
    TList &operator=(const TList &) = delete;
    virtual ~TList() = default;

    int Count() const { return static_cast<int>(Items.size()); }
    // Get, Put and Add are inline: the parser calls them once per token and step.
    // Moves on with every change of the entries, so that an index kept beside the
    // list can tell whether it is still in step.
    uint64_t Version() const { return Changes; }

    void *Get(int index) const {
        if (!InRange(index))
            Error(SListIndexError, index);
        return Items[static_cast<std::size_t>(index)];
    }
    void Put(int index, void *item) {
        if (!InRange(index))
            Error(SListIndexError, index);
        Items[static_cast<std::size_t>(index)] = item;
        ++Changes;
    }
    // Appends (an insertion at Count, which is always a valid index).
    int Add(void *item) {
        const int index = Count();
        if (index == FCapacity)
            Grow();
        Items.push_back(item);
        ++Changes;
        return index;
    }
    void Insert(int index, void *item);
    void Delete(int index);
    // Removes count entries from index on as one block move.
    void DeleteRange(int index, int count);
    void SetCount(int newCount);
    int Capacity() const { return FCapacity; }
    void SetCapacity(int newCapacity);
    // Room for count more entries, so that the next count insertions need no
    // memory: for a change of several steps that must not fail halfway.
    void Reserve(int count);

protected:
    // How far the capacity grows when a full list takes another entry.
    virtual void Grow();
    [[noreturn]] virtual void Error(const char *pattern, int data) const;

private:
    // The most entries a capacity reserves storage for in advance.
    static constexpr int ReserveLimit = 4096;

    // One unsigned comparison covers both a negative index and one past the end.
    [[nodiscard]] bool InRange(int index) const {
        return static_cast<std::size_t>(static_cast<unsigned>(index)) < Items.size();
    }

    std::vector<void *> Items;
    int FCapacity = 0;
    uint64_t Changes = 0;
};

} // namespace exprparser
