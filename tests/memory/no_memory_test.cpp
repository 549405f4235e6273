// SPDX-License-Identifier: Apache-2.0
// Block memory that cannot be had, made real by an address-space limit.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>

#include "mvsupport.h"
#include "support.h"

namespace {

constexpr rlim_t HEADROOM = 48u << 20;  // far less than one 128 MiB block

// Holds the address space to little more than what is mapped now.
class AddressSpaceLimit {
public:
    AddressSpaceLimit() {
        getrlimit(RLIMIT_AS, &saved_);
        rlimit tight = saved_;
        tight.rlim_cur = static_cast<rlim_t>(addressSpaceInUse()) + HEADROOM;
        setrlimit(RLIMIT_AS, &tight);
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved_); }

private:
    rlimit saved_{};
};

}  // namespace

TEST(NoMemory, InitAndGrowthFailWithTheMessageAndChangeNothing) {
    std::string printed;
    void* handle = &handle;
    {
        AddressSpaceLimit limit;
        printed = printedBy([&] { handle = kesMemInit(nullptr, KES_MODE_ARENA); });
    }
    EXPECT_EQ(printed, messageLine(ERR_NO_MEMORY));
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(kesMemRelease(), ERR_NO_CONTEXT) << "nothing is registered";

    ASSERT_NE(kesMemInit(nullptr, KES_MODE_ARENA), nullptr) << "the mode was fixed at arena";
    void* whole = kesMalloc(KES_MAX_ALLOC);
    ASSERT_NE(whole, nullptr);
    void* grown = &grown;
    {
        AddressSpaceLimit limit;
        printed = printedBy([&] { grown = kesMalloc(16); });
    }
    EXPECT_EQ(printed, messageLine(ERR_NO_MEMORY));
    EXPECT_EQ(grown, nullptr);

    // The chain did not change: the whole block is still the newest there.
    EXPECT_EQ(kesFree(whole), 0);
    void* later = kesMalloc(16);
    EXPECT_EQ(later, whole);
    EXPECT_EQ(kesFree(later), 0);
    EXPECT_EQ(kesMemRelease(), 0);
}
