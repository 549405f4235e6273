// SPDX-License-Identifier: Apache-2.0
// Under AddressSanitizer arena memory is off limits except for the live
// allocations: a read after kesFree, past the requested size or into a
// block's never-handed-out part is reported where it happens, while
// memory handed out again is usable at once. Under Valgrind (a library
// built with MVSUPPORT_VALGRIND) memcheck knows the same bytes as
// unaddressable.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "mvsupport.h"

#if defined(MVSUPPORT_VALGRIND)
#  include <valgrind/memcheck.h>
#endif

#if defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define POISON_TEST_ASAN 1
#  endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(POISON_TEST_ASAN)
#  define POISON_TEST_ASAN 1
#endif

namespace {

class ArenaPoison : public ::testing::Test {
protected:
    void SetUp() override {
#if !defined(POISON_TEST_ASAN)
        GTEST_SKIP() << "arena poisoning is seen only in AddressSanitizer builds";
#endif
        ASSERT_NE(nullptr, kesMemInit(nullptr, KES_MODE_ARENA));
    }
    void TearDown() override {
#if defined(POISON_TEST_ASAN)
        EXPECT_EQ(0, kesMemRelease());
#endif
    }
};

uint8_t readByte(const uint8_t* p) { return *static_cast<const volatile uint8_t*>(p); }

TEST_F(ArenaPoison, UseAfterFreeIsReported) {
    uint8_t* p = static_cast<uint8_t*>(kesMalloc(64));
    ASSERT_NE(nullptr, p);
    std::memset(p, 1, 64);
    ASSERT_EQ(0, kesFree(p));
    EXPECT_DEATH(readByte(p), "use-after-poison");
    EXPECT_DEATH(readByte(p + 63), "use-after-poison");
}

TEST_F(ArenaPoison, BytesNeverHandedOutAreReported) {
    uint8_t* p = static_cast<uint8_t*>(kesMalloc(20));
    ASSERT_NE(nullptr, p);
    std::memset(p, 1, 20);
    EXPECT_DEATH(readByte(p + 20), "use-after-poison");  // the rounding slack
    EXPECT_DEATH(readByte(p + 32), "use-after-poison");  // where the next one would go
    EXPECT_DEATH(readByte(p + 4096), "use-after-poison");
    ASSERT_EQ(0, kesFree(p));
}

TEST_F(ArenaPoison, RefusedFreeKeepsMemoryUsable) {
    uint8_t* older = static_cast<uint8_t*>(kesMalloc(32));
    uint8_t* newer = static_cast<uint8_t*>(kesMalloc(32));
    ASSERT_NE(nullptr, newer);
    EXPECT_EQ(ERR_FREE_ORDER, kesFree(older));
    std::memset(older, 2, 32);  // still live: no report
    EXPECT_EQ(0, kesFree(newer));
    EXPECT_EQ(0, kesFree(older));
}

TEST_F(ArenaPoison, MemoryHandedOutAgainIsUsable) {
    uint8_t* p = static_cast<uint8_t*>(kesMalloc(100));
    ASSERT_EQ(0, kesFree(p));
    uint8_t* q = static_cast<uint8_t*>(kesMalloc(100));
    ASSERT_EQ(p, q);
    std::memset(q, 3, 100);
    EXPECT_EQ(3, readByte(q + 99));
    ASSERT_EQ(0, kesFree(q));
}

// Large allocations open every byte they hand out, however the block's
// earlier allocations were poisoned and given back; a large one given
// back is closed at its start.
TEST_F(ArenaPoison, LargeAllocationsAreUsableEndToEnd) {
    constexpr int32_t SIZES[] = {100 << 20, (100 << 20) + 1000, 3 << 20, 50 << 20, 17, 120 << 20};
    for (int32_t size : SIZES) {
        SCOPED_TRACE(size);
        uint8_t* p = static_cast<uint8_t*>(kesMalloc(size));
        ASSERT_NE(nullptr, p);
        for (int32_t k = 0; k < size; k += size / 64 + 1) p[k] = 1;
        p[size - 1] = 2;
        ASSERT_EQ(0, kesFree(p));
        EXPECT_DEATH(readByte(p), "use-after-poison");
    }
    uint8_t* small = static_cast<uint8_t*>(kesMalloc(64));
    uint8_t* large = static_cast<uint8_t*>(kesMalloc(64 << 20));
    ASSERT_NE(nullptr, large);
    large[0] = 1;
    large[(64 << 20) - 1] = 2;
    EXPECT_DEATH(readByte(large + (64 << 20)), "use-after-poison");
    ASSERT_EQ(0, kesFree(large));
    ASSERT_EQ(0, kesFree(small));
}

#if defined(MVSUPPORT_VALGRIND)
// Asks memcheck, without making it report an error, whether every byte of
// the range may be touched.
bool addressable(const void* p, size_t n) {
    std::vector<uint8_t> vbits(n);
    return VALGRIND_GET_VBITS(p, vbits.data(), n) == 1;
}

TEST(ArenaValgrind, OnlyLiveAllocationsAreAddressable) {
    if (!RUNNING_ON_VALGRIND) GTEST_SKIP() << "not running under valgrind";
    ASSERT_NE(nullptr, kesMemInit(nullptr, KES_MODE_ARENA));
    uint8_t* p = static_cast<uint8_t*>(kesMalloc(40));
    ASSERT_NE(nullptr, p);
    EXPECT_TRUE(addressable(p, 40));
    EXPECT_FALSE(addressable(p + 40, 1));   // the rounding slack
    EXPECT_FALSE(addressable(p + 64, 16));  // never handed out
    ASSERT_EQ(0, kesFree(p));
    EXPECT_FALSE(addressable(p, 1));        // given back
    EXPECT_EQ(0, kesMemRelease());
}
#endif

}  // namespace
