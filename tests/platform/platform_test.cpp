// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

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

uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

#if defined(__GLIBC__)
float floatOf(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

float finiteFloat(SplitMix& rng) {
    float f = rng.anyFloat();
    return std::isfinite(f) ? f : 0.0f;
}

// Counts bit differences against a reference and keeps the first few.
struct MismatchLog {
    long count = 0;
    std::string examples;

    void check(const char* what, float a, float b, float got, float want) {
        if (bitsOf(got) == bitsOf(want)) return;
        if (++count > 5) return;
        std::ostringstream line;
        line << std::hexfloat << what << "(" << a << ", " << b << "): " << got << " instead of " << want << "\n";
        examples += line.str();
    }
};
#endif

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

// Expected values are the correctly rounded results, computed in high
// precision; the arguments sit where the argument reduction is hardest or
// changes method.
TEST(PlatformMath, CosineAndSineAtHardArguments) {
    struct Case {
        float x, cosX, sinX;
    };
    const Case cases[] = {
        {0.0f, 1.0f, 0.0f},
        {0x1.921fb4p-1f, 0x1.6a09e8p-1f, 0x1.6a09e6p-1f},    // last float below pi/4: no reduction
        {0x1.921fb6p-1f, 0x1.6a09e6p-1f, 0x1.6a09e6p-1f},    // first float above pi/4: reduced
        {0x1.921fb6p+0f, -0x1.777a5cp-25f, 1.0f},            // float nearest pi/2
        {0x1.921fb6p+1f, -1.0f, -0x1.777a5cp-24f},           // float nearest pi
        {0x1.2d97c8p+3f, -1.0f, -0x1.99bc5cp-26f},           // float nearest 3 pi
        {0x1.f9cbe2p+7f, -0x1.1fa3bcp-28f, 1.0f},            // nearest to a multiple of pi/2 below 2^19
        {0x1.fffffep+18f, 0x1.fb30f6p-1f, 0x1.1807a4p-3f},   // both sides of 2^19, where the
        {0x1p+19f, 0x1.f8c198p-1f, 0x1.57481ep-3f},          // reduction changes method
        {0x1.47d0fep+34f, -0x1.149db0p-29f, 1.0f},           // nearest to a multiple of pi/2 of all floats
        {0x1.5p+80f, 0x1.af52d0p-1f, -0x1.13de9ep-1f},
        {0x1.000002p+104f, 0x1.f8bb54p-1f, -0x1.57db5cp-3f},  // largest exponent
        {0x1.fffffep+127f, 0x1.b4bf2cp-1f, -0x1.0b3366p-1f},  // largest float
    };
    for (const Case& c : cases) {
        for (float sign : {1.0f, -1.0f}) {
            float x = sign * c.x;
            SCOPED_TRACE(testing::Message() << std::hexfloat << "x = " << x);
            EXPECT_EQ(bitsOf(platformCosf(x)), bitsOf(c.cosX));
            EXPECT_EQ(bitsOf(platformSinf(x)), bitsOf(sign * c.sinX));  // odd: sin(-0) is -0
        }
    }
    for (float x : {INFINITY, -INFINITY, NAN}) {
        EXPECT_TRUE(std::isnan(platformCosf(x))) << x;
        EXPECT_TRUE(std::isnan(platformSinf(x))) << x;
    }
}

// Signed zeros, infinities and extreme ratios follow the C rules for atan2.
TEST(PlatformMath, ArcTangentAtSpecialAndExtremeArguments) {
    const float pi = 0x1.921fb6p+1f, halfPi = 0x1.921fb6p+0f, quarterPi = 0x1.921fb6p-1f;
    const float threeQuarterPi = 0x1.2d97c8p+1f;
    const float inf = INFINITY, tiny = FLT_TRUE_MIN, huge = FLT_MAX;
    struct Case {
        float y, x, expected;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f},         {-0.0f, 0.0f, -0.0f},       {0.0f, -0.0f, pi},
        {-0.0f, -0.0f, -pi},        {0.0f, -1.0f, pi},          {-0.0f, -1.0f, -pi},
        {0.0f, 1.0f, 0.0f},         {-0.0f, 1.0f, -0.0f},       {1.0f, 0.0f, halfPi},
        {1.0f, -0.0f, halfPi},      {-1.0f, 0.0f, -halfPi},     {inf, inf, quarterPi},
        {inf, -inf, threeQuarterPi}, {-inf, -inf, -threeQuarterPi}, {inf, 1.0f, halfPi},
        {-inf, -1.0f, -halfPi},     {1.0f, inf, 0.0f},          {-1.0f, inf, -0.0f},
        {1.0f, -inf, pi},           {-1.0f, -inf, -pi},         {tiny, huge, 0.0f},
        {-tiny, -huge, -pi},        {huge, tiny, halfPi},       {tiny, tiny, quarterPi},
        {huge, -huge, threeQuarterPi}, {0x1p-100f, 1.0f, 0x1p-100f},
        {0x1p-126f, tiny, 0x1.921fb4p+0f},                      // pi/2 - 2^-23
        {-0x1.79ca1p-67f, 0x1.043562p+68f, -0x1.73acp-135f},    // subnormal result
        {3.0f, -7.0f, 0x1.5e4c36p+1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hexfloat << "atan2(" << c.y << ", " << c.x << ")");
        EXPECT_EQ(bitsOf(platformAtan2f(c.y, c.x)), bitsOf(c.expected));
    }
    EXPECT_TRUE(std::isnan(platformAtan2f(NAN, 1.0f)));
    EXPECT_TRUE(std::isnan(platformAtan2f(1.0f, NAN)));
    EXPECT_TRUE(std::isnan(platformAtan2f(NAN, inf)));
}

