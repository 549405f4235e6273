// SPDX-License-Identifier: Apache-2.0
// Row, pixel and box writing for every rasteriser, with the image clear
// folded into the first shape's rows.
#include "roi/paint.h"

#include <stddef.h>
#include <string.h>

#include "platform/platform.h"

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
    return IroiPaint{mask, fill, clearImage, check, work, nullptr};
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
// n >= 32 bytes of v.
__attribute__((target("avx2"), always_inline)) static inline void fillLongStores(uint8_t* p, size_t n, __m256i v) {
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

__attribute__((target("avx2"))) static void fillLongWide(uint8_t* p, size_t n, uint8_t value) {
    fillLongStores(p, n, _mm256_set1_epi8(static_cast<char>(value)));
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
    if (platformCpuUses(PLATFORM_CPU_AVX2)) {
        fillLongWide(p, n, value);
        return;
    }
#endif
    fillLongNarrow(p, n, value);
}

// Zeroing memory that already holds zeros is most of a small shape's time,
// and in a cached image a read costs less than a write and leaves the line
// clean: the rows outside the first shape's window are read in blocks,
// and only blocks holding a non-zero byte are written. Nothing is assumed
// about what the image holds (its caller may have written into it). The
// rows of the window are written whatever they hold: a row's gaps are too
// short for a check to pay for its set-up.
//
// The blocks start at the first 32-byte boundary of a stretch, so that
// every load of them is aligned (a load across a cache line costs two);
// the bytes before it and after the last boundary are each read in a
// 32-byte word at the stretch's end.
constexpr size_t CHECK_BLOCK = 4096;
constexpr size_t CHECK_ALIGN = 32;
// A block that needs writing after this many in a row that did: the
// stretch is written from the first of them to its end, unread.
constexpr size_t GIVE_UP_BLOCKS = 2;
// Shorter stretches than the edge words' reach are written.
constexpr size_t CHECKED_STRETCH = 2 * CHECK_ALIGN;

// The end of the block that starts at `at` in a stretch of n bytes.
static inline size_t blockEnd(size_t at, size_t n) { return at + CHECK_BLOCK < n ? at + CHECK_BLOCK : n; }

// The length of the leading blocks of [p, p + n) that hold only zeros
// (n when all do; the last block may be shorter). p is CHECK_ALIGN-aligned
// and n a multiple of it. Four independent accumulators keep two loads in
// flight each cycle, and a block is judged once, at its end.
#if defined(IROI_HAVE_WIDE_CHECK)
__attribute__((target("avx2"))) static size_t clearPrefixWide(const uint8_t* p, size_t n) {
    for (size_t at = 0; at < n; at += CHECK_BLOCK) {
        const uint8_t* q = p + at;
        const uint8_t* const end = p + blockEnd(at, n);
        __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
        for (; q + 128 <= end; q += 128) {
            a = _mm256_or_si256(a, _mm256_load_si256(reinterpret_cast<const __m256i*>(q)));
            b = _mm256_or_si256(b, _mm256_load_si256(reinterpret_cast<const __m256i*>(q + 32)));
            c = _mm256_or_si256(c, _mm256_load_si256(reinterpret_cast<const __m256i*>(q + 64)));
            d = _mm256_or_si256(d, _mm256_load_si256(reinterpret_cast<const __m256i*>(q + 96)));
        }
        for (; q < end; q += 32) a = _mm256_or_si256(a, _mm256_load_si256(reinterpret_cast<const __m256i*>(q)));
        const __m256i all = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
        if (!_mm256_testz_si256(all, all)) return at;
    }
    return n;
}
#endif

static size_t clearPrefixNarrow(const uint8_t* p, size_t n) {
    for (size_t at = 0; at < n; at += CHECK_BLOCK) {
        const uint8_t* q = p + at;
        const uint8_t* const end = p + blockEnd(at, n);
#if defined(__SSE2__)
        __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
        for (; q < end; q += 64) { // end - q is a multiple of 32
            a = _mm_or_si128(a, _mm_load_si128(reinterpret_cast<const __m128i*>(q)));
            b = _mm_or_si128(b, _mm_load_si128(reinterpret_cast<const __m128i*>(q + 16)));
            if (q + 32 == end) break;
            c = _mm_or_si128(c, _mm_load_si128(reinterpret_cast<const __m128i*>(q + 32)));
            d = _mm_or_si128(d, _mm_load_si128(reinterpret_cast<const __m128i*>(q + 48)));
        }
        const __m128i all = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_setzero_si128())) != 0xffff) return at;
#else
        uint64_t acc = 0;
        for (; q < end; q += 8) {
            uint64_t v;
            memcpy(&v, q, 8);
            acc |= v;
        }
        if (acc != 0) return at;
#endif
    }
    return n;
}

typedef size_t (*ClearPrefix)(const uint8_t*, size_t);

// Asked on every call: a value the platform layer fixed at the first question.
static ClearPrefix clearPrefixForThisCpu() {
#if defined(IROI_HAVE_WIDE_CHECK)
    if (platformCpuUses(PLATFORM_CPU_AVX2)) return clearPrefixWide;
#endif
    return clearPrefixNarrow;
}

// Whether any of the CHECK_ALIGN bytes at p is non-zero (p unaligned).
static inline bool anySetInWord(const uint8_t* p) {
#if defined(__SSE2__)
    const __m128i all = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_setzero_si128())) != 0xffff;
#else
    uint64_t v[CHECK_ALIGN / 8];
    memcpy(v, p, sizeof v);
    return (v[0] | v[1] | v[2] | v[3]) != 0;
#endif
}

