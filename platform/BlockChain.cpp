// The block chain's slow paths: a new block, the search of Holds, and giving
// blocks back.
#include "platform/BlockChain.h"

#include "platform/BlockMemory.h"

namespace exprparser {

TBlockChain::~TBlockChain() {
    for (const TBlock &block : Blocks) {
        UnpoisonMemory(block.Data, block.Size);
        FreeBlock(block.Data, block.Size);
    }
}

void TBlockChain::Rewind(const TMark &mark) noexcept {
    if (mark.Block >= Blocks.size())
        return;
    Enter(mark.Block);
    Used = mark.Used;
}

void TBlockChain::Enter(std::size_t block) noexcept {
    Current = block;
    Data = Blocks[block].Data;
    Size = Blocks[block].Size;
    Used = 0;
}

// A kept block too small for the cut is passed over until the next restart. A
// new block's list entry is reserved first, so a failed allocation changes nothing.
std::size_t TBlockChain::NextBlock(std::size_t size, std::size_t alignment, std::size_t prefix) {
    const std::size_t start = alignment > Granule ? RoundUp(prefix, alignment) : prefix;
    for (std::size_t next = Current + 1; next < Blocks.size(); ++next)
        if (start + size <= Blocks[next].Size) {
            Enter(next);
            return start;
        }
    const std::size_t bytes = GrowthBlockSize(HeldBytes, FirstBlockBytes, start + size);
    Blocks.reserve(Blocks.size() + 1);
    auto *data = static_cast<std::byte *>(AllocateBlock(bytes));
    PoisonMemory(data, bytes);
    Blocks.push_back({data, bytes});
    HeldBytes += bytes;
    Enter(Blocks.size() - 1);
    return start;
}

bool TBlockChain::FindBlock(const void *item) const noexcept {
    for (std::size_t i = 0; i < Blocks.size(); ++i)
        if (InBlock(i, item)) {
            Hint = i;
            return true;
        }
    return false;
}

// Everything in the kept blocks is free now, so all of it is poisoned, whatever
// the store left unpoisoned.
void TBlockChain::ReleaseBeyond(std::size_t keptBytes) noexcept {
    if (Blocks.empty())
        return;
    std::size_t kept = 1;
    HeldBytes = Blocks.front().Size;
    while (kept < Blocks.size() && HeldBytes + Blocks[kept].Size <= keptBytes)
        HeldBytes += Blocks[kept++].Size;
    for (std::size_t i = kept; i < Blocks.size(); ++i) {
        UnpoisonMemory(Blocks[i].Data, Blocks[i].Size);
        FreeBlock(Blocks[i].Data, Blocks[i].Size);
    }
    Blocks.resize(kept);
    for (const TBlock &block : Blocks)
        PoisonMemory(block.Data, block.Size);
    Restart();
}

} // namespace exprparser
