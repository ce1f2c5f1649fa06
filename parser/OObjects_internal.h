// The machinery of the collections (internal, not installed): the arena an
// owning list makes small objects in, the definition of Emplace, and the
// halving search the sorted lists share.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "parser/OObjects.h"
#include "platform/BlockChain.h"

namespace exprparser {

// Memory for many small objects of one owner: a block chain cut in order, so
// that an object costs no allocation of its own. The room of an object given
// back is reused once every object of the arena has been given back; the blocks
// stay for the objects after them, and go with the arena. Under AddressSanitizer
// the room that holds no object is poisoned.
class TObjectArena {
public:
    // The largest size and alignment of an object; each block holds several.
    static constexpr std::size_t MaxObjectSize = 1024;
    static constexpr std::size_t MaxAlignment = 16;

    TObjectArena() = default;
    TObjectArena(const TObjectArena &) = delete;
    TObjectArena &operator=(const TObjectArena &) = delete;

    // Room for an object, taken until Give. std::bad_alloc changes nothing.
    void *Take(std::size_t size, std::size_t alignment) {
        void *room = Blocks.Cut(size, alignment, GuardSize);
        if constexpr (GuardSize != 0)
            KeepSize(room, size);
        ++Taken;
        return room;
    }
    // Gives back what Take gave; the object in it is already destroyed, or was
    // never built.
    void Give(void *room) noexcept;
    // True when item lies in the arena's blocks while objects are taken: an
    // object made there, not one allocated on its own.
    bool Holds(const void *item) const noexcept { return Taken != 0 && Blocks.Holds(item); }

    // Where cutting stands: Rewind goes back there once every object taken
    // since has been given back, so that their room is cut again.
    struct TMark {
        std::size_t Block = 0;
        std::size_t Used = 0;
        std::size_t Taken = 0;
    };
    TMark Mark() const {
        const TBlockChain::TMark at = Blocks.Mark();
        return {at.Block, at.Used, Taken};
    }
    void Rewind(const TMark &mark) noexcept;

    // Objects taken and not given back; blocks held; bytes in them.
    std::size_t TakenCount() const { return Taken; }
    std::size_t BlockCount() const { return Blocks.BlockCount(); }
    std::size_t BlockBytes() const { return Blocks.BlockBytes(); }

private:
    // The first block; the next ones grow with what the arena holds up to the
    // size that takes huge pages: a few dozen blocks serve a million objects, so
    // Holds searches a short list.
    static constexpr std::size_t FirstBlockSize = 16 * 1024;
#ifdef EXPRPARSER_ASAN
    // A poisoned guard before each object, which keeps the object's size for Give
    // and parts it from its neighbours.
    static constexpr std::size_t GuardSize = MaxAlignment;
#else
    static constexpr std::size_t GuardSize = 0;
#endif
    // The size in an object's guard, written by Take and read by Give.
    static void KeepSize(void *room, std::size_t size) noexcept;
    static std::size_t KeptSize(void *room) noexcept;

    TBlockChain Blocks{FirstBlockSize};
    std::size_t Taken = 0;
};
static_assert(TObjectArena::MaxAlignment <= TBlockChain::BlockAlignment);

// What an owning list makes its objects in.
struct TCollectionMemory {
    TObjectArena Arena;

    // The arena of collection, made when it has none.
    static TObjectArena &Of(const TOCollection &collection) {
        if (!collection.Memory)
            collection.Memory = std::make_unique<TCollectionMemory>();
        return collection.Memory->Arena;
    }
    // The arena of collection when it has one; null otherwise.
    static TObjectArena *Existing(const TOCollection &collection) {
        return collection.Memory ? &collection.Memory->Arena : nullptr;
    }
};

// The arena a collection makes its objects in.
inline const TObjectArena &ArenaOf(const TOCollection &collection) {
    return TCollectionMemory::Of(collection);
}

template <class T, class... Args> T *TOCollection::Emplace(Args &&...args) {
    static_assert(std::is_base_of_v<TObject, T>);
    static_assert(sizeof(T) <= TObjectArena::MaxObjectSize &&
                  alignof(T) <= TObjectArena::MaxAlignment);
    if (ObjectsApart) {
        auto item = std::make_unique<T>(std::forward<Args>(args)...);
        Add(item.get());
        return item.release();
    }
    TObjectArena &arena = TCollectionMemory::Of(*this);
    void *room = arena.Take(sizeof(T), alignof(T));
    T *item = nullptr;
    try {
        item = ::new (room) T(std::forward<Args>(args)...);
    } catch (...) {
        arena.Give(room);
        throw;
    }
    try {
        Add(item);
    } catch (...) {
        item->~T();
        arena.Give(room);
        throw;
    }
    return item;
}

// The halving search of FindKey over count entries; compareAt(i) compares the
// key of entry i with the searched key. Found: the position of the equal key
// (the first of them with duplicates). Not found: where the key would go.
template <class CompareAt>
bool SearchSorted(int count, bool duplicates, CompareAt compareAt, int &index) {
    int lo = 0;
    int hi = count - 1;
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
                if (!duplicates)
                    lo = mid;
            }
        }
    }
    index = lo;
    return found;
}

} // namespace exprparser
