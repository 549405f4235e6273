// SPDX-License-Identifier: Apache-2.0
// A small model of one thread's memory context and its arena block chain,
// written from the rules the library follows: first fit over at most ten
// blocks, at most 62 live allocations per block, lengths rounded up to 16,
// newest-first release within each block, a pointer in no block refused as
// foreign, and the last reference refused while any block holds memory.
// The fuzz target predicts every result with it and compares; a second
// thread can be attached to the context and work in it too.
#pragma once

#include <cstdint>
#include <vector>

#include "mvsupport.h"

constexpr int32_t MODEL_BLOCK_BYTES = KES_MAX_ALLOC;
constexpr int32_t MODEL_ENTRY_LIMIT = 63;
constexpr int MODEL_WALK_LIMIT = 10;
constexpr int32_t MODEL_ALIGNMENT = 16;

struct ModelBlock {
    uintptr_t memory = 0;          // the block's system allocation, read from the chain
    int32_t pad = 0;               // distance from memory up to the next multiple of 16
    int64_t used = 0;              // pad included
    std::vector<int32_t> lengths;  // rounded lengths of the live allocations, oldest first

    int32_t entryCount() const { return 1 + static_cast<int32_t>(lengths.size()); }
    // With no allocation left the pad entry makes this `memory` itself.
    uintptr_t newestStart() const { return memory + used - (lengths.empty() ? pad : lengths.back()); }
};

// Where a request will go: block index, or a new block, or nowhere.
struct AllocPlan {
    bool fails = false;
    bool newBlock = false;
    size_t block = 0;
};

struct ArenaModel {
    bool hasContext = false;
    void* handle = nullptr;
    int32_t refCount = 0;
    std::vector<ModelBlock> blocks;

    static bool sizeInRange(int32_t size) { return size >= 1 && size <= MODEL_BLOCK_BYTES; }
    static int32_t rounded(int32_t size) {
        return static_cast<int32_t>((static_cast<int64_t>(size) + MODEL_ALIGNMENT - 1) & ~int64_t(MODEL_ALIGNMENT - 1));
    }
    static bool hasRoom(const ModelBlock& b, int32_t size) {
        return b.entryCount() < MODEL_ENTRY_LIMIT && b.used + size <= MODEL_BLOCK_BYTES;
    }

    // `callerHasContext`: the calling thread works in this context (its
    // owner, or a thread attached to it).
    AllocPlan plan(int32_t size, bool callerHasContext) const {
        AllocPlan p;
        if (!sizeInRange(size) || !callerHasContext) {
            p.fails = true;
            return p;
        }
        for (size_t k = 0; k < blocks.size(); ++k) {
            if (static_cast<int>(k) == MODEL_WALK_LIMIT) {
                p.fails = true;
                return p;
            }
            if (hasRoom(blocks[k], size)) {
                p.block = k;
                return p;
            }
        }
        p.newBlock = true;
        p.block = blocks.size();
        return p;
    }

    // A block appended to the chain, its memory as the library obtained it.
    void addBlock(uintptr_t memory) {
        ModelBlock b;
        b.memory = memory;
        b.pad = static_cast<int32_t>((MODEL_ALIGNMENT - memory % MODEL_ALIGNMENT) % MODEL_ALIGNMENT);
        b.used = b.pad;
        blocks.push_back(b);
    }

    // Where the planned request lands (its block exists by now), or 0 when a
    // fresh block's pad leaves too little room for it.
    uintptr_t addressOf(const AllocPlan& p, int32_t size) const {
        const ModelBlock& b = blocks[p.block];
        if (p.newBlock && b.used + size > MODEL_BLOCK_BYTES) return 0;
        return b.memory + b.used;
    }

    void take(const AllocPlan& p, int32_t size) {
        ModelBlock& b = blocks[p.block];
        b.used += rounded(size);
        b.lengths.push_back(rounded(size));
    }

    int32_t expectFree(uintptr_t p, bool callerHasContext, bool* pops, size_t* block) const {
        *pops = false;
        if (p == 0) return 0;
        if (!callerHasContext) return ERR_NO_CONTEXT;
        for (size_t k = 0; k < blocks.size(); ++k) {
            const ModelBlock& b = blocks[k];
            if (p < b.memory || p > b.memory + b.used) continue;
            if (p != b.newestStart()) return ERR_FREE_ORDER;
            *pops = !b.lengths.empty();
            *block = k;
            return 0;
        }
        return ERR_FOREIGN_POINTER;
    }

    void pop(size_t block) {
        ModelBlock& b = blocks[block];
        b.used -= b.lengths.back();
        b.lengths.pop_back();
    }

    bool anyLive() const {
        for (const ModelBlock& b : blocks) {
            if (!b.lengths.empty()) return true;
        }
        return false;
    }

    int32_t expectRelease(bool callerHasContext) const {
        if (!callerHasContext) return ERR_NO_CONTEXT;
        if (refCount > 1) return 0;
        return anyLive() ? ERR_MEMORY_IN_USE : 0;
    }

    void release() {
        if (refCount > 1) {
            --refCount;
            return;
        }
        hasContext = false;
        handle = nullptr;
        refCount = 0;
        blocks.clear();
    }

    // Mode in range: one more reference, or a new context with one empty block.
    void init(void* newHandle) {
        if (hasContext) {
            ++refCount;
            return;
        }
        hasContext = true;
        handle = newHandle;
        refCount = 1;
        blocks.clear();  // the first block is added as read from the new context
    }
};
