// SPDX-License-Identifier: Apache-2.0
// Model-based stress of the memory family with every kind of call running
// at once: owner threads make shared contexts, take and give back extra
// references and destroy them; worker threads allocate in contexts of their
// own, attach to shared contexts, allocate and free there, and detach. Each
// thread checks every result that the serial rules define for it:
//   - in its own context a worker predicts every address and result with
//     the arena model (fuzz/arena_model.h), as if it were alone;
//   - attached, its allocations come from the shared context: non-null,
//     aligned, outside its own blocks; its own pointers are foreign there
//     (-1209), and its frees of what it took there succeed;
//   - every kesMemSet on a live context, every detachment, every reference
//     and every release gives exactly the serial result.
// Visitor threads attach to the workers' own contexts while the workers
// allocate there, unlocked whenever nobody is attached: a visitor's calls
// read the worker's chain (a pointer in its unused part freed, -1209) or take and give
// back references, but never change the chain, so the worker's model
// stays exact, and a visitor that met the worker working unlocked would
// be reported by ThreadSanitizer.
// Whatever the scheduler does, every kind of meeting happens: a worker
// ends only once a visitor has been in its context and once it has itself
// allocated in a shared context, and every owner destroys at least one
// context (workers start only when all owners have published one).
// Shared allocations are larger than half a block, so each lies alone in
// its block and the workers' frees are in order however they interleave.
// A thread attaches only while it counts itself as a user of the slot it
// found the handle in; a context is destroyed only after its handle was
// withdrawn and no user was seen, so no handle is ever used after its
// context is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/arena_model.h"
#include "memory/context.h"
#include "mvsupport.h"
#include "support.h"
#include "support/hash.h"

namespace {

constexpr int OWNERS = 3;
constexpr int WORKERS = 6;
constexpr int VISITORS = 2;
// ThreadSanitizer makes every 128 MiB block cost a lot: fewer steps.
constexpr int WORKER_STEPS = UNDER_TSAN ? 10000 : 30000;
constexpr int PRIVATE_DEPTH = 40;          // stays within one block's 62 entries
constexpr int32_t PRIVATE_MAX_SIZE = 4096;
constexpr int32_t SHARED_MIN_SIZE = KES_MAX_ALLOC / 2 + 1;  // one per block
constexpr int32_t TOUCH = 64;

struct Slot {
    std::atomic<void*> handle{nullptr};
    std::atomic<int> users{0};
    std::atomic<int> visits{0};  // visitors that have been in the context
};

struct Shared {
    Slot slots[OWNERS];
    Slot workerSlots[WORKERS];
    std::atomic<int64_t> visits{0};
    std::atomic<int> workersLeft{WORKERS};
    std::atomic<int> firstPublished{0};  // workers start once every owner has a context
    std::atomic<int> faults{0};
    std::atomic<int64_t> sharedAllocations{0};
    std::atomic<int64_t> contextsDestroyed{0};
    std::string firstFault;
    std::atomic<bool> faultNoted{false};

