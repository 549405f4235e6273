// SPDX-License-Identifier: Apache-2.0
// The region object: its run lists and scratch, its runs handed out, and
// the conversions between a region and a caller's byte image.
#include "roi/region.h"

#include <new>
#include <stdlib.h>
#include <string.h>

// The size rules of a mask: the image and every pixel offset fit in int32.
constexpr int64_t MAX_IMAGE_BYTES = 2147483647;
constexpr int64_t SPARE_BYTES_PER_ROW = 8;
// Every list starts with room for this many runs, so that even an empty
// region hands out a real array.
constexpr int32_t FIRST_CAPACITY = 64;

bool iroiRunsReserve(IroiRunList* list, int64_t need, int64_t limit) {
    if (need <= list->capacity) return true;
    if (limit > INT32_MAX) limit = INT32_MAX;
    int64_t grown = static_cast<int64_t>(list->capacity) + list->capacity / 2;
    if (grown < need) grown = need;
    if (grown > limit) grown = limit;
    if (grown < need) return false;
    void* moved = realloc(list->runs, static_cast<size_t>(grown) * sizeof(IroiRun));
    if (moved == nullptr) return false;
    list->runs = static_cast<IroiRun*>(moved);
    list->capacity = static_cast<int32_t>(grown);
    return true;
}

void iroiRunsSwap(IroiRunList* a, IroiRunList* b) {
    const IroiRunList t = *a;
    *a = *b;
    *b = t;
}

static bool listStart(IroiRunList* list) {
    list->count = 0;
    list->capacity = 0;
    list->runs = nullptr;
    return iroiRunsReserve(list, FIRST_CAPACITY, FIRST_CAPACITY);
}

static void scratchFree(IroiRegionScratch* s) {
    free(s->runs.runs);
    free(s->bytes);
}

static void regionFree(IroiRegion* r) {
    free(r->held.runs);
    free(r->work[0].runs);
    free(r->work[1].runs);
    free(r->shape.runs);
    scratchFree(&r->scratch);
    r->~IroiRegion();
    free(r);
}

int32_t iroiRegionCreate(IroiRegion** region, const IroiSize* size) {
    if (region == nullptr || size == nullptr) return ERR_NULL_ARGUMENT;
    *region = nullptr;
    if (size->width < 1 || size->height < 1 ||
        (static_cast<int64_t>(size->width) + SPARE_BYTES_PER_ROW) * size->height > MAX_IMAGE_BYTES)
        return ERR_BAD_MASK_SIZE;
    void* bytes = calloc(1, sizeof(IroiRegion));
    if (bytes == nullptr) return ERR_MASK_NO_MEMORY;
    IroiRegion* r = new (bytes) IroiRegion();
    r->width = size->width;
    r->height = size->height;
    r->maxRuns = static_cast<int32_t>((static_cast<int64_t>(size->width) + 1) / 2 * size->height);
    r->scratchBusy.store(false);
    // Lists not started stay null (the region came zeroed): freeing them is harmless.
    const bool made = listStart(&r->held) && listStart(&r->work[0]) && listStart(&r->work[1]) && listStart(&r->shape);
    if (!made) {
        regionFree(r);
        return ERR_MASK_NO_MEMORY;
    }
    *region = r;
    return 0;
}

int32_t iroiRegionRelease(IroiRegion* region) {
    if (region == nullptr) return ERR_NULL_ARGUMENT;
    regionFree(region);
    return 0;
}

int32_t iroiRegionRuns(const IroiRegion* region, const IroiRun** runs, int32_t* count) {
    if (region == nullptr || runs == nullptr || count == nullptr) return ERR_NULL_ARGUMENT;
    *runs = region->held.runs;
    *count = region->held.count;
    return 0;
}

// ---- Scratch -------------------------------------------------------------

