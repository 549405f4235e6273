// SPDX-License-Identifier: Apache-2.0
// Arena block chain: the storage behind one memory context. Each block owns
// one 128 MiB allocation and hands it out front to back like a stack.
// Invariants: used = pad + the rounded lengths of the live allocations,
// which lie back to back from memory + pad on 16-byte starts; entryCount
// counts the pad entry and stays below ARENA_ENTRY_LIMIT + 1; blocks are
// only appended and a chain never passes ARENA_WALK_LIMIT + 1 blocks.
// Nothing here takes a lock: the caller holds its context's chain lock.
// Nothing here reports either: a failure that the family reports comes
// back as a code, and the export reports it once it has let go of the
// chain (memory/report.h).
#pragma once

#include <stdint.h>

#include "mvsupport.h"

constexpr int32_t ARENA_BLOCK_SIZE = KES_MAX_ALLOC;  // bytes per block; also the largest used + size accepted
constexpr int32_t ARENA_ALIGNMENT = 16;
constexpr int32_t ARENA_SIZE_SLOTS = 64;   // capacity of the size stack
constexpr int32_t ARENA_ENTRY_LIMIT = 63;  // a block takes a request only while entryCount < this
constexpr int32_t ARENA_WALK_LIMIT = 10;   // blocks an allocation examines at most

struct ArenaBlock {
    uint8_t* memory;                  // the block's system allocation
    int32_t used;                     // pad + rounded lengths of the live allocations
    int32_t entryCount;               // size-stack entries, the pad entry included
    int32_t sizes[ARENA_SIZE_SLOTS];  // [0]: pad; [k]: rounded length of the k-th oldest allocation
    ArenaBlock* next;
    // Sanitizer builds only: bytes from `memory` whose accessibility the
    // arena keeps (live allocations open, the rest poisoned); the part
    // behind it has never been near an allocation and is left as the heap
    // gave it, so a block costs nothing to poison until it is used.
    int32_t poisonedEnd;
};

// The room test takes the size as requested, before rounding, so the last
// allocation of a block may end on its very last byte.
inline bool arenaBlockHasRoom(const ArenaBlock* block, int32_t size) {
    return block->entryCount < ARENA_ENTRY_LIMIT && block->used + size <= ARENA_BLOCK_SIZE;
}

// Takes `size` bytes from a block with room. Every start is aligned (memory
// + pad, then whole multiples of the alignment), so the distance to the
// aligned end is the size rounded up.
inline uint8_t* arenaBlockPush(ArenaBlock* block, int32_t size) {
    uint8_t* start = block->memory + block->used;
    int32_t length = (size + (ARENA_ALIGNMENT - 1)) & ~(ARENA_ALIGNMENT - 1);
    block->used += length;
    block->sizes[block->entryCount] = length;
    block->entryCount += 1;
    return start;
}

// Whether `pointer` is the newest allocation of a block that holds more
// than its pad.
inline bool arenaBlockIsNewest(const ArenaBlock* block, const void* pointer) {
    return block->entryCount != 1 &&
           static_cast<const uint8_t*>(pointer) == block->memory + block->used - block->sizes[block->entryCount - 1];
}

// Gives back the newest allocation; its length, for the poisoning.
inline int32_t arenaBlockPop(ArenaBlock* block) {
    int32_t newest = block->sizes[block->entryCount - 1];
    block->used -= newest;
    block->entryCount -= 1;
    return newest;
}

// 0, or ERR_NO_MEMORY (to be reported) when the block memory cannot be
// had; the caller then frees the record itself.
int32_t arenaBlockInit(ArenaBlock* block);

// First fit over at most ARENA_WALK_LIMIT blocks, growing the chain by one
// block when the walk runs off its end. Size is 1..ARENA_BLOCK_SIZE. Null
// when nothing fits; `*report` is then ERR_NO_MEMORY if a new block's
// memory could not be had (to be reported), and is left alone otherwise.
void* arenaChainAlloc(ArenaBlock* first, int32_t size, int32_t* report);

// 0; ERR_FREE_ORDER (to be reported) when the pointer is not the newest allocation
// of the first block whose range holds it; ERR_FOREIGN_POINTER when no block
// holds it. Refusals change nothing.
int32_t arenaChainFree(ArenaBlock* first, void* pointer);

// True when any block of the chain holds a live allocation.
bool arenaChainInUse(const ArenaBlock* first);

// Gives every block's memory back to the heap, and the records of the
// blocks behind `first`; the first record stays the caller's.
void arenaChainFreeMemory(ArenaBlock* first);

// Frees every block from `first` to the end of the chain: memory, then record.
void arenaChainDestroy(ArenaBlock* first);
