// SPDX-License-Identifier: Apache-2.0
// Row, pixel and box writing for every rasteriser, with the image clear
// folded into the first shape's rows.
#include "roi/paint.h"

#include <stddef.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// A wider check for processors that have it, chosen when the process runs.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define IROI_HAVE_WIDE_CHECK 1
#endif

constexpr uint8_t FILL_EXCLUDE = 0;
constexpr uint8_t FILL_INCLUDE = 255;
// Reading before writing pays only while the image stays in the caches
// close to the core: from the last-level cache on, a read of a line costs
// about what writing it does, and the check is one more pass.
constexpr int64_t CHECKED_IMAGE_BYTES = int64_t{1} << 20;

IroiPaint iroiPaintOf(IroiMask* mask, const IroiShape* shape, bool clearImage, IroiWork* work) {
    // Every mode but IROI_EXCLUDE includes, IROI_INCLUDE and unknown ones alike.
    const uint8_t fill = shape->mode == IROI_EXCLUDE ? FILL_EXCLUDE : FILL_INCLUDE;
    const bool check = static_cast<int64_t>(mask->width) * mask->height <= CHECKED_IMAGE_BYTES;
    return IroiPaint{mask, fill, clearImage, check, work};
}

static uint8_t* rowStart(const IroiMask* mask, int32_t row) {
    return mask->image.pixels + static_cast<ptrdiff_t>(row) * mask->width;
}

// A run of a few bytes costs a memset call more than its stores: those up
// to SHORT_RUN bytes are written as overlapping stores instead.
constexpr size_t SHORT_RUN = 64;
constexpr uint64_t EVERY_BYTE = 0x0101010101010101ull;

static inline void fillShort(uint8_t* p, size_t n, uint8_t value) {
#if defined(__SSE2__)
    if (n >= 16) {
        const __m128i v = _mm_set1_epi8(static_cast<char>(value));
        for (size_t k = 0; k + 16 < n; k += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + k), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + n - 16), v);
        return;
    }
#endif
    const uint64_t word = EVERY_BYTE * value;
    if (n >= 8) {
        for (size_t k = 0; k + 8 < n; k += 8) memcpy(p + k, &word, 8);
        memcpy(p + n - 8, &word, 8);
    } else if (n >= 4) {
        const uint32_t half = static_cast<uint32_t>(word);
        memcpy(p, &half, 4);
        memcpy(p + n - 4, &half, 4);
    } else {
        for (size_t k = 0; k < n; ++k) p[k] = value;
    }
}

// Longer runs are written by a loop of aligned vector stores, not by
// memset: the C library writes runs from 2 KiB on with `rep stosb`, which
// on some processors is up to twice as slow as these stores for a run
// that starts off a cache line, as most runs of a shape do.
#if defined(IROI_HAVE_WIDE_CHECK)
__attribute__((target("avx2"))) static void fillLongWide(uint8_t* p, size_t n, uint8_t value) {
    const __m256i v = _mm256_set1_epi8(static_cast<char>(value));
    uint8_t* const end = p + n;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    uint8_t* q = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 32) & ~uintptr_t{31});
    for (; q + 128 <= end; q += 128) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(q), v);
        _mm256_store_si256(reinterpret_cast<__m256i*>(q + 32), v);
        _mm256_store_si256(reinterpret_cast<__m256i*>(q + 64), v);
        _mm256_store_si256(reinterpret_cast<__m256i*>(q + 96), v);
    }
    for (; q + 32 <= end; q += 32) _mm256_store_si256(reinterpret_cast<__m256i*>(q), v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(end - 32), v);
}
#endif

// n > SHORT_RUN.
static void fillLongNarrow(uint8_t* p, size_t n, uint8_t value) {
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    uint8_t* const end = p + n;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    uint8_t* q = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 16) & ~uintptr_t{15});
    for (; q + 64 <= end; q += 64) {
        _mm_store_si128(reinterpret_cast<__m128i*>(q), v);
        _mm_store_si128(reinterpret_cast<__m128i*>(q + 16), v);
        _mm_store_si128(reinterpret_cast<__m128i*>(q + 32), v);
        _mm_store_si128(reinterpret_cast<__m128i*>(q + 48), v);
    }
    for (; q + 16 <= end; q += 16) _mm_store_si128(reinterpret_cast<__m128i*>(q), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(end - 16), v);
#else
    memset(p, value, n);
#endif
}

static inline void fillBytes(uint8_t* p, size_t n, uint8_t value) {
    if (n <= SHORT_RUN) {
        fillShort(p, n, value);
        return;
    }
#if defined(IROI_HAVE_WIDE_CHECK)
    if (__builtin_cpu_supports("avx2")) {
        fillLongWide(p, n, value);
        return;
    }
#endif
    fillLongNarrow(p, n, value);
}

// Zeroing memory that already holds zeros is most of a small shape's time,
// and in a cached image a read costs less than a write and leaves the line
// clean: the rows outside the first shape's window, and the long gaps
// between the runs of its rows, are read in blocks, and only blocks holding
// a non-zero byte are written. Nothing is assumed about what the image
// holds (its caller may have written into it).
constexpr size_t CHECK_BLOCK = 4096;
constexpr size_t CHECK_STRIDE = 128;
// A block that needs writing after this many in a row that did: the
// stretch is written from the first of them to its end, unread.
constexpr size_t GIVE_UP_BLOCKS = 2;
// Gaps of a row from this length on are checked rather than written.
constexpr size_t CHECKED_GAP = 256;

