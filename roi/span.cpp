// SPDX-License-Identifier: Apache-2.0
// Row writing shared by the rasterisers, with the image clear folded into
// the first shape's rows.
#include "roi/span.h"

#include <string.h>

static uint8_t* rowStart(const IroiMask* mask, int32_t row) {
    // Widening before the multiply keeps large images from overflowing 32-bit arithmetic.
    return mask->image.pixels + static_cast<ptrdiff_t>(row) * mask->width;
}

static void clearRows(const IroiMask* mask, int32_t from, int32_t to) {
    // An empty range must stop here, since a negative count would become a huge size_t.
    if (from > to) return;
    memset(rowStart(mask, from), 0, static_cast<size_t>(to - from + 1) * mask->width);
}

// With clear set, this zeroes only the rows outside r0..r1. Each row inside must then go through
// iroiPaintRow, even with no runs, or it keeps old pixels.
void iroiPaintBegin(const IroiPaint* paint, int32_t r0, int32_t r1) {
    if (!paint->clear) return;
    const int32_t last = paint->mask->height - 1;
    if (r0 > r1 || r0 > last || r1 < 0) {
        clearRows(paint->mask, 0, last);
        return;
    }
    clearRows(paint->mask, 0, r0 - 1);
    clearRows(paint->mask, r1 + 1, last);
}

void iroiPaintRow(const IroiPaint* paint, int32_t row, const IroiRun* runs, int32_t count) {
    uint8_t* line = rowStart(paint->mask, row);
    if (!paint->clear) {
        for (int32_t k = 0; k < count; ++k)
            memset(line + runs[k].first, paint->fill, static_cast<size_t>(runs[k].last - runs[k].first + 1));
        return;
    }
    // Runs must be ascending, disjoint and inside the width, or the gap sizes go negative. With
    // width 10 and runs 2..4 and 7..8, columns 0..1, 5..6 and 9 are zeroed.
    int32_t next = 0; // first column not yet written
    for (int32_t k = 0; k < count; ++k) {
        memset(line + next, 0, static_cast<size_t>(runs[k].first - next));
        memset(line + runs[k].first, paint->fill, static_cast<size_t>(runs[k].last - runs[k].first + 1));
        next = runs[k].last + 1;
    }
    memset(line + next, 0, static_cast<size_t>(paint->mask->width - next));
}

void iroiPaintNothing(const IroiPaint* paint) {
    if (paint->clear) clearRows(paint->mask, 0, paint->mask->height - 1);
}