// Zeroes the n bytes at p that are not zero already, writing whole blocks;
// neighbouring blocks to write are written as one stretch.
static void zeroWhereSet(uint8_t* p, size_t n) {
    if (n < CHECKED_STRETCH) {
        fillBytes(p, n, 0);
        return;
    }
    // The edges: fewer than CHECK_ALIGN bytes before the first boundary and
    // after the last, each inside a word read at the stretch's end.
    uint8_t* const first = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + CHECK_ALIGN - 1) &
                                                      ~uintptr_t{CHECK_ALIGN - 1});
    uint8_t* const last = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(p + n) & ~uintptr_t{CHECK_ALIGN - 1});
    if (first > p && anySetInWord(p)) fillBytes(p, static_cast<size_t>(first - p), 0);
    if (p + n > last && anySetInWord(p + n - CHECK_ALIGN)) fillBytes(last, static_cast<size_t>(p + n - last), 0);

    const ClearPrefix clearPrefix = clearPrefixForThisCpu();
    const size_t body = static_cast<size_t>(last - first);
    size_t k = 0;
    while (k < body) {
        k += clearPrefix(first + k, body - k);
        if (k >= body) return;
        // The block at k needs writing, and so may the ones after it.
        size_t end = blockEnd(k, body), written = 1;
        while (end < body) {
            const size_t next = blockEnd(end, body);
            if (clearPrefix(first + end, next - end) > 0) break;
            if (++written > GIVE_UP_BLOCKS) {
                // An image written all over (by a caller, or by other
                // shapes): the rest is written without reading it first.
                fillBytes(first + k, body - k, 0);
                return;
            }
            end = next;
        }
        fillBytes(first + k, end - k, 0);
        // The block after the stretch was read and holds only zeros.
        k = blockEnd(end, body);
    }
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
    if (paint->clear && paint->sink == nullptr) {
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

// An empty run (first > last) writes nothing: its length would otherwise
// wrap to most of the address space.
static inline void fillRun(uint8_t* line, const IroiSpan& run, uint8_t value) {
    if (run.first > run.last) return;
    fillBytes(line + run.first, static_cast<size_t>(run.last - run.first + 1), value);
}

#if defined(IROI_HAVE_WIDE_CHECK)
// A run over bytes that stay as they are around it, from one byte on,
// with as few branches as its length allows: the runs of a shape's rows
// vary in length from row to row, and each call, loop exit and check of
// the processor a run takes costs about as much as its stores. Up to 64
// bytes the run is two overlapping stores of its size class; a longer one
// is an unaligned 32-byte store at each end and one loop of aligned
// stores between them, two a turn (one a turn pays a loop step per
// store; four leave up to three after the loop, another loop or three
// stores more).
__attribute__((target("avx2"), always_inline)) static inline void runWide(uint8_t* p, size_t n, __m256i v) {
    uint8_t* const end = p + n;
    if (n < 16) {
        const uint64_t word = static_cast<uint64_t>(_mm256_extract_epi64(v, 0));
        if (n >= 8) {
            memcpy(p, &word, 8);
            memcpy(end - 8, &word, 8);
        } else if (n >= 4) {
            const uint32_t half = static_cast<uint32_t>(word);
            memcpy(p, &half, 4);
            memcpy(end - 4, &half, 4);
        } else {
            p[0] = static_cast<uint8_t>(word);
            p[n / 2] = static_cast<uint8_t>(word);
            end[-1] = static_cast<uint8_t>(word);
        }
        return;
    }
    if (n < 32) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(end - 16), _mm256_castsi256_si128(v));
        return;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(end - 32), v);
    if (n <= 64) return;
    // n > 64: at least one aligned vector lies between q and b, and the
    // last one is written after the pairs whether or not a pair wrote it.
    uint8_t* q = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 32) & ~uintptr_t{31});
    uint8_t* const b = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(end) & ~uintptr_t{31});
    for (; q + 64 <= b; q += 64) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(q), v);
        _mm256_store_si256(reinterpret_cast<__m256i*>(q + 32), v);
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(b - 32), v);
}

// Runs over bytes that stay, one call for them all: run k lies in the
// row k * step bytes after `line` (step 0: the runs of one row).
__attribute__((target("avx2"))) static void runsWide(uint8_t* line, const IroiSpan* runs, int32_t count,
                                                    ptrdiff_t step, uint8_t fill) {
    const __m256i v = _mm256_set1_epi8(static_cast<char>(fill));
    for (int32_t k = 0; k < count; ++k, line += step)
        if (runs[k].first <= runs[k].last)
            runWide(line + runs[k].first, static_cast<size_t>(runs[k].last - runs[k].first + 1), v);
}
#endif

// A row being cleared whose runs cover at most this share of it is zeroed
// whole, then its runs are written over the zeros: one pass of aligned
// stores and a few short ones cost less than three fills of awkward
// lengths, and the run bytes written twice are still in the first-level
// cache. Rows mostly covered are written gap, run, gap.
constexpr int64_t ZEROED_WHOLE_SHARE = 4;

void iroiPaintRow(const IroiPaint* paint, int32_t row, const IroiSpan* runs, int32_t count) {
    if (paint->sink != nullptr) {
        paint->sink->row(paint->sink, row, runs, count);
        return;
    }
    uint8_t* line = rowStart(paint->mask, row);
    const int32_t width = paint->mask->width;
    if (paint->clear) {
        int64_t covered = 0;
        for (int32_t k = 0; k < count; ++k) covered += runs[k].last - runs[k].first + 1;
        if (covered * ZEROED_WHOLE_SHARE > width) {
            int32_t next = 0; // first column not yet written
            for (int32_t k = 0; k < count; ++k) {
                fillBytes(line + next, static_cast<size_t>(runs[k].first - next), 0);
                fillRun(line, runs[k], paint->fill);
                next = runs[k].last + 1;
            }
            fillBytes(line + next, static_cast<size_t>(width - next), 0);
            return;
        }
        fillBytes(line, static_cast<size_t>(width), 0);
    }
#if defined(IROI_HAVE_WIDE_CHECK)
    if (platformCpuUses(PLATFORM_CPU_AVX2)) {
        runsWide(line, runs, count, 0, paint->fill);
        return;
    }
#endif
    for (int32_t k = 0; k < count; ++k) fillRun(line, runs[k], paint->fill);
}

#if defined(IROI_HAVE_WIDE_CHECK)
// Rows mostly covered, written from their changes of value: zeros and the
// fill take turns along the stretch of the rows, with a change where each
// run starts and one after it ends (none where a run ends just before the
// next starts). The stretch is written with aligned vector stores only,
// each vector that holds changes blended from both values, and the few
// bytes before the first and after the last such vector by short fills:
// a row costs neither a fill call nor a store split across cache lines.
constexpr int32_t CHANGE_ROWS = 64;
constexpr size_t CHANGE_STEP = 32;

