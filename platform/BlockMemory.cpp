// Large blocks with huge-page advice. The advice is a hint: where the system
// has no transparent huge pages, or refuses, the block works as any other.
#include "platform/BlockMemory.h"

#include <algorithm>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace exprparser {

void *AllocateBlock(std::size_t bytes) {
    if (bytes < HugeBlockSize)
        return ::operator new(bytes);
    void *block = ::operator new (bytes, std::align_val_t{HugeBlockSize});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(block, bytes, MADV_HUGEPAGE);
#endif
    return block;
}

// The allocator may keep a freed block for later requests instead of returning
// it to the system; its pages are given back first, so that a store that
// shrank (the leaves freed when a long formula is flattened) leaves no resident
// memory behind. Used again, the block takes fresh zeroed pages.
void FreeBlock(void *block, std::size_t bytes) noexcept {
    if (block == nullptr)
        return;
    if (bytes < HugeBlockSize) {
        ::operator delete(block);
        return;
    }
#if defined(__linux__) && defined(MADV_DONTNEED)
    madvise(block, bytes, MADV_DONTNEED);
#endif
    ::operator delete (block, std::align_val_t{HugeBlockSize});
}

std::size_t NextBlockSize(std::size_t last, std::size_t first, std::size_t need) {
    const std::size_t grown = last == 0 ? first : std::min(last * 2, HugeBlockSize);
    return std::max(grown, need);
}

std::size_t GrowthBlockSize(std::size_t held, std::size_t first, std::size_t need) {
    const std::size_t grown = held < HugeBlockSize ? std::max(held / 8, first) : HugeBlockSize;
    return std::max(grown, need);
}

} // namespace exprparser
