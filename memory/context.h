// SPDX-License-Identifier: Apache-2.0
// Memory contexts and the process-wide registry.
// Invariants:
// - Context records come from one table that only grows: a record is never
//   given back to the heap, and a released one is reused only as a context
//   record, oldest released first. A pointer to a record therefore always
//   points at a record, whatever has become of its context.
// - The registry lock guards the registry list, the free list, the table and
//   every record's threadCount, threadIds, refCount, next and firstBlock.
// - A record's chain lock guards its block chain. It is never reinitialised
//   while the process has more than one thread, since a thread whose cached
//   lookup still names the record may take it at any time.
// - The registry generation grows by one, under the registry lock, whenever
//   a context is destroyed: the only change that can alter the lookup result
//   of a thread other than the caller. A lookup cached at generation g is
//   valid while the generation is still g; it is checked again with the
//   chain lock held, and a context is destroyed with its chain lock held,
//   so no thread ever works on a chain that has been freed.
// - Lock order: registry lock, then one chain lock.
#pragma once

#include <stdint.h>

#include <atomic>

#include "memory/arena.h"
#include "mvsupport.h"
#include "platform/platform.h"

constexpr int32_t CONTEXT_THREAD_SLOTS = KES_MAX_THREADS;  // owner (entry 0) plus up to 63 attached threads

// Cache-line aligned, so that no two contexts' hot fields share a line.
struct alignas(64) MemContext {
    int32_t threadCount;                        // ids in threadIds, the owner included
    uint32_t threadIds[CONTEXT_THREAD_SLOTS];   // [0]: owner; then attached threads in order
    int32_t refCount;                           // kesMemInit references not yet released
    ArenaBlock* firstBlock;                     // &block while registered, null in a free record
    MemContext* next;                           // registry order: order of creation
    PlatformLock chainLock;
    MemContext* nextFree;                       // free list order: order of release
    ArenaBlock block;                           // the chain's first block
};

// Head of the registry; its address doubles as the pass-through handle.
extern MemContext* contextRegistry;

extern std::atomic<uint64_t> registryGeneration;

void registryLock();
void registryUnlock();

// The context the thread works in: its first attachment in registry order,
// or else the first context it owns; null when neither exists.
MemContext* contextFind(uint32_t threadId);

bool contextIsRegistered(const MemContext* context);

// Makes and registers a context owned by `threadId` with one reference and
// the given first block, whose memory it takes over; null (nothing
// registered) when no record can be had.
MemContext* contextCreate(uint32_t threadId, const ArenaBlock& first);

// Unlinks the context and puts its record on the free list, with the chain
// lock held; the chain's first block is copied to `chain` and the caller
// frees its memory (arenaChainFreeMemory) after dropping the locks.
void contextDestroy(MemContext* context, ArenaBlock* chain);

// Stores one more attached thread; false when the table is full.
bool contextAttach(MemContext* context, uint32_t threadId);

// Removes the first attachment of the thread in registry order; owner
// entries are never touched.
void contextDetachFirst(uint32_t threadId);