// The changes of rows top..top + rows - 1 (rows <= CHANGE_ROWS) of `width`
// bytes from `line`, in order; returns their number.
static int32_t valueChanges(uint8_t* line, const IroiSpan* runs, int32_t rows, int32_t width, uint8_t** at) {
    int32_t count = 0;
    for (int32_t k = 0; k < rows; ++k, line += width) {
        if (runs[k].first > runs[k].last) continue;
        uint8_t* const first = line + runs[k].first;
        uint8_t* const after = line + runs[k].last + 1;
        if (count > 0 && at[count - 1] == first) {
            at[count - 1] = after;
        } else {
            at[count++] = first;
            at[count++] = after;
        }
    }
    return count;
}

// from..to - 1 (fewer than CHANGE_STEP bytes) with the changes at[k..]
// that lie there, from the value *now; returns the index of the first
// change at or past `to`.
static int32_t fewBytes(uint8_t* from, uint8_t* to, uint8_t* const* at, int32_t k, int32_t count, uint8_t* now,
                        uint8_t fill) {
    while (from < to) {
        uint8_t* const stop = k < count && at[k] < to ? at[k] : to;
        fillShort(from, static_cast<size_t>(stop - from), *now);
        from = stop;
        if (stop < to) {
            *now = static_cast<uint8_t>(*now ^ fill);
            ++k;
        }
    }
    return k;
}

__attribute__((target("avx2"))) static void changesWide(uint8_t* start, uint8_t* end, uint8_t* const* at,
                                                       int32_t count, uint8_t fill) {
    const __m256i fills = _mm256_set1_epi8(static_cast<char>(fill));
    const __m256i lanes = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                           21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    uint8_t now = 0;
    uint8_t* q = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(start) + CHANGE_STEP - 1) &
                                            ~uintptr_t{CHANGE_STEP - 1});
    if (q + CHANGE_STEP > end) {
        fewBytes(start, end, at, 0, count, &now, fill);
        return;
    }
    int32_t k = fewBytes(start, q, at, 0, count, &now, fill);
    __m256i value = now != 0 ? fills : _mm256_setzero_si256();
    for (;;) {
        uint8_t* const change = k < count && at[k] < end ? at[k] : end;
        for (; q + CHANGE_STEP <= change; q += CHANGE_STEP) _mm256_store_si256(reinterpret_cast<__m256i*>(q), value);
        if (q + CHANGE_STEP > end) break;
        // The vector at q holds one change or more: each flips the bytes
        // from its own on.
        __m256i flipped = _mm256_setzero_si256();
        const __m256i before = value;
        do {
            const __m256i offset = _mm256_set1_epi8(static_cast<char>(at[k] - q - 1));
            flipped = _mm256_xor_si256(flipped, _mm256_cmpgt_epi8(lanes, offset));
            value = _mm256_xor_si256(value, fills);
            ++k;
        } while (k < count && at[k] < q + CHANGE_STEP);
        _mm256_store_si256(reinterpret_cast<__m256i*>(q), _mm256_xor_si256(before, _mm256_and_si256(flipped, fills)));
        q += CHANGE_STEP;
    }
    now = static_cast<uint8_t>(_mm256_extract_epi8(value, 0));
    fewBytes(q, end, at, k, count, &now, fill);
}

// The gap-run-gap rows of iroiPaintRowRuns, CHANGE_ROWS at a time.
__attribute__((target("avx2"))) static void gapsAndRunsWide(uint8_t* line, const IroiSpan* runs, int32_t rows,
                                                           int32_t width, uint8_t fill) {
    uint8_t* at[2 * CHANGE_ROWS];
    for (int32_t top = 0; top < rows; top += CHANGE_ROWS) {
        const int32_t n = rows - top < CHANGE_ROWS ? rows - top : CHANGE_ROWS;
        uint8_t* const start = line + static_cast<size_t>(top) * width;
        const int32_t count = valueChanges(start, runs + top, n, width, at);
        changesWide(start, start + static_cast<size_t>(n) * width, at, count, fill);
    }
}
#endif

void iroiPaintRowRuns(const IroiPaint* paint, int32_t top, const IroiSpan* runs, int32_t rows) {
    if (paint->sink != nullptr) {
        for (int32_t k = 0; k < rows; ++k) paint->sink->row(paint->sink, top + k, runs + k, 1);
        return;
    }
    const int32_t width = paint->mask->width;
    uint8_t* line = rowStart(paint->mask, top);
    if (!paint->clear) {
#if defined(IROI_HAVE_WIDE_CHECK)
        if (platformCpuUses(PLATFORM_CPU_AVX2)) {
            runsWide(line, runs, rows, width, paint->fill);
            return;
        }
#endif
        for (int32_t k = 0; k < rows; ++k, line += width)
            if (runs[k].first <= runs[k].last) fillRun(line, runs[k], paint->fill);
        return;
    }
    bool narrow = true;
    for (int32_t k = 0; k < rows && narrow; ++k)
        narrow = (static_cast<int64_t>(runs[k].last) - runs[k].first + 1) * ZEROED_WHOLE_SHARE <= width;
    uint8_t* const end = line + static_cast<size_t>(rows) * width;
    if (narrow) {
        // The rows follow each other in the image: zeroed in one stretch.
        fillBytes(line, static_cast<size_t>(end - line), 0);
        for (int32_t k = 0; k < rows; ++k, line += width)
            if (runs[k].first <= runs[k].last) fillRun(line, runs[k], paint->fill);
        return;
    }
    // The gap after a row's run and the one before the next row's run are
    // one stretch of the image: zeroed in one fill.
#if defined(IROI_HAVE_WIDE_CHECK)
    if (platformCpuUses(PLATFORM_CPU_AVX2)) {
        gapsAndRunsWide(line, runs, rows, width, paint->fill);
        return;
    }
#endif
    uint8_t* zeroFrom = line;
    for (int32_t k = 0; k < rows; ++k, line += width) {
        if (runs[k].first > runs[k].last) continue;
        fillBytes(zeroFrom, static_cast<size_t>(line + runs[k].first - zeroFrom), 0);
        fillRun(line, runs[k], paint->fill);
        zeroFrom = line + runs[k].last + 1;
    }
    fillBytes(zeroFrom, static_cast<size_t>(end - zeroFrom), 0);
}

