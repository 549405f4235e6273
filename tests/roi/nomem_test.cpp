// SPDX-License-Identifier: Apache-2.0
// iroiCreate when the pixel buffer cannot be allocated: an error, a null
// handle, and (checked by the leak detector in the sanitizer build) the
// mask object given back. The allocation is made to fail by capping the
// address space, or in the sanitizer build by its allocation limit, which
// this test's environment sets.
#include <gtest/gtest.h>

#include <cstdio>

#include "mvsupport.h"

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define CAP_WITH_RLIMIT 1
#include <sys/resource.h>
#endif

namespace {

// A valid size whose buffer takes about 2 GiB.
constexpr IroiSize HUGE_SIZE = {46000, 46000};

#if defined(CAP_WITH_RLIMIT)
// Address space in use now, in bytes.
long long mappedBytes() {
    long long pages = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    if (std::fscanf(f, "%lld", &pages) != 1) pages = -1;
    std::fclose(f);
    return pages * 4096;
}
#endif

TEST(IroiCreate, FailedAllocationGivesNoMask) {
#if defined(__SANITIZE_THREAD__) || (!defined(CAP_WITH_RLIMIT) && !defined(__SANITIZE_ADDRESS__))
    GTEST_SKIP() << "no way to make the allocation fail on this build";
#else
#if defined(CAP_WITH_RLIMIT)
    rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_AS, &saved));
    const long long used = mappedBytes();
    ASSERT_GT(used, 0);
    rlimit capped = saved;
    capped.rlim_cur = static_cast<rlim_t>(used + (512ll << 20));
    ASSERT_EQ(0, setrlimit(RLIMIT_AS, &capped));
#endif
    static int notAMask;
    IroiMask* mask = reinterpret_cast<IroiMask*>(&notAMask);
    const int32_t code = iroiCreate(&mask, &HUGE_SIZE);
#if defined(CAP_WITH_RLIMIT)
    ASSERT_EQ(0, setrlimit(RLIMIT_AS, &saved));
#endif
    EXPECT_EQ(ERR_MASK_NO_MEMORY, code);
    EXPECT_EQ(nullptr, mask);
    if (code == 0 && mask != nullptr) iroiRelease(mask);
#endif
}

} // namespace
