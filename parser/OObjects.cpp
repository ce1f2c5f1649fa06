// The general collections: owning, non-owning, and sorted with binary search;
// the arena the owning ones make objects in.
#include "parser/OObjects.h"
#include "parser/OObjects_internal.h"

#include "platform/Poison.h"
#include "platform/ScopeExit.h"

#include <cstring>

namespace exprparser {

// --- TObjectArena -------------------------------------------------------------

#ifdef EXPRPARSER_ASAN
// The size kept is the one Cut poisoned by, whole granules.
void TObjectArena::KeepSize(void *room, std::size_t size) noexcept {
    size = TBlockChain::RoundUp(size, TBlockChain::Granule);
    std::byte *guard = static_cast<std::byte *>(room) - GuardSize;
    UnpoisonMemory(guard, GuardSize);
    std::memcpy(guard, &size, sizeof size);
    PoisonMemory(guard, GuardSize);
}

std::size_t TObjectArena::KeptSize(void *room) noexcept {
    std::byte *guard = static_cast<std::byte *>(room) - GuardSize;
    std::size_t size = 0;
    UnpoisonMemory(guard, GuardSize);
    std::memcpy(&size, guard, sizeof size);
    PoisonMemory(guard, GuardSize);
    return size;
}
#endif

// When the last object is given back, cutting starts again at the first block.
void TObjectArena::Give(void *room) noexcept {
    if constexpr (GuardSize != 0)
        PoisonMemory(room, KeptSize(room));
    if (--Taken == 0)
        Blocks.Restart();
}

// Every object of the room after the mark was given back, so the room is free.
void TObjectArena::Rewind(const TMark &mark) noexcept {
    if (Taken != mark.Taken || Taken == 0)
        return; // no object after the mark, or objects after it still live
    Blocks.Rewind({mark.Block, mark.Used});
}

// --- TOCollection -------------------------------------------------------------

// A negative capacity is refused by the list itself.
TOCollection::TOCollection(int capacity) : TList(capacity) {}

TOCollection::~TOCollection() {
    FreeAll();
}

// An object of the arena is destroyed in place; its room goes back to the arena.
void TOCollection::FreeItem(void *item) {
    auto *object = static_cast<TObject *>(item);
    TObjectArena *arena = TCollectionMemory::Existing(*this);
    if (arena != nullptr && arena->Holds(item)) {
        object->~TObject();
        arena->Give(item);
        return;
    }
    delete object;
}

// Get checks the index before anything is removed or freed.
void TOCollection::DeleteAndFree(int index) {
    void *item = Get(index);
    Delete(index);
    FreeItem(item);
}

// Frees in index order; the count is reset even when a FreeItem raises.
void TOCollection::FreeAll() {
    const auto reset = TScopeExit([this]() noexcept { SetCount(0); });
    const int n = Count();
    for (int i = 0; i < n; ++i)
        FreeItem(Get(i));
}

TOCollection::TMark TOCollection::Mark() const {
    const TObjectArena *arena = TCollectionMemory::Existing(*this);
    if (arena == nullptr)
        return {Count(), 0, 0, 0};
    const TObjectArena::TMark at = arena->Mark();
    return {Count(), at.Block, at.Used, at.Taken};
}

void TOCollection::FreeFrom(const TMark &mark) noexcept {
    for (int i = Count(); i-- > mark.Count;) {
        void *item = Get(i);
        SetCount(i);
        FreeItem(item);
    }
    if (TObjectArena *arena = TCollectionMemory::Existing(*this))
        arena->Rewind({mark.ArenaBlock, mark.ArenaUsed, mark.ArenaTaken});
}

// --- TNoOwnerCollection -------------------------------------------------------

void TNoOwnerCollection::FreeItem(void *) {}

// --- TSortedCollection --------------------------------------------------------

TSortedCollection::TSortedCollection(int capacity) : TOCollection(capacity) {}

const void *TSortedCollection::KeyOfItem(void *item) const {
    return item;
}

// Halving search; the entry's key is compared first and the searched key second.
// Without Duplicates an equal key ends the search at once.
bool TSortedCollection::FindKey(const void *key, int &index) const {
    return SearchSorted(
        Count(), Duplicates, [&](int i) { return CompareKeys(KeyOfItem(Get(i)), key); }, index);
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

// The entry with the equal key is removed without being freed. When AddSorted
// raises (an override may need memory) having left the list as it found it,
// the entry goes back into the room it left, which needs no memory.
bool TSortedCollection::ReplaceByKey(void *item) {
    int index = 0;
    if (!FindKey(KeyOfItem(item), index))
        return AddSorted(item);
    void *replaced = Get(index);
    Delete(index);
    try {
        return AddSorted(item);
    } catch (...) {
        Insert(index, replaced);
        throw;
    }
}

} // namespace exprparser