// Images up to this wide write rows alike as a pattern of PATTERN_SPAN *
// width bytes: a whole number of rows and of 16-byte words.
constexpr int32_t PATTERN_WIDTH = 16;
constexpr int32_t PATTERN_SPAN = 16;

// The n bytes at p, rows of `width` bytes from a row's start, each with the
// one run: the run's bytes take the fill, and when clearing the others 0.
static void writeRowPattern(const IroiPaint* paint, uint8_t* p, size_t n, int32_t width, IroiSpan run) {
    alignas(16) uint8_t value[PATTERN_SPAN * PATTERN_WIDTH], inRun[PATTERN_SPAN * PATTERN_WIDTH];
    // A short stretch needs no more of the pattern than its own bytes.
    const size_t whole = static_cast<size_t>(PATTERN_SPAN) * width;
    const size_t span = n < whole ? n : whole;
    for (size_t k = 0, column = 0; k < span; ++k) {
        const bool in = run.first <= static_cast<int32_t>(column) && static_cast<int32_t>(column) <= run.last;
        inRun[k] = in ? 0xff : 0;
        value[k] = in ? paint->fill : 0;
        if (++column == static_cast<size_t>(width)) column = 0;
    }
    size_t k = 0;
#if defined(__SSE2__)
    // Word w of the stretch is word w % width of the pattern.
    for (size_t word = 0; k + 16 <= n; k += 16) {
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(value + 16 * word));
        __m128i* at = reinterpret_cast<__m128i*>(p + k);
        if (paint->clear) {
            _mm_storeu_si128(at, v);
        } else {
            const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(inRun + 16 * word));
            _mm_storeu_si128(at, _mm_or_si128(_mm_andnot_si128(m, _mm_loadu_si128(at)), v));
        }
        if (++word == static_cast<size_t>(width)) word = 0;
    }
#endif
    for (size_t at = k % span; k < n; ++k) {
        if (paint->clear || inRun[at] != 0) p[k] = value[at];
        if (++at == span) at = 0;
    }
}

void iroiPaintRowsAlike(const IroiPaint* paint, int32_t top, int32_t bottom, IroiSpan run) {
    if (top > bottom) return;
    if (paint->sink != nullptr) {
        for (int32_t i = top; i <= bottom; ++i) paint->sink->row(paint->sink, i, &run, 1);
        return;
    }
    const int32_t width = paint->mask->width;
    uint8_t* p = rowStart(paint->mask, top);
    const size_t bytes = static_cast<size_t>(bottom - top + 1) * width;
    if (run.first > run.last) {
        if (paint->clear) fillBytes(p, bytes, 0);
        return;
    }
    // Whole rows follow each other in the image: one stretch.
    if (run.first == 0 && run.last == width - 1) {
        fillBytes(p, bytes, paint->fill);
        return;
    }
    if (width <= PATTERN_WIDTH && bottom - top + 1 < PATTERN_SPAN) {
        // Fewer rows than a pattern holds: building one would cost more than the rows.
        for (int32_t i = top; i <= bottom; ++i, p += width) {
            if (paint->clear) fillBytes(p, static_cast<size_t>(width), 0);
            fillRun(p, run, paint->fill);
        }
        return;
    }
    if (width <= PATTERN_WIDTH) {
        writeRowPattern(paint, p, bytes, width, run);
        return;
    }
    constexpr int32_t CHUNK = 16;
    IroiSpan runs[CHUNK];
    for (int32_t k = 0; k < CHUNK; ++k) runs[k] = run;
    for (int32_t i = top; i <= bottom; i += CHUNK)
        iroiPaintRowRuns(paint, i, runs, bottom - i < CHUNK ? bottom - i + 1 : CHUNK);
}

// ---- Rows given by where their parity changes ------------------------

// Bit k of the result: the parity of bits 0..k of w, flipped by `carry`
// (all ones or none), the parity of the columns before the word.
static inline uint64_t runningParity(uint64_t w, uint64_t carry) {
    w ^= w << 1;
    w ^= w << 2;
    w ^= w << 4;
    w ^= w << 8;
    w ^= w << 16;
    w ^= w << 32;
    return w ^ carry;
}

// The 32 parity bits from bit `at` of the words, taken from the word that
// holds it and the next.
static inline uint32_t parityFrom(const uint64_t* parity, int32_t at) {
    const int32_t shift = at % 64;
    const uint64_t low = parity[at / 64] >> shift;
    return static_cast<uint32_t>(shift == 0 ? low : low | parity[at / 64 + 1] << (64 - shift));
}

// The n bytes at p from the change bits, word by word turned into the
// running parity and written: the fill where the parity is odd, elsewhere
// 0 when clearing and the byte already there otherwise. A last group that
// ends at the n-th byte rewrites some bytes with the same values. No word
// is told apart by its bits: in a short row which words hold a change is
// as hard to predict as it is cheap to spread one.
#if defined(IROI_HAVE_WIDE_CHECK)
// How a byte is written from its parity: the fill where odd, elsewhere 0
// (clearing) or the byte already there. A clearing fill of all ones is
// the parity's own mask.
enum ParityWrite { PARITY_MASK, PARITY_CLEAR, PARITY_BLEND };

// The bytes of 32 bits of q, bytes `select` of it spread to 8 bytes each.
template <ParityWrite WRITE>
__attribute__((target("avx2"), always_inline)) static inline void parityBytesWide(uint8_t* p, __m256i q,
                                                                                  __m256i select, __m256i value) {
    const __m256i bit = _mm256_set1_epi64x(static_cast<int64_t>(0x8040201008040201ull));
    const __m256i in = _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(q, select), bit), bit);
    __m256i* at = reinterpret_cast<__m256i*>(p);
    if (WRITE == PARITY_MASK) _mm256_storeu_si256(at, in);
    else if (WRITE == PARITY_CLEAR) _mm256_storeu_si256(at, _mm256_and_si256(in, value));
    else _mm256_storeu_si256(at, _mm256_blendv_epi8(_mm256_loadu_si256(at), value, in));
}

