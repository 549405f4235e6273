// SPDX-License-Identifier: Apache-2.0
// Pass-through mode, reached the way a process first meets it: refused
// modes leave the mode unset, then mode 1 fixes it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "mvsupport.h"
#include "support.h"

namespace {

void* passThroughHandle = nullptr;

// Runs before any other test of this executable: nothing else may fix the
// mode first.
class PassThrough : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string printed = printedBy([] {
            EXPECT_EQ(kesMemInit(nullptr, 3), nullptr);
            EXPECT_EQ(kesMemInit(nullptr, -1), nullptr);
        });
        EXPECT_EQ(printed, messageLine(ERR_BAD_MODE) + messageLine(ERR_BAD_MODE));
        passThroughHandle = kesMemInit(nullptr, KES_MODE_PASSTHROUGH);
    }
};

}  // namespace

TEST_F(PassThrough, EveryInitReturnsTheOneFixedHandle) {
    ASSERT_NE(passThroughHandle, nullptr);
    for (int32_t mode : {KES_MODE_ARENA, KES_MODE_PASSTHROUGH, KES_MODE_ARENA_ALT})
        EXPECT_EQ(kesMemInit(nullptr, mode), passThroughHandle) << mode;
    StepThread other;
    EXPECT_EQ(other.get<void*>([] { return kesMemInit(nullptr, KES_MODE_ARENA); }), passThroughHandle);
    EXPECT_EQ(printedBy([] { EXPECT_EQ(kesMemInit(nullptr, 7), nullptr); }), messageLine(ERR_BAD_MODE));
}

// The heap takes everything, so neither order nor thread matters.
TEST_F(PassThrough, AllocationsComeFromTheHeapInAnyOrder) {
    uint8_t* a = static_cast<uint8_t*>(kesMalloc(100));
    uint8_t* b = static_cast<uint8_t*>(kesMalloc(KES_MAX_ALLOC));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    memset(a, 1, 100);
    b[KES_MAX_ALLOC - 1] = 2;
    EXPECT_EQ(kesFree(a), 0);
    StepThread other;
    EXPECT_EQ(other.get<int32_t>([b] { return kesFree(b); }), 0);
    EXPECT_EQ(kesFree(nullptr), 0);
}

TEST_F(PassThrough, BadSizesAreStillPrintedAndRefused) {
    for (int32_t size : {0, -1, INT32_MIN, KES_MAX_ALLOC + 1}) {
        void* p = &p;
        EXPECT_EQ(printedBy([&] { p = kesMalloc(size); }), messageLine(ERR_BAD_SIZE)) << size;
        EXPECT_EQ(p, nullptr);
    }
}

TEST_F(PassThrough, ContextCallsSucceedWithoutEffect) {
    int any = 0;
    EXPECT_EQ(kesMemSet(&any), 0);
    EXPECT_EQ(kesMemSet(passThroughHandle), 0);
    EXPECT_EQ(kesMemUnset(&any), 0);
    EXPECT_EQ(kesMemSet(nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(kesMemUnset(nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(kesMemRelease(), 0);
    EXPECT_EQ(kesMemRelease(), 0);
    EXPECT_EQ(kesRelease(), 0);
    EXPECT_EQ(kesCreate(), 0);
    EXPECT_EQ(kesInitMem(), 0);
    EXPECT_EQ(kesReleaseMem(), 0);
}
