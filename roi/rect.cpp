// SPDX-License-Identifier: Apache-2.0
// Rotated and skewed rectangle: an axis-aligned box in its own frame,
// carried onto the pixel grid by a 3x3 transform. The window comes from the
// four corners mapped forward; a pixel of it is drawn when the inverse maps
// it into the box.
//
// Along one row the inverse's outputs u and v are each a float32 product of
// the column plus constants, every operation rounded on its own. Rounding is
// monotonic, so u and v are monotonic in the column (as long as nothing
// overflows to a NaN), and each of the four limit tests holds on a prefix or
// a suffix of the row: the passing pixels form one run. Its ends are found
// by searching with the very same per-pixel test, started from an analytic
// estimate, so the run is exactly the set of pixels the test passes.
#include <math.h>

#include "roi/mat3.h"
#include "roi/roi.h"
#include "roi/span.h"

static const float HALF = 0.5f;
// Below this magnitude no sum of the inverse's terms can overflow to
// infinity, so no NaN can break the monotonic order of a row.
static const double NO_OVERFLOW_BOUND = 1e38;

struct RectWindow {
    int32_t c0, r0, c1, r1;
};

// Image row and column of the frame point (r, c) under m.
static void mapPoint(const Mat3* m, float r, float c, float* row, float* col) {
    *row = (m->m[0] * r + m->m[1] * c) + m->m[2];
    *col = (m->m[3] * r + m->m[4] * c) + m->m[5];
}

// Corners A, B, C, D in this order; the first sets the window, the others
// widen it, and the result is clipped to the mask.
static RectWindow cornerWindow(const IroiMask* mask, const Mat3* m, float rowLo, float rowHi,
                               float colLo, float colHi) {
    const float corners[4][2] = {{rowLo, colLo}, {rowHi, colLo}, {rowHi, colHi}, {rowLo, colHi}};
    RectWindow w;
    float row, col;
    mapPoint(m, corners[0][0], corners[0][1], &row, &col);
    w.r0 = w.r1 = iroiTruncate(row);
    w.c0 = w.c1 = iroiTruncate(col);
    for (int k = 1; k < 4; ++k) {
        mapPoint(m, corners[k][0], corners[k][1], &row, &col);
        iroiWidenBounds(row, &w.r0, &w.r1);
        iroiWidenBounds(col, &w.c0, &w.c1);
    }
    iroiClipWindow(mask, &w.c0, &w.r0, &w.c1, &w.r1);
    return w;
}

// One output of the inverse along a row: value(j) = (rowTerm + k * j) + c,
// rounded as the per-pixel test rounds it, tested against lo..hi.
struct RowAxis {
    float rowTerm, k, c, lo, hi;
};

static float axisValue(const RowAxis* a, int32_t j) {
    return (a->rowTerm + a->k * static_cast<float>(j)) + a->c;
}

// Searches over columns for a test that holds on a prefix or a suffix.
// Both start from a guess and widen their step until the change of the
// test is bracketed, then halve it: a good guess costs a few evaluations.
enum AxisBound { AXIS_LOW, AXIS_HIGH };

static bool axisHolds(const RowAxis* a, AxisBound bound, int32_t j) {
    const float v = axisValue(a, j);
    return bound == AXIS_LOW ? a->lo <= v : v <= a->hi;
}

static int32_t clampGuess(double guess, int32_t from, int32_t to) {
    if (!(guess >= from)) return from; // also a NaN guess
    if (guess > to) return to;
    return static_cast<int32_t>(guess);
}

