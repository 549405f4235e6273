// SPDX-License-Identifier: Apache-2.0
// The arena block chain on its own: hand-built first blocks over a caller
// buffer give every alignment pad; real blocks give the chain limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "memory/arena.h"
#include "support.h"
#include "mvsupport.h"

namespace {

uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// An allocation whose failure, if any, must not be one to report: every
// chain here can have its blocks.
void* chainAlloc(ArenaBlock* first, int32_t size) {
    int32_t report = 0;
    void* p = arenaChainAlloc(first, size, &report);
    EXPECT_EQ(report, 0);
    return p;
}

int chainLength(const ArenaBlock* first) {
    int n = 0;
    for (; first != nullptr; first = first->next) ++n;
    return n;
}

// A first block whose memory starts `pad` bytes below a 16-byte boundary,
// inside a buffer large enough for a whole block. Blocks the chain grows
// behind it are real and are freed on teardown.
class HandBlock {
public:
    explicit HandBlock(int32_t pad) {
        buffer_ = static_cast<uint8_t*>(malloc(ARENA_BLOCK_SIZE + 2 * ARENA_ALIGNMENT));
        uintptr_t aligned = (address(buffer_) + 15) & ~uintptr_t(15);
        uintptr_t start = aligned + ARENA_ALIGNMENT - static_cast<uintptr_t>(pad);
        if (pad == 0) start = aligned;
        memset(&block, 0, sizeof block);
        block.memory = reinterpret_cast<uint8_t*>(start);
        block.used = pad;
        block.sizes[0] = pad;
        block.entryCount = 1;
    }
    ~HandBlock() {
        arenaChainDestroy(block.next);
        free(buffer_);
    }
    HandBlock(const HandBlock&) = delete;
    HandBlock& operator=(const HandBlock&) = delete;

    ArenaBlock block;

private:
    uint8_t* buffer_;
};

// A chain whose first block is made as a context makes it.
class RealChain : public testing::Test {
protected:
    void SetUp() override {
        first = static_cast<ArenaBlock*>(malloc(sizeof(ArenaBlock)));
        ASSERT_EQ(arenaBlockInit(first), 0);
    }
    void TearDown() override { arenaChainDestroy(first); }
    bool allAligned() const {
        for (const ArenaBlock* b = first; b != nullptr; b = b->next)
            if (b->sizes[0] != 0) return false;
        return true;
    }
    ArenaBlock* first = nullptr;
};

constexpr int32_t PADS[] = {0, 1, 8, 15};

}  // namespace

TEST_F(RealChain, FreshBlockRecordsItsPad) {
    int32_t pad = static_cast<int32_t>((16 - address(first->memory) % 16) % 16);
    EXPECT_EQ(first->used, pad);
    EXPECT_EQ(first->sizes[0], pad);
    EXPECT_EQ(first->entryCount, 1);
    EXPECT_EQ(first->next, nullptr);
    for (int k = 1; k < ARENA_SIZE_SLOTS; ++k) ASSERT_EQ(first->sizes[k], 0) << k;
}

struct LayoutCase {
    std::vector<int32_t> sizes;
    std::vector<int32_t> offsets;  // of each start from memory + pad
};

class PaddedLayout : public testing::TestWithParam<int32_t> {};

// Starts are back to back from memory + pad, each length rounded up to 16.
TEST_P(PaddedLayout, AllocationsLieBackToBackOnSixteenByteStarts) {
    const LayoutCase cases[] = {
        {{1, 1}, {0, 16}},
        {{1, 17, 16}, {0, 16, 48}},
        {{16, 15, 33, 64}, {0, 16, 32, 80}},
        {{1000, 1}, {0, 1008}},
    };
    for (const LayoutCase& c : cases) {
        HandBlock hand(GetParam());
        ArenaBlock& b = hand.block;
        uint8_t* base = b.memory + GetParam();
        int32_t lengths = 0;
        for (size_t k = 0; k < c.sizes.size(); ++k) {
            uint8_t* p = static_cast<uint8_t*>(chainAlloc(&b, c.sizes[k]));
            ASSERT_EQ(p, base + c.offsets[k]) << "case " << c.sizes.size() << " item " << k;
            EXPECT_EQ(address(p) % 16, 0u);
            lengths += (c.sizes[k] + 15) / 16 * 16;
        }
        EXPECT_EQ(b.used, GetParam() + lengths);
        EXPECT_EQ(b.entryCount, static_cast<int32_t>(c.sizes.size()) + 1);
        EXPECT_EQ(b.sizes[0], GetParam());
        EXPECT_EQ(b.next, nullptr);
    }
}
INSTANTIATE_TEST_SUITE_P(Pads, PaddedLayout, testing::ValuesIn(PADS));

