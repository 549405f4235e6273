// SPDX-License-Identifier: Apache-2.0
// Rows of a narrow window painted from the runs of its columns (columns.h).
#include "roi/columns.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Turns per-column results for a narrow window into row writes, joining consecutive rows whose
// passing columns agree. Column runs are swept from one change to the next, while row bytes are
// grouped by equal value. A mask shared by all rows is written directly when it is one run or
// empty; otherwise it is copied into row bytes and handed to the byte version.
static_assert(IROI_COLUMN_WINDOW_COLUMNS <= 8, "a row's columns fit a byte");

void iroiPaintColumnRuns(const IroiPaint* paint, const IroiWindow* w, const IroiSpan* columnRuns) {
    const int32_t columns = w->c1 - w->c0 + 1;
    for (int32_t i = w->r0; i <= w->r1;) {
        // The run of row i, and the first row after it where a column
        // enters or leaves: the rows up to there have the same run.
        int32_t next = w->r1, first = w->c1 + 1, last = w->c0 - 1;
        // With columns 10 and 11 passing on rows 2..5 and 4..7, the turns write rows 2..3 as
        // 10..10, rows 4..5 as 10..11 and rows 6..7 as 11..11. Where no column holds row i, first
        // stays above last and an empty run is passed on.
        for (int32_t k = 0; k < columns; ++k) {
            const IroiSpan& c = columnRuns[k];
            if (c.first > c.last || c.last < i) continue;
            if (c.first > i) {
                if (c.first - 1 < next) next = c.first - 1;
                continue;
            }
            if (first > w->c0 + k) first = w->c0 + k;
            last = w->c0 + k;
            if (c.last < next) next = c.last;
        }
        iroiPaintRowsAlike(paint, i, next, IroiSpan{first, last});
        if (next == w->r1) break;
        i = next + 1;
    }
}

// The end of the stretch of bytes equal to bytes[from] in bytes[from..n).
static int32_t alikeUntil(const uint8_t* bytes, int32_t from, int32_t n) {
    const uint8_t b = bytes[from];
    int32_t k = from + 1;
#if defined(__SSE2__)
    const __m128i same = _mm_set1_epi8(static_cast<char>(b));
    for (; k + 16 <= n; k += 16) {
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k));
        // The inversion also sets the upper 16 bits, so they are masked off; the lowest bit left
        // marks the first differing byte.
        const uint32_t differs = ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(next, same))) & 0xffffu;
        if (differs != 0) return k + __builtin_ctz(differs);
    }
#endif
    while (k < n && bytes[k] == b) ++k;
    return k;
}

void iroiPaintColumnBits(const IroiPaint* paint, const IroiWindow* w, const uint8_t* rowBits) {
    const int32_t rows = w->r1 - w->r0 + 1;
    for (int32_t k = 0; k < rows;) {
        const int32_t end = alikeUntil(rowBits, k, rows);
        const uint32_t bits = rowBits[k];
        // One run: the set bits follow each other.
        const uint32_t low = bits & (0u - bits);
        // Adding the lowest set bit carries through its whole group: 0110 becomes 1000 and shares
        // no bit with 0110, while 1011 becomes 1100 and still shares 1000. Zero passes too, so it
        // is handled apart, as the bit-count builtins are undefined for it.
        if (((bits + low) & bits) == 0) {
            const int32_t first = bits == 0 ? w->c1 + 1 : w->c0 + __builtin_ctz(bits);
            const int32_t last = bits == 0 ? w->c0 - 1 : w->c0 + 31 - __builtin_clz(bits);
            iroiPaintRowsAlike(paint, w->r0 + k, w->r0 + end - 1, IroiSpan{first, last});
        } else {
            IroiSpan runs[IROI_COLUMN_WINDOW_COLUMNS];
            int32_t count = 0;
            for (uint32_t rest = bits; rest != 0;) {
                const int32_t from = __builtin_ctz(rest);
                // For 1101 this gives columns 0..0, then, with those bits cleared, 2..3.
                const int32_t to = from + __builtin_ctz(~(rest >> from)) - 1;
                runs[count++] = IroiSpan{w->c0 + from, w->c0 + to};
                rest &= ~((2u << to) - 1);
            }
            for (int32_t i = w->r0 + k; i < w->r0 + end; ++i) iroiPaintRow(paint, i, runs, count);
        }
        k = end;
    }
}

void iroiPaintColumnBitsAlike(const IroiPaint* paint, const IroiWindow* w, int32_t top, int32_t bottom, uint32_t bits) {
    const uint32_t low = bits & (0u - bits);
    if (((bits + low) & bits) == 0) { // one run, or none
        const IroiSpan run = bits == 0 ? IroiSpan{w->c0, w->c0 - 1}
                                       : IroiSpan{w->c0 + __builtin_ctz(bits), w->c0 + 31 - __builtin_clz(bits)};
        iroiPaintRowsAlike(paint, top, bottom, run);
        return;
    }
    uint8_t rowBits[IROI_COLUMN_BITS_ROWS];
    // One fill serves every chunk, because each sub-window below indexes its bytes from its own
    // first row.
    memset(rowBits, static_cast<int>(bits), sizeof rowBits);
    for (int32_t i = top; i <= bottom; i += IROI_COLUMN_BITS_ROWS) {
        const int32_t end = bottom - i < IROI_COLUMN_BITS_ROWS ? bottom : i + IROI_COLUMN_BITS_ROWS - 1;
        const IroiWindow rows = {w->c0, i, w->c1, end};
        iroiPaintColumnBits(paint, &rows, rowBits);
    }
}
