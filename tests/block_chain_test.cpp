// The block chain under the step pool and the object arena: what their own
// tests cannot reach through them (a prefix before an aligned cut, cuts larger
// than a kept block, giving back the blocks beyond a kept size, a failed block).
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

#include "platform/BlockChain.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CHAIN_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CHAIN_TEST_ASAN 1
#endif
#ifdef CHAIN_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

using namespace exprparser;

namespace {

std::uintptr_t Address(const void *p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

// Each cut is aligned, has its prefix in the same block after the previous cut,
// and is poisoned but for the cut itself.
TEST(BlockChain, CutsAreAlignedWithTheirPrefixInTheBlock) {
    TBlockChain chain(1024);
    const auto *last = static_cast<std::byte *>(chain.Cut(8, 8));
    std::size_t lastSize = 8;
    for (int i = 0; i < 200; ++i) {
        const std::size_t blocks = chain.BlockCount();
        auto *room = static_cast<std::byte *>(chain.Cut(20, 16, 16));
        EXPECT_EQ(Address(room) % 16, 0u) << i;
        EXPECT_TRUE(chain.Holds(room - 16)) << i;
        EXPECT_TRUE(chain.Holds(room + 23)) << i;
        if (chain.BlockCount() == blocks) {
            EXPECT_GE(Address(room) - 16, Address(last) + lastSize) << i;
        }
#ifdef CHAIN_TEST_ASAN
        EXPECT_FALSE(__asan_region_is_poisoned(room, 24)) << i;
        EXPECT_TRUE(__asan_address_is_poisoned(room - 1)) << i;
        EXPECT_TRUE(__asan_address_is_poisoned(room + 24)) << i;
#endif
        last = room;
        lastSize = 24;
    }
    EXPECT_GT(chain.BlockCount(), 1u);
}

// Holds finds every block, not only the hinted one; Rewind cuts the same room again.
TEST(BlockChain, HoldsEveryBlockAndRewindCutsAgain) {
    TBlockChain chain(256);
    std::vector<void *> cuts;
    for (int i = 0; i < 40; ++i)
        cuts.push_back(chain.Cut(64, 8));
    ASSERT_GE(chain.BlockCount(), 4u);
    for (void *cut : cuts)
        EXPECT_TRUE(chain.Holds(cut));
    const int local = 0;
    EXPECT_FALSE(chain.Holds(&local));

    const TBlockChain::TMark mark = chain.Mark();
    void *next = chain.Cut(64, 8);
    chain.Cut(64, 8);
    chain.Rewind(mark);
    EXPECT_EQ(chain.Cut(64, 8), next);
    chain.Restart();
    EXPECT_EQ(chain.Cut(64, 8), cuts.front());
}

// A cut larger than the kept blocks after the current one passes them over for a
// new block of its size.
TEST(BlockChain, ALargeCutPassesOverSmallKeptBlocks) {
    TBlockChain chain(256);
    for (int i = 0; i < 12; ++i)
        chain.Cut(128, 8);
    const std::size_t blocks = chain.BlockCount();
    chain.Restart();
    void *large = chain.Cut(4096, 8);
    EXPECT_EQ(chain.BlockCount(), blocks + 1);
    EXPECT_GE(chain.BlockBytes(), blocks * 256 + 4096);
    EXPECT_TRUE(chain.Holds(static_cast<std::byte *>(large) + 4095));
}

// The first blocks up to the kept size stay and cutting restarts in them; the
// others are freed, and Holds is false for what was cut in them.
TEST(BlockChain, ReleaseBeyondKeepsTheFirstBlocks) {
    TBlockChain chain(1024);
    std::vector<void *> cuts;
    for (int i = 0; i < 100; ++i)
        cuts.push_back(chain.Cut(256, 8));
    ASSERT_GT(chain.BlockCount(), 3u);
    chain.ReleaseBeyond(3000);
    EXPECT_EQ(chain.BlockCount(), 2u);
    EXPECT_EQ(chain.BlockBytes(), 2048u);
    EXPECT_FALSE(chain.Holds(cuts.back()));
#ifdef CHAIN_TEST_ASAN
    EXPECT_TRUE(__asan_address_is_poisoned(cuts.front()));
#endif
    EXPECT_EQ(chain.Cut(256, 8), cuts.front());

    chain.ReleaseBeyond(0);
    EXPECT_EQ(chain.BlockCount(), 1u);
}

#ifndef CHAIN_TEST_ASAN
// A block that cannot be had leaves the chain as it was: cutting goes on where it stood.
TEST(BlockChain, AFailedBlockChangesNothing) {
    TBlockChain chain(1024);
    auto *first = static_cast<std::byte *>(chain.Cut(64, 8));
    const std::size_t bytes = chain.BlockBytes();
    EXPECT_THROW(chain.Cut(std::size_t{1} << 60, 8), std::bad_alloc);
    EXPECT_EQ(chain.BlockCount(), 1u);
    EXPECT_EQ(chain.BlockBytes(), bytes);
    EXPECT_EQ(chain.Cut(64, 8), first + 64);
}
#endif

} // namespace