// The room test uses the size as asked: a request may end on the block's
// last byte even when its rounded length runs past it.
TEST(ArenaRoom, LargestRequestThatFitsEndsOnTheLastByte) {
    for (int32_t pad : PADS) {
        SCOPED_TRACE(pad);
        HandBlock hand(pad);
        ArenaBlock& b = hand.block;
        int32_t size = ARENA_BLOCK_SIZE - pad;
        uint8_t* p = static_cast<uint8_t*>(chainAlloc(&b, size));
        ASSERT_EQ(p, b.memory + pad);
        EXPECT_EQ(p + size, b.memory + ARENA_BLOCK_SIZE);
        EXPECT_EQ(b.used, pad + (size + 15) / 16 * 16);
        EXPECT_LT(b.used - ARENA_BLOCK_SIZE, 16);
        EXPECT_EQ(b.next, nullptr);

        // Nothing more fits, not even one byte: it opens a second block.
        void* q = chainAlloc(&b, 1);
        ASSERT_NE(b.next, nullptr);
        EXPECT_EQ(q, b.next->memory + b.next->sizes[0]);
    }
}

TEST(ArenaRoom, OneByteTooManyGoesToANewBlock) {
    for (int32_t pad : {1, 8, 15}) {
        SCOPED_TRACE(pad);
        HandBlock hand(pad);
        void* p = chainAlloc(&hand.block, ARENA_BLOCK_SIZE - pad + 1);
        ASSERT_NE(hand.block.next, nullptr);
        EXPECT_EQ(hand.block.entryCount, 1);
        EXPECT_EQ(p, hand.block.next->memory + hand.block.next->sizes[0]);
    }
}

TEST_F(RealChain, WholeBlockRequestFillsAnAlignedBlock) {
    if (!allAligned()) GTEST_SKIP() << "the heap gave an unaligned block";
    EXPECT_EQ(chainAlloc(first, ARENA_BLOCK_SIZE), first->memory);
    EXPECT_EQ(first->used, ARENA_BLOCK_SIZE);
    void* p = chainAlloc(first, 1);
    ASSERT_NE(first->next, nullptr);
    EXPECT_EQ(p, first->next->memory);
}

TEST_F(RealChain, SixtyThirdAllocationOpensASecondBlockUntilOneIsReleased) {
    std::vector<void*> held;
    for (int k = 0; k < 62; ++k) held.push_back(chainAlloc(first, 1));
    EXPECT_EQ(first->entryCount, 63);
    EXPECT_EQ(first->next, nullptr);

    void* inSecond = chainAlloc(first, 1);
    ASSERT_NE(first->next, nullptr);
    EXPECT_EQ(inSecond, first->next->memory + first->next->sizes[0]);

    // First fit: a release in the first block makes room there again, even
    // while the second block holds memory.
    ASSERT_EQ(arenaChainFree(first, held.back()), 0);
    EXPECT_EQ(chainAlloc(first, 1), held.back());
    EXPECT_EQ(chainLength(first), 2);
    EXPECT_EQ(first->sizes[ARENA_ENTRY_LIMIT], 0) << "entry 63 is never written";
}

struct FreeCase {
    const char* what;
    ptrdiff_t offset;  // from the newest allocation's start
    int32_t result;
};

// Two live allocations of 32 and 48 bytes; only the newest start is taken.
TEST(ArenaFree, OnlyTheNewestStartOfItsBlockIsReleased) {
    const FreeCase cases[] = {
        {"newest", 0, 0},
        {"older", -32, ERR_FREE_ORDER},
        {"inside newest", 16, ERR_FREE_ORDER},
        {"one byte in", 1, ERR_FREE_ORDER},
        {"just behind newest", 48, ERR_FREE_ORDER},
        {"one past used", 49, ERR_FOREIGN_POINTER},
        {"far past used", 4096, ERR_FOREIGN_POINTER},
    };
    for (int32_t pad : PADS) {
        for (const FreeCase& c : cases) {
            SCOPED_TRACE(testing::Message() << "pad " << pad << ", " << c.what);
            HandBlock hand(pad);
            ArenaBlock& b = hand.block;
            chainAlloc(&b, 32);
            uint8_t* newest = static_cast<uint8_t*>(chainAlloc(&b, 40));
            ArenaBlock before = b;
            int32_t result = 0;
            // The code alone: kesFree reports it once it has let go of the chain.
            EXPECT_EQ(printedBy([&] { result = arenaChainFree(&b, newest + c.offset); }), "");
            EXPECT_EQ(result, c.result);
            if (c.result == 0) {
                EXPECT_EQ(b.used, pad + 32);
                EXPECT_EQ(b.entryCount, 2);
            } else {
                EXPECT_EQ(memcmp(&before, &b, sizeof b), 0) << "a refusal changed the block";
            }
        }
    }
}