// The running parity of a word is its carry-less product with all ones
// (bit k of the product is the XOR of bits 0..k), and stays in a vector
// register from there to its bytes.
template <ParityWrite WRITE>
__attribute__((target("avx2,pclmul"), always_inline)) static inline void writeParityWords(uint8_t* p, int32_t n,
                                                                                         uint64_t* bits,
                                                                                         uint8_t fill) {
    const __m256i value = _mm256_set1_epi8(static_cast<char>(fill));
    // Bytes 0..3 or 4..7 of a word, each spread over 8 bytes.
    const __m256i low = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3,
                                         3, 3, 3, 3, 3, 3);
    const __m256i high = _mm256_add_epi8(low, _mm256_set1_epi8(4));
    const __m128i ones = _mm_set1_epi32(-1);
    __m128i c = _mm_setzero_si128();
    int32_t w = 0;
    for (; (w + 1) * 64 <= n; ++w) {
        const __m128i word = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bits + w));
        const __m128i parity = _mm_xor_si128(_mm_clmulepi64_si128(word, ones, 0x00), c);
        // The parity after the word's last bit, in every lane.
        c = _mm_shuffle_epi32(_mm_srai_epi32(parity, 31), _MM_SHUFFLE(1, 1, 1, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bits + w), parity);
        const __m256i q = _mm256_broadcastq_epi64(parity);
        parityBytesWide<WRITE>(p + w * 64, q, low, value);
        parityBytesWide<WRITE>(p + w * 64 + 32, q, high, value);
    }
    if (w * 64 == n) return;
    bits[w] = runningParity(bits[w], static_cast<uint64_t>(_mm_cvtsi128_si64(c)));
    bits[w + 1] = 0;
    if (w * 64 + 32 <= n)
        parityBytesWide<WRITE>(p + w * 64, _mm256_set1_epi64x(static_cast<int64_t>(bits[w])), low, value);
    if (n % 32 != 0)
        parityBytesWide<WRITE>(p + n - 32, _mm256_set1_epi32(static_cast<int32_t>(parityFrom(bits, n - 32))), low,
                               value);
}

__attribute__((target("avx2,pclmul"))) static void writeParityWide(uint8_t* p, int32_t n, uint64_t* bits,
                                                                  uint8_t fill, bool clear) {
    if (!clear) writeParityWords<PARITY_BLEND>(p, n, bits, fill);
    else if (fill == 0xff) writeParityWords<PARITY_MASK>(p, n, bits, fill);
    else writeParityWords<PARITY_CLEAR>(p, n, bits, fill);
}
#endif

#if defined(IROI_HAVE_WIDE_CHECK)
// A whole row from its changes in aligned stores: a 16-byte store that
// straddles a line costs about two, and a row's window starts anywhere.
// The changes are read as words of ALIGNED_WORD columns from the 16-byte
// boundary at or before the window's first column (the lead, up to 15
// columns without changes), so that every store of a word's bytes is
// aligned. A word without a change, most of a shape's row, is written
// from the parity before it without spreading its bits: the branch goes
// the same way on neighbouring rows, where the edges move little.
constexpr int32_t ALIGNED_WORD = 64;
constexpr uintptr_t ALIGNED_STORE = 16;
// The aligned path takes windows from this wide on: narrower ones are a
// few stores whichever way they are written.
constexpr int32_t ALIGNED_PARITY_COLUMNS = 64;

// The 16 bytes at p from 16 parity bits spread in `spread` (a bit's byte
// in each byte), written as `WRITE` says; p aligned when ALIGNED.
template <ParityWrite WRITE, bool ALIGNED>
__attribute__((target("avx2"), always_inline)) static inline void parityBytes16(uint8_t* p, __m128i spread,
                                                                                __m128i value) {
    const __m128i bit = _mm_set1_epi64x(static_cast<int64_t>(0x8040201008040201ull));
    const __m128i in = _mm_cmpeq_epi8(_mm_and_si128(spread, bit), bit);
    __m128i* at = reinterpret_cast<__m128i*>(p);
    __m128i v;
    if (WRITE == PARITY_MASK) v = in;
    else if (WRITE == PARITY_CLEAR) v = _mm_and_si128(in, value);
    else v = _mm_blendv_epi8(ALIGNED ? _mm_load_si128(at) : _mm_loadu_si128(at), value, in);
    if (ALIGNED) _mm_store_si128(at, v);
    else _mm_storeu_si128(at, v);
}

// Which parity byte each byte of the k-th 16 bytes of a word takes.
__attribute__((target("avx2"), always_inline)) static inline __m128i spreadSelect(int32_t k) {
    const char b = static_cast<char>(2 * k);
    return _mm_setr_epi8(b, b, b, b, b, b, b, b, static_cast<char>(b + 1), static_cast<char>(b + 1),
                         static_cast<char>(b + 1), static_cast<char>(b + 1), static_cast<char>(b + 1),
                         static_cast<char>(b + 1), static_cast<char>(b + 1), static_cast<char>(b + 1));
}

// The 64 bytes of one parity word, in four aligned stores.
template <ParityWrite WRITE>
__attribute__((target("avx2"), always_inline)) static inline void parityWord64(uint8_t* p, __m128i parity,
                                                                               __m128i value) {
    parityBytes16<WRITE, true>(p, _mm_shuffle_epi8(parity, spreadSelect(0)), value);
    parityBytes16<WRITE, true>(p + 16, _mm_shuffle_epi8(parity, spreadSelect(1)), value);
    parityBytes16<WRITE, true>(p + 32, _mm_shuffle_epi8(parity, spreadSelect(2)), value);
    parityBytes16<WRITE, true>(p + 48, _mm_shuffle_epi8(parity, spreadSelect(3)), value);
}

// 16 parity bits from bit `at` of the first `words` words (even parity
// past them), spread for parityBytes16.
__attribute__((target("avx2"), always_inline)) static inline __m128i parity16At(const uint64_t* parity, int32_t words,
                                                                              int32_t at) {
    const int32_t w = at / 64, shift = at % 64;
    const uint64_t high = w + 1 < words ? parity[w + 1] : 0;
    const uint64_t bits = (parity[w] >> shift) | ((high << 1) << (63 - shift));
    return _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(bits & 0xffffu)), spreadSelect(0));
}