// glibc's double routines are accurate to within an ulp for every argument
// (mingw-w64's cosine and sine are not for huge ones), so rounded once they
// give the reference bits. Over all 4.28 billion finite floats, cosine and
// sine agree with them everywhere; a difference could only come from a true
// value lying within a small fraction of a double ulp of a float rounding
// boundary.
TEST(PlatformMath, AgreesWithTheRuntimeDoubleRoutinesRoundedOnce) {
#if defined(__GLIBC__)
    MismatchLog log;
    SplitMix rng(7001);
    for (int k = 0; k < 2000000; ++k) {
        float x = rng.uniform(-1e6f, 1e6f);
        log.check("cos", x, 0.0f, platformCosf(x), static_cast<float>(std::cos(static_cast<double>(x))));
        log.check("sin", x, 0.0f, platformSinf(x), static_cast<float>(std::sin(static_cast<double>(x))));
    }
    // every exponent, subnormals included, both signs
    for (uint32_t exponent = 0; exponent < 255; ++exponent) {
        for (int k = 0; k < 8192; ++k) {
            uint32_t bits = (rng.bits32() & 0x807FFFFFu) | (exponent << 23);
            float x = floatOf(bits);
            log.check("cos", x, 0.0f, platformCosf(x), static_cast<float>(std::cos(static_cast<double>(x))));
            log.check("sin", x, 0.0f, platformSinf(x), static_cast<float>(std::sin(static_cast<double>(x))));
        }
    }
    // arc tangent: arbitrary pairs, and ratios near every sixteenth, where
    // the reduction changes anchor
    for (int k = 0; k < 2000000; ++k) {
        float x = finiteFloat(rng);
        float y = finiteFloat(rng);
        if (k % 2 == 0) {
            double ratio = rng.below(17) / 16.0;
            y = floatOf(bitsOf(static_cast<float>(x * ratio)) + static_cast<uint32_t>(rng.below(64)) - 32u);
            if (!std::isfinite(y)) y = 0.0f;
            if (k % 4 == 0) std::swap(x, y);
        }
        log.check("atan2", y, x, platformAtan2f(y, x),
                  static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x))));
    }
    EXPECT_EQ(log.count, 0) << log.examples;
#else
    GTEST_SKIP() << "this runtime's double cosine and sine are inaccurate for huge arguments";
#endif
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

// Store buffering: one thread stores x and then loads y with nothing but a
// compiler fence between them, the other stores y, makes the barrier and
// loads x. Without a barrier both loads often miss the other's store (the
// first store still sits in its core's buffer); with one, never.
TEST(PlatformThread, ProcessBarrierOrdersAnotherThreadsStoreAndLoad) {
    if (!platformProcessBarrierAvailable()) GTEST_SKIP() << "no process barrier on this system";
    constexpr int ROUNDS = 20000;
    std::atomic<int> x{0}, y{0}, round{0}, done{0};
    int seenY[ROUNDS], seenX[ROUNDS];
    std::thread plain([&] {
        for (int k = 1; k <= ROUNDS; ++k) {
            while (round.load(std::memory_order_acquire) != k) {}
            x.store(1, std::memory_order_relaxed);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            seenY[k - 1] = y.load(std::memory_order_relaxed);
            done.fetch_add(1, std::memory_order_acq_rel);
        }
    });
    std::thread barrier([&] {
        for (int k = 1; k <= ROUNDS; ++k) {
            while (round.load(std::memory_order_acquire) != k) {}
            y.store(1, std::memory_order_relaxed);
            platformProcessBarrier();
            seenX[k - 1] = x.load(std::memory_order_relaxed);
            done.fetch_add(1, std::memory_order_acq_rel);
        }
    });
    int missed = 0;
    for (int k = 1; k <= ROUNDS; ++k) {
        x.store(0, std::memory_order_relaxed);
        y.store(0, std::memory_order_relaxed);
        round.store(k, std::memory_order_release);
        while (done.load(std::memory_order_acquire) != 2 * k) {}
        if (seenY[k - 1] == 0 && seenX[k - 1] == 0) missed++;
    }
    plain.join();
    barrier.join();
    EXPECT_EQ(missed, 0);
}