// The first column of from..to where the test holds, given that it holds
// on a suffix; to + 1 when it holds nowhere.
static int32_t firstHolding(const RowAxis* a, AxisBound bound, int32_t from, int32_t to, int32_t guess) {
    int64_t lo, hi; // the test fails at lo (or lo is before from), holds at hi (or hi is past to)
    if (axisHolds(a, bound, guess)) {
        hi = guess;
        int64_t step = 1;
        lo = hi - step;
        while (lo >= from && axisHolds(a, bound, static_cast<int32_t>(lo))) {
            hi = lo;
            step *= 2;
            lo = hi - step;
        }
        if (lo < from) lo = static_cast<int64_t>(from) - 1;
    } else {
        lo = guess;
        int64_t step = 1;
        hi = lo + step;
        while (hi <= to && !axisHolds(a, bound, static_cast<int32_t>(hi))) {
            lo = hi;
            step *= 2;
            hi = lo + step;
        }
        if (hi > to) hi = static_cast<int64_t>(to) + 1;
    }
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (axisHolds(a, bound, static_cast<int32_t>(mid))) hi = mid;
        else lo = mid;
    }
    return static_cast<int32_t>(hi);
}

// The last column of from..to where the test holds, given that it holds
// on a prefix; from - 1 when it holds nowhere.
static int32_t lastHolding(const RowAxis* a, AxisBound bound, int32_t from, int32_t to, int32_t guess) {
    int64_t lo, hi; // the test holds at lo (or lo is before from), fails at hi (or hi is past to)
    if (axisHolds(a, bound, guess)) {
        lo = guess;
        int64_t step = 1;
        hi = lo + step;
        while (hi <= to && axisHolds(a, bound, static_cast<int32_t>(hi))) {
            lo = hi;
            step *= 2;
            hi = lo + step;
        }
        if (hi > to) hi = static_cast<int64_t>(to) + 1;
    } else {
        hi = guess;
        int64_t step = 1;
        lo = hi - step;
        while (lo >= from && !axisHolds(a, bound, static_cast<int32_t>(lo))) {
            hi = lo;
            step *= 2;
            lo = hi - step;
        }
        if (lo < from) lo = static_cast<int64_t>(from) - 1;
    }
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (axisHolds(a, bound, static_cast<int32_t>(mid))) lo = mid;
        else hi = mid;
    }
    return static_cast<int32_t>(lo);
}

// The column where the exact value of the axis reaches `limit`.
static double crossingGuess(const RowAxis* a, float limit) {
    return (static_cast<double>(limit) - (static_cast<double>(a->rowTerm) + a->c)) / a->k;
}

// Narrows from..to to the columns where lo <= value <= hi. The value does
// not fall along the row for k >= 0 and does not rise for k < 0 (k = 0:
// constant, where either reading holds).
static void narrowToAxis(const RowAxis* a, int32_t* from, int32_t* to) {
    if (*from > *to) return;
    const bool rising = a->k >= 0.0f;
    const int32_t gLo = clampGuess(crossingGuess(a, a->lo), *from, *to);
    const int32_t gHi = clampGuess(crossingGuess(a, a->hi), *from, *to);
    if (rising) {
        const int32_t first = firstHolding(a, AXIS_LOW, *from, *to, gLo);
        if (first > *to) {
            *from = first;
            return;
        }
        *to = lastHolding(a, AXIS_HIGH, first, *to, gHi < first ? first : gHi);
        *from = first;
    } else {
        const int32_t first = firstHolding(a, AXIS_HIGH, *from, *to, gHi);
        if (first > *to) {
            *from = first;
            return;
        }
        *to = lastHolding(a, AXIS_LOW, first, *to, gLo < first ? first : gLo);
        *from = first;
    }
}

// Whether every value of u and v over the window stays far from overflow.
static bool rowsMonotonic(const Mat3* n, const RectWindow* w) {
    for (int k = 0; k < 9; ++k)
        if (!isfinite(n->m[k])) return false;
    const double rows = fabs(static_cast<double>(w->r0)) > fabs(static_cast<double>(w->r1))
                            ? fabs(static_cast<double>(w->r0))
                            : fabs(static_cast<double>(w->r1));
    const double cols = fabs(static_cast<double>(w->c0)) > fabs(static_cast<double>(w->c1))
                            ? fabs(static_cast<double>(w->c0))
                            : fabs(static_cast<double>(w->c1));
    for (int axis = 0; axis < 2; ++axis) {
        const float* m = n->m + 3 * axis;
        const double bound = fabs(static_cast<double>(m[0])) * rows +
                             fabs(static_cast<double>(m[1])) * cols + fabs(static_cast<double>(m[2]));
        if (!(bound < NO_OVERFLOW_BOUND)) return false;
    }
    return true;
}