// Whether any of the n bytes at p is non-zero; n a multiple of CHECK_STRIDE.
#if defined(IROI_HAVE_WIDE_CHECK)
__attribute__((target("avx2"))) static bool anySetWide(const uint8_t* p, size_t n) {
    __m256i acc = _mm256_setzero_si256();
    for (size_t k = 0; k < n; k += CHECK_STRIDE) {
        const __m256i a = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k)),
                                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k + 32)));
        const __m256i b = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k + 64)),
                                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k + 96)));
        acc = _mm256_or_si256(acc, _mm256_or_si256(a, b));
    }
    return !_mm256_testz_si256(acc, acc);
}
#endif

static bool anySetNarrow(const uint8_t* p, size_t n) {
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    for (size_t k = 0; k < n; k += 16) acc = _mm_or_si128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(acc, _mm_setzero_si128())) != 0xffff;
#else
    uint64_t acc = 0;
    for (size_t k = 0; k < n; k += 8) {
        uint64_t v;
        memcpy(&v, p + k, 8);
        acc |= v;
    }
    return acc != 0;
#endif
}

typedef bool (*AnySet)(const uint8_t*, size_t);

// Asked on every call: a flag the runtime set once when the process started.
static AnySet anySetForThisCpu() {
#if defined(IROI_HAVE_WIDE_CHECK)
    if (__builtin_cpu_supports("avx2")) return anySetWide;
#endif
    return anySetNarrow;
}

// Zeroes the n bytes at p that are not zero already, writing whole blocks;
// neighbouring blocks to write are written as one stretch.
static void zeroWhereSet(uint8_t* p, size_t n) {
    const AnySet anySet = anySetForThisCpu();
    size_t dirty = 0, dirtyEnd = 0; // a stretch [dirty, dirtyEnd) still to zero
    size_t k = 0;
    for (; k + CHECK_BLOCK <= n; k += CHECK_BLOCK) {
        if (!anySet(p + k, CHECK_BLOCK)) continue;
        if (dirtyEnd != k) {
            if (dirtyEnd > dirty) fillBytes(p + dirty, dirtyEnd - dirty, 0);
            dirty = k;
        } else if (dirtyEnd - dirty >= GIVE_UP_BLOCKS * CHECK_BLOCK) {
            // An image written all over (by a caller, or by other shapes):
            // the rest is written without reading it first.
            fillBytes(p + dirty, n - dirty, 0);
            return;
        }
        dirtyEnd = k + CHECK_BLOCK;
    }
    if (dirtyEnd > dirty) fillBytes(p + dirty, dirtyEnd - dirty, 0);
    const size_t strides = (n - k) / CHECK_STRIDE * CHECK_STRIDE;
    if (strides > 0 && anySet(p + k, strides)) fillBytes(p + k, strides, 0);
    k += strides;
    fillBytes(p + k, n - k, 0); // less than a stride: written
}

// A gap between runs of a row being cleared: long ones are checked as the
// rows outside the window are, short ones written.
static inline void clearGap(const IroiPaint* paint, uint8_t* p, size_t n) {
    if (paint->check && n >= CHECKED_GAP) zeroWhereSet(p, n);
    else fillBytes(p, n, 0);
}

static void clearRows(const IroiPaint* paint, int32_t from, int32_t to) {
    if (from > to) return;
    uint8_t* p = rowStart(paint->mask, from);
    const size_t n = static_cast<size_t>(to - from + 1) * paint->mask->width;
    if (paint->check) zeroWhereSet(p, n);
    else fillBytes(p, n, 0);
}

bool iroiPaintBeginRows(const IroiPaint* paint, const IroiWindow* w, int32_t from, int32_t to) {
    const bool empty = w->c0 > w->c1 || w->r0 > w->r1;
    if (paint->clear) {
        if (empty) {
            clearRows(paint, from, to);
        } else {
            clearRows(paint, from, w->r0 - 1 < to ? w->r0 - 1 : to);
            clearRows(paint, w->r1 + 1 > from ? w->r1 + 1 : from, to);
        }
    }
    return !empty;
}

bool iroiPaintBegin(const IroiPaint* paint, const IroiWindow* w) {
    return iroiPaintBeginRows(paint, w, 0, paint->mask->height - 1);
}

static inline void fillRun(uint8_t* line, const IroiRun& run, uint8_t value) {
    fillBytes(line + run.first, static_cast<size_t>(run.last - run.first + 1), value);
}

void iroiPaintRow(const IroiPaint* paint, int32_t row, const IroiRun* runs, int32_t count) {
    uint8_t* line = rowStart(paint->mask, row);
    if (!paint->clear) {
        for (int32_t k = 0; k < count; ++k) fillRun(line, runs[k], paint->fill);
        return;
    }
    int32_t next = 0; // first column not yet written
    for (int32_t k = 0; k < count; ++k) {
        clearGap(paint, line + next, static_cast<size_t>(runs[k].first - next));
        fillRun(line, runs[k], paint->fill);
        next = runs[k].last + 1;
    }
    clearGap(paint, line + next, static_cast<size_t>(paint->mask->width - next));
}

void iroiPaintPixel(const IroiPaint* paint, int32_t row, int32_t col) { rowStart(paint->mask, row)[col] = paint->fill; }

void iroiPaintFold(const IroiPaint* paint, const IroiWindow* w) {
    IroiBox* box = &paint->mask->box;
    // Four signed comparisons in this order, also for an empty window.
    if (w->c0 < box->minCol) box->minCol = w->c0;
    if (w->r0 < box->minRow) box->minRow = w->r0;
    if (w->c1 > box->maxCol) box->maxCol = w->c1;
    if (w->r1 > box->maxRow) box->maxRow = w->r1;
}
