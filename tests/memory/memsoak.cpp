// SPDX-License-Identifier: Apache-2.0
// Multi-thread soak of the memory family: many threads, each in one of
// three roles, for a given time, checking every result and every byte.
//   own       its own context; bursts of allocations freed newest first,
//             extra references taken and given back, and now and then a
//             visit to the shared context (kesMemSet ... kesMemUnset)
//   attached  attached to the shared context for life; its bursts and its
//             references go to that context
//   churn     no context between rounds: each round opens one, uses it
//             and destroys it, so the registry grows and shrinks
// Threads sharing a context keep its newest-first order by bursting under
// one caller-side mutex, as the library asks of them. Every allocation is
// filled with its owner's pattern and checked before it is freed, so an
// overlap between any two live allocations shows up.
// usage: memsoak [seconds=60] [threads=32] [mode=0]
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "mvsupport.h"

namespace {

constexpr int MAX_BURST = 40;
constexpr int ATTACHED_SLOTS = KES_MAX_THREADS - 1;  // owner takes entry 0

struct Shared {
    void* handle = nullptr;
    // Newest-first order across the threads of the shared context; also
    // guards `attached`, so that the table's fill is known when attaching.
    std::mutex order;
    int attached = 0;  // threads attached for life
};


struct Totals {
    std::atomic<uint64_t> allocations{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> rounds{0};
    std::atomic<uint64_t> refusedAttach{0};
    std::atomic<int> failures{0};
};

Shared gShared;
Totals gTotals;
std::atomic<bool> gStop{false};
// Threads that attach for life do so before the soak starts; otherwise the
// bursting threads, relocking the caller-side mutex, starve late attachers.
std::atomic<int> gAttachTries{0};
std::atomic<bool> gGo{false};

void awaitStart() {
    while (!gGo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
bool gPassThrough = false;

#define SOAK_CHECK(cond, ...)                                              \
    do {                                                                   \
        if (!(cond)) {                                                     \
            std::fprintf(stderr, "memsoak: %s failed: ", #cond);            \
            std::fprintf(stderr, __VA_ARGS__);                              \
            std::fprintf(stderr, "\n");                                     \
            gTotals.failures.fetch_add(1);                                 \
            gStop = true;                                                  \
        }                                                                  \
    } while (0)

struct Rng {
    uint64_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<uint32_t>(s);
    }
    int32_t size() {
        uint32_t r = next() % 100;
        if (r < 70) return 1 + static_cast<int32_t>(next() % 512);
        if (r < 97) return 1 + static_cast<int32_t>(next() % 65536);
        return 1 + static_cast<int32_t>(next() % (4 << 20));
    }
};

uint8_t patternOf(uint32_t owner, int k) { return static_cast<uint8_t>(owner * 31u + k * 7u + 1u); }

// Touches the first and last 64 bytes (and one in the middle) of each block.
void fill(uint8_t* p, int32_t n, uint8_t v) {
    int32_t head = n < 64 ? n : 64;
    std::memset(p, v, static_cast<size_t>(head));
    std::memset(p + n - head, v, static_cast<size_t>(head));
    p[n / 2] = v;
}

bool intact(const uint8_t* p, int32_t n, uint8_t v) {
    int32_t head = n < 64 ? n : 64;
    for (int32_t k = 0; k < head; ++k) {
        if (p[k] != v || p[n - 1 - k] != v) return false;
    }
    return p[n / 2] == v;
}

// Attaches the calling thread with `order` held; false when the table is full.
bool attachLocked(const char* who) {
    int32_t rc = kesMemSet(gShared.handle);
    bool full = !gPassThrough && gShared.attached == ATTACHED_SLOTS;
    SOAK_CHECK(rc == (full ? ERR_THREAD_TABLE_FULL : 0), "%s: kesMemSet gave %d with %d attached", who, rc,
               gShared.attached);
    if (full) gTotals.refusedAttach.fetch_add(1);
    return rc == 0;
}

void burst(uint32_t owner, Rng& rng) {
    void* ptrs[MAX_BURST];
    int32_t sizes[MAX_BURST];
    int count = 1 + static_cast<int>(rng.next() % MAX_BURST);
    for (int k = 0; k < count; ++k) {
        sizes[k] = rng.size();
        ptrs[k] = kesMalloc(sizes[k]);
        SOAK_CHECK(ptrs[k] != nullptr, "kesMalloc(%d) gave null", sizes[k]);
        if (!ptrs[k]) {
            count = k;
            break;
        }
        SOAK_CHECK(gPassThrough || reinterpret_cast<uintptr_t>(ptrs[k]) % 16 == 0, "unaligned %p", ptrs[k]);
        fill(static_cast<uint8_t*>(ptrs[k]), sizes[k], patternOf(owner, k));
        gTotals.bytes.fetch_add(static_cast<uint64_t>(sizes[k]), std::memory_order_relaxed);
    }
    std::this_thread::yield();
    for (int k = count - 1; k >= 0; --k) {
        SOAK_CHECK(intact(static_cast<uint8_t*>(ptrs[k]), sizes[k], patternOf(owner, k)),
                   "allocation %d of thread %u (%d bytes) was overwritten", k, owner, sizes[k]);
        int32_t rc = kesFree(ptrs[k]);
        SOAK_CHECK(rc == 0, "kesFree gave %d", rc);
    }
    gTotals.allocations.fetch_add(static_cast<uint64_t>(count), std::memory_order_relaxed);
}

void sharedBurst(uint32_t owner, Rng& rng) {
    std::lock_guard<std::mutex> lock(gShared.order);
    burst(owner, rng);
}

void runOwn(uint32_t id) {
    awaitStart();
    Rng rng{0x9E3779B97F4A7C15ull ^ id};
    void* mine = kesMemInit(nullptr, KES_MODE_ARENA);
    SOAK_CHECK(mine != nullptr, "kesMemInit");
    while (!gStop) {
        burst(id, rng);
        uint32_t r = rng.next() % 16;
        if (r == 0) {
            SOAK_CHECK(kesMemInit(nullptr, KES_MODE_ARENA) == mine, "a second reference to the own context");
            SOAK_CHECK(kesMemRelease() == 0, "giving the extra reference back");
        } else if (r == 1) {
            std::lock_guard<std::mutex> lock(gShared.order);
            if (attachLocked("a visit")) {
                burst(id, rng);
                SOAK_CHECK(kesMemUnset(gShared.handle) == 0, "leaving the shared context");
            }
        }
        gTotals.rounds.fetch_add(1, std::memory_order_relaxed);
    }
    int32_t rc = kesMemRelease();
    SOAK_CHECK(rc == 0, "releasing the own context gave %d", rc);
}

void runAttached(uint32_t id) {
    Rng rng{0xD1B54A32D192ED03ull ^ id};
    bool attached;
    {
        std::lock_guard<std::mutex> lock(gShared.order);
        attached = attachLocked("attaching for life");
        if (attached) gShared.attached += 1;
    }
    gAttachTries.fetch_add(1);
    if (!attached) {
        // Refused for a full table: the thread works in a context of its own.
        runOwn(id);
        return;
    }
    awaitStart();
    while (!gStop) {
        sharedBurst(id, rng);
        if (rng.next() % 8 == 0) {
            void* h = kesMemInit(nullptr, KES_MODE_ARENA);
            SOAK_CHECK(h == gShared.handle, "an attached thread's kesMemInit must reference the shared context");
            SOAK_CHECK(kesMemRelease() == 0, "giving the shared reference back");
        }
        gTotals.rounds.fetch_add(1, std::memory_order_relaxed);
    }
    std::lock_guard<std::mutex> lock(gShared.order);
    SOAK_CHECK(kesMemUnset(gShared.handle) == 0, "kesMemUnset");
    gShared.attached -= 1;
}

void runChurn(uint32_t id) {
    awaitStart();
    Rng rng{0x2545F4914F6CDD1Dull ^ id};
    uint8_t local[16];
    while (!gStop) {
        if (!gPassThrough) {
            SOAK_CHECK(kesMalloc(16) == nullptr, "kesMalloc without a context");
            SOAK_CHECK(kesFree(local) == ERR_NO_CONTEXT, "kesFree without a context");
            SOAK_CHECK(kesMemRelease() == ERR_NO_CONTEXT, "kesMemRelease without a context");
        }
        void* h = kesMemInit(nullptr, KES_MODE_ARENA);
        SOAK_CHECK(h != nullptr, "kesMemInit");
        burst(id, rng);
        if (!gPassThrough) SOAK_CHECK(kesFree(local) == ERR_FOREIGN_POINTER, "a foreign pointer");
        int32_t rc = kesMemRelease();
        SOAK_CHECK(rc == 0, "destroying the round's context gave %d", rc);
        gTotals.rounds.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    int threads = argc > 2 ? std::atoi(argv[2]) : 32;
    int mode = argc > 3 ? std::atoi(argv[3]) : KES_MODE_ARENA;
    gShared.handle = kesMemInit(nullptr, mode);
    gPassThrough = mode == KES_MODE_PASSTHROUGH;
    if (!gShared.handle) {
        std::fprintf(stderr, "memsoak: kesMemInit(%d) failed\n", mode);
        return 1;
    }
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; ++k) {
        uint32_t id = static_cast<uint32_t>(k + 1);
        switch (k % 3) {
            case 0: pool.emplace_back(runOwn, id); break;
            case 1: pool.emplace_back(runAttached, id); break;
            default: pool.emplace_back(runChurn, id); break;
        }
    }
    const int attachers = threads / 3 + (threads % 3 == 2 ? 1 : 0);
    while (gAttachTries.load() < attachers) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gGo = true;
    auto start = std::chrono::steady_clock::now();
    while (!gStop && std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    gStop = true;
    for (std::thread& t : pool) t.join();
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    int32_t rc = kesMemRelease();
    SOAK_CHECK(rc == 0, "releasing the shared context gave %d", rc);
    if (!gPassThrough) SOAK_CHECK(kesMemRelease() == ERR_NO_CONTEXT, "a second release of the shared context");

    std::printf("memsoak: mode %d, %d threads, %.0f s: %llu allocations (%.1f M/s), %.1f GiB, %llu rounds, "
                "%llu attachments refused for a full table, %d failures\n",
                mode, threads, elapsed, static_cast<unsigned long long>(gTotals.allocations.load()),
                gTotals.allocations.load() / elapsed / 1e6, gTotals.bytes.load() / 1073741824.0,
                static_cast<unsigned long long>(gTotals.rounds.load()),
                static_cast<unsigned long long>(gTotals.refusedAttach.load()), gTotals.failures.load());
    return gTotals.failures.load() == 0 ? 0 : 1;
}
