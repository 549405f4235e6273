// SPDX-License-Identifier: Apache-2.0
// Circle and rotated ellipse. The circle's window comes from its centre and
// radius; the ellipse's from samples of its boundary, one pixel apart along
// the radiusX axis. A pixel of the window is drawn when its test at its
// integer coordinates passes; the rows are written as runs, whose ends are
// found with that same test (see ring.h for the circle, analyseRow for the
// ellipse).
#include <math.h>

#include "roi/mat3.h"
#include "roi/roi.h"
#include "roi/ring.h"
#include "roi/span.h"

// Just below 1, so that a left or top bound within 0.001 above an integer
// keeps that integer instead of rounding up past it.
static const float CIRCLE_ROUND_UP = 0.999f;
static const float HALF = 0.5f;
static const float TWO = 2.0f;
static const float ONE = 1.0f;
// IROI_MAX_ELLIPSE_RADIUS_X: from 2^24 on, adding 1 no longer advances a
// float32 sample position.

void iroiDrawCircle(IroiMask* mask, IroiShape* shape, bool clearImage) {
    const IroiCircleParams* p = &shape->params.circle;
    const IroiPaint paint = {mask, iroiFillValue(shape), clearImage};

    // Step 1: the window, clipped.
    int32_t c0 = iroiTruncate(p->centerCol - p->radius + CIRCLE_ROUND_UP);
    int32_t r0 = iroiTruncate(p->centerRow - p->radius + CIRCLE_ROUND_UP);
    int32_t c1 = iroiTruncate(p->centerCol + p->radius);
    int32_t r1 = iroiTruncate(p->centerRow + p->radius);
    iroiClipWindow(mask, &c0, &r0, &c1, &r1);

    // Step 2: per row, the one run of columns whose distance passes; the
    // rim belongs to the circle.
    if (c0 > c1 || r0 > r1) {
        iroiPaintNothing(&paint);
    } else {
        IroiRingRow row = iroiRingOf(p->centerCol, -INFINITY, p->radius);
        iroiPaintBegin(&paint, r0, r1);
        for (int32_t i = r0; i <= r1; ++i) {
            const float dy = static_cast<float>(i) - p->centerRow;
            row.dy2 = dy * dy;
            IroiRun runs[IROI_RING_MAX_RUNS];
            iroiPaintRow(&paint, i, runs, iroiRingRuns(&row, c0, c1, runs));
        }
    }

    // Step 3: the fold, also for an empty window.
    iroiExtendBox(mask, c0, r0, c1, r1);
}

// Lowers lo and raises hi to v.
static void foldInt(int32_t v, int32_t* lo, int32_t* hi) {
    if (v < *lo) *lo = v;
    if (v > *hi) *hi = v;
}

// The per-pixel test of the ellipse in its own axes, with the row's two
// products formed once: u = (m0 * i + m1 * j) + m2 and v likewise. The
// bounds below, the same for every row of the window, say where the test
// can be decided without testing each pixel.
struct EllipseTest {
    Mat3 toShape;
    float centerRow, centerCol, invX, invY;
    bool bounded; // the bounds hold for this shape and window
    double a, inverseA; // the parabola's leading coefficient and its inverse
    double inLevel, outLevel; // Q up to inLevel passes, Q above outLevel fails
    double shapeSlack;  // the part of the roots' slack common to all rows
};

static bool ellipseHolds(const EllipseTest* t, float rowU, float rowV, int32_t j) {
    const float fj = static_cast<float>(j);
    const float u = (rowU + t->toShape.m[1] * fj) + t->toShape.m[2];
    const float v = (rowV + t->toShape.m[4] * fj) + t->toShape.m[5];
    const float dv = v - t->centerCol;
    const float du = u - t->centerRow;
    const float q = (dv * dv) * t->invX + (du * du) * t->invY;
    return ONE >= q;
}

// One row of the ellipse: the columns first..last pass for certain, those
// of testFirst..testLast outside them are tested one by one, the rest fail.
struct EllipseRow {
    int32_t first, last;
    int32_t testFirst, testLast;
};

// Rounding error bounds, in units of 2^-24 (half an ulp of 1): each of du
// and dv is the exact linear function of the column up to 5 roundings of
// terms no larger than the sum of their magnitudes, and q is the exact sum
// of squares of the rounded du and dv up to 3 roundings. The bounds are
// taken a little wider to cover the double arithmetic that uses them.
static const double HALF_ULP_OF_ONE = 5.9604644775390625e-8; // 2^-24
static const double LINEAR_ERROR = 8 * HALF_ULP_OF_ONE;
static const double SQUARES_ERROR = 4 * HALF_ULP_OF_ONE;
// A row's product m0 * i, rounded, is at most this much above |m0| * i.
static const double ROW_PRODUCT_GROWTH = 1 + 2 * HALF_ULP_OF_ONE;
// Relative slack for the roots, which double arithmetic gives to about 1e-8
// of the ellipse's size even in rows that touch it.
static const double ROOT_SLACK = 1e-6;
// Beyond these the bounds above no longer hold (float32 products could
// overflow or lose their relative accuracy): such shapes are tested per pixel.
static const double LINEAR_TERM_LIMIT = 1e18;
static const double INVERSE_SQUARE_LIMIT = 1e30;

