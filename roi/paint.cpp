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
    const size_t span = static_cast<size_t>(PATTERN_SPAN) * width;
    for (size_t k = 0; k < span; ++k) {
        const int32_t column = static_cast<int32_t>(k % width);
        const bool in = run.first <= column && column <= run.last;
        inRun[k] = in ? 0xff : 0;
        value[k] = in ? paint->fill : 0;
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
    for (; k < n; ++k)
        if (paint->clear || inRun[k % span] != 0) p[k] = value[k % span];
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
