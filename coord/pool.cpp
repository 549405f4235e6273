// SPDX-License-Identifier: Apache-2.0
// The frame pool: a 16-byte header and fixed 96-byte records in one block of
// the caller's memory, records handed out in index order, never one by one
// given back.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "coord/matrix.h"
#include "mvsupport.h"

namespace {

constexpr uintptr_t POOL_ALIGNMENT = 16;
// Header, up to 15 bytes lost to aligning the block, and spare.
constexpr int32_t POOL_OVERHEAD_BYTES = 48;
constexpr int32_t FRAME_BYTES = static_cast<int32_t>(sizeof(CordFrame));

// A count cordCalc answers: not negative, and 96 * count + 48 within int32.
bool blockSizeFitsInt32(int32_t count) { return count >= 0 && count <= CORD_MAX_FRAMES; }

// A pool needs at least the root record.
bool countMakesPool(int32_t count) { return count >= 1 && count <= CORD_MAX_FRAMES; }

CordPool* alignedHeader(void* block) {
    uintptr_t address = reinterpret_cast<uintptr_t>(block);
    address = (address + (POOL_ALIGNMENT - 1)) & ~(POOL_ALIGNMENT - 1);
    return reinterpret_cast<CordPool*>(address);
}

// The root stands for the image: the identity as the formulas produce it,
// some entries negative zero.
void initRoot(CordFrame* root, CordPool* pool) {
    const CordParams image = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f};
    root->params = image;
    cordMatrixFromParams(&root->params, &root->forward);
    cordMatrixInvert(&root->forward, &root->inverse);
    root->parent = nullptr;
    root->pool = pool;
    root->valid = 1;
}

}  // namespace

int32_t cordCalc(int32_t count) {
    if (!blockSizeFitsInt32(count)) return ERR_FAILED;
    return FRAME_BYTES * count + POOL_OVERHEAD_BYTES;
}

int32_t cordInit(void* block, int32_t count, CordFrame** root) {
    if (!countMakesPool(count)) return ERR_FAILED;

    CordPool* pool = alignedHeader(block);
    pool->capacity = count;
    pool->usedCount = 1;
    pool->frames = reinterpret_cast<CordFrame*>(pool + 1);
    // Free records carry only their pool and valid 0; the rest is written
    // when they are handed out.
    for (int32_t k = 0; k < count; ++k) {
        pool->frames[k].pool = pool;
        pool->frames[k].valid = 0;
    }
    initRoot(&pool->frames[0], pool);
    *root = &pool->frames[0];
    return 0;
}

int32_t cordCreate(void** block, int32_t count, CordFrame** root) {
    if (!countMakesPool(count)) {
        *block = nullptr;
        return ERR_FAILED;
    }
    *block = malloc(static_cast<size_t>(cordCalc(count)));
    if (*block == nullptr) return ERR_FAILED;
    return cordInit(*block, count, root);
}

void cordRelease(void* block) {
    if (block != nullptr) free(block);
}

CordFrame* cordChild(CordFrame* parent) {
    if (parent == nullptr) return nullptr;
    CordPool* pool = parent->pool;
    if (pool->usedCount >= pool->capacity) return nullptr;

    CordFrame* child = &pool->frames[pool->usedCount];
    pool->usedCount += 1;
    // No stale bytes of the block survive into a frame: until its first
    // update with an invertible placement its matrices read all zero.
    memset(&child->forward, 0, sizeof child->forward);
    memset(&child->inverse, 0, sizeof child->inverse);
    memset(&child->params, 0, sizeof child->params);
    child->pool = pool;
    child->parent = parent;
    return child;
}

int32_t cordUpdate(float originX, float originY, float scale, float aspect, float angle, float skew,
                   CordFrame* frame) {
    if (frame == nullptr) return ERR_FAILED;

    frame->params.originX = originX;
    frame->params.originY = originY;
    frame->params.scale = scale;
    frame->params.angle = angle;
    frame->params.aspect = aspect;
    frame->params.skew = skew;
    cordMatrixFromParams(&frame->params, &frame->forward);
    // A placement without an inverse keeps the inverse of an earlier one;
    // the frame is valid either way.
    cordMatrixInvert(&frame->forward, &frame->inverse);
    frame->valid = 1;
    return 0;
}
