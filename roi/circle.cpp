// SPDX-License-Identifier: Apache-2.0
// Circle: its window comes from the centre and the radius; a pixel of it is
// drawn when its distance from the centre is at most the radius. The rows
// are written as runs whose ends are found with that same test (ring.h).
#include <math.h>

#include "roi/columns.h"
#include "roi/ring.h"
#include "roi/roi.h"

// Just below 1, so that a left or top bound within 0.001 above an integer
// keeps that integer instead of rounding up past it.
constexpr float CIRCLE_ROUND_UP = 0.999f;

static IroiWindow circleWindow(const IroiMask* mask, const IroiCircleParams* p) {
    IroiWindow w = {iroiTruncate(p->centerCol - p->radius + CIRCLE_ROUND_UP),
                    iroiTruncate(p->centerRow - p->radius + CIRCLE_ROUND_UP), iroiTruncate(p->centerCol + p->radius),
                    iroiTruncate(p->centerRow + p->radius)};
    iroiClipWindow(mask, &w);
    return w;
}

// Per row, the one run of columns whose distance passes; the rim belongs
// to the circle.
struct CircleRows {
    IroiRingRow ring;
    IroiRingRow columns; // the same test along a column: about centerRow
    float centerRow;
};

// A narrow window column by column (columns.h): the sum
// (i - centerRow)^2 + (j - centerCol)^2 is the same with rows and columns
// swapped, so a column is a row of the ring about centerRow.
static void paintCircleColumns(const IroiShapeRows* s, const CircleRows* c, const IroiWindow* w) {
    IroiSpan columns[IROI_COLUMN_WINDOW_COLUMNS];
    IroiRingRow column = c->columns;
    for (int32_t j = w->c0; j <= w->c1; ++j) {
        const float dx = static_cast<float>(j) - c->ring.centerCol;
        column.dy2 = dx * dx;
        IroiSpan runs[IROI_RING_MAX_RUNS];
        columns[j - w->c0] = iroiRingRuns(&column, w->r0, w->r1, runs) > 0 ? runs[0] : IroiSpan{w->r0, w->r0 - 1};
    }
    iroiPaintColumnRuns(&s->paint, w, columns);
}

// The runs of a batch of rows are found before any is written.
static void paintCircleRows(const IroiShapeRows* s, int32_t from, int32_t to) {
    const CircleRows* c = iroiRowsState<CircleRows>(s);
    const IroiWindow w = iroiRowsWithin(&s->drawn, from, to);
    // Columns pay only where they are fewer than the rows: a small window
    // (an 8 x 8 mask's circle) is quicker row by row.
    if (w.c1 - w.c0 < IROI_COLUMN_WINDOW_COLUMNS && w.r1 - w.r0 > w.c1 - w.c0) {
        paintCircleColumns(s, c, &w);
        return;
    }
    IroiSpan runs[IROI_DISC_BATCH_ROWS];
    for (int32_t top = w.r0; top <= w.r1; top += IROI_DISC_BATCH_ROWS) {
        const int32_t rows = w.r1 - top < IROI_DISC_BATCH_ROWS ? w.r1 - top + 1 : IROI_DISC_BATCH_ROWS;
        iroiDiscRowRuns(&c->ring, c->centerRow, top, rows, w.c0, w.c1, runs);
        iroiPaintRowRuns(&s->paint, top, runs, rows);
        if (rows < IROI_DISC_BATCH_ROWS) break;
    }
}

void iroiSetupCircle(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work, IroiShapeRows* out) {
    const IroiCircleParams* p = &shape->params.circle;
    out->paint = iroiPaintOf(mask, shape, clearImage, work);
    out->window = out->drawn = circleWindow(mask, p);
    out->rows = paintCircleRows;
    *iroiRowsState<CircleRows>(out) = CircleRows{iroiRingOf(p->centerCol, -INFINITY, p->radius),
                                                 iroiRingOf(p->centerRow, -INFINITY, p->radius), p->centerRow};
}

void iroiDrawCircle(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work) {
    IroiShapeRows s;
    iroiSetupCircle(mask, shape, clearImage, work, &s);
    iroiDrawRows(&s);
}
