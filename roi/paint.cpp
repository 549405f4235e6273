// SPDX-License-Identifier: Apache-2.0
// Row, pixel and box writing for every rasteriser, with the image clear
// folded into the first shape's rows.
#include "roi/paint.h"

#include <stddef.h>
#include <string.h>

constexpr uint8_t FILL_EXCLUDE = 0;
constexpr uint8_t FILL_INCLUDE = 255;

IroiPaint iroiPaintOf(IroiMask* mask, const IroiShape* shape, bool clearImage, IroiWork* work) {
    // Every mode but IROI_EXCLUDE includes, IROI_INCLUDE and unknown ones alike.
    const uint8_t fill = shape->mode == IROI_EXCLUDE ? FILL_EXCLUDE : FILL_INCLUDE;
    return IroiPaint{mask, fill, clearImage, work};
}

static uint8_t* rowStart(const IroiMask* mask, int32_t row) {
    return mask->image.pixels + static_cast<ptrdiff_t>(row) * mask->width;
}

static void clearRows(const IroiMask* mask, int32_t from, int32_t to) {
    if (from > to) return;
    memset(rowStart(mask, from), 0, static_cast<size_t>(to - from + 1) * mask->width);
}

bool iroiPaintBegin(const IroiPaint* paint, const IroiWindow* w) {
    const bool empty = w->c0 > w->c1 || w->r0 > w->r1;
    if (paint->clear) {
        const int32_t last = paint->mask->height - 1;
        if (empty) {
            clearRows(paint->mask, 0, last);
        } else {
            clearRows(paint->mask, 0, w->r0 - 1);
            clearRows(paint->mask, w->r1 + 1, last);
        }
    }
    return !empty;
}

static void fillRun(uint8_t* line, const IroiRun& run, uint8_t value) {
    memset(line + run.first, value, static_cast<size_t>(run.last - run.first + 1));
}

void iroiPaintRow(const IroiPaint* paint, int32_t row, const IroiRun* runs, int32_t count) {
    uint8_t* line = rowStart(paint->mask, row);
    if (!paint->clear) {
        for (int32_t k = 0; k < count; ++k) fillRun(line, runs[k], paint->fill);
        return;
    }
    int32_t next = 0; // first column not yet written
    for (int32_t k = 0; k < count; ++k) {
        memset(line + next, 0, static_cast<size_t>(runs[k].first - next));
        fillRun(line, runs[k], paint->fill);
        next = runs[k].last + 1;
    }
    memset(line + next, 0, static_cast<size_t>(paint->mask->width - next));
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
