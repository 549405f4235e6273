// SPDX-License-Identifier: Apache-2.0
#include "memory/context.h"

#include <stdlib.h>
#include <string.h>

MemContext* contextRegistry = nullptr;
std::atomic<uint64_t> registryGeneration{1};  // 0 is the tag of a thread that never looked

namespace {

constexpr int32_t TABLE_CHUNK_RECORDS = 32;
constexpr uintptr_t RECORD_ALIGNMENT = alignof(MemContext);

// One piece of the record table: a heap block that starts with this header
// (so the heap's own pointer to it stays known) and holds its records at
// the first aligned address behind it.
struct TableChunk {
    TableChunk* next;
};

PlatformLock registryLockWord = {};
TableChunk* tableChunks = nullptr;
MemContext* freeHead = nullptr;
MemContext* freeTail = nullptr;

MemContext* chunkRecords(TableChunk* chunk) {
    uintptr_t first = reinterpret_cast<uintptr_t>(chunk + 1);
    first = (first + RECORD_ALIGNMENT - 1) & ~(RECORD_ALIGNMENT - 1);
    return reinterpret_cast<MemContext*>(first);
}

void freeListAppend(MemContext* record) {
    record->nextFree = nullptr;
    if (freeTail != nullptr)
        freeTail->nextFree = record;
    else
        freeHead = record;
    freeTail = record;
}

bool tableGrow() {
    size_t bytes = sizeof(TableChunk) + RECORD_ALIGNMENT + sizeof(MemContext) * TABLE_CHUNK_RECORDS;
    TableChunk* chunk = static_cast<TableChunk*>(malloc(bytes));
    if (chunk == nullptr) return false;
    // All zero: free records with unlocked chain locks and no chain.
    memset(chunk, 0, bytes);
    chunk->next = tableChunks;
    tableChunks = chunk;
    MemContext* records = chunkRecords(chunk);
    for (int32_t k = 0; k < TABLE_CHUNK_RECORDS; ++k) freeListAppend(&records[k]);
    return true;
}

MemContext* recordTake() {
    if (freeHead == nullptr && !tableGrow()) return nullptr;
    MemContext* record = freeHead;
    freeHead = record->nextFree;
    if (freeHead == nullptr) freeTail = nullptr;
    return record;
}

template <typename Visit>
void forEveryRecord(Visit visit) {
    for (TableChunk* chunk = tableChunks; chunk != nullptr; chunk = chunk->next) {
        MemContext* records = chunkRecords(chunk);
        for (int32_t k = 0; k < TABLE_CHUNK_RECORDS; ++k) visit(&records[k]);
    }
}

// Whether contexts may be biased at all: the process barrier is available. Set
// once, before the first registry lock is taken.
bool biasing = false;
// A fork is being prepared: nothing is biased until it is done.
bool forking = false;

template <typename Visit>
void forEveryContext(Visit visit) {
    for (MemContext* c = contextRegistry; c != nullptr; c = c->next) visit(c);
}

void waitUntilLeft(const PlatformThreadCache* owner, const MemContext* context) {
    while (owner->mark.load(std::memory_order_acquire) == context) platformYield();
}

// Biased to its owner if nobody else can reach the chain. The last thread
// besides the owner that could reach it took the registry lock after its
// last call on the chain, so the owner's unlocked work follows that call.
void rebias(MemContext* context) {
    bool alone = biasing && !forking && context->threadCount == 1;
    context->bias.store(alone ? context->biasOwner : nullptr, std::memory_order_release);
}

// Once this returns, the owner is not working unlocked and will not start
// again: every later call of its takes the chain lock.
void revoke(MemContext* context) {
    PlatformThreadCache* owner = context->bias.load(std::memory_order_relaxed);
    if (owner == nullptr) return;
    context->bias.store(nullptr, BIAS_MEET_ORDER);
    platformProcessBarrier();
    waitUntilLeft(owner, context);
}

// fork() copies only the forking thread: every library lock is held across
// it, and no thread works on a chain unlocked, so that the child finds no
// lock held by a thread it does not have, and no half-changed registry or
// chain. One barrier serves every withdrawn bias.
void forkPrepare() {
    platformLockAcquire(&registryLockWord);
    forking = true;
    forEveryContext([](MemContext* c) {
        if (c->bias.load(std::memory_order_relaxed) != nullptr) c->bias.store(nullptr, BIAS_MEET_ORDER);
    });
    if (biasing) platformProcessBarrier();
    forEveryContext([](MemContext* c) {
        if (c->biasOwner != nullptr) waitUntilLeft(c->biasOwner, c);
    });
    forEveryRecord([](MemContext* c) { platformLockAcquire(&c->chainLock); });
}

void forkParent() {
    forEveryRecord([](MemContext* c) { platformLockRelease(&c->chainLock); });
    forking = false;
    forEveryContext(rebias);
    platformLockRelease(&registryLockWord);
}

// The child's thread has a new id, so what it cached as the forking thread
// must not be used: a new generation invalidates every cached lookup. The
// other threads are gone, and with them every owner but the child's
// thread, which claims its contexts again when it looks them up.
void forkChild() {
    forEveryRecord([](MemContext* c) { platformLockReset(&c->chainLock); });
    forEveryContext([](MemContext* c) { c->biasOwner = nullptr; });
    forking = false;
    registryGeneration.fetch_add(1);
    platformLockReset(&registryLockWord);
}

// An ending thread is working on no chain; whichever thread gets its id
// next claims its contexts when it looks them up.
void threadEnded(PlatformThreadCache* cache) {
    platformLockAcquire(&registryLockWord);
    forEveryContext([cache](MemContext* c) {
        if (c->biasOwner != cache) return;
        c->biasOwner = nullptr;
        c->bias.store(nullptr, std::memory_order_relaxed);
    });
    platformLockRelease(&registryLockWord);
}

bool isAttached(const MemContext* context, uint32_t threadId) {
    for (int32_t k = 1; k < context->threadCount; ++k)
        if (context->threadIds[k] == threadId) return true;
    return false;
}

void registryAppend(MemContext* context) {
    MemContext** link = &contextRegistry;
    while (*link != nullptr) link = &(*link)->next;
    *link = context;
}

void registryUnlink(MemContext* context) {
    MemContext** link = &contextRegistry;
    while (*link != context) link = &(*link)->next;
    *link = context->next;
}

PlatformOnce forkHandlersOnce = {};

// Registered before any library lock can be held: a caller that comes
// meanwhile waits until they are registered.
void installForkHandlers() {
    biasing = platformProcessBarrierAvailable();
    platformAtFork(forkPrepare, forkParent, forkChild);
}

}  // namespace

