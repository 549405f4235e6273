#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/hash.h"

namespace {

// Arguments as the library meets them: angles in radians within a few
// turns, and float bit patterns of every magnitude.
float trigArgument(SplitMix& rng, int k) {
    if (k % 2 == 0) return rng.uniform(-40.0f, 40.0f);
    float f = rng.anyFloat();
    return std::isfinite(f) ? f : 1.0f;
}

}  // namespace

// The committed digest is the same on the Linux and the Windows build: any
// last-bit difference of a runtime would change it.
TEST(PlatformMath, TwoMillionArgumentsGiveTheCommittedBits) {
    SplitMix rng(20261230);
    Fnv1a h;
    for (int k = 0; k < 2000000; ++k) {
        float x = trigArgument(rng, k);
        float y = trigArgument(rng, k + 1);
        h.value(platformCosf(x));
        h.value(platformSinf(x));
        h.value(platformAtan2f(y, x));
    }
    EXPECT_EQ(h.state, 0x9400fb800eff255eull) << std::hex << h.state;
}

TEST(PlatformMath, RoundsTheDoubleResultOnce) {
    const float args[] = {0.0f, -0.0f, 1.5707964f, 3.1415927f, 0.5235988f, 100.0f, -7.25f};
    for (float x : args) {
        EXPECT_EQ(platformCosf(x), static_cast<float>(std::cos(static_cast<double>(x))));
        EXPECT_EQ(platformSinf(x), static_cast<float>(std::sin(static_cast<double>(x))));
    }
    EXPECT_EQ(platformAtan2f(-0.0f, 1.0f), -0.0f);
    EXPECT_TRUE(std::signbit(platformAtan2f(-0.0f, 1.0f)));
    EXPECT_EQ(platformAtan2f(1.0f, 0.0f), 1.5707964f);
}

TEST(PlatformThread, IdIsStablePerThreadAndDistinctBetweenThreads) {
    uint32_t mine = platformThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(platformThreadId(), mine);

    std::vector<uint32_t> ids(8);
    std::vector<std::thread> threads;
    for (auto& id : ids)
        threads.emplace_back([&id] {
            id = platformThreadId();
            if (platformThreadId() != id) id = 0;
        });
    for (auto& t : threads) t.join();
    std::set<uint32_t> distinct(ids.begin(), ids.end());
    distinct.insert(mine);
    EXPECT_EQ(distinct.size(), ids.size() + 1);
    EXPECT_EQ(distinct.count(0u), 0u);
}

TEST(PlatformLock, SerialisesIncrements) {
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&counter] {
            for (int k = 0; k < 20000; ++k) {
                platformLock();
                ++counter;
                platformUnlock();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
}
