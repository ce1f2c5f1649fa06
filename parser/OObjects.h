// General pointer collections: an owning list, a non-owning list and an owning
// list kept in key order and searched by halving; and the arena an owning list
// makes small objects in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/PointerList.h"

namespace exprparser {

// Memory for many small objects of one owner: blocks cut in order, so that an
// object costs no allocation of its own. The room of an object given back is
// reused once every object of the arena has been given back; the blocks stay
// for the objects after them, and go with the arena. Under AddressSanitizer
// the room that holds no object is poisoned.
class TObjectArena {
public:
    // The largest size and alignment of an object; each block holds several.
    static constexpr std::size_t MaxObjectSize = 1024;
    static constexpr std::size_t MaxAlignment = 16;

    TObjectArena() = default;
    TObjectArena(const TObjectArena &) = delete;
    TObjectArena &operator=(const TObjectArena &) = delete;
    ~TObjectArena();

    // Room for an object, taken until Give. std::bad_alloc changes nothing.
    void *Take(std::size_t size, std::size_t alignment);
    // Gives back what Take gave; the object in it is already destroyed, or was
    // never built.
    void Give(void *room) noexcept;
    // True when item lies in the arena's blocks while objects are taken: an
    // object made there, not one allocated on its own.
    bool Holds(const void *item) const noexcept {
        return Taken != 0 && (InBlock(Hint, item) || FindBlock(item));
    }

    // Where cutting stands: Rewind goes back there once every object taken
    // since has been given back, so that their room is cut again.
    struct TMark {
        std::size_t Block = 0;
        std::size_t Used = 0;
        std::size_t Taken = 0;
    };
    TMark Mark() const { return {Current, Used, Taken}; }
    void Rewind(const TMark &mark) noexcept;

    // Objects taken and not given back; blocks held; bytes in them.
    std::size_t TakenCount() const { return Taken; }
    std::size_t BlockCount() const { return Blocks.size(); }
    std::size_t BlockBytes() const;

private:
    struct TBlock {
        std::byte *Data;
        std::size_t Size;
    };

    bool InBlock(std::size_t block, const void *item) const noexcept {
        if (block >= Blocks.size())
            return false;
        const auto offset = reinterpret_cast<std::uintptr_t>(item) -
                            reinterpret_cast<std::uintptr_t>(Blocks[block].Data);
        return offset < Blocks[block].Size; // an address below the block wraps round
    }
    bool FindBlock(const void *item) const noexcept;
    // Moves to the next block, made when there is none.
    void NextBlock();

    std::vector<TBlock> Blocks;
    std::size_t Current = 0; // the block being cut
    std::size_t Used = 0;    // bytes of it cut
    std::size_t Taken = 0;
    mutable std::size_t Hint = 0; // the block the last search found
};

// A list that owns the objects it holds (each a TObject).
class TOCollection : public TList {
public:
    explicit TOCollection(int capacity);
    ~TOCollection() override;

    // Makes a T in the collection's arena and appends it. Only the collection
    // frees it (FreeItem destroys it in place), never delete: an entry taken out
    // by Delete stays valid until the collection goes. When the construction or
    // the append fails, nothing is left made or added.
    template <class T, class... Args> T *Emplace(Args &&...args);
    const TObjectArena &Arena() const { return ItemArena; }

    // Frees one object; does nothing for null.
    virtual void FreeItem(void *item);
    // Removes the entry at index (index error first), then frees it.
    void DeleteAndFree(int index);
    // Frees every entry in index order and empties the list; the count is reset
    // even when a FreeItem raises.
    void FreeAll();

    // The entries so far, for FreeFrom.
    struct TMark {
        int Count = 0;
        TObjectArena::TMark Arena;
    };
    TMark Mark() const { return {Count(), ItemArena.Mark()}; }
    // Frees the entries added since mark, last first, and gives their room in
    // the arena back for the next ones. The entries before mark stay as they
    // were; the destructors of words do not raise.
    void FreeFrom(const TMark &mark) noexcept;

private:
    TObjectArena ItemArena;
};

template <class T, class... Args> T *TOCollection::Emplace(Args &&...args) {
    static_assert(std::is_base_of_v<TObject, T>);
    static_assert(sizeof(T) <= TObjectArena::MaxObjectSize &&
                  alignof(T) <= TObjectArena::MaxAlignment);
    void *room = ItemArena.Take(sizeof(T), alignof(T));
    T *item = nullptr;
    try {
        item = ::new (room) T(std::forward<Args>(args)...);
    } catch (...) {
        ItemArena.Give(room);
        throw;
    }
    try {
        Add(item);
    } catch (...) {
        item->~T();
        ItemArena.Give(room);
        throw;
    }
    return item;
}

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
