// SPDX-License-Identifier: Apache-2.0
// Memory contexts and the process-wide registry.
// Invariants:
// - Context records come from one table that only grows: a record is never
//   given back to the heap, and a released one is reused only as a context
//   record, oldest released first. A pointer to a record therefore always
//   points at a record, whatever has become of its context.
// - The registry lock guards the registry list, the free list, the table and
//   every record's threadCount, threadIds, refCount, next, firstBlock and
//   biasOwner, and every change of bias.
// - A chain is worked on by one thread at a time: either under its chain
//   lock, or unlocked by the thread its bias names, inside a section that
//   thread opens by marking itself (its thread cache's mark = the context)
//   and then finding bias still naming it, and closes by clearing its mark.
// - bias names biasOwner (the owner thread's cache) only while no other
//   thread can reach the chain: the context lists no attached thread, the
//   process barrier is available, and no fork is being prepared; otherwise
//   it is null. It goes to null before anything lets another thread reach
//   the chain, followed by a process barrier and a wait until the owner's
//   mark no longer names the context: the barrier makes the owner's marking
//   and the withdrawal meet, so either the waiter sees the mark or the
//   owner sees the withdrawal. The barrier may be registered with the
//   kernel only there, at the first withdrawal: the owner's side needs no
//   registration, and the withdrawing thread registers before it makes the
//   barrier. Going back to biasOwner needs nothing: whoever
//   could reach the chain besides the owner has left it (the last detached
//   thread's calls have returned), under the registry lock.
// - A mark is written only by its own thread. A thread's cache lives until
//   its end has cleared, under the registry lock, every biasOwner naming
//   it, and a waiter holds the registry lock, so it never reads a cache
//   that is gone. A stale lookup can at worst make a thread mark a record
//   biased to another thread, which it then leaves without touching the
//   chain; the waiter looks only at the mark of the thread bias named.
// - A thread that looks up a context it owns claims it (biasOwner = its
//   cache): a previous biasOwner had the same id and has ended.
// - A record's chain lock is never reinitialised while the process has more
//   than one thread, since a thread whose cached lookup still names the
//   record may take it at any time.
// - The registry generation grows by one, under the registry lock, whenever
//   a context is destroyed: the only change that can alter the lookup result
//   of a thread other than the caller. A lookup cached at generation g is
//   valid while the generation is still g; on the locked path it is checked
//   again with the chain lock held, and a context is destroyed with its
//   chain lock held, so no thread ever works on a chain that has been
//   freed. A biased context is destroyed only by its owner's own call.
// - Lock order: registry lock, then one chain lock.
#pragma once

#include <stdint.h>

#include <atomic>

#include "memory/arena.h"
#include "mvsupport.h"
#include "platform/platform.h"

#if defined(__has_feature)
#  if __has_feature(thread_sanitizer)
#    define MEMORY_TSAN 1
#  endif
#endif
#if defined(__SANITIZE_THREAD__) && !defined(MEMORY_TSAN)
#  define MEMORY_TSAN 1
#endif

// ThreadSanitizer knows nothing of the process barrier: in its builds the
// owner's mark and the load of bias after it, and the withdrawal of a bias,
// are sequentially consistent instead, which makes the two sides meet by
// themselves, with the same logic.
#if defined(MEMORY_TSAN)
constexpr std::memory_order BIAS_MEET_ORDER = std::memory_order_seq_cst;
constexpr std::memory_order BIAS_READ_ORDER = std::memory_order_seq_cst;
#else
constexpr std::memory_order BIAS_MEET_ORDER = std::memory_order_relaxed;
constexpr std::memory_order BIAS_READ_ORDER = std::memory_order_acquire;
#endif

constexpr int32_t CONTEXT_THREAD_SLOTS = KES_MAX_THREADS;  // owner (entry 0) plus up to 63 attached threads

// Cache-line aligned, so that no two contexts' hot fields share a line.
struct alignas(64) MemContext {
    int32_t threadCount;                        // ids in threadIds, the owner included
    uint32_t threadIds[CONTEXT_THREAD_SLOTS];   // [0]: owner; then attached threads in order
    int32_t refCount;                           // kesMemInit references not yet released
    MemContext* next;                           // registry order: order of creation
    MemContext* nextFree;                       // free list order: order of release
    PlatformThreadCache* biasOwner;             // the owner thread's cache, null until it looks
    // Read on every call: its own lines.
    alignas(64) std::atomic<PlatformThreadCache*> bias;  // the thread that may work unlocked, or null
    ArenaBlock* firstBlock;                     // &block while registered, null in a free record
    PlatformLock chainLock;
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

// Makes and registers a context owned by the calling thread, whose id and
// cache are given, with one reference and the given first block, whose
// memory it takes over; null (nothing registered) when no record can be had.
MemContext* contextCreate(uint32_t threadId, PlatformThreadCache* cache, const ArenaBlock& first);

// The calling thread has looked up `context` and owns it: it becomes the
// thread the context may be biased to.
void contextClaim(MemContext* context, PlatformThreadCache* cache);

// Unlinks the context and puts its record on the free list, with the chain
// lock held; the chain's first block is copied to `chain` and the caller
// frees its memory (arenaChainFreeMemory) after dropping the locks.
void contextDestroy(MemContext* context, ArenaBlock* chain);

// Stores one more attached thread, once the owner can no longer be working
// unlocked; false when the table is full.
bool contextAttach(MemContext* context, uint32_t threadId);

// Removes the first attachment of the thread in registry order; owner
// entries are never touched. A context left with its owner alone is
// biased to it again.
void contextDetachFirst(uint32_t threadId);