// The running parity of the changes word by word, shifted up by `lead`
// bits: each word's parity is one carry-less product, and the parity
// before it that of the changes counted before it in a general register,
// so that no word waits for the one before it in the vector unit (a chain
// through the product and back costs more than the word's stores).
struct ShiftedParity {
    const uint64_t* bits;
    int32_t changeWords; // the caller's words that hold the window
    uint32_t lead;
    uint64_t before, count; // the last unshifted word; the changes so far
};

// The changes of shifted word w; INSIDE: the caller's word w holds some
// of the window.
template <bool INSIDE = false>
__attribute__((target("bmi2"), always_inline)) static inline uint64_t nextShifted(ShiftedParity* s, int32_t w) {
    const uint64_t word = INSIDE || w < s->changeWords ? s->bits[w] : 0;
    const uint64_t shifted = (word << s->lead) | ((s->before >> 1) >> (63 - s->lead));
    s->before = word;
    return shifted;
}

// The running parity of a shifted word from its changes.
__attribute__((target("avx2,pclmul,popcnt"), always_inline)) static inline __m128i parityOf(ShiftedParity* s,
                                                                                         uint64_t shifted) {
    // An odd count before the word flips all its parity bits, as a flip of
    // its first bit does inside the product.
    const __m128i parity = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<int64_t>(shifted ^ (s->count & 1))),
                                                _mm_set1_epi32(-1), 0x00);
    s->count += static_cast<uint64_t>(_mm_popcnt_u64(shifted));
    return parity;
}

__attribute__((target("avx2,pclmul,popcnt,bmi2"), always_inline)) static inline __m128i nextParity(ShiftedParity* s,
                                                                                                int32_t w) {
    return parityOf(s, nextShifted(s, w));
}

// The 64 bytes of a word without a change: all take the parity before it.
template <ParityWrite WRITE>
__attribute__((target("avx2"), always_inline)) static inline void sameParityWord64(uint8_t* p, __m128i same,
                                                                                   __m128i value) {
    __m128i v;
    if (WRITE == PARITY_MASK) v = same;
    else if (WRITE == PARITY_CLEAR) v = _mm_and_si128(same, value);
    else if (_mm_cvtsi128_si32(same) != 0) v = value;
    else return; // even: the bytes stay
    __m128i* at = reinterpret_cast<__m128i*>(p);
    _mm_store_si128(at, v);
    _mm_store_si128(at + 1, v);
    _mm_store_si128(at + 2, v);
    _mm_store_si128(at + 3, v);
}

// Where a row's parity words go: shifted column 0 at `base`, the bytes
// from..stop - 1 to write, and the window's end as a shifted column.
struct RowStretch {
    uint8_t *base, *from, *stop;
    int32_t span;
};

// A word at an end of the row: past the window the parity is even, only
// its stores inside from..stop are written, and its parity stays in
// bits[w] for the end pieces.
template <ParityWrite WRITE>
__attribute__((target("avx2,pclmul,popcnt,bmi2"), always_inline)) static inline void parityEndWord(
    ShiftedParity* parity, const RowStretch* row, int32_t w, uint64_t* bits, __m128i value) {
    __m128i p = nextParity(parity, w);
    const int32_t inside = row->span - w * ALIGNED_WORD;
    if (inside < ALIGNED_WORD)
        p = _mm_and_si128(p, _mm_cvtsi64_si128(static_cast<int64_t>((uint64_t{1} << inside) - 1)));
    bits[w] = static_cast<uint64_t>(_mm_cvtsi128_si64(p));
    uint8_t* const q = row->base + w * ALIGNED_WORD;
    if (q >= row->from && q + 16 <= row->stop)
        parityBytes16<WRITE, true>(q, _mm_shuffle_epi8(p, spreadSelect(0)), value);
    if (q + 16 >= row->from && q + 32 <= row->stop)
        parityBytes16<WRITE, true>(q + 16, _mm_shuffle_epi8(p, spreadSelect(1)), value);
    if (q + 32 >= row->from && q + 48 <= row->stop)
        parityBytes16<WRITE, true>(q + 32, _mm_shuffle_epi8(p, spreadSelect(2)), value);
    if (q + 48 >= row->from && q + 64 <= row->stop)
        parityBytes16<WRITE, true>(q + 48, _mm_shuffle_epi8(p, spreadSelect(3)), value);
}

// Where a row's bytes go, from the row's start: the whole words, the
// bytes from..to - 1 to write and the 16-byte boundaries around the
// window's columns (base at or before its first, end after its last).
// The same for every row whose start lies as far from a boundary.
// Forced inlining only where the compiler optimises: unoptimised, GCC gives a
// forced inline of a function of another target an unwinding landing pad,
// which would tie the static archive to the C++ runtime.
#if defined(__OPTIMIZE__)
#define PARITY_INLINE __attribute__((always_inline))
#else
#define PARITY_INLINE
#endif

struct ParityLayout {
    uint32_t lead;       // columns from base to the window's first
    int32_t span, words; // shifted columns up to the window's end; their words
    int32_t changeWords; // the caller's words that hold the window
    int32_t firstWhole, fitting, lastWhole; // whole words firstWhole..lastWhole - 1
    ptrdiff_t base, from, to, end, stop;
};

template <bool CLEAR>
static inline ParityLayout parityLayout(const uint8_t* line, int32_t width, int32_t c0, int32_t c1) {
    ParityLayout l;
    const int32_t n = c1 - c0 + 1;
    l.lead = static_cast<uint32_t>((reinterpret_cast<uintptr_t>(line) + c0) & (ALIGNED_STORE - 1));
    l.base = c0 - static_cast<ptrdiff_t>(l.lead);
    l.span = static_cast<int32_t>(l.lead) + n;
    l.words = (l.span + ALIGNED_WORD - 1) / ALIGNED_WORD;
    l.changeWords = (n - 1) / ALIGNED_WORD + 1;
    l.from = CLEAR ? 0 : c0;
    l.to = CLEAR ? width : c1 + 1;
    l.end = l.base + ((l.span + 15) & ~15);
    l.stop = l.end < l.to ? l.end : l.to;
    // Whole words: all four stores inside from..stop, and no column past the window.
    l.firstWhole = l.base < l.from ? 1 : 0;
    l.fitting = static_cast<int32_t>((l.stop - l.base) / ALIGNED_WORD);
    l.lastWhole = l.fitting < l.span / ALIGNED_WORD ? l.fitting : l.span / ALIGNED_WORD;
    return l;
}

