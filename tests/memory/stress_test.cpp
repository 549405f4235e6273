// SPDX-License-Identifier: Apache-2.0
// Many threads at once in arena mode: sixteen in contexts of their own and
// a group sharing one context, all allocating and releasing in stack order
// with a pattern in every allocation that is checked before its release.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "memory/context.h"
#include "mvsupport.h"
#include "support/hash.h"

namespace {

// Runs a random mix of allocations and frees on many threads and records problems in one shared
// Tally, which the test reads after joining them. wantPush picks each step, push allocates and
// fills, and pop takes the newest entry, checks its bytes and frees it. Solo threads keep a
// private stack in a private context, while the group works on one stack under a mutex. The group
// owner publishes its context before the members can attach, and drains and releases it only after
// they have detached.
constexpr int SOLO_THREADS = 16;
constexpr int GROUP_MEMBERS = 5;  // the owner and four attached threads
constexpr int SOLO_STEPS = 4000;
constexpr int GROUP_STEPS = 3000;
constexpr int MAX_DEPTH = 100;  // deeper than one block's 62 allocations

struct Held {
    uint8_t* memory;
    int32_t size;
    uint64_t tag;
};

struct Tally {
    std::atomic<int64_t> allocated{0}, verified{0}, faults{0};
};

// About 70% of sizes are 1 to 256, 25% are 257 to 8192 and 5% are 8193 to 131072; each band's
// width is its top minus the previous top, so the bands meet without overlap.
int32_t randomSize(SplitMix& rng) {
    int32_t r = rng.below(100);
    if (r < 70) return 1 + rng.below(256);
    if (r < 95) return 257 + rng.below(8192 - 256);
    return 8193 + rng.below(131072 - 8192);
}

// Picks tag byte k % 8 and adds k modulo 256, so bytes 0 and 8 share a tag byte but differ by 8,
// and data shifted by eight bytes is noticed.
uint8_t patternByte(uint64_t tag, int32_t k) { return static_cast<uint8_t>((tag >> (k % 8 * 8)) + k); }

void fill(const Held& h) {
    for (int32_t k = 0; k < h.size; ++k) h.memory[k] = patternByte(h.tag, k);
}

bool intact(const Held& h) {
    for (int32_t k = 0; k < h.size; ++k)
        if (h.memory[k] != patternByte(h.tag, k)) return false;
    return true;
}

bool push(std::vector<Held>& stack, SplitMix& rng, Tally& tally) {
    Held h{nullptr, randomSize(rng), rng.next()};
    h.memory = static_cast<uint8_t*>(kesMalloc(h.size));
    if (h.memory == nullptr || reinterpret_cast<uintptr_t>(h.memory) % 16 != 0) {
        tally.faults++;
        return false;
    }
    fill(h);
    stack.push_back(h);
    tally.allocated++;
    return true;
}

void pop(std::vector<Held>& stack, Tally& tally) {
    Held h = stack.back();
    stack.pop_back();
    // The check must precede kesFree, after which the bytes are no longer this thread's to read.
    if (!intact(h)) tally.faults++;
    if (kesFree(h.memory) != 0) tally.faults++;
    tally.verified++;
}

// An empty stack forces a push, so pop never meets one; between the limits 55 against 45 makes the
// stack tend to grow.
bool wantPush(const std::vector<Held>& stack, SplitMix& rng) {
    if (stack.empty()) return true;
    if (static_cast<int>(stack.size()) >= MAX_DEPTH) return false;
    return rng.below(100) < 55;
}

void soloThread(int index, Tally& tally) {
    SplitMix rng(1000 + static_cast<uint64_t>(index));
    if (kesMemInit(nullptr, KES_MODE_ARENA) == nullptr) {
        tally.faults++;
        return;
    }
    std::vector<Held> stack;
    for (int step = 0; step < SOLO_STEPS; ++step) {
        if (wantPush(stack, rng)) {
            if (!push(stack, rng, tally)) break;
        } else {
            pop(stack, tally);
        }
    }
    while (!stack.empty()) pop(stack, tally);
    if (kesMemRelease() != 0) tally.faults++;
    if (kesMemRelease() != ERR_NO_CONTEXT) tally.faults++;
}

// One stack for the whole group, in the shared context: any member may
// release what another allocated, so the group keeps stack order together.
struct Group {
    // Held across the choice, the library call and the stack update, so that stack order matches
    // allocation order.
    std::mutex mutex;
    std::vector<Held> stack;
    std::atomic<void*> handle{nullptr};
    std::atomic<int> membersDone{0};
};

void groupWork(Group& group, int index, Tally& tally) {
    SplitMix rng(5000 + static_cast<uint64_t>(index));
    for (int step = 0; step < GROUP_STEPS; ++step) {
        std::lock_guard<std::mutex> hold(group.mutex);
        if (wantPush(group.stack, rng)) {
            if (!push(group.stack, rng, tally)) return;
        } else {
            pop(group.stack, tally);
        }
    }
}

void groupOwner(Group& group, Tally& tally) {
    void* handle = kesMemInit(nullptr, KES_MODE_ARENA);
    if (handle == nullptr) tally.faults++;
    group.handle.store(handle);
    groupWork(group, 0, tally);
    while (group.membersDone.load() < GROUP_MEMBERS - 1) std::this_thread::yield();
    while (!group.stack.empty()) pop(group.stack, tally);
    // The members have given back their references by now, so this release is the last and the
    // next one must find no context.
    if (kesMemRelease() != 0) tally.faults++;
    if (kesMemRelease() != ERR_NO_CONTEXT) tally.faults++;
}

void groupMember(Group& group, int index, Tally& tally) {
    void* handle = nullptr;
    while ((handle = group.handle.load()) == nullptr) std::this_thread::yield();
    if (kesMemSet(handle) != 0) tally.faults++;
    // While attached, an init must yield the shared context and add a reference, which the release
    // below gives back before detaching.
    if (kesMemInit(nullptr, KES_MODE_ARENA) != handle) tally.faults++;
    groupWork(group, index, tally);
    if (kesMemRelease() != 0) tally.faults++;
    if (kesMemUnset(handle) != 0) tally.faults++;
    group.membersDone++;
}

}  // namespace

TEST(MemoryStress, SoloAndSharedContextsLoseNothing) {
    ASSERT_NE(kesMemInit(nullptr, KES_MODE_ARENA), nullptr);
    ASSERT_EQ(kesMemRelease(), 0);

    Tally tally;
    Group group;
    std::vector<std::thread> threads;
    for (int k = 0; k < SOLO_THREADS; ++k) threads.emplace_back(soloThread, k, std::ref(tally));
    threads.emplace_back(groupOwner, std::ref(group), std::ref(tally));
    for (int k = 1; k < GROUP_MEMBERS; ++k) threads.emplace_back(groupMember, std::ref(group), k, std::ref(tally));
    for (auto& t : threads) t.join();

    EXPECT_EQ(tally.faults.load(), 0);
    // Pops cannot outnumber pushes, so 4000 steps hold at least 2000 pushes; sixteen solo threads
    // reach 32000 and the group's pushes exceed it.
    EXPECT_GT(tally.allocated.load(), SOLO_THREADS * SOLO_STEPS / 2);
    EXPECT_EQ(tally.verified.load(), tally.allocated.load());
    EXPECT_EQ(contextRegistry, nullptr) << "a context outlived its last release";
}
