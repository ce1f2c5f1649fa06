// The general collections: owning, non-owning, and sorted with binary search;
// the arena the owning ones make objects in.
#include "parser/OObjects.h"
#include "parser/OObjects_internal.h"

#include "platform/BlockMemory.h"
#include "platform/Poison.h"
#include "platform/ScopeExit.h"

#include <algorithm>
#include <cstring>

namespace exprparser {

// --- TObjectArena -------------------------------------------------------------

namespace {

// The first block; the next ones grow with what the arena holds up to the size
// that takes huge pages (see GrowthBlockSize): a few dozen blocks serve a
// million objects, so Holds searches a short list.
constexpr std::size_t FirstBlockSize = 16 * 1024;

#ifdef EXPRPARSER_ASAN
// A poisoned guard before each object, which keeps the object's size for Give
// and parts it from its neighbours.
constexpr std::size_t GuardSize = TObjectArena::MaxAlignment;
#else
constexpr std::size_t GuardSize = 0;
#endif

constexpr std::size_t RoundUp(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

} // namespace

TObjectArena::~TObjectArena() {
    for (const TBlock &block : Blocks) {
        UnpoisonMemory(block.Data, block.Size);
        FreeBlock(block.Data, block.Size);
    }
}

// Sizes and places go to whole eight bytes, the granule of the sanitizer's
// poisoning.
void *TObjectArena::Take(std::size_t size, std::size_t alignment) {
    size = RoundUp(size, 8);
    alignment = std::max<std::size_t>(alignment, 8);
    std::size_t start = RoundUp(Used + GuardSize, alignment);
    if (Blocks.empty() || start + size > Blocks[Current].Size) {
        NextBlock();
        start = RoundUp(GuardSize, alignment);
    }
    std::byte *room = Blocks[Current].Data + start;
#ifdef EXPRPARSER_ASAN
    UnpoisonMemory(room - GuardSize, GuardSize);
    std::memcpy(room - GuardSize, &size, sizeof size);
    PoisonMemory(room - GuardSize, GuardSize);
#endif
    UnpoisonMemory(room, size);
    Used = start + size;
    ++Taken;
    return room;
}

// The next block is one kept from before, or a new one. Its list entry is
// reserved first, so a failure changes nothing.
void TObjectArena::NextBlock() {
    if (!Blocks.empty() && Current + 1 < Blocks.size()) {
        ++Current;
        Used = 0;
        return;
    }
    const std::size_t size = GrowthBlockSize(BlockBytes(), FirstBlockSize, 0);
    Blocks.reserve(Blocks.size() + 1);
    auto *data = static_cast<std::byte *>(AllocateBlock(size));
    PoisonMemory(data, size);
    Blocks.push_back({data, size});
    Current = Blocks.size() - 1;
    Used = 0;
}

// When the last object is given back, cutting starts again at the first block.
void TObjectArena::Give(void *room) noexcept {
#ifdef EXPRPARSER_ASAN
    std::byte *guard = static_cast<std::byte *>(room) - GuardSize;
    std::size_t size = 0;
    UnpoisonMemory(guard, GuardSize);
    std::memcpy(&size, guard, sizeof size);
    PoisonMemory(guard, GuardSize);
    PoisonMemory(room, size);
#else
    (void)room;
#endif
    if (--Taken == 0) {
        Current = 0;
        Used = 0;
    }
}

// Every object of the room after the mark was given back, so the room is free.
void TObjectArena::Rewind(const TMark &mark) noexcept {
    if (Taken != mark.Taken || Taken == 0 || mark.Block >= Blocks.size())
        return; // no object after the mark, or objects after it still live
    Current = mark.Block;
    Used = mark.Used;
}

bool TObjectArena::FindBlock(const void *item) const noexcept {
    for (std::size_t i = 0; i < Blocks.size(); ++i)
        if (InBlock(i, item)) {
            Hint = i;
            return true;
        }
    return false;
}

std::size_t TObjectArena::BlockBytes() const {
    std::size_t bytes = 0;
    for (const TBlock &block : Blocks)
        bytes += block.Size;
    return bytes;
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

// The entry with the equal key is removed without being freed.
bool TSortedCollection::ReplaceByKey(void *item) {
    int index = 0;
    if (FindKey(KeyOfItem(item), index))
        Delete(index);
    return AddSorted(item);
}

} // namespace exprparser
