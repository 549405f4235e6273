// SPDX-License-Identifier: Apache-2.0
// Circle: its window comes from the centre and the radius; a pixel of it is
// drawn when its distance from the centre is at most the radius. The rows
// are written as runs whose ends are found with that same test (ring.h).
#include <math.h>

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
    float centerRow;
};

static void paintCircleRows(const IroiShapeRows* s, int32_t from, int32_t to) {
    const CircleRows* c = iroiRowsState<CircleRows>(s);
    const IroiWindow w = iroiRowsWithin(&s->drawn, from, to);
    IroiRingRow row = c->ring;
    for (int32_t i = w.r0; i <= w.r1; ++i) {
        const float dy = static_cast<float>(i) - c->centerRow;
        row.dy2 = dy * dy;
        IroiSpan runs[IROI_RING_MAX_RUNS];
        iroiPaintRow(&s->paint, i, runs, iroiRingRuns(&row, w.c0, w.c1, runs));
    }
}

void iroiSetupCircle(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work, IroiShapeRows* out) {
    const IroiCircleParams* p = &shape->params.circle;
    out->paint = iroiPaintOf(mask, shape, clearImage, work);
    out->window = out->drawn = circleWindow(mask, p);
    out->rows = paintCircleRows;
    *iroiRowsState<CircleRows>(out) = CircleRows{iroiRingOf(p->centerCol, -INFINITY, p->radius), p->centerRow};
}

void iroiDrawCircle(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work) {
    IroiShapeRows s;
    iroiSetupCircle(mask, shape, clearImage, work, &s);
    iroiDrawRows(&s);
}
