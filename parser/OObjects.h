// General pointer collections: an owning list, a non-owning list and an owning
// list kept in key order and searched by halving; and the arena an owning list
// makes small objects in.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/PointerList.h"

namespace exprparser {

struct TCollectionMemory; // where an owning list makes its objects (internal)

// A list that owns the objects it holds (each a TObject).
class TOCollection : public TList {
public:
    explicit TOCollection(int capacity);
    ~TOCollection() override;

    // Makes a T in the collection's arena and appends it. Only the collection
    // frees it (FreeItem destroys it in place), never delete: an entry taken out
    // by Delete stays valid until the collection goes. When the construction or
    // the append fails, nothing is left made or added. (Defined with the arena,
    // in the library's own headers.)
    template <class T, class... Args> T *Emplace(Args &&...args);

    // Frees one object; does nothing for null.
    virtual void FreeItem(void *item);
    // Removes the entry at index (index error first), then frees it.
    void DeleteAndFree(int index);
    // Frees every entry in index order and empties the list; the count is reset
    // even when a FreeItem raises.
    void FreeAll();

    // The entries so far, and where the arena stood, for FreeFrom.
    struct TMark {
        int Count = 0;
        std::size_t ArenaBlock = 0;
        std::size_t ArenaUsed = 0;
        std::size_t ArenaTaken = 0;
    };
    TMark Mark() const;
    // Frees the entries added since mark, last first, and gives their room in
    // the arena back for the next ones. The entries before mark stay as they
    // were; the destructors of words do not raise.
    void FreeFrom(const TMark &mark) noexcept;

    // True: Emplace makes each object on its own instead of in the arena, so
    // that any one can be freed with its room reused, or taken over by another
    // owning list (a bounded cache frees the words of single texts).
    bool ObjectsApart = false;

private:
    friend struct TCollectionMemory;
    // Made with the first object: token lists, which own nothing, never make one.
    mutable std::unique_ptr<TCollectionMemory> Memory;
};

// The same list without ownership: nothing it holds is ever freed by it.
class TNoOwnerCollection : public TOCollection {
public:
    using TOCollection::TOCollection;
    // The base destructor cannot reach the FreeItem override, so the entries are
    // dropped here first.
    ~TNoOwnerCollection() override { SetCount(0); }

    // An object made here would never be destroyed.
    template <class T, class... Args> T *Emplace(Args &&...args) = delete;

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
    // not freed. Gives what AddSorted gives. When AddSorted raises, the entry is
    // back in its place.
    virtual bool ReplaceByKey(void *item);

    bool Duplicates = false;
};

} // namespace exprparser