#ifndef _WIN32
// A watched thread reports its own cache at its end; an unwatched one not.
PlatformThreadCache* endedWith = nullptr;
void noteEnd(PlatformThreadCache* cache) { endedWith = cache; }

TEST(PlatformThread, WatchedThreadReportsItsOwnCacheAtItsEnd) {
    PlatformThreadCache* cache = nullptr;
    std::thread watched([&cache] {
        cache = platformThreadCache();
        EXPECT_TRUE(platformWatchThreadEnd(noteEnd));
    });
    watched.join();
    EXPECT_EQ(endedWith, cache);
    endedWith = nullptr;
    std::thread unwatched([] { platformThreadCache(); });
    unwatched.join();
    EXPECT_EQ(endedWith, nullptr);
}
#endif

TEST(PlatformLock, SerialisesIncrements) {
    long counter = 0;
    PlatformLock lock = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&counter, &lock] {
            for (int k = 0; k < 20000; ++k) {
                platformLockAcquire(&lock);
                ++counter;
                platformLockRelease(&lock);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
}

// Holders that now and then keep the lock for milliseconds send waiters to
// sleep; every increment must still happen and every waiter wake up.
TEST(PlatformLock, SleepingWaitersAreAllWoken) {
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 3000;
    long counter = 0;
    PlatformLock lock = {};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < ROUNDS; ++k) {
                platformLockAcquire(&lock);
                ++counter;
                if ((k + t) % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
                platformLockRelease(&lock);
            }
            ++finished;
        });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (finished.load() < THREADS && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (finished.load() < THREADS) {
        ADD_FAILURE() << "a waiter was never woken";
        std::abort();  // the stuck thread cannot be joined
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, long{THREADS} * ROUNDS);
}

#ifndef _WIN32
// A forked child runs on a new thread with its own id, although it inherits
// the forking thread's thread-local storage, cached id included.
TEST(PlatformThread, ForkedChildSeesItsOwnId) {
    enum { OWN_ID = 0, NOT_ITS_OWN_ID = 1, UNSTABLE = 2 };
    uint32_t parent = platformThreadId();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        uint32_t child = platformThreadId();
        int verdict = child != static_cast<uint32_t>(gettid()) ? NOT_ITS_OWN_ID
                      : platformThreadId() != child             ? UNSTABLE
                                                                : OWN_ID;
        _exit(verdict);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), OWN_ID) << "parent id " << parent;
    EXPECT_EQ(platformThreadId(), parent);
}
#endif

// The dispatch follows MVSUPPORT_CPU as the process found it, and a change
// later in the process moves nothing. The suite runs this once as it is
// and once with MVSUPPORT_CPU=baseline.
TEST(PlatformCpu, DispatchIsHeldToTheBaselineOnlyWhenTheEnvironmentSaysSo) {
    const char* choice = std::getenv("MVSUPPORT_CPU");
    const bool baseline = choice != nullptr && std::strcmp(choice, "baseline") == 0;
    const uint32_t supported = platformCpuSupported();
    std::printf("processor runs%s%s; MVSUPPORT_CPU=%s\n", supported & PLATFORM_CPU_AVX ? " AVX" : "",
                supported & PLATFORM_CPU_AVX2 ? " AVX2" : "", choice ? choice : "(unset)");
    if ((supported & PLATFORM_CPU_AVX2) != 0) {
        EXPECT_NE(supported & PLATFORM_CPU_AVX, 0u) << "AVX2 without AVX";
    }
    for (uint32_t feature : {PLATFORM_CPU_AVX, PLATFORM_CPU_AVX2, PLATFORM_CPU_AVX | PLATFORM_CPU_AVX2}) {
        SCOPED_TRACE(feature);
        const bool expected = !baseline && (supported & feature) == feature;
        EXPECT_EQ(platformCpuUses(feature), expected);
    }

    // Read once: flipping the variable now changes no answer.
    const bool usedAvx = platformCpuUses(PLATFORM_CPU_AVX);
#if defined(_WIN32)
    _putenv_s("MVSUPPORT_CPU", baseline ? "" : "baseline");
#else
    if (baseline) {
        unsetenv("MVSUPPORT_CPU");
    } else {
        setenv("MVSUPPORT_CPU", "baseline", 1);
    }
#endif
    EXPECT_EQ(platformCpuUses(PLATFORM_CPU_AVX), usedAvx);
    EXPECT_EQ(platformCpuSupported(), supported);
}
