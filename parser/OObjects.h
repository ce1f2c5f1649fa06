// General pointer collections: an owning list, a non-owning list and an owning
// list kept in key order and searched by halving.
#pragma once

#include "platform/PointerList.h"

namespace exprparser {

// A list that owns the objects it holds (each a TObject).
class TOCollection : public TList {
public:
    explicit TOCollection(int capacity);
    ~TOCollection() override;

    // Frees one object; does nothing for null.
    virtual void FreeItem(void *item);
    // Removes the entry at index (index error first), then frees it.
    void DeleteAndFree(int index);
    // Frees every entry in index order and empties the list; the count is reset
    // even when a FreeItem raises.
    void FreeAll();
};

// The same list without ownership: nothing it holds is ever freed by it.
class TNoOwnerCollection : public TOCollection {
public:
    using TOCollection::TOCollection;
    // The base destructor cannot reach the FreeItem override, so the entries are
    // dropped here first.
    ~TNoOwnerCollection() override { SetCount(0); }

    void FreeItem(void *item) override;
};

// An owning list in non-decreasing key order while it is filled through AddSorted
// and ReplaceByKey. Without Duplicates no two keys compare equal.
class TSortedCollection : public TOCollection {
public:
    explicit TSortedCollection(int capacity);

    // Negative when key1 sorts first, 0 when equal, positive when key1 sorts after.
    virtual int CompareKeys(const void *key1, const void *key2) const = 0;
    virtual const void *KeyOfItem(void *item) const;
    // Binary search. Found: the position of the equal key (the first of them with
    // Duplicates). Not found: the position where the key would be inserted.
    virtual bool FindKey(const void *key, int &index) const;
    // The index of item, or -1; without Duplicates any entry with an equal key.
    virtual int LocateItem(void *item) const;
    // Inserts item at its key's place. Gives false, leaving item with its caller,
    // when the key is taken and Duplicates is off.
    virtual bool AddSorted(void *item);
    // Puts item in place of the entry with an equal key; that entry is removed,
    // not freed. Gives what AddSorted gives.
    virtual bool ReplaceByKey(void *item);

    bool Duplicates = false;

protected:
    // The halving search of FindKey over Count entries; compareAt(i) compares the
    // key of entry i with the searched key. Subclasses that know their keys call
    // it with a comparison that needs no virtual call.
    template <class CompareAt> bool SearchSorted(CompareAt compareAt, int &index) const {
        int lo = 0;
        int hi = Count() - 1;
        bool found = false;
        while (lo <= hi) {
            const int mid = (lo + hi) / 2;
            const int c = compareAt(mid);
            if (c < 0) {
                lo = mid + 1;
            } else {
                hi = mid - 1;
                if (c == 0) {
                    found = true;
                    if (!Duplicates)
                        lo = mid;
                }
            }
        }
        index = lo;
        return found;
    }
};

} // namespace exprparser
