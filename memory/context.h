// SPDX-License-Identifier: Apache-2.0
// Memory contexts and the process-wide registry. Every function here runs
// with the registry lock held.
#pragma once

#include <stdint.h>

#include "memory/arena.h"

#define CONTEXT_THREAD_SLOTS 64  // owner (entry 0) plus up to 63 attached threads

struct MemContext {
    int32_t threadCount;                        // ids in threadIds, the owner included
    uint32_t threadIds[CONTEXT_THREAD_SLOTS];   // [0]: owner; then attached threads in order
    int32_t refCount;                           // kesMemInit references not yet released
    ArenaBlock* firstBlock;
    MemContext* next;                           // registry order: order of creation
};

// Head of the registry; its address doubles as the pass-through handle.
extern MemContext* contextRegistry;

// The context the thread works in: its first attachment in registry order,
// or else the first context it owns; null when neither exists.
MemContext* contextFind(uint32_t threadId);

bool contextIsRegistered(const MemContext* context);

// Makes and registers a context owned by `threadId` with one reference;
// null (nothing registered) when a record or the first block cannot be had.
MemContext* contextCreate(uint32_t threadId);

// Unlinks the context and frees it with its whole chain.
void contextDestroy(MemContext* context);

// Stores one more attached thread; false when the table is full.
bool contextAttach(MemContext* context, uint32_t threadId);

// Removes the first attachment of the thread in registry order; owner
// entries are never touched.
void contextDetachFirst(uint32_t threadId);
