// Under AddressSanitizer arena memory is off limits except for the live
// allocations: a read after kesFree, past the requested size or into a
// block's never-handed-out part is reported where it happens, while
// memory handed out again is usable at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "mvsupport.h"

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

}  // namespace