    void fault(const std::string& what) {
        if (faults++ == 0 && !faultNoted.exchange(true)) firstFault = what;
    }
};

#define MODEL_CHECK(shared, cond, what)                                                      \
    do {                                                                                     \
        if (!(cond)) (shared).fault(std::string(what) + " (line " + std::to_string(__LINE__) + ")"); \
    } while (0)

uint8_t patternByte(uint64_t tag, int32_t k) { return static_cast<uint8_t>((tag >> (k % 8 * 8)) + k); }

// The first and last bytes of an allocation carry its owner's pattern,
// each byte a function of its position.
template <typename Visit>
void forTouched(int32_t size, Visit visit) {
    for (int32_t k = 0; k < size && k < TOUCH; ++k) visit(k);
    for (int32_t k = size - TOUCH > TOUCH ? size - TOUCH : TOUCH; k < size; ++k) visit(k);
}

void mark(uint8_t* p, int32_t size, uint64_t tag) {
    forTouched(size, [&](int32_t k) { p[k] = patternByte(tag, k); });
}

bool marked(const uint8_t* p, int32_t size, uint64_t tag) {
    bool intact = true;
    forTouched(size, [&](int32_t k) { intact = intact && p[k] == patternByte(tag, k); });
    return intact;
}

void ownerThread(Shared& s, int index) {
    SplitMix rng(77 + static_cast<uint64_t>(index));
    Slot& slot = s.slots[index];
    bool published = false;
    while (s.workersLeft.load() > 0) {
        void* h = kesMemInit(nullptr, KES_MODE_ARENA);
        MODEL_CHECK(s, h != nullptr, "owner's kesMemInit");
        if (h == nullptr) return;
        slot.handle.store(h);
        if (!published) s.firstPublished++;
        published = true;
        for (int k = 0, n = 1 + static_cast<int>(rng.below(20)); k < n && s.workersLeft.load() > 0; ++k) {
            MODEL_CHECK(s, kesMemInit(nullptr, KES_MODE_ARENA_ALT) == h, "owner's extra reference");
            std::this_thread::sleep_for(std::chrono::microseconds(rng.below(300)));
            MODEL_CHECK(s, kesMemRelease() == 0, "owner gives an extra reference back");
        }
        slot.handle.store(nullptr);
        while (slot.users.load() != 0) std::this_thread::yield();
        MODEL_CHECK(s, kesMemRelease() == 0, "owner destroys its context");
        MODEL_CHECK(s, kesMalloc(16) == nullptr, "owner allocates after destroying");
        MODEL_CHECK(s, kesMemRelease() == ERR_NO_CONTEXT, "owner releases twice");
        s.contextsDestroyed++;
    }
}

// A pointer into the unused half of a context's first block: in no block
// of the chain as long as the context's allocations stay below half a
// block, which it can only tell by reading the block's use.
void* unusedHalf(void* handle) {
    return static_cast<MemContext*>(handle)->firstBlock->memory + KES_MAX_ALLOC / 2;
}

void visitorThread(Shared& s, int index) {
    SplitMix rng(500 + static_cast<uint64_t>(index));
    while (s.workersLeft.load() > 0) {
        Slot& target = s.workerSlots[rng.below(WORKERS)];
        target.users++;
        void* h = target.handle.load();
        if (h == nullptr) {
            target.users--;
            std::this_thread::yield();
            continue;
        }
        MODEL_CHECK(s, kesMemSet(h) == 0, "visitor attaches to a worker's context");
        for (int k = 0, n = 1 + static_cast<int>(rng.below(8)); k < n; ++k) {
            MODEL_CHECK(s, kesFree(opaquePointer(unusedHalf(h))) == ERR_FOREIGN_POINTER, "visitor frees a foreign pointer");
            MODEL_CHECK(s, kesMemInit(nullptr, KES_MODE_ARENA) == h, "visitor takes a reference of the worker's");
            MODEL_CHECK(s, kesMemRelease() == 0, "visitor gives the reference back");
        }
        MODEL_CHECK(s, kesMemUnset(h) == 0, "visitor detaches");
        target.visits++;
        target.users--;
        MODEL_CHECK(s, kesMalloc(16) == nullptr, "visitor without a context allocates");
        MODEL_CHECK(s, kesFree(opaquePointer(&target)) == ERR_NO_CONTEXT, "visitor without a context frees");
        s.visits++;
    }
}

struct Worker {
    Shared& s;
    Slot& own;   // where visitors find this worker's handle
    SplitMix rng;
    ArenaModel model;
    std::vector<uint64_t> tags;    // one per live private allocation
    std::vector<int32_t> sizes;    // as requested
    int slot = -1;               // the shared slot attached to, or -1
    bool allocatedShared = false;
    uint8_t* sharedPointer = nullptr;
    int32_t sharedSize = 0;
    uint64_t sharedTag = 0;

    Worker(Shared& shared, int index)
        : s(shared), own(shared.workerSlots[index]), rng(1000 + static_cast<uint64_t>(index)) {}

    const ModelBlock& privateBlock() const { return model.blocks[0]; }
    bool inPrivateBlock(const void* p) const {
        uintptr_t a = reinterpret_cast<uintptr_t>(p);
        return a >= privateBlock().memory && a < privateBlock().memory + MODEL_BLOCK_BYTES;
    }

    bool open() {
        void* h = kesMemInit(nullptr, KES_MODE_ARENA);
        MODEL_CHECK(s, h != nullptr, "worker's kesMemInit");
        if (h == nullptr) return false;
        model.init(h);
        // Only this thread ever changes its own chain.
        model.addBlock(reinterpret_cast<uintptr_t>(static_cast<MemContext*>(h)->firstBlock->memory));
        own.handle.store(h);
        return true;
    }

