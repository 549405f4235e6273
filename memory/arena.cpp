// SPDX-License-Identifier: Apache-2.0
#include "memory/arena.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "memory/poison.h"
#include "mvsupport.h"

namespace {

// Poisoned bytes kept ahead of the newest allocation, so that running past
// it is reported; extended this much more at a time.
constexpr int32_t POISON_AHEAD = 1 << 20;

// Distance from `address` up to the next multiple of the alignment; only
// the low bits matter.
int32_t alignmentPad(const void* address) {
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    uintptr_t aligned = (a + (ARENA_ALIGNMENT - 1)) & ~static_cast<uintptr_t>(ARENA_ALIGNMENT - 1);
    return static_cast<int32_t>(aligned - a);
}

// Poisons [from, to) of the block, clipped to its memory: with a pad the
// rounding slack of its last allocation may pass the block's end.
void poisonWithin(const ArenaBlock* block, int64_t from, int64_t to) {
    if (to > ARENA_BLOCK_SIZE) to = ARENA_BLOCK_SIZE;
    if (from < to) memoryPoison(block->memory + from, static_cast<size_t>(to - from));
}

// Keeps POISON_AHEAD poisoned bytes behind `used`; the bytes in between
// were poisoned before, or are the ones being handed out right now.
void poisonAhead(ArenaBlock* block, int32_t liveEnd) {
    int64_t wanted = static_cast<int64_t>(block->used) + POISON_AHEAD;
    if (block->poisonedEnd >= wanted || block->poisonedEnd == ARENA_BLOCK_SIZE) return;
    int64_t end = wanted + POISON_AHEAD < ARENA_BLOCK_SIZE ? wanted + POISON_AHEAD : ARENA_BLOCK_SIZE;
    poisonWithin(block, liveEnd > block->poisonedEnd ? liveEnd : block->poisonedEnd, end);
    block->poisonedEnd = static_cast<int32_t>(end);
}

// The released stretch, the newest, lies at the top of the block's use. Its
// first bytes are poisoned; beyond POISON_AHEAD twice over, a large one's
// bytes go back to the state of bytes never handed out (they were open
// while live; only its rounding slack and the poisoned bytes ahead of it
// need opening), so that giving back a large allocation costs no more than
// a small one.
void poisonGivenBack(ArenaBlock* block, int32_t length) {
    int64_t from = block->used;
    int64_t kept = from + 2 * static_cast<int64_t>(POISON_AHEAD);
    poisonWithin(block, from, from + length < kept ? from + length : kept);
    if (block->poisonedEnd <= kept) return;
    int64_t closed = from + length - ARENA_ALIGNMENT > kept ? from + length - ARENA_ALIGNMENT : kept;
    memoryUnpoison(block->memory + closed, static_cast<size_t>(block->poisonedEnd - closed));
    block->poisonedEnd = static_cast<int32_t>(kept);
}

void* blockTake(ArenaBlock* block, int32_t size) {
    int32_t liveEnd = block->used + size;
    // Exactly the requested bytes are opened, and only those the arena has
    // poisoned: the rest never were. The rounding slack stays closed.
    int32_t tracked = block->poisonedEnd - block->used;
    uint8_t* start = arenaBlockPush(block, size);
    if (tracked > 0) memoryUnpoison(start, static_cast<size_t>(tracked < size ? tracked : size));
    if (MEMORY_POISONING) poisonAhead(block, liveEnd);
    return start;
}

bool blockHolds(const ArenaBlock* block, const void* pointer) {
    uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
    uintptr_t low = reinterpret_cast<uintptr_t>(block->memory);
    return low <= p && p <= low + static_cast<uintptr_t>(block->used);
}

// Appends a fresh block behind `last`; null when it cannot be made, with
// `*report` set when its memory was what failed.
ArenaBlock* chainGrow(ArenaBlock* last, int32_t* report) {
    ArenaBlock* block = static_cast<ArenaBlock*>(malloc(sizeof(ArenaBlock)));
    if (block == nullptr) return nullptr;
    if (arenaBlockInit(block) != 0) {
        *report = ERR_NO_MEMORY;
        free(block);
        return nullptr;
    }
    last->next = block;
    return block;
}

}  // namespace