void registryLock() {
    platformOnce(&forkHandlersOnce, installForkHandlers);
    platformLockAcquire(&registryLockWord);
}

void registryUnlock() { platformLockRelease(&registryLockWord); }

MemContext* contextFind(uint32_t threadId) {
    // An attachment anywhere outranks ownership, so the first owned context
    // is only remembered while the walk looks for an attachment.
    MemContext* owned = nullptr;
    for (MemContext* c = contextRegistry; c != nullptr; c = c->next) {
        if (isAttached(c, threadId)) return c;
        if (owned == nullptr && c->threadIds[0] == threadId) owned = c;
    }
    return owned;
}

bool contextIsRegistered(const MemContext* context) {
    for (const MemContext* c = contextRegistry; c != nullptr; c = c->next)
        if (c == context) return true;
    return false;
}

MemContext* contextCreate(uint32_t threadId, PlatformThreadCache* cache, const ArenaBlock& first) {
    MemContext* context = recordTake();
    if (context == nullptr) return nullptr;
    // Field by field: the chain lock is left as it is.
    memset(context->threadIds, 0, sizeof context->threadIds);
    context->threadCount = 1;
    context->threadIds[0] = threadId;
    context->refCount = 1;
    context->block = first;
    context->firstBlock = &context->block;
    context->next = nullptr;
    registryAppend(context);
    contextClaim(context, cache);
    return context;
}

// A cache the context names must outlive its thread's use of it: without
// a watch on the thread's end the context is never biased.
void contextClaim(MemContext* context, PlatformThreadCache* cache) {
    if (context->biasOwner == cache || !biasing || !platformWatchThreadEnd(threadEnded)) return;
    context->biasOwner = cache;
    rebias(context);
}

// Only the owner's own call, or one of an attached thread (bias already
// withdrawn), destroys a context: nobody works on the chain unlocked.
void contextDestroy(MemContext* context, ArenaBlock* chain) {
    registryGeneration.fetch_add(1);
    *chain = context->block;
    context->refCount = 0;
    context->firstBlock = nullptr;
    context->biasOwner = nullptr;
    context->bias.store(nullptr, std::memory_order_relaxed);
    registryUnlink(context);
    freeListAppend(context);
}

bool contextAttach(MemContext* context, uint32_t threadId) {
    if (context->threadCount == CONTEXT_THREAD_SLOTS) return false;
    revoke(context);
    context->threadIds[context->threadCount] = threadId;
    context->threadCount += 1;
    return true;
}

void contextDetachFirst(uint32_t threadId) {
    for (MemContext* c = contextRegistry; c != nullptr; c = c->next) {
        for (int32_t k = 1; k < c->threadCount; ++k) {
            if (c->threadIds[k] != threadId) continue;
            memmove(&c->threadIds[k], &c->threadIds[k + 1],
                    sizeof(uint32_t) * static_cast<size_t>(c->threadCount - 1 - k));
            c->threadCount -= 1;
            rebias(c);
            return;
        }
    }
}