// In exact arithmetic a row's du and dv are linear in the column j, so
// Q(j) = dv^2 * invX + du^2 * invY is a parabola, A * (j - j0)^2 + Qmin,
// with A the same for every row. The computed q differs from Q by rounding
// only: with e bounding the errors of du and dv scaled by the inverse
// radii, sqrt(q) lies within e of sqrt(Q) and q within SQUARES_ERROR of
// that. So a pixel passes for certain where sqrt(Q) <= 1 / sqrt(1 +
// SQUARES_ERROR) - e, fails for certain where sqrt(Q) > 1 / sqrt(1 -
// SQUARES_ERROR) + e, and only the thin bands between need the per-pixel
// test. e is bounded once for the window: the terms of du and dv are
// largest in its last row and column.
static void boundEllipse(EllipseTest* t, int32_t lastCol, int32_t lastRow) {
    const float* m = t->toShape.m;
    const double invX = t->invX, invY = t->invY;
    const double bU = m[1], bV = m[4];
    const double termsU = ((fabs(m[0]) * lastRow * ROW_PRODUCT_GROWTH + fabs(bU) * lastCol) + fabs(m[2])) +
                          fabs(t->centerRow);
    const double termsV = ((fabs(m[3]) * lastRow * ROW_PRODUCT_GROWTH + fabs(bV) * lastCol) + fabs(m[5])) +
                          fabs(t->centerCol);
    const double errU = LINEAR_ERROR * termsU, errV = LINEAR_ERROR * termsV;
    const double e = sqrt(invX * errV * errV + invY * errU * errU);
    const double rhoIn = 1 / sqrt(1 + SQUARES_ERROR) - e;
    const double rhoOut = 1 / sqrt(1 - SQUARES_ERROR) + e;
    t->a = invX * bV * bV + invY * bU * bU;
    t->inverseA = 1 / t->a;
    t->inLevel = rhoIn > 0 ? rhoIn * rhoIn : -1;
    t->outLevel = rhoOut * rhoOut;
    t->shapeSlack = ROOT_SLACK * (1 + sqrt(t->inverseA));
    t->bounded = invX <= INVERSE_SQUARE_LIMIT && invY <= INVERSE_SQUARE_LIMIT && termsU < LINEAR_TERM_LIMIT &&
                 termsV < LINEAR_TERM_LIMIT && t->a > 0 && isfinite(t->inverseA) && isfinite(t->outLevel) &&
                 isfinite(t->shapeSlack);
}

// The row every pixel of c0..c1 is tested in.
static EllipseRow testedRow(int32_t c0, int32_t c1) { return EllipseRow{c0, c0 - 1, c0, c1}; }

static EllipseRow analyseRow(const EllipseTest* t, float rowU, float rowV, int32_t c0, int32_t c1) {
    if (!t->bounded) return testedRow(c0, c1);
    const float* m = t->toShape.m;
    const double invX = t->invX, invY = t->invY;
    // du = aU + bU * j and dv = aV + bV * j, exactly.
    const double aU = (static_cast<double>(rowU) + m[2]) - t->centerRow, bU = m[1];
    const double aV = (static_cast<double>(rowV) + m[5]) - t->centerCol, bV = m[4];
    const double j0 = -(invX * aV * bV + invY * aU * bU) * t->inverseA;
    const double atV = aV + bV * j0, atU = aU + bU * j0;
    const double qMin = invX * atV * atV + invY * atU * atU;
    const double slack = ROOT_SLACK * (fabs(j0) + (fabs(aU) + fabs(aV))) + t->shapeSlack;
    const double outSquare = t->outLevel - qMin;
    const double outReach = sqrt((outSquare > 0 ? outSquare : 0) * t->inverseA) + slack;
    if (!(isfinite(j0) && isfinite(outReach))) return testedRow(c0, c1);

    EllipseRow r;
    r.testFirst = iroiColumnOf(floor(j0 - outReach), c0, c1 + 1);
    r.testLast = iroiColumnOf(ceil(j0 + outReach), c0 - 1, c1);
    r.first = r.testFirst;
    r.last = r.first - 1;
    if (t->inLevel > qMin) {
        const double inReach = sqrt((t->inLevel - qMin) * t->inverseA) - slack;
        if (inReach > 0) {
            r.first = iroiColumnOf(ceil(j0 - inReach), c0, c1 + 1);
            r.last = iroiColumnOf(floor(j0 + inReach), c0 - 1, c1);
        }
    }
    if (r.first > r.last) {
        r.first = r.testFirst;
        r.last = r.first - 1;
    }
    return r;
}