    void privateAlloc() {
        int32_t size = 1 + static_cast<int32_t>(rng.below(PRIVATE_MAX_SIZE));
        AllocPlan plan = model.plan(size, true);
        uint8_t* p = static_cast<uint8_t*>(kesMalloc(size));
        MODEL_CHECK(s, !plan.newBlock && reinterpret_cast<uintptr_t>(p) == model.addressOf(plan, size),
                    "private kesMalloc gives the modelled address");
        if (p == nullptr) return;
        model.take(plan, size);
        tags.push_back(rng.next());
        sizes.push_back(size);
        mark(p, size, tags.back());
    }

    void privateFree() {
        ModelBlock& b = model.blocks[0];
        uint8_t* p = reinterpret_cast<uint8_t*>(b.newestStart());
        int32_t size = sizes.back();
        MODEL_CHECK(s, marked(p, size, tags.back()), "private allocation intact");
        bool pops = false;
        size_t block = 0;
        int32_t want = model.expectFree(reinterpret_cast<uintptr_t>(p), true, &pops, &block);
        MODEL_CHECK(s, kesFree(p) == want, "private kesFree");
        model.pop(block);
        tags.pop_back();
        sizes.pop_back();
    }

    void attach() {
        int index = static_cast<int>(rng.below(OWNERS));
        Slot& target = s.slots[index];
        target.users++;
        void* h = target.handle.load();
        if (h == nullptr) {
            target.users--;
            return;
        }
        MODEL_CHECK(s, kesMemSet(h) == 0, "kesMemSet on a live shared context");
        slot = index;
    }

    // The handle plays no part beyond being non-null.
    void detach() {
        MODEL_CHECK(s, kesMemUnset(&slot) == 0, "kesMemUnset");
        s.slots[slot].users--;
        slot = -1;
    }

    void sharedAlloc() {
        int32_t size = SHARED_MIN_SIZE + static_cast<int32_t>(rng.below(KES_MAX_ALLOC - SHARED_MIN_SIZE + 1));
        uint8_t* p = static_cast<uint8_t*>(kesMalloc(size));
        MODEL_CHECK(s, p != nullptr, "shared kesMalloc");
        if (p == nullptr) return;
        MODEL_CHECK(s, reinterpret_cast<uintptr_t>(p) % 16 == 0, "shared allocation aligned");
        MODEL_CHECK(s, !inPrivateBlock(p), "shared allocation outside the worker's own block");
        sharedPointer = p;
        sharedSize = size;
        sharedTag = rng.next();
        mark(p, size, sharedTag);
        s.sharedAllocations++;
        allocatedShared = true;
    }

    void sharedFree() {
        MODEL_CHECK(s, marked(sharedPointer, sharedSize, sharedTag), "shared allocation intact");
        MODEL_CHECK(s, kesFree(sharedPointer) == 0, "shared kesFree");
        sharedPointer = nullptr;
    }

    // Attached, the worker's own pointers lie in no block of the context.
    void foreignFree() {
        if (tags.empty()) return;
        void* p = reinterpret_cast<void*>(model.blocks[0].newestStart());
        MODEL_CHECK(s, kesFree(p) == ERR_FOREIGN_POINTER, "own pointer freed while attached");
    }

    void referenceChurn() {
        MODEL_CHECK(s, kesMemInit(nullptr, KES_MODE_ARENA) == model.handle, "worker's extra reference");
        MODEL_CHECK(s, kesMemRelease() == 0, "worker gives an extra reference back");
    }

    void step() {
        uint32_t r = rng.below(100);
        if (slot < 0) {
            if (r < 40 && static_cast<int>(tags.size()) < PRIVATE_DEPTH)
                privateAlloc();
            else if (r < 75 && !tags.empty())
                privateFree();
            else if (r < 85)
                attach();
            else if (r < 95)
                referenceChurn();
            else
                MODEL_CHECK(s, kesFree(nullptr) == 0, "kesFree(null)");
        } else {
            if (r < 40 && sharedPointer == nullptr)
                sharedAlloc();
            else if (r < 80 && sharedPointer != nullptr)
                sharedFree();
            else if (r < 90)
                foreignFree();
            else if (sharedPointer == nullptr)
                detach();
        }
    }

    // Owners keep publishing contexts while any worker is left.
    void allocateSharedOnce() {
        while (slot < 0) {
            attach();
            if (slot < 0) std::this_thread::yield();
        }
        sharedAlloc();
        if (sharedPointer != nullptr) sharedFree();
        detach();
    }

