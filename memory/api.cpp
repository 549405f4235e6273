// SPDX-License-Identifier: Apache-2.0
// The exported memory family: the process-wide memory mode and the ten
// entry points. Every arena operation finds the calling thread's context
// afresh under the registry lock; nothing caches it per thread.
#include <stdlib.h>

#include <atomic>

#include "memory/arena.h"
#include "memory/context.h"
#include "memory/report.h"
#include "mvsupport.h"
#include "platform/platform.h"

namespace {

#define MODE_UNSET -1
#define MODE_HIGHEST 2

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

}  // namespace

void* kesMemInit(void* /*unused*/, int32_t mode) {
    if (static_cast<uint32_t>(mode) > MODE_HIGHEST) {
        memoryReport(ERR_BAD_MODE);
        return nullptr;
    }
    if (fixModeAndTest(mode)) return passThroughHandle();

    uint32_t self = platformThreadId();
    platformLock();
    MemContext* context = contextFind(self);
    if (context != nullptr)
        context->refCount += 1;
    else
        context = contextCreate(self);
    platformUnlock();
    return context;
}

int32_t kesMemRelease(void) {
    if (passThrough()) return 0;
    uint32_t self = platformThreadId();
    platformLock();
    int32_t result = 0;
    MemContext* context = contextFind(self);
    if (context == nullptr)
        result = ERR_NO_CONTEXT;
    else if (context->refCount > 1)
        context->refCount -= 1;
    else if (arenaChainInUse(context->firstBlock))
        // Freeing blocks that callers still hold would hand them dangling
        // memory, whichever block it lies in.
        result = ERR_MEMORY_IN_USE;
    else
        contextDestroy(context);
    platformUnlock();
    return result;
}

void* kesMalloc(int32_t size) {
    if (static_cast<uint32_t>(size) - 1u > static_cast<uint32_t>(KES_MAX_ALLOC - 1)) {
        memoryReport(ERR_BAD_SIZE);
        return nullptr;
    }
    if (passThrough()) return malloc(static_cast<size_t>(size));
    uint32_t self = platformThreadId();
    platformLock();
    void* memory = nullptr;
    MemContext* context = contextFind(self);
    if (context != nullptr) memory = arenaChainAlloc(context->firstBlock, size);
    platformUnlock();
    return memory;
}

int32_t kesFree(void* pointer) {
    if (pointer == nullptr) return 0;
    if (passThrough()) {
        free(pointer);
        return 0;
    }
    uint32_t self = platformThreadId();
    platformLock();
    int32_t result = ERR_NO_CONTEXT;
    MemContext* context = contextFind(self);
    if (context != nullptr) result = arenaChainFree(context->firstBlock, pointer);
    platformUnlock();
    return result;
}

int32_t kesMemSet(void* handle) {
    if (handle == nullptr) return ERR_NULL_ARGUMENT;
    if (passThrough()) return 0;
    MemContext* target = static_cast<MemContext*>(handle);
    uint32_t self = platformThreadId();
    platformLock();
    int32_t result = 0;
    // A stale or foreign handle must never become a write into memory.
    if (!contextIsRegistered(target))
        result = ERR_BAD_CONTEXT;
    else if (contextFind(self) != target && !contextAttach(target, self))
        result = ERR_THREAD_TABLE_FULL;
    platformUnlock();
    return result;
}

int32_t kesMemUnset(void* handle) {
    if (handle == nullptr) return ERR_NULL_ARGUMENT;
    if (passThrough()) return 0;
    uint32_t self = platformThreadId();
    platformLock();
    contextDetachFirst(self);
    platformUnlock();
    return 0;
}

int32_t kesCreate(void) {
    kesMemInit(nullptr, KES_MODE_PASSTHROUGH);
    return 0;
}

int32_t kesRelease(void) { return kesMemRelease(); }

int32_t kesInitMem(void) { return 0; }

int32_t kesReleaseMem(void) { return 0; }
