// SPDX-License-Identifier: Apache-2.0
// A process that has not chosen a memory mode: every call but kesMemInit
// behaves as in arena mode with no context, until kesCreate fixes
// pass-through mode. One scenario, in order.
#include <gtest/gtest.h>

#include <cstdint>

#include "mvsupport.h"
#include "support.h"

TEST(UnsetMode, BehavesAsArenaWithoutContextUntilCreateFixesPassThrough) {
    int local = 0;
    std::string quiet = printedBy([&] {
        EXPECT_EQ(kesMalloc(16), nullptr);
        EXPECT_EQ(kesFree(opaquePointer(&local)), ERR_NO_CONTEXT);
        EXPECT_EQ(kesFree(nullptr), 0);
        EXPECT_EQ(kesMemRelease(), ERR_NO_CONTEXT);
        EXPECT_EQ(kesRelease(), ERR_NO_CONTEXT);
        EXPECT_EQ(kesMemSet(&local), ERR_BAD_CONTEXT);
        EXPECT_EQ(kesMemSet(nullptr), ERR_NULL_ARGUMENT);
        EXPECT_EQ(kesMemUnset(&local), 0);
        EXPECT_EQ(kesMemUnset(nullptr), ERR_NULL_ARGUMENT);
        EXPECT_EQ(kesInitMem(), 0);
        EXPECT_EQ(kesReleaseMem(), 0);
    });
    EXPECT_EQ(quiet, "");
    EXPECT_EQ(printedBy([] { EXPECT_EQ(kesMalloc(0), nullptr); }), messageLine(ERR_BAD_SIZE));

    EXPECT_EQ(kesCreate(), 0);
    void* handle = kesMemInit(nullptr, KES_MODE_ARENA);
    ASSERT_NE(handle, nullptr);
    StepThread other;
    EXPECT_EQ(other.get<void*>([] { return kesMemInit(nullptr, KES_MODE_ARENA_ALT); }), handle);
    void* p = kesMalloc(16);
    void* q = kesMalloc(16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(kesFree(p), 0) << "pass-through frees in any order";
    EXPECT_EQ(kesFree(q), 0);
    EXPECT_EQ(kesMemRelease(), 0);
    EXPECT_EQ(kesMemSet(&local), 0);
}