IroiRegionScratch* iroiScratchBorrow(const IroiRegion* region) {
    IroiRegion* r = const_cast<IroiRegion*>(region);
    if (!r->scratchBusy.exchange(true, std::memory_order_acquire)) return &r->scratch;
    IroiRegionScratch* own = static_cast<IroiRegionScratch*>(calloc(1, sizeof(IroiRegionScratch)));
    return own;
}

void iroiScratchReturn(const IroiRegion* region, IroiRegionScratch* scratch) {
    IroiRegion* r = const_cast<IroiRegion*>(region);
    if (scratch == &r->scratch) {
        r->scratchBusy.store(false, std::memory_order_release);
        return;
    }
    if (scratch == nullptr) return;
    scratchFree(scratch);
    free(scratch);
}

void* iroiScratchBytes(IroiRegionScratch* s, size_t size) {
    if (size <= s->size) return s->bytes;
    const size_t grown = size > s->size + s->size / 2 ? size : s->size + s->size / 2;
    // malloc's alignment (16 on the targets) suffices for every use.
    void* bytes = malloc(grown);
    if (bytes == nullptr) return nullptr;
    free(s->bytes);
    s->bytes = bytes;
    s->size = grown;
    return bytes;
}

// ---- Caller images ---------------------------------------------------------

static bool strideValid(const IroiRegion* r, int32_t stride) { return stride >= r->width; }

int32_t iroiRegionPaint(const IroiRegion* region, uint8_t* pixels, int32_t stride, uint8_t value) {
    if (region == nullptr || pixels == nullptr) return ERR_NULL_ARGUMENT;
    if (!strideValid(region, stride)) return ERR_REGION_BAD_STRIDE;
    const IroiRun* runs = region->held.runs;
    for (int32_t k = 0; k < region->held.count; ++k) {
        const IroiRun& run = runs[k];
        memset(pixels + static_cast<ptrdiff_t>(run.row) * stride + run.first, value,
               static_cast<size_t>(run.last - run.first + 1));
    }
    return 0;
}

// The first column at or after j in a row of n bytes whose byte is (set)
// non-zero or (clear) zero; n when there is none. Eight bytes at a time.
static int32_t nextColumn(const uint8_t* line, int32_t j, int32_t n, bool set) {
    constexpr uint64_t HIGH = 0x8080808080808080ull;
    for (; j + 8 <= n; j += 8) {
        uint64_t v;
        memcpy(&v, line + j, 8);
        // Zero bytes get their high bit in `zero`, each byte on its own: the
        // low seven bits plus 0x7f carry into the high bit only, never out.
        const uint64_t zero = ~(((v & ~HIGH) + ~HIGH) | v) & HIGH;
        const uint64_t hit = set ? zero ^ HIGH : zero;
        if (hit != 0) return j + __builtin_ctzll(hit) / 8;
    }
    for (; j < n; ++j)
        if ((line[j] != 0) == set) return j;
    return n;
}

int32_t iroiRegionFromMask(IroiRegion* region, const uint8_t* pixels, int32_t stride) {
    if (region == nullptr || pixels == nullptr) return ERR_NULL_ARGUMENT;
    if (!strideValid(region, stride)) return ERR_REGION_BAD_STRIDE;
    IroiRunList* out = &region->work[0];
    out->count = 0;
    const int32_t w = region->width;
    for (int32_t i = 0; i < region->height; ++i) {
        const uint8_t* line = pixels + static_cast<ptrdiff_t>(i) * stride;
        for (int32_t j = nextColumn(line, 0, w, true); j < w;) {
            const int32_t end = nextColumn(line, j, w, false);
            if (!iroiRunsReserve(out, static_cast<int64_t>(out->count) + 1, region->maxRuns))
                return ERR_REGION_NO_MEMORY;
            out->runs[out->count++] = IroiRun{i, j, end - 1};
            j = end < w ? nextColumn(line, end, w, true) : w;
        }
    }
    iroiRunsSwap(&region->held, out);
    return 0;
}
