// The blocks a store cuts its memory from in order (internal, not installed):
// the step records of a parser and the objects of an owning list. A block is
// never moved, so what was cut keeps its address; cutting that reaches the end
// of a block goes on in the next one kept from before, or in a new one that
// grows with what the chain holds (see GrowthBlockSize). Under AddressSanitizer
// the room not handed out is poisoned; the store poisons what it takes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Poison.h"

namespace exprparser {

class TBlockChain {
public:
    // Every cut starts and ends at a multiple of Granule, the sanitizer's unit of
    // poisoning; a block's start is aligned to BlockAlignment.
    static constexpr std::size_t Granule = 8;
    static constexpr std::size_t BlockAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
    static constexpr std::size_t RoundUp(std::size_t n, std::size_t to) {
        return (n + to - 1) / to * to;
    }

    explicit TBlockChain(std::size_t firstBlockBytes) noexcept : FirstBlockBytes(firstBlockBytes) {}
    TBlockChain(const TBlockChain &) = delete;
    TBlockChain &operator=(const TBlockChain &) = delete;
    ~TBlockChain();

    // size bytes at alignment (up to BlockAlignment), unpoisoned, with prefix
    // bytes (a multiple of Granule) before them in the same block left as they
    // are. std::bad_alloc changes nothing.
    void *Cut(std::size_t size, std::size_t alignment, std::size_t prefix = 0) {
        size = RoundUp(size, Granule);
        std::size_t start = Used + prefix;
        if (alignment > Granule)
            start = RoundUp(start, alignment);
        if (start + size > Size) [[unlikely]]
            start = NextBlock(size, alignment, prefix);
        std::byte *room = Data + start;
        Used = start + size;
        UnpoisonMemory(room, size);
        return room;
    }

    // True when item lies in one of the blocks. The block found last is tried
    // first: a store mostly gives back its memory near where it gave it last.
    bool Holds(const void *item) const noexcept { return InBlock(Hint, item) || FindBlock(item); }

    // Where cutting stands; Rewind goes back there, so that the room cut since is
    // cut again. A mark beyond the blocks held is ignored.
    struct TMark {
        std::size_t Block = 0;
        std::size_t Used = 0;
    };
    TMark Mark() const noexcept { return {Current, Used}; }
    void Rewind(const TMark &mark) noexcept;
    // Cutting starts again at the first block.
    void Restart() noexcept { Rewind({}); }
    // Keeps the first block and those after it while they hold no more than
    // keptBytes in all, poisoned for the next cuts; frees the rest and restarts.
    void ReleaseBeyond(std::size_t keptBytes) noexcept;

    std::size_t BlockCount() const noexcept { return Blocks.size(); }
    std::size_t BlockBytes() const noexcept { return HeldBytes; }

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
    // Makes block the one being cut, from its start.
    void Enter(std::size_t block) noexcept;
    // Moves to the first block after the current one with room for the cut, made
    // when there is none; gives where the cut starts in it.
    std::size_t NextBlock(std::size_t size, std::size_t alignment, std::size_t prefix);

    std::vector<TBlock> Blocks;
    std::size_t FirstBlockBytes;
    std::size_t HeldBytes = 0; // in all blocks
    std::size_t Current = 0;   // the block being cut, copied to Data and Size
    std::byte *Data = nullptr;
    std::size_t Size = 0;
    std::size_t Used = 0;         // bytes of it cut
    mutable std::size_t Hint = 0; // the block the last search found
};

} // namespace exprparser