struct RectLimits {
    float colLo, colHi, rowLo, rowHi;
};

// A transform whose terms could overflow: the rows are cleared when needed
// and the pixels tested one by one.
static void drawPerPixel(const IroiPaint* paint, const Mat3* n, const RectWindow* w, const RectLimits* l) {
    for (int32_t i = w->r0; i <= w->r1; ++i) {
        iroiPaintRow(paint, i, nullptr, 0);
        const float fi = static_cast<float>(i);
        for (int32_t j = w->c0; j <= w->c1; ++j) {
            const float fj = static_cast<float>(j);
            const float u = (n->m[0] * fi + n->m[1] * fj) + n->m[2];
            const float v = (n->m[3] * fi + n->m[4] * fj) + n->m[5];
            if (l->colLo <= v && v <= l->colHi && l->rowLo <= u && u <= l->rowHi)
                *iroiPixel(paint->mask, i, j) = paint->fill;
        }
    }
}

static void drawRuns(const IroiPaint* paint, const Mat3* n, const RectWindow* w, const RectLimits* l) {
    for (int32_t i = w->r0; i <= w->r1; ++i) {
        const float fi = static_cast<float>(i);
        const RowAxis u = {n->m[0] * fi, n->m[1], n->m[2], l->rowLo, l->rowHi};
        const RowAxis v = {n->m[3] * fi, n->m[4], n->m[5], l->colLo, l->colHi};
        IroiRun run = {w->c0, w->c1};
        narrowToAxis(&v, &run.first, &run.last);
        narrowToAxis(&u, &run.first, &run.last);
        iroiPaintRow(paint, i, &run, run.first <= run.last ? 1 : 0);
    }
}

int32_t iroiDrawRect(IroiMask* mask, IroiShape* shape, bool clearImage) {
    const IroiRectParams* p = &shape->params.rect;
    const IroiPaint paint = {mask, iroiFillValue(shape), clearImage};

    // The box in the rectangle's own frame; its edges belong to it.
    const float hw = p->rectWidth * HALF;
    const float hh = p->rectHeight * HALF;
    const RectLimits limits = {p->centerCol - hw, p->centerCol + hw, p->centerRow - hh, p->centerRow + hh};

    // Frame to grid: turn by -rotation about the centre (clockwise on the
    // display for a positive angle), then skew about the centre row.
    Mat3 m = mat3Identity();
    mat3RotateAbout(&m, -p->rotation, p->centerRow, p->centerCol, &m);
    mat3SkewAbout(&m, p->skewAngle, p->centerRow, &m);

    // Step 1: the window.
    const RectWindow w = cornerWindow(mask, &m, limits.rowLo, limits.rowHi, limits.colLo, limits.colHi);

    // Step 2: the pixels, through the inverse. A singular transform draws
    // nothing; its window is still folded below.
    const int32_t code = mat3Invert(&m, &m);
    if (code != 0) {
        iroiPaintNothing(&paint);
    } else {
        iroiPaintBegin(&paint, w.r0, w.r1);
        if (w.c0 > w.c1) {
            for (int32_t i = w.r0; i <= w.r1; ++i) iroiPaintRow(&paint, i, nullptr, 0);
        } else if (rowsMonotonic(&m, &w)) {
            drawRuns(&paint, &m, &w, &limits);
        } else {
            drawPerPixel(&paint, &m, &w, &limits);
        }
    }

    // Step 3: the fold, whether or not a pixel was written.
    iroiExtendBox(mask, w.c0, w.r0, w.c1, w.r1);
    return code;
}
