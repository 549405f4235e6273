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

constexpr float HALF = 0.5f;
// Below this magnitude no sum of the inverse's terms can overflow to
// infinity, so no NaN can break the monotonic order of a row.
constexpr double NO_OVERFLOW_BOUND = 1e38;

// Image row and column of the frame point (r, c) under m.
static void mapPoint(const Mat3* m, float r, float c, float* row, float* col) {
    *row = (m->m[0] * r + m->m[1] * c) + m->m[2];
    *col = (m->m[3] * r + m->m[4] * c) + m->m[5];
}

// Corners A, B, C, D in this order; the first sets the window, the others
// widen it, and the result is clipped to the mask.
static IroiWindow cornerWindow(const IroiMask* mask, const Mat3* m, float rowLo, float rowHi,
                               float colLo, float colHi) {
    const float corners[4][2] = {{rowLo, colLo}, {rowHi, colLo}, {rowHi, colHi}, {rowLo, colHi}};
    IroiWindow w;
    float row, col;
    mapPoint(m, corners[0][0], corners[0][1], &row, &col);
    w.r0 = w.r1 = iroiTruncate(row);
    w.c0 = w.c1 = iroiTruncate(col);
    for (int k = 1; k < 4; ++k) {
        mapPoint(m, corners[k][0], corners[k][1], &row, &col);
        iroiWidenBounds(row, &w.r0, &w.r1);
        iroiWidenBounds(col, &w.c0, &w.c1);
    }
    iroiClipWindow(mask, &w);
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

// A test against one limit, which holds on a prefix or a suffix of a row.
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

// Walking from `start` to `end` in direction dir (+1 towards higher
// columns, -1 towards lower), the test fails up to some column and holds
// from there on: the first column in walking order where it holds, or the
// column one step past `end` when it holds nowhere. The search starts at
// guess (between start and end) and doubles its step until the change is
// bracketed, then halves it: a good guess costs a few evaluations.
static int32_t firstHoldingToward(const RowAxis* a, AxisBound bound, int32_t start, int32_t end, int64_t dir,
                                  int32_t guess) {
    const int64_t span = (static_cast<int64_t>(end) - start) * dir;
    // Offsets k along the walk: column start + dir * k.
    auto holdsAt = [&](int64_t k) { return axisHolds(a, bound, static_cast<int32_t>(start + dir * k)); };
    int64_t fails = -1, holds = span + 1; // fails at `fails`, holds at `holds` (either may lie outside)
    const int64_t g = (static_cast<int64_t>(guess) - start) * dir;
    // A guess next to the change is settled by its two neighbours, tested
    // together without branching on them (each holds past the change only,
    // and the columns just outside the stretch read as fail and hold).
    const bool before = g > 0 && holdsAt(g - 1), at = holdsAt(g), after = g >= span || holdsAt(g + 1);
    if (!before && after) return static_cast<int32_t>(start + dir * (at ? g : g + 1));
    if (at) {
        holds = g;
        for (int64_t step = 1; holds - step >= 0; step *= 2) {
            if (!holdsAt(holds - step)) {
                fails = holds - step;
                break;
            }
            holds -= step;
        }
    } else {
        fails = g;
        for (int64_t step = 1; fails + step <= span; step *= 2) {
            if (holdsAt(fails + step)) {
                holds = fails + step;
                break;
            }
            fails += step;
        }
    }
    while (holds - fails > 1) {
        const int64_t mid = fails + (holds - fails) / 2;
        if (holdsAt(mid)) holds = mid;
        else fails = mid;
    }
    return static_cast<int32_t>(start + dir * holds);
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
    // The limit met first along the row, and the one that ends the run.
    const AxisBound enter = a->k >= 0.0f ? AXIS_LOW : AXIS_HIGH;
    const AxisBound leave = enter == AXIS_LOW ? AXIS_HIGH : AXIS_LOW;
    const float enterLimit = enter == AXIS_LOW ? a->lo : a->hi, leaveLimit = enter == AXIS_LOW ? a->hi : a->lo;
    // A limit that already holds at its end of the stretch holds on all of
    // it: no estimate and no search.
    int32_t first = *from;
    if (!axisHolds(a, enter, first))
        first = firstHoldingToward(a, enter, *from, *to, 1, clampGuess(crossingGuess(a, enterLimit), *from, *to));
    if (first <= *to && !axisHolds(a, leave, *to))
        *to = firstHoldingToward(a, leave, *to, first, -1, clampGuess(crossingGuess(a, leaveLimit), first, *to));
    *from = first;
}

// Whether every value of u and v over the window stays far from overflow.
static bool rowsMonotonic(const Mat3* n, const IroiWindow* w) {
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

// The box in the rectangle's own frame; its edges belong to it.
static RectLimits rectLimits(const IroiRectParams* p) {
    const float hw = p->rectWidth * HALF;
    const float hh = p->rectHeight * HALF;
    return RectLimits{p->centerCol - hw, p->centerCol + hw, p->centerRow - hh, p->centerRow + hh};
}

// Frame to grid: turn by -rotation about the centre (clockwise on the
// display for a positive angle), then skew about the centre row.
static Mat3 rectToGrid(const IroiRectParams* p) {
    Mat3 m = mat3Identity();
    mat3RotateAbout(&m, -p->rotation, p->centerRow, p->centerCol, &m);
    mat3SkewAbout(&m, p->skewAngle, p->centerRow, &m);
    return m;
}

// A transform whose terms could overflow: the pixels are tested one by one.
static void paintPixelRows(const IroiPaint* paint, const Mat3* n, const IroiWindow* w, const RectLimits* l) {
    for (int32_t i = w->r0; i <= w->r1; ++i) {
        iroiPaintRow(paint, i, nullptr, 0);
        iroiCount(paint->work, &IroiWork::tested, static_cast<int64_t>(w->c1) - w->c0 + 1);
        const float fi = static_cast<float>(i);
        for (int32_t j = w->c0; j <= w->c1; ++j) {
            const float fj = static_cast<float>(j);
            const float u = (n->m[0] * fi + n->m[1] * fj) + n->m[2];
            const float v = (n->m[3] * fi + n->m[4] * fj) + n->m[5];
            if (l->colLo <= v && v <= l->colHi && l->rowLo <= u && u <= l->rowHi) iroiPaintPixel(paint, i, j);
        }
    }
}

// One run per row, narrowed by the column limits and then the row limits.
static void paintRunRows(const IroiPaint* paint, const Mat3* n, const IroiWindow* w, const RectLimits* l) {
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

int32_t iroiDrawRect(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work) {
    const IroiRectParams* p = &shape->params.rect;
    const IroiPaint paint = iroiPaintOf(mask, shape, clearImage, work);
    const RectLimits limits = rectLimits(p);
    Mat3 m = rectToGrid(p);
    const IroiWindow w = cornerWindow(mask, &m, limits.rowLo, limits.rowHi, limits.colLo, limits.colHi);

    // The pixels, through the inverse. A singular transform draws nothing;
    // its window is still folded.
    const int32_t code = mat3Invert(&m, &m);
    if (iroiPaintBegin(&paint, code == 0 ? &w : &IROI_NO_PIXELS)) {
        if (rowsMonotonic(&m, &w)) paintRunRows(&paint, &m, &w, &limits);
        else paintPixelRows(&paint, &m, &w, &limits);
    }
    iroiPaintFold(&paint, &w);
    return code;
}
