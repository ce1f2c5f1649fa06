// The pointer list under every collection: an ordered sequence of untyped
// references with a count and a capacity, both limited to MaxListSize. Every
// error is an EListError raised before anything changes.
#pragma once

#include <vector>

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
    void *Get(int index) const;
    void Put(int index, void *item);
    int Add(void *item);
    void Insert(int index, void *item);
    void Delete(int index);
    // Removes count entries from index on as one block move.
    void DeleteRange(int index, int count);
    void SetCount(int newCount);
    int Capacity() const { return FCapacity; }
    void SetCapacity(int newCapacity);

protected:
    // How far the capacity grows when a full list takes another entry.
    virtual void Grow();
    [[noreturn]] virtual void Error(const char *pattern, int data) const;

private:
    std::vector<void *> Items;
    int FCapacity = 0;
};