static void testColumns(const IroiPaint* paint, const EllipseTest* t, int32_t i, float rowU, float rowV,
                        int32_t from, int32_t to) {
    for (int32_t j = from; j <= to; ++j)
        if (ellipseHolds(t, rowU, rowV, j)) *iroiPixel(paint->mask, i, j) = paint->fill;
}

static void paintEllipseRow(const IroiPaint* paint, const EllipseTest* t, int32_t i, int32_t c0, int32_t c1) {
    const float fi = static_cast<float>(i);
    const float rowU = t->toShape.m[0] * fi, rowV = t->toShape.m[3] * fi;
    const EllipseRow r = analyseRow(t, rowU, rowV, c0, c1);
    const IroiRun run = {r.first, r.last};
    iroiPaintRow(paint, i, &run, r.first <= r.last ? 1 : 0);
    // The pixels within rounding of the ellipse's edge, one by one.
    if (r.first <= r.last) {
        testColumns(paint, t, i, rowU, rowV, r.testFirst, r.first - 1);
        testColumns(paint, t, i, rowU, rowV, r.last + 1, r.testLast);
    } else {
        testColumns(paint, t, i, rowU, rowV, r.testFirst, r.testLast);
    }
}

void iroiDrawEllipse(IroiMask* mask, IroiShape* shape, bool clearImage) {
    const IroiEllipseParams* p = &shape->params.ellipse;
    const IroiPaint paint = {mask, iroiFillValue(shape), clearImage};
    const float rx = p->radiusX;
    const float ry = p->radiusY;
    const float invX = ONE / (rx * rx);
    const float invY = ONE / (ry * ry);

    // Step 1: the window, from boundary samples and their mirror images
    // through the centre. A negative or NaN radiusX takes no sample; one of
    // 2^24 or more (infinity included) takes none either, because the
    // one-pixel step would no longer advance: such an ellipse draws nothing
    // and its empty window leaves the box as it was.
    int32_t colMin = mask->width, rowMin = mask->height, colMax = 0, rowMax = 0;
    if (rx >= -rx && rx < IROI_MAX_ELLIPSE_RADIUS_X) {
        Mat3 toGrid = mat3Identity();
        mat3RotateAbout(&toGrid, -p->rotation, p->centerRow, p->centerCol, &toGrid);
        const float twoRow = TWO * p->centerRow;
        const float twoCol = TWO * p->centerCol;
        float t = -rx;
        do {
            const float s = sqrtf((ONE - (t * t) * invX) * (ry * ry));
            const float row = p->centerRow + s;
            const float col = p->centerCol + t;
            const float pr = (toGrid.m[0] * row + toGrid.m[1] * col) + toGrid.m[2];
            const float pc = (toGrid.m[3] * row + toGrid.m[4] * col) + toGrid.m[5];
            foldInt(iroiTruncate(pr + HALF), &rowMin, &rowMax);
            foldInt(iroiTruncate(twoRow - pr + HALF), &rowMin, &rowMax);
            foldInt(iroiTruncate(pc + HALF), &colMin, &colMax);
            foldInt(iroiTruncate(twoCol - pc + HALF), &colMin, &colMax);
            t = t + ONE;
        } while (!(t > rx));
    }
    iroiClipWindow(mask, &colMin, &rowMin, &colMax, &rowMax);

    // Step 2: the pixel test in the ellipse's own axes; the boundary
    // (q equal to 1) belongs to it.
    EllipseTest test = {mat3Identity(), p->centerRow, p->centerCol, invX, invY, false, 0, 0, 0, 0, 0};
    mat3RotateAbout(&test.toShape, p->rotation, p->centerRow, p->centerCol, &test.toShape);
    if (colMin > colMax || rowMin > rowMax) {
        iroiPaintNothing(&paint);
    } else {
        boundEllipse(&test, colMax, rowMax);
        iroiPaintBegin(&paint, rowMin, rowMax);
        for (int32_t i = rowMin; i <= rowMax; ++i) paintEllipseRow(&paint, &test, i, colMin, colMax);
    }

    // Step 3: the fold, also for an empty window.
    iroiExtendBox(mask, colMin, rowMin, colMax, rowMax);
}
