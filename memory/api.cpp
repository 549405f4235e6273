// SPDX-License-Identifier: Apache-2.0
// The exported memory family: the process-wide memory mode and the ten
// entry points. kesMalloc and kesFree find the calling thread's context
// through a per-thread cached lookup that the registry generation keeps
// valid, and work on it unlocked while it is biased to the thread, else
// under its chain lock; every other arena operation changes the registry
// under the registry lock. Errors are reported once the call has let go of
// its locks and left its chain.
#include <stdlib.h>

#include <atomic>

#include "memory/arena.h"
#include "memory/context.h"
#include "memory/poison.h"
#include "memory/report.h"
#include "mvsupport.h"
#include "platform/platform.h"

namespace {

constexpr int32_t MODE_UNSET = -1;
constexpr int32_t MODE_HIGHEST = 2;

// Fixed once by the first kesMemInit with a valid mode; read without the lock.
std::atomic<int32_t> memoryMode{MODE_UNSET};

// Unset, 0 and 2 all behave as arena mode.
bool passThrough() { return memoryMode.load(std::memory_order_acquire) == KES_MODE_PASSTHROUGH; }

void* passThroughHandle() { return &contextRegistry; }

// Concurrent first calls race on one compare-and-set; each caller then acts
// on whichever mode won.
bool fixModeAndTest(int32_t mode) {
    int32_t expected = MODE_UNSET;
    memoryMode.compare_exchange_strong(expected, mode, std::memory_order_acq_rel);
    return passThrough();
}

// The calling thread's context found afresh; the registry lock is held.
MemContext* lookUp(PlatformThreadCache* cache) {
    uint32_t self = platformThreadId();
    MemContext* context = contextFind(self);
    if (context != nullptr && context->threadIds[0] == self) contextClaim(context, cache);
    cache->tag = registryGeneration.load(std::memory_order_relaxed);
    cache->value = context;
    return context;
}

// The calling thread's context as its cached lookup has it, looked up
// again first when the generation it was made at has passed.
MemContext* cachedContext(PlatformThreadCache* cache) {
    if (cache->tag != registryGeneration.load(std::memory_order_acquire)) {
        registryLock();
        lookUp(cache);
        registryUnlock();
    }
    return static_cast<MemContext*>(cache->value);
}

// True when the thread may work on the context's chain unlocked until
// leaveBiased. The mark comes first and bias is read after it: whoever
// withdraws the bias makes a process barrier between its withdrawal and its
// look at the mark (under ThreadSanitizer both sides are sequentially
// consistent instead), so either it sees the mark and waits, or this load
// sees the withdrawal. A plain store and load, no locked instruction
// (outside ThreadSanitizer builds). The generation needs no second look:
// a context biased to the thread is its own, and only the thread's own
// calls destroy it or send the thread elsewhere.
bool enterBiased(PlatformThreadCache* cache, MemContext* context) {
    cache->mark.store(context, BIAS_MEET_ORDER);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (context->bias.load(BIAS_READ_ORDER) == cache) return true;
    cache->mark.store(nullptr, std::memory_order_relaxed);
    return false;
}

void leaveBiased(PlatformThreadCache* cache) { cache->mark.store(nullptr, std::memory_order_release); }

// The calling thread's context with its chain lock held, or null when the
// thread has none. A cached lookup is used only while the generation it was
// made at is current, and that is checked again once the chain lock is
// held: a context is destroyed with its chain lock held and the generation
// already raised, so the chain cannot be freed under the caller. A stale
// cached record is only ever locked and unlocked, which is safe because
// records are never freed.
MemContext* lockOwnChain(PlatformThreadCache* cache) {
    for (;;) {
        MemContext* context = cachedContext(cache);
        if (context == nullptr) return nullptr;
        platformLockAcquire(&context->chainLock);
        if (cache->tag == registryGeneration.load(std::memory_order_acquire)) return context;
        platformLockRelease(&context->chainLock);
    }
}

// Runs `work` on the calling thread's chain, unlocked when the context is
// biased to the thread, else under its chain lock; `none` when the thread
// has no context.
template <typename Result, typename Work>
Result onOwnChain(Result none, Work work) {
    PlatformThreadCache* cache = platformThreadCache();
    MemContext* context = cachedContext(cache);
    if (context == nullptr) return none;
    if (enterBiased(cache, context)) {
        Result result = work(context->firstBlock);
        leaveBiased(cache);
        return result;
    }
    context = lockOwnChain(cache);
    if (context == nullptr) return none;
    Result result = work(context->firstBlock);
    platformLockRelease(&context->chainLock);
    return result;
}

}  // namespace

void* kesMemInit(void* /*unused*/, int32_t mode) {
    if (static_cast<uint32_t>(mode) > MODE_HIGHEST) {
        memoryReport(ERR_BAD_MODE);
        return nullptr;
    }
    if (fixModeAndTest(mode)) return passThroughHandle();

    PlatformThreadCache* cache = platformThreadCache();
    registryLock();
    MemContext* context = lookUp(cache);
    if (context != nullptr) context->refCount += 1;
    registryUnlock();
    if (context != nullptr) return context;

    // Only this thread's own calls can give it a context, so none appears
    // while the 128 MiB block is obtained without the lock.
    ArenaBlock first;
    if (arenaBlockInit(&first) != 0) {
        memoryReport(ERR_NO_MEMORY);
        return nullptr;
    }
    registryLock();
    context = contextCreate(platformThreadId(), cache, first);
    lookUp(cache);
    registryUnlock();
    if (context == nullptr) arenaChainFreeMemory(&first);
    return context;
}