int32_t arenaBlockInit(ArenaBlock* block) {
    block->memory = static_cast<uint8_t*>(malloc(ARENA_BLOCK_SIZE));
    if (block->memory == nullptr) return ERR_NO_MEMORY;
    int32_t pad = alignmentPad(block->memory);
    memset(block->sizes, 0, sizeof block->sizes);
    block->used = pad;
    block->sizes[0] = pad;
    block->entryCount = 1;
    block->next = nullptr;
    block->poisonedEnd = 0;
    if (MEMORY_POISONING) poisonAhead(block, 0);
    return 0;
}

namespace {

// The walk of arenaChainAlloc once the first block has been examined and
// found without room.
__attribute__((noinline)) void* allocBeyondFirst(ArenaBlock* first, int32_t size, int32_t* report) {
    ArenaBlock* last = first;
    int32_t examined = 1;
    for (ArenaBlock* block = first->next; block != nullptr; block = block->next) {
        // An eleventh block is reached only here, and so is never examined.
        if (examined == ARENA_WALK_LIMIT) return nullptr;
        if (arenaBlockHasRoom(block, size)) return blockTake(block, size);
        examined += 1;
        last = block;
    }
    ArenaBlock* fresh = chainGrow(last, report);
    if (fresh == nullptr) return nullptr;
    // Only a block with a pad can be too small; it stays in the chain.
    if (fresh->used + size > ARENA_BLOCK_SIZE) return nullptr;
    return blockTake(fresh, size);
}

// The rest of arenaChainFree once the first block has been found not to
// hold the pointer, or the pointer not to be its newest allocation.
__attribute__((noinline)) int32_t freeSlowly(ArenaBlock* first, void* pointer) {
    ArenaBlock* block = first;
    while (block != nullptr && !blockHolds(block, pointer)) block = block->next;
    if (block == nullptr) return ERR_FOREIGN_POINTER;

    // With only the pad entry left, the computed newest start is `memory`
    // itself, and there is nothing to give back.
    if (block->entryCount == 1) return pointer == block->memory ? 0 : ERR_FREE_ORDER;
    if (!arenaBlockIsNewest(block, pointer)) return ERR_FREE_ORDER;
    int32_t newest = arenaBlockPop(block);
    if (MEMORY_POISONING) poisonGivenBack(block, newest);
    return 0;
}

}  // namespace

// Most requests fit the first block: it is looked at first, on its own.
void* arenaChainAlloc(ArenaBlock* first, int32_t size, int32_t* report) {
    if (arenaBlockHasRoom(first, size)) return blockTake(first, size);
    return allocBeyondFirst(first, size, report);
}

// Most pointers given back are the newest allocation of the first block,
// which then holds more than its pad.
int32_t arenaChainFree(ArenaBlock* first, void* pointer) {
    if (!arenaBlockIsNewest(first, pointer)) return freeSlowly(first, pointer);
    int32_t newest = arenaBlockPop(first);
    if (MEMORY_POISONING) poisonGivenBack(first, newest);
    return 0;
}

bool arenaChainInUse(const ArenaBlock* first) {
    for (const ArenaBlock* block = first; block != nullptr; block = block->next)
        if (block->entryCount != 1) return true;
    return false;
}

namespace {

void blockFreeMemory(ArenaBlock* block) {
    // The heap gets its memory back as it handed it out.
    memoryUnpoison(block->memory, static_cast<size_t>(block->poisonedEnd));
    free(block->memory);
}

}  // namespace

void arenaChainFreeMemory(ArenaBlock* first) {
    blockFreeMemory(first);
    arenaChainDestroy(first->next);
}

void arenaChainDestroy(ArenaBlock* first) {
    while (first != nullptr) {
        ArenaBlock* next = first->next;
        blockFreeMemory(first);
        free(first);
        first = next;
    }
}
