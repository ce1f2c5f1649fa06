// The general collections: owning, non-owning, and sorted with binary search.
#include "parser/OObjects.h"

// --- TOCollection -------------------------------------------------------------

namespace exprparser {

// A negative capacity is refused by the list itself.
TOCollection::TOCollection(int capacity) : TList(capacity) {}

TOCollection::~TOCollection() { FreeAll(); }

void TOCollection::FreeItem(void *item) { delete static_cast<TObject *>(item); }

// Get checks the index before anything is removed or freed.
void TOCollection::DeleteAndFree(int index) {
    void *item = Get(index);
    Delete(index);
    FreeItem(item);
}

// Frees in index order; the count is reset even when a FreeItem raises.
void TOCollection::FreeAll() {
    struct TResetCount {
        TOCollection &List;
        ~TResetCount() { List.SetCount(0); }
    } reset{*this};
    const int n = Count();
    for (int i = 0; i < n; ++i)
        FreeItem(Get(i));
}

// --- TNoOwnerCollection -------------------------------------------------------

void TNoOwnerCollection::FreeItem(void *) {}

// --- TSortedCollection --------------------------------------------------------

TSortedCollection::TSortedCollection(int capacity) : TOCollection(capacity) {}

const void *TSortedCollection::KeyOfItem(void *item) const { return item; }

// Halving search; the entry's key is compared first and the searched key second.
// Without Duplicates an equal key ends the search at once.
bool TSortedCollection::FindKey(const void *key, int &index) const {
    return SearchSorted([&](int i) { return CompareKeys(KeyOfItem(Get(i)), key); }, index);
}

// With Duplicates the walk starts at the first equal key and runs on to the end
// of the list looking for item itself.
int TSortedCollection::LocateItem(void *item) const {
    int index = 0;
    if (!FindKey(KeyOfItem(item), index))
        return -1;
    if (Duplicates)
        while (index < Count() && Get(index) != item)
            ++index;
    return index < Count() ? index : -1;
}

// A taken key (without Duplicates) leaves the item with its caller.
bool TSortedCollection::AddSorted(void *item) {
    int index = 0;
    if (FindKey(KeyOfItem(item), index) && !Duplicates)
        return false;
    Insert(index, item);
    return true;
}

// The entry with the equal key is removed without being freed.
bool TSortedCollection::ReplaceByKey(void *item) {
    int index = 0;
    if (FindKey(KeyOfItem(item), index))
        Delete(index);
    return AddSorted(item);
}

} // namespace exprparser
