// SPDX-License-Identifier: Apache-2.0
// What the machine gives a batch. The memory budget under many threads:
// what is held together never exceeds the limit, every taker gets its
// turn, a large request is not overtaken by small ones, and sizes are read
// as users write them. CPU quotas as the kernel writes them.
#include "machine.h"
#include "memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

using mvroi::MemoryBudget;

TEST(MvroiBudget, HeldTogetherNeverExceedsTheLimit) {
    constexpr int64_t limit = 1000;
    MemoryBudget budget(limit);
    std::atomic<int64_t> held{0}, peak{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            for (int k = 0; k < 2000; ++k) {
                int64_t bytes = std::uniform_int_distribution<int64_t>(0, limit + 200)(random);
                int64_t taken = std::min(bytes, limit);
                if (k % 3 != 0 || !budget.tryTake(bytes)) budget.take(bytes);
                int64_t now = held += taken;
                for (int64_t p = peak.load(); now > p && !peak.compare_exchange_weak(p, now);) {
                }
                EXPECT_LE(now, limit);
                held -= taken;
                budget.give(bytes);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(held.load(), 0);
    EXPECT_GT(peak.load(), limit / 2) << "takers never ran together";
    EXPECT_TRUE(budget.tryTake(limit)) << "everything was given back";
}

// Once a large request waits, later small ones wait behind it.
TEST(MvroiBudget, LargeRequestIsServedBeforeLaterSmallOnes) {
    MemoryBudget budget(100);
    budget.take(60);
    std::atomic<bool> largeServed{false};
    std::thread large([&] {
        budget.take(80);
        largeServed = true;
    });
    while (!budget.wanted()) std::this_thread::yield();
    EXPECT_FALSE(budget.tryTake(10)) << "a small request overtook the waiting large one";
    budget.give(60);
    large.join();
    EXPECT_TRUE(largeServed);
    EXPECT_FALSE(budget.wanted());
    budget.give(80);
}

TEST(MvroiBudget, SizesAsUsersWriteThem) {
    const std::pair<const char*, int64_t> good[] = {
        {"1048576", 1048576}, {"512M", int64_t{512} << 20}, {"2G", int64_t{2} << 30}, {"1.5g", int64_t{3} << 29},
        {"64MiB", int64_t{64} << 20}, {"10KB", 10240}, {"1T", int64_t{1} << 40},
    };
    for (const auto& [text, bytes] : good) {
        int64_t got = 0;
        EXPECT_TRUE(mvroi::parseByteSize(text, &got)) << text;
        EXPECT_EQ(got, bytes) << text;
    }
    for (const char* text : {"", "lots", "0", "-5M", "12X", "3MiBs", "1e30", "nan", "0.5"}) {
        int64_t got = 0;
        EXPECT_FALSE(mvroi::parseByteSize(text, &got)) << text;
    }
}

// cgroup v2's cpu.max holds "QUOTA PERIOD" or "max PERIOD"; v1 gives -1 for no quota.
TEST(MvroiMachine, CpuQuotaRoundsUp) {
    const struct {
        const char* quota;
        const char* period;
        int cpus;
    } cases[] = {
        {"max", "100000", 0}, {"-1", "100000", 0}, {"100000", "100000", 1}, {"150000", "100000", 2},
        {"50000", "100000", 1}, {"400000", "100000", 4}, {"", "", 0}, {"100000", "0", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(mvroi::cpusOfQuota(c.quota, c.period), c.cpus) << c.quota << " " << c.period;
    EXPECT_GE(mvroi::availableCpus(), 1);
    EXPECT_GT(mvroi::availableMemory(), int64_t{1} << 20);
}

} // namespace