int32_t kesMemRelease(void) {
    if (passThrough()) return 0;
    registryLock();
    MemContext* context = lookUp(platformThreadCache());
    if (context == nullptr) {
        registryUnlock();
        return ERR_NO_CONTEXT;
    }
    if (context->refCount > 1) {
        context->refCount -= 1;
        registryUnlock();
        return 0;
    }
    // Threads attached to the context may be allocating from it right now.
    platformLockAcquire(&context->chainLock);
    // Freeing blocks that callers still hold would hand them dangling
    // memory, whichever block it lies in.
    bool inUse = arenaChainInUse(context->firstBlock);
    ArenaBlock chain;
    if (!inUse) contextDestroy(context, &chain);
    platformLockRelease(&context->chainLock);
    registryUnlock();
    if (inUse) return ERR_MEMORY_IN_USE;
    arenaChainFreeMemory(&chain);
    return 0;
}

namespace {

bool sizeInRange(int32_t size) {
    return static_cast<uint32_t>(size) - 1u <= static_cast<uint32_t>(KES_MAX_ALLOC - 1);
}

// The calling thread's cached context when it is biased to the thread, with
// the thread marked in it (enterBiased); null otherwise, unmarked. Neither
// the mode nor the generation needs a look: a cached context exists only
// in arena mode, and a context biased to the thread is what a fresh lookup
// would give, for only the thread's own calls can attach it elsewhere or
// destroy its context, and they look it up again.
MemContext* enterCachedBiased(PlatformThreadCache* cache) {
    MemContext* context = static_cast<MemContext*>(cache->value);
    return context != nullptr && enterBiased(cache, context) ? context : nullptr;
}

__attribute__((noinline)) void* mallocSlowly(int32_t size) {
    if (!sizeInRange(size)) {
        memoryReport(ERR_BAD_SIZE);
        return nullptr;
    }
    if (passThrough()) return malloc(static_cast<size_t>(size));
    int32_t report = 0;
    void* memory = onOwnChain(static_cast<void*>(nullptr),
                              [size, &report](ArenaBlock* first) { return arenaChainAlloc(first, size, &report); });
    if (report != 0) memoryReport(report);
    return memory;
}

__attribute__((noinline)) int32_t freeSlowly(void* pointer) {
    if (pointer == nullptr) return 0;
    if (passThrough()) {
        free(pointer);
        return 0;
    }
    int32_t result =
        onOwnChain(int32_t{ERR_NO_CONTEXT}, [pointer](ArenaBlock* first) { return arenaChainFree(first, pointer); });
    if (result == ERR_FREE_ORDER) memoryReport(result);
    return result;
}

}  // namespace

// The common pair gets a path of its own, small enough to need no stack
// frame: a thread working unlocked in its own context, in the first block,
// which has room or whose newest allocation is given back. Everything else,
// and every poisoning build, takes the full path from the start.
void* kesMalloc(int32_t size) {
    PlatformThreadCache* cache = platformThreadCache();
    if (!MEMORY_POISONING && sizeInRange(size)) {
        MemContext* context = enterCachedBiased(cache);
        if (context != nullptr) {
            ArenaBlock* first = &context->block;
            bool room = arenaBlockHasRoom(first, size);
            void* memory = room ? arenaBlockPush(first, size) : nullptr;
            leaveBiased(cache);
            if (room) return memory;
        }
    }
    return mallocSlowly(size);
}

int32_t kesFree(void* pointer) {
    PlatformThreadCache* cache = platformThreadCache();
    if (!MEMORY_POISONING && pointer != nullptr) {
        MemContext* context = enterCachedBiased(cache);
        if (context != nullptr) {
            ArenaBlock* first = &context->block;
            bool newest = arenaBlockIsNewest(first, pointer);
            if (newest) arenaBlockPop(first);
            leaveBiased(cache);
            if (newest) return 0;
        }
    }
    return freeSlowly(pointer);
}

int32_t kesMemSet(void* handle) {
    if (handle == nullptr) return ERR_NULL_ARGUMENT;
    if (passThrough()) return 0;
    MemContext* target = static_cast<MemContext*>(handle);
    PlatformThreadCache* cache = platformThreadCache();
    registryLock();
    int32_t result = 0;
    // A foreign handle, or one whose context is gone and whose record no
    // new context has taken, must never become a write into memory.
    if (!contextIsRegistered(target))
        result = ERR_BAD_CONTEXT;
    else if (lookUp(cache) != target && !contextAttach(target, platformThreadId()))
        result = ERR_THREAD_TABLE_FULL;
    lookUp(cache);
    registryUnlock();
    return result;
}

int32_t kesMemUnset(void* handle) {
    if (handle == nullptr) return ERR_NULL_ARGUMENT;
    if (passThrough()) return 0;
    registryLock();
    contextDetachFirst(platformThreadId());
    lookUp(platformThreadCache());
    registryUnlock();
    return 0;
}

int32_t kesCreate(void) {
    kesMemInit(nullptr, KES_MODE_PASSTHROUGH);
    return 0;
}

int32_t kesRelease(void) { return kesMemRelease(); }

int32_t kesInitMem(void) { return 0; }

int32_t kesReleaseMem(void) { return 0; }