// The row at `line` with the window c0..c1 given by its changes, laid out
// by `l`. Written are the bytes from..to - 1: the whole row when clearing
// (0 outside the window), the window otherwise. Every 16 bytes between
// boundaries go out in an aligned store; a piece at either end that starts
// or stops off a boundary goes out in one unaligned store that also covers
// some of its neighbour's bytes, written again with the same value. Words
// at the ends keep their parity in `bits` for those pieces.
template <ParityWrite WRITE>
__attribute__((target("avx2,pclmul,popcnt,bmi2"))) PARITY_INLINE static inline void writeParityAligned(
    uint8_t* line, const ParityLayout& l, uint64_t* bits, __m128i value) {
    constexpr bool CLEAR = WRITE != PARITY_BLEND;
    uint8_t* const base = line + l.base; // shifted column 0, on a boundary
    uint8_t* const from = line + l.from;
    uint8_t* const to = line + l.to;
    uint8_t* const end = line + l.end;
    const int32_t span = l.span, words = l.words, firstWhole = l.firstWhole, fitting = l.fitting;
    const int32_t lastWhole = l.lastWhole;
    ShiftedParity parity = {bits, l.changeWords, l.lead, 0, 0};
    const RowStretch row = {base, from, line + l.stop, span};
    int32_t w = 0;
    for (; w < firstWhole; ++w) parityEndWord<WRITE>(&parity, &row, w, bits, value);
    __m128i last = _mm_setzero_si128();
    for (; w < lastWhole; ++w) {
        // A whole word ends inside the window: (w + 1) * 64 <= lead + n.
        const uint64_t shifted = nextShifted<true>(&parity, w);
        if (shifted == 0) {
            last = _mm_set1_epi64x(-static_cast<int64_t>(parity.count & 1));
            sameParityWord64<WRITE>(base + w * ALIGNED_WORD, last, value);
        } else {
            last = parityOf(&parity, shifted);
            parityWord64<WRITE>(base + w * ALIGNED_WORD, last, value);
        }
    }
    if (lastWhole > firstWhole) bits[lastWhole - 1] = static_cast<uint64_t>(_mm_cvtsi128_si64(last));
    if (w >= firstWhole && w < fitting && w == words - 1) {
        // The window ends inside this word (span - 64 w < 64: a word that it
        // fills is whole) and its four stores fit: past the end the parity
        // is even.
        const __m128i ending = _mm_and_si128(nextParity(&parity, w),
                                             _mm_cvtsi64_si128(static_cast<int64_t>(
                                                 (uint64_t{1} << (span - w * ALIGNED_WORD)) - 1)));
        bits[w] = static_cast<uint64_t>(_mm_cvtsi128_si64(ending));
        parityWord64<WRITE>(base + w * ALIGNED_WORD, ending, value);
        ++w;
    }
    for (; w < words; ++w) parityEndWord<WRITE>(&parity, &row, w, bits, value);
    if (base < from)
        parityBytes16<WRITE, false>(from, parity16At(bits, words, static_cast<int32_t>(from - base)), value);
    if (end > to)
        parityBytes16<WRITE, false>(to - 16, parity16At(bits, words, static_cast<int32_t>(to - 16 - base)), value);
    if (CLEAR) {
        if (base > from) fillBytes(from, static_cast<size_t>(base - from), 0);
        if (end < to) fillBytes(end, static_cast<size_t>(to - end), 0);
    }
}

// Whether the row's window takes writeParityAligned.
static bool parityAligned(int32_t n) {
    return n >= ALIGNED_PARITY_COLUMNS &&
           platformCpuUses(PLATFORM_CPU_AVX2 | PLATFORM_CPU_PCLMUL | PLATFORM_CPU_POPCNT | PLATFORM_CPU_BMI2);
}

// `rows` rows from `line`, `width` bytes apart, their changes `stride`
// words apart: one call and one set-up of the vectors for a band of rows.
template <ParityWrite WRITE>
__attribute__((target("avx2,pclmul,popcnt,bmi2"))) static void writeParityRows(uint8_t* line, int32_t width,
                                                                              int32_t rows, int32_t c0, int32_t c1,
                                                                              uint64_t* bits, ptrdiff_t stride,
                                                                              uint8_t fill) {
    constexpr bool CLEAR = WRITE != PARITY_BLEND;
    const __m128i value = _mm_set1_epi8(static_cast<char>(fill));
    // Rows a whole number of boundaries apart all lie alike.
    const bool alike = width % static_cast<int32_t>(ALIGNED_STORE) == 0;
    ParityLayout layout = parityLayout<CLEAR>(line, width, c0, c1);
    for (int32_t k = 0; k < rows; ++k, line += width, bits += stride) {
        if (!alike && k > 0) layout = parityLayout<CLEAR>(line, width, c0, c1);
        writeParityAligned<WRITE>(line, layout, bits, value);
    }
}

static void writeParityRowsOf(const IroiPaint* paint, int32_t top, int32_t rows, int32_t c0, int32_t c1,
                              uint64_t* bits, ptrdiff_t stride) {
    uint8_t* const line = rowStart(paint->mask, top);
    const int32_t width = paint->mask->width;
    if (!paint->clear) writeParityRows<PARITY_BLEND>(line, width, rows, c0, c1, bits, stride, paint->fill);
    else if (paint->fill == 0xff) writeParityRows<PARITY_MASK>(line, width, rows, c0, c1, bits, stride, paint->fill);
    else writeParityRows<PARITY_CLEAR>(line, width, rows, c0, c1, bits, stride, paint->fill);
}
#endif

