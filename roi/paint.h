// SPDX-License-Identifier: Apache-2.0
// The one writer of a mask: a shape's fill value, its rows as runs of
// passing columns, single pixels, and the fold of its window into the box.
// The rasterisers decide which pixels pass; only this layer writes them.
//
// Every rasteriser goes through the same three steps: iroiPaintBegin with
// its clipped window (false when the window is empty: nothing is drawn),
// then, when it returned true, iroiPaintRow exactly once for every row of
// the window in order (iroiPaintPixel in a row already painted adds single
// pixels), and finally iroiPaintFold with the same window, empty or not.
//
// The first shape drawn by a processing also clears the image (paint.clear):
// the rows of its window are then written once, zeros and runs together,
// and the rows outside it are cleared in one stretch; an empty window
// clears the whole image. A list drawn in bands of rows (roi.h) runs the
// same steps per band: begin and the rows for each band, the fold once.
// In an image small enough to stay in cache, the rows outside are read
// first and written only where they hold a non-zero byte: the image ends
// up cleared whatever the caller left in it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mvsupport.h"

// The columns of one run of a row (the runs of a region, IroiRun, also
// name their row).
struct IroiSpan {
    int32_t first; // inclusive columns, 0 <= first <= last <= W - 1
    int32_t last;
};

// A shape's window, inclusive; clipped, it lies inside the mask or is empty.
struct IroiWindow {
    int32_t c0, r0, c1, r1;
};

// Work a rasteriser does besides writing runs, counted for the tests that
// bound it: boundary samples of the window search, pixels tested one by
// one, and moves of the polygon's crossing sort.
struct IroiWork {
    int64_t samples, tested, sorted;
};

// Another writer behind the same calls: with a sink, the rows and pixels
// a shape passes go to it instead of the mask's image (which is neither
// read nor written; the mask lends its size and box), and the fold also
// tells it that the shape's rows are all given, with the shape's fill.
// A sink takes the runs and pixels of a row as they come: in any order,
// overlapping or touching; a row given more than once (a polygon's strips)
// comes again with runs right of those it had.
struct IroiPaintSink {
    void (*row)(IroiPaintSink* sink, int32_t row, const IroiSpan* runs, int32_t count);
    void (*pixel)(IroiPaintSink* sink, int32_t row, int32_t col);
    void (*shapeDone)(IroiPaintSink* sink, uint8_t fill);
};

struct IroiPaint {
    IroiMask* mask;
    uint8_t fill;
    bool clear;     // the image still holds the previous processing's pixels
    bool check;     // clearing reads before it writes (an image that stays in cache)
    IroiWork* work; // null in the processing
    IroiPaintSink* sink; // null: the mask's image is written
};

// The paint of one record: its fill value by its mode (IROI_EXCLUDE writes
// 0, every other mode 255); clearImage for the first shape drawn.
IroiPaint iroiPaintOf(IroiMask* mask, const IroiShape* shape, bool clearImage, IroiWork* work);

// Adds n to a work count when work is counted.
inline void iroiCount(IroiWork* work, int64_t IroiWork::*count, int64_t n) {
    if (work != nullptr) work->*count += n;
}

bool iroiPaintBegin(const IroiPaint* paint, const IroiWindow* window);
// iroiPaintBegin for the rows from..to of the image only (0 <= from <= to
// <= H - 1): a first shape drawn band by band clears each band's rows
// outside its window with this, and paints its window's rows of the band.
bool iroiPaintBeginRows(const IroiPaint* paint, const IroiWindow* window, int32_t from, int32_t to);
void iroiPaintRow(const IroiPaint* paint, int32_t row, const IroiSpan* runs, int32_t count);
// iroiPaintRow for the rows top..top + rows - 1, each with the one run
// runs[k] (none when first > last).
void iroiPaintRowRuns(const IroiPaint* paint, int32_t top, const IroiSpan* runs, int32_t rows);
// iroiPaintRowRuns for the rows top..bottom (none when top > bottom) that all have
// the one run `run` (none when first > last): on an image a few pixels
// wide the rows are written as one stretch of a repeating pattern.
void iroiPaintRowsAlike(const IroiPaint* paint, int32_t top, int32_t bottom, IroiSpan run);
void iroiPaintPixel(const IroiPaint* paint, int32_t row, int32_t col);
// iroiPaintRow for a row given by where its parity changes: bit k of
// changes (word k / 64) is set where column c0 + k passes and c0 + k - 1
// does not, or the other way round; bits from c1 + 1 - c0 on are ignored,
// and at most IROI_PARITY_ROW_CROSSINGS are set. The words are scratch to
// the call, which may write (c1 - c0 + 1) / 64 + 2 of them. A row shorter
// than a few thousand columns is written in one pass of vector stores,
// however many short runs it has.
constexpr int32_t IROI_PARITY_ROW_CROSSINGS = 256;
void iroiPaintRowChanges(const IroiPaint* paint, int32_t row, int32_t c0, int32_t c1, uint64_t* changes);
// iroiPaintRowChanges for the rows top..bottom (none when top > bottom),
// row i's words from changes + (i - top) * stride.
void iroiPaintRowsChanges(const IroiPaint* paint, int32_t top, int32_t bottom, int32_t c0, int32_t c1,
                          uint64_t* changes, ptrdiff_t stride);
// Folds the window into the mask's box, also when it is empty.
void iroiPaintFold(const IroiPaint* paint, const IroiWindow* window);

// A window without pixels, for a shape that draws nothing whatever its own
// window is (the paint then only clears, when it clears).
constexpr IroiWindow IROI_NO_PIXELS = {0, 0, -1, -1};