    void close() {
        if (sharedPointer != nullptr) sharedFree();
        if (slot >= 0) detach();
        if (!allocatedShared) allocateSharedOnce();
        while (!tags.empty()) privateFree();
        // Visitors keep coming while any worker is left.
        while (own.visits.load() == 0) std::this_thread::yield();
        own.handle.store(nullptr);
        while (own.users.load() != 0) std::this_thread::yield();
        MODEL_CHECK(s, kesMemRelease() == 0, "worker destroys its context");
        MODEL_CHECK(s, kesMemRelease() == ERR_NO_CONTEXT, "worker releases twice");
    }
};

void workerThread(Shared& s, int index) {
    Worker w(s, index);
    while (s.firstPublished.load() < OWNERS) std::this_thread::yield();
    if (w.open()) {
        for (int k = 0; k < WORKER_STEPS && s.faults.load() == 0; ++k) w.step();
        w.close();
    }
    s.workersLeft--;
}

}  // namespace

TEST(MemoryConcurrentModel, EveryResultMatchesTheSerialRules) {
    ASSERT_NE(kesMemInit(nullptr, KES_MODE_ARENA), nullptr);
    ASSERT_EQ(kesMemRelease(), 0);

    Shared s;
    std::vector<std::thread> threads;
    for (int k = 0; k < OWNERS; ++k) threads.emplace_back(ownerThread, std::ref(s), k);
    for (int k = 0; k < WORKERS; ++k) threads.emplace_back(workerThread, std::ref(s), k);
    for (int k = 0; k < VISITORS; ++k) threads.emplace_back(visitorThread, std::ref(s), k);
    for (auto& t : threads) t.join();

    printf("%lld shared allocations, %lld shared contexts destroyed, %lld visits\n",
           static_cast<long long>(s.sharedAllocations.load()), static_cast<long long>(s.contextsDestroyed.load()),
           static_cast<long long>(s.visits.load()));
    EXPECT_EQ(s.faults.load(), 0) << s.firstFault;
    EXPECT_GE(s.sharedAllocations.load(), WORKERS);
    EXPECT_GE(s.contextsDestroyed.load(), OWNERS);
    EXPECT_GE(s.visits.load(), WORKERS);
    EXPECT_EQ(contextRegistry, nullptr) << "a context outlived its last release";
}

// The sharpest meeting of the two paths: an owner in a tight loop of pairs,
// each at the one address an empty chain gives, while visitors attach,
// read the chain under its lock (a foreign pointer freed), take and give
// back references and detach again. Had a visitor ever met the owner
// working unlocked, ThreadSanitizer would report the two on the chain. The
// owner goes on past its pairs until every visitor has been in, so the two
// meet however the threads are scheduled.
TEST(MemoryConcurrentModel, VisitorsAndAnOwnerWorkingUnlockedNeverMeet) {
    constexpr int PAIRS = UNDER_TSAN ? 200000 : 2000000;
    void* h = kesMemInit(nullptr, KES_MODE_ARENA);
    ASSERT_NE(h, nullptr);
    const ArenaBlock* first = static_cast<MemContext*>(h)->firstBlock;
    void* expected = first->memory + first->sizes[0];

    std::atomic<bool> done{false};
    std::atomic<int> faults{0};
    std::atomic<int64_t> visits{0};
    std::atomic<int> visitorsIn{0};
    void* foreign = unusedHalf(h);
    std::vector<std::thread> visitors;
    for (int k = 0; k < VISITORS; ++k)
        visitors.emplace_back([&] {
            bool counted = false;
            while (!done.load()) {
                bool ok = kesMemSet(h) == 0 && kesFree(foreign) == ERR_FOREIGN_POINTER &&
                          kesMemInit(nullptr, KES_MODE_ARENA) == h && kesMemRelease() == 0 && kesMemUnset(h) == 0;
                if (!ok) faults++;
                visits++;
                if (!counted) visitorsIn++;
                counted = true;
            }
        });
    int wrong = 0;
    for (int k = 0; k < PAIRS || visitorsIn.load() < VISITORS; ++k) {
        void* p = kesMalloc(64);
        if (p != expected || kesFree(p) != 0) wrong++;
    }
    done = true;
    for (auto& t : visitors) t.join();
    printf("%lld visits\n", static_cast<long long>(visits.load()));
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(faults.load(), 0);
    EXPECT_GE(visits.load(), VISITORS);
    EXPECT_EQ(kesMemRelease(), 0);
}
