// Large blocks of memory for the parser's own stores that only grow while a
// session goes on (the log, the words and the steps of cached formulas). A block
// of HugeBlockSize or more is aligned to it and advised for transparent huge
// pages where the system has them, so that filling it costs one page fault per
// 2 MiB instead of one per 4 KiB.
#pragma once

#include <cstddef>

namespace exprparser {

inline constexpr std::size_t HugeBlockSize = std::size_t{2} << 20;

// A block of bytes bytes; std::bad_alloc when there is no memory.
void *AllocateBlock(std::size_t bytes);
// Frees a block that AllocateBlock gave for the same size.
void FreeBlock(void *block, std::size_t bytes) noexcept;

// The size of the next block of a store that grows: twice the last, from first,
// up to HugeBlockSize, and at least need.
std::size_t NextBlockSize(std::size_t last, std::size_t first, std::size_t need);

// The size of the next block of a store that keeps what it holds (the words and
// steps of cached formulas), at least need: while it holds less than
// HugeBlockSize, an eighth of the bytes its blocks hold (from first), so that the
// room it has not used yet stays within an eighth, where doubling would leave up
// to a half; from then on HugeBlockSize, whose page faults cost far less than
// those of small blocks when a long session fills new memory.
std::size_t GrowthBlockSize(std::size_t held, std::size_t first, std::size_t need);

} // namespace exprparser