TEST(ArenaFree, PointerBelowTheBlockIsForeign) {
    HandBlock hand(8);
    chainAlloc(&hand.block, 16);
    ArenaBlock before = hand.block;
    int local = 0;
    std::string printed = printedBy([&] {
        EXPECT_EQ(arenaChainFree(&hand.block, hand.block.memory - 1), ERR_FOREIGN_POINTER);
        EXPECT_EQ(arenaChainFree(&hand.block, &local), ERR_FOREIGN_POINTER);
    });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(memcmp(&before, &hand.block, sizeof before), 0);
}

TEST(ArenaFree, NewerThenOlderSucceedsAndEmptiesTheBlock) {
    HandBlock hand(0);
    void* older = chainAlloc(&hand.block, 1);
    void* newer = chainAlloc(&hand.block, 1);
    EXPECT_EQ(arenaChainFree(&hand.block, newer), 0);
    EXPECT_EQ(arenaChainFree(&hand.block, older), 0);
    EXPECT_EQ(hand.block.used, 0);
    EXPECT_EQ(hand.block.entryCount, 1);
}

// In an empty block the computed newest start is `memory` itself.
TEST(ArenaFree, EmptyBlockAcceptsOnlyItsOwnStart) {
    for (int32_t pad : PADS) {
        SCOPED_TRACE(pad);
        HandBlock hand(pad);
        ArenaBlock before = hand.block;
        std::string printed = printedBy([&] {
            EXPECT_EQ(arenaChainFree(&hand.block, hand.block.memory), 0);
            EXPECT_EQ(arenaChainFree(&hand.block, hand.block.memory + pad),
                      pad == 0 ? 0 : ERR_FREE_ORDER);
        });
        EXPECT_EQ(printed, "");
        EXPECT_EQ(memcmp(&before, &hand.block, sizeof before), 0);
    }
}

TEST_F(RealChain, ReleaseOrderIsKeptPerBlockOnly) {
    void* a = chainAlloc(first, ARENA_BLOCK_SIZE - 32);  // first block, nearly full
    void* b = chainAlloc(first, 64);                     // second block
    void* c = chainAlloc(first, 64);                     // second block
    ASSERT_EQ(chainLength(first), 2);
    EXPECT_EQ(arenaChainFree(first, a), 0);  // older than b and c, other block
    EXPECT_EQ(arenaChainFree(first, b), ERR_FREE_ORDER);
    EXPECT_EQ(arenaChainFree(first, c), 0);
    EXPECT_EQ(arenaChainFree(first, b), 0);
    EXPECT_FALSE(arenaChainInUse(first));
}

TEST_F(RealChain, InUseLooksAtEveryBlock) {
    EXPECT_FALSE(arenaChainInUse(first));
    void* big = chainAlloc(first, ARENA_BLOCK_SIZE);
    void* later = chainAlloc(first, 1);
    EXPECT_TRUE(arenaChainInUse(first));
    ASSERT_EQ(arenaChainFree(first, big), 0);
    EXPECT_TRUE(arenaChainInUse(first)) << "only a later block holds memory";
    ASSERT_EQ(arenaChainFree(first, later), 0);
    EXPECT_FALSE(arenaChainInUse(first));
}

// Eleven blocks at most: the eleventh takes the request that made it and
// is never examined again.
TEST_F(RealChain, WholeBlockRequestsGiveElevenSuccesses) {
    std::vector<void*> held;
    for (int k = 0; k < 11; ++k) {
        void* p = chainAlloc(first, ARENA_BLOCK_SIZE);
        ASSERT_NE(p, nullptr) << k;
        held.push_back(p);
    }
    if (!allAligned()) GTEST_SKIP() << "the heap gave an unaligned block";
    EXPECT_EQ(chainLength(first), 11);
    std::string printed = printedBy([&] {
        EXPECT_EQ(chainAlloc(first, ARENA_BLOCK_SIZE), nullptr);
        EXPECT_EQ(chainAlloc(first, 1), nullptr);
    });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(chainLength(first), 11);

    ASSERT_EQ(arenaChainFree(first, held.back()), 0);
    EXPECT_EQ(chainAlloc(first, ARENA_BLOCK_SIZE), nullptr) << "the eleventh block is not examined";
    ASSERT_EQ(arenaChainFree(first, held[3]), 0);
    EXPECT_EQ(chainAlloc(first, ARENA_BLOCK_SIZE), held[3]);
}

TEST_F(RealChain, OneByteRequestsGive621Successes) {
    int successes = 0;
    while (successes < 700 && chainAlloc(first, 1) != nullptr) ++successes;
    EXPECT_EQ(successes, 10 * 62 + 1);
    EXPECT_EQ(chainLength(first), 11);
    EXPECT_EQ(chainAlloc(first, 1), nullptr);
}