#if defined(__SSE2__)
static inline void parityBytesNarrow(uint8_t* p, uint32_t b, __m128i value, bool clear) {
    __m128i spread = _mm_cvtsi32_si128(static_cast<int32_t>(b & 0xffffu));
    spread = _mm_unpacklo_epi8(spread, spread);
    spread = _mm_unpacklo_epi16(spread, spread);
    spread = _mm_unpacklo_epi32(spread, spread);
    const __m128i bit = _mm_set1_epi64x(static_cast<int64_t>(0x8040201008040201ull));
    const __m128i in = _mm_cmpeq_epi8(_mm_and_si128(spread, bit), bit);
    __m128i* at = reinterpret_cast<__m128i*>(p);
    const __m128i set = _mm_and_si128(in, value);
    if (clear) _mm_storeu_si128(at, set);
    else _mm_storeu_si128(at, _mm_or_si128(set, _mm_andnot_si128(in, _mm_loadu_si128(at))));
}
#endif

// 32 bytes and more take AVX2 stores, 16 and more SSE2 ones; fewer go one
// byte at a time.
static void writeParity(uint8_t* p, int32_t n, uint64_t* bits, uint8_t fill, bool clear) {
#if defined(IROI_HAVE_WIDE_CHECK)
    if (n >= 32 && platformCpuUses(PLATFORM_CPU_AVX2 | PLATFORM_CPU_PCLMUL)) {
        writeParityWide(p, n, bits, fill, clear);
        return;
    }
#endif
    uint64_t c = 0;
    for (int32_t w = 0; w * 64 < n; ++w) {
        bits[w] = runningParity(bits[w], c);
        c = uint64_t{0} - (bits[w] >> 63);
    }
    bits[(n - 1) / 64 + 1] = 0;
    int32_t at = 0;
#if defined(__SSE2__)
    if (n >= 16) {
        const __m128i value = _mm_set1_epi8(static_cast<char>(fill));
        for (; at + 16 <= n; at += 16) parityBytesNarrow(p + at, parityFrom(bits, at), value, clear);
        if (at < n) parityBytesNarrow(p + n - 16, parityFrom(bits, n - 16), value, clear);
        return;
    }
#endif
    for (; at < n; ++at) {
        if ((bits[at / 64] >> (at % 64)) & 1) p[at] = fill;
        else if (clear) p[at] = 0;
    }
}

// The columns of the set bits of n columns from `first`, in order,
// appended to columns[count..]; returns the new count.
static int32_t changeColumns(const uint64_t* bits, int32_t n, int32_t first, int32_t* columns, int32_t count) {
    for (int32_t w = 0; w * 64 < n; ++w) {
        uint64_t b = bits[w];
        if (b == 0) continue;
        if ((w + 1) * 64 > n) b &= (uint64_t{1} << (n % 64)) - 1;
        for (; b != 0; b &= b - 1) columns[count++] = first + w * 64 + __builtin_ctzll(b);
    }
    return count;
}

// The runs between the first and second change, the third and fourth, and
// so on; a last one left open reaches c1.
static int32_t changeRuns(const int32_t* columns, int32_t count, int32_t c1, IroiSpan* runs) {
    int32_t made = 0;
    for (int32_t k = 0; k < count; k += 2) runs[made++] = IroiSpan{columns[k], k + 1 < count ? columns[k + 1] - 1 : c1};
    return made;
}

// From this width on a row's words mostly hold no change, and its runs
// are long: they are written run by run, at the speed of the stores,
// rather than byte by byte from the parity.
constexpr int32_t LONG_RUN_COLUMNS = 2048;

void iroiPaintRowChanges(const IroiPaint* paint, int32_t row, int32_t c0, int32_t c1, uint64_t* changes) {
    const int32_t n = c1 - c0 + 1;
    if (paint->sink != nullptr || n >= LONG_RUN_COLUMNS) {
        int32_t columns[IROI_PARITY_ROW_CROSSINGS];
        IroiSpan runs[IROI_PARITY_ROW_CROSSINGS / 2 + 1];
        iroiPaintRow(paint, row, runs, changeRuns(columns, changeColumns(changes, n, c0, columns, 0), c1, runs));
        return;
    }
#if defined(IROI_HAVE_WIDE_CHECK)
    if (parityAligned(n)) {
        writeParityRowsOf(paint, row, 1, c0, c1, changes, 0);
        return;
    }
#endif
    uint8_t* line = rowStart(paint->mask, row);
    if (paint->clear) {
        fillBytes(line, static_cast<size_t>(c0), 0);
        fillBytes(line + c1 + 1, static_cast<size_t>(paint->mask->width - 1 - c1), 0);
    }
    writeParity(line + c0, n, changes, paint->fill, paint->clear);
}

void iroiPaintRowsChanges(const IroiPaint* paint, int32_t top, int32_t bottom, int32_t c0, int32_t c1,
                          uint64_t* changes, ptrdiff_t stride) {
#if defined(IROI_HAVE_WIDE_CHECK)
    const int32_t n = c1 - c0 + 1;
    if (paint->sink == nullptr && n < LONG_RUN_COLUMNS && parityAligned(n)) {
        if (top <= bottom) writeParityRowsOf(paint, top, bottom - top + 1, c0, c1, changes, stride);
        return;
    }
#endif
    for (int32_t i = top; i <= bottom; ++i) iroiPaintRowChanges(paint, i, c0, c1, changes + (i - top) * stride);
}

void iroiPaintPixel(const IroiPaint* paint, int32_t row, int32_t col) {
    if (paint->sink != nullptr) paint->sink->pixel(paint->sink, row, col);
    else rowStart(paint->mask, row)[col] = paint->fill;
}

void iroiPaintFold(const IroiPaint* paint, const IroiWindow* w) {
    IroiBox* box = &paint->mask->box;
    // Four signed comparisons in this order, also for an empty window.
    if (w->c0 < box->minCol) box->minCol = w->c0;
    if (w->r0 < box->minRow) box->minRow = w->r0;
    if (w->c1 > box->maxCol) box->maxCol = w->c1;
    if (w->r1 > box->maxRow) box->maxRow = w->r1;
    if (paint->sink != nullptr) paint->sink->shapeDone(paint->sink, paint->fill);
}
