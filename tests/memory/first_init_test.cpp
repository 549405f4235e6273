// SPDX-License-Identifier: Apache-2.0
// Threads racing through the first kesMemInit with different modes: one
// mode wins, and every caller acts on it.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "mvsupport.h"

TEST(FirstInit, RacingCallersAllActOnTheWinningMode) {
    constexpr int THREADS = 12;
    std::vector<void*> handles(THREADS);
    std::vector<int32_t> releases(THREADS);
    std::vector<void*> memory(THREADS);
    std::atomic<int> arrived{0}, initialised{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < THREADS; ++k) {
        threads.emplace_back([&, k] {
            arrived.fetch_add(1);
            while (arrived.load() < THREADS) std::this_thread::yield();
            handles[k] = kesMemInit(nullptr, k % 3);
            // Every thread stays alive, keeping its id, until all have called.
            initialised.fetch_add(1);
            while (initialised.load() < THREADS) std::this_thread::yield();
            memory[k] = kesMalloc(64);
            kesFree(memory[k]);
            releases[k] = kesMemRelease();
        });
    }
    for (auto& t : threads) t.join();

    std::set<void*> distinct(handles.begin(), handles.end());
    EXPECT_EQ(distinct.count(nullptr), 0u);
    // Pass-through gives everyone the one handle; arena mode one context each.
    EXPECT_TRUE(distinct.size() == 1 || distinct.size() == static_cast<size_t>(THREADS))
        << distinct.size() << " distinct handles";
    for (int k = 0; k < THREADS; ++k) {
        EXPECT_NE(memory[k], nullptr) << k;
        EXPECT_EQ(releases[k], 0) << k;
    }
    bool passThrough = distinct.size() == 1;
    EXPECT_EQ(kesMemRelease(), passThrough ? 0 : ERR_NO_CONTEXT);
}
