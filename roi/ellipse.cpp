// SPDX-License-Identifier: Apache-2.0
// Rotated ellipse: its window comes from samples of its boundary, one pixel
// apart along the radiusX axis (ellipse_window.cpp); a pixel of it is drawn
// when its test in the ellipse's own axes passes. The rows are written as
// runs: rounding-error bounds give each row the columns that pass and
// those that fail for certain (see boundEllipse and rowReach), and the
// few columns between are settled by that same test, four at a time in
// SSE lanes, then joined to the run where they touch it.
#include <math.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "roi/columns.h"
#include "roi/ellipse_window.h"
#include "roi/mat3.h"
#include "roi/ring.h"
#include "roi/roi.h"

constexpr float ONE = 1.0f;

// The per-pixel test of the ellipse in its own axes, with the row's two
// products formed once: u = (m0 * i + m1 * j) + m2 and v likewise. The
// bounds below, the same for every row of the window, say where the test
// can be decided without testing each pixel.
// Q along a row (or a column) is a parabola A * (t - t0)^2 + Qmin in the
// column t (or the row), with A the same for every row (or column).
struct EllipseValley {
    double bU, bV;         // du and dv per step along it
    double a, inverseA;    // A and its inverse
    double slopeV, slopeU; // invX * bV / A and invY * bU / A: t0 per du and dv
    double shapeSlack;     // the part of the roots' slack common to all its lines
};

struct EllipseTest {
    Mat3 toShape;
    float centerRow, centerCol, invX, invY;
    bool bounded; // the bounds hold for this shape and window
    EllipseValley alongRow, alongColumn;
    double shiftU, shiftV; // m2 - centerRow and m5 - centerCol
    double inLevel, outLevel; // Q up to inLevel passes, Q above outLevel fails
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
constexpr double HALF_ULP_OF_ONE = 5.9604644775390625e-8; // 2^-24
constexpr double LINEAR_ERROR = 8 * HALF_ULP_OF_ONE;
constexpr double SQUARES_ERROR = 4 * HALF_ULP_OF_ONE;
// A row's product m0 * i, rounded, is at most this much above |m0| * i.
constexpr double ROW_PRODUCT_GROWTH = 1 + 2 * HALF_ULP_OF_ONE;
// Relative slack for the roots, which double arithmetic gives to about 1e-8
// of the ellipse's size even in rows that touch it.
constexpr double ROOT_SLACK = 1e-6;
// Beyond these the bounds above no longer hold (float32 products could
// overflow or lose their relative accuracy): such shapes are tested per pixel.
constexpr double LINEAR_TERM_LIMIT = 1e18;
constexpr double INVERSE_SQUARE_LIMIT = 1e30;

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
static EllipseValley valleyOf(double invX, double invY, double bU, double bV) {
    EllipseValley v;
    v.bU = bU;
    v.bV = bV;
    v.a = invX * bV * bV + invY * bU * bU;
    v.inverseA = 1 / v.a;
    v.slopeV = invX * bV * v.inverseA;
    v.slopeU = invY * bU * v.inverseA;
    v.shapeSlack = ROOT_SLACK * (1 + sqrt(v.inverseA));
    return v;
}

static bool valleyHolds(const EllipseValley* v) {
    return v->a > 0 && isfinite(v->inverseA) && isfinite(v->shapeSlack) && isfinite(v->slopeU) &&
           isfinite(v->slopeV);
}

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
    t->alongRow = valleyOf(invX, invY, bU, bV);
    t->alongColumn = valleyOf(invX, invY, m[0], m[3]);
    t->shiftU = static_cast<double>(m[2]) - t->centerRow;
    t->shiftV = static_cast<double>(m[5]) - t->centerCol;
    t->inLevel = rhoIn > 0 ? rhoIn * rhoIn : -1;
    t->outLevel = rhoOut * rhoOut;
    t->bounded = invX <= INVERSE_SQUARE_LIMIT && invY <= INVERSE_SQUARE_LIMIT && termsU < LINEAR_TERM_LIMIT &&
                 termsV < LINEAR_TERM_LIMIT && isfinite(t->outLevel) && valleyHolds(&t->alongRow) &&
                 valleyHolds(&t->alongColumn);
}

// The row every pixel of c0..c1 is tested in.
static EllipseRow testedRow(int32_t c0, int32_t c1) { return EllipseRow{c0, c0 - 1, c0, c1}; }

// One term of q along a row, (d * d) * inv with d = value(j) - centre and
// value(j) = (rowPart + k * j) + c, rounded as the pixel test rounds it.
// value and d are monotonic in j (every operation rounds monotonically),
// so d * d, and the term, fall and then rise along the row: the columns
// where the term is at most 1 form one interval. q is at least each of
// its two terms, so only the pixels where both are at most 1 can pass.
struct RowTerm {
    float rowPart, k, c, centre, inv;
};

static float termDiff(const RowTerm* t, int64_t j) {
    return ((t->rowPart + t->k * static_cast<float>(j)) + t->c) - t->centre;
}

static bool termWithin(const RowTerm* t, int64_t j) {
    const float d = termDiff(t, j);
    return (d * d) * t->inv <= ONE;
}

// From a column where the term is within 1, in direction dir: the last
// column before `end` (inclusive) where it still is.
static int64_t termRunEnd(const RowTerm* t, int64_t from, int64_t end, int64_t dir) {
    int64_t good = 0, bad = (end - from) * dir + 1;
    for (int64_t step = 1; good + step < bad; step *= 2) {
        if (!termWithin(t, from + dir * (good + step))) {
            bad = good + step;
            break;
        }
        good += step;
    }
    while (bad - good > 1) {
        const int64_t mid = good + (bad - good) / 2;
        if (termWithin(t, from + dir * mid)) good = mid;
        else bad = mid;
    }
    return from + dir * good;
}

// The interval of c0..c1 where the term is at most 1 (first > last when
// there is none): the bottom of the valley by the sign change of d, then
// the two ends by searching outwards.
static IroiSpan termInterval(const RowTerm* t, int32_t c0, int32_t c1) {
    const IroiSpan none = {c0, c0 - 1};
    // d rises along the row for k >= 0 and falls for k < 0: find the first
    // column where it has reached its sign at the far end.
    const bool rising = t->k >= 0.0f;
    int64_t lo = c0, hi = c1; // the smallest |d| is at the first column past the change or the one before
    auto past = [&](int64_t j) { return rising ? termDiff(t, j) >= 0.0f : termDiff(t, j) <= 0.0f; };
    if (!past(hi)) {
        lo = hi;
    } else {
        while (lo < hi) {
            const int64_t mid = lo + (hi - lo) / 2;
            if (past(mid)) hi = mid;
            else lo = mid + 1;
        }
    }
    int64_t bottom = lo;
    if (bottom > c0 && !termWithin(t, bottom) && termWithin(t, bottom - 1)) bottom = bottom - 1;
    if (!termWithin(t, bottom)) return none;
    return IroiSpan{static_cast<int32_t>(termRunEnd(t, bottom, c0, -1)),
                   static_cast<int32_t>(termRunEnd(t, bottom, c1, 1))};
}

// A row where the error bounds do not hold (a radius so small that its
// inverse square passes 1e30, or terms too large): only the pixels where
// both terms of q are at most 1 are tested.
static EllipseRow narrowedRow(const EllipseTest* t, float rowU, float rowV, int32_t c0, int32_t c1) {
    const float* m = t->toShape.m;
    // A non-finite set-up is tested in full (its window is a pixel).
    for (int k = 0; k < 6; ++k)
        if (!isfinite(m[k])) return testedRow(c0, c1);
    if (!(isfinite(rowU) && isfinite(rowV) && isfinite(t->centerRow) && isfinite(t->centerCol)))
        return testedRow(c0, c1);
    if (!(t->invX >= 0 && t->invY >= 0)) return testedRow(c0, c1);
    const RowTerm du = {rowU, m[1], m[2], t->centerRow, t->invY}, dv = {rowV, m[4], m[5], t->centerCol, t->invX};
    const IroiSpan a = termInterval(&du, c0, c1), b = termInterval(&dv, c0, c1);
    const int32_t first = a.first > b.first ? a.first : b.first, last = a.last < b.last ? a.last : b.last;
    if (first > last) return EllipseRow{c0, c0 - 1, c0, c0 - 1};
    return EllipseRow{first, first - 1, first, last};
}

// floor(v) as a column of lo..hi (lo >= -2): clamped, NaN gives lo. From
// 0 on the floor is the truncation; below, only -1 and -2 are left.
static inline int32_t floorColumn(double v, int32_t lo, int32_t hi) {
    if (!(v >= lo)) return lo;
    if (v >= hi) return hi;
    if (v >= 0) return static_cast<int32_t>(v);
    return v >= -1 ? -1 : -2;
}

// A row's valley: its bottom j0, the reach beyond which every pixel
// fails, and the reach within which every pixel passes when inSquare > 0.
struct RowReach {
    double j0, outReach, inReach, inSquare;
};

// du = aU + bU * j and dv = aV + bV * j, exactly; the valley's bottom j0
// and its height qMin. The roots' slack covers the rounding of these
// double operations whatever order they take. A NaN square gives 0.
static RowReach valleyReach(const EllipseTest* t, const EllipseValley* v, double aU, double aV) {
    const double invX = t->invX, invY = t->invY;
    const double j0 = -(v->slopeV * aV + v->slopeU * aU);
    const double atV = aV + v->bV * j0, atU = aU + v->bU * j0;
    const double qMin = invX * (atV * atV) + invY * (atU * atU);
    const double slack = ROOT_SLACK * (fabs(j0) + (fabs(aU) + fabs(aV))) + v->shapeSlack;
    const double outSquare = t->outLevel - qMin, inSquare = t->inLevel - qMin;
    const double outRoot = sqrt((outSquare > 0 ? outSquare : 0) * v->inverseA);
    const double inRoot = sqrt((inSquare > 0 ? inSquare : 0) * v->inverseA);
    return RowReach{j0, outRoot + slack, inRoot - slack, inSquare};
}

static RowReach rowReach(const EllipseTest* t, float rowU, float rowV) {
    return valleyReach(t, &t->alongRow, static_cast<double>(rowU) + t->shiftU, static_cast<double>(rowV) + t->shiftV);
}

// Along column j, du = aU + m0 * i and dv = aV + m3 * i with aU and aV
// from the column's products, exactly: the bound e covers the rounding
// of the row's products as it does that of the column's, so the same
// levels settle the column's rows.
static RowReach columnReach(const EllipseTest* t, int32_t j) {
    const double aU = static_cast<double>(t->toShape.m[1]) * j + t->shiftU;
    const double aV = static_cast<double>(t->toShape.m[4]) * j + t->shiftV;
    return valleyReach(t, &t->alongColumn, aU, aV);
}

// The row's columns from its valley. The bounds use floor only: floor(v)
// + 1 is ceil(v) or, for a whole v, one more, which leaves one more
// column to the pixel test.
static EllipseRow rowOfReach(const RowReach* reach, int32_t c0, int32_t c1) {
    const double j0 = reach->j0, outReach = reach->outReach, inReach = reach->inReach;
    if (!(isfinite(j0) && isfinite(outReach))) return testedRow(c0, c1);
    EllipseRow r;
    r.testFirst = floorColumn(j0 - outReach, c0, c1 + 1);
    r.testLast = floorColumn(j0 + outReach, c0 - 2, c1 - 1) + 1;
    r.first = r.testFirst;
    r.last = r.first - 1;
    if (reach->inSquare > 0 && inReach > 0) {
        r.first = floorColumn(j0 - inReach, c0 - 1, c1) + 1;
        r.last = floorColumn(j0 + inReach, c0 - 1, c1);
    }
    if (r.first > r.last) {
        r.first = r.testFirst;
        r.last = r.first - 1;
    }
    return r;
}

#if defined(__SSE2__)
// floor(clamp(v, lo, hi)) in two lanes, as int32 in the low two: the
// packed maximum gives lo for a NaN, and the truncation is one too high
// exactly where it lies above v.
static inline __m128i floorColumns(__m128d v, __m128d lo, __m128d hi) {
    const __m128d x = _mm_min_pd(_mm_max_pd(v, lo), hi);
    const __m128i k = _mm_cvttpd_epi32(x);
    const __m128d above = _mm_cmplt_pd(x, _mm_cvtepi32_pd(k));
    return _mm_add_epi32(k, _mm_shuffle_epi32(_mm_castpd_si128(above), _MM_SHUFFLE(3, 3, 2, 0)));
}

// ceil(clamp(v, lo, hi)), as -floor(-v) within -hi..-lo.
static inline __m128i ceilColumns(__m128d v, __m128d lo, __m128d hi) {
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128i k = floorColumns(_mm_xor_pd(v, sign), _mm_xor_pd(hi, sign), _mm_xor_pd(lo, sign));
    return _mm_sub_epi32(_mm_setzero_si128(), k);
}

// rowReach and rowOfReach of two rows at once, lane by lane the same
// double operations (the packed maximum with 0 gives 0 for a NaN square,
// as the scalar test does); the columns are those of rowOfReach or,
// where it leaves a column more to the pixel test, without it.
static void twoRows(const EllipseTest* t, const float* rowU, const float* rowV, int32_t c0, int32_t c1,
                    EllipseRow* out) {
    const __m128d sign = _mm_set1_pd(-0.0), zero = _mm_setzero_pd();
    const __m128d aU = _mm_add_pd(_mm_set_pd(rowU[1], rowU[0]), _mm_set1_pd(t->shiftU));
    const __m128d aV = _mm_add_pd(_mm_set_pd(rowV[1], rowV[0]), _mm_set1_pd(t->shiftV));
    const __m128d bU = _mm_set1_pd(t->toShape.m[1]), bV = _mm_set1_pd(t->toShape.m[4]);
    const __m128d j0 = _mm_xor_pd(
        _mm_add_pd(_mm_mul_pd(_mm_set1_pd(t->alongRow.slopeV), aV), _mm_mul_pd(_mm_set1_pd(t->alongRow.slopeU), aU)), sign);
    const __m128d atV = _mm_add_pd(aV, _mm_mul_pd(bV, j0)), atU = _mm_add_pd(aU, _mm_mul_pd(bU, j0));
    const __m128d qMin = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(t->invX), _mm_mul_pd(atV, atV)),
                                    _mm_mul_pd(_mm_set1_pd(t->invY), _mm_mul_pd(atU, atU)));
    const __m128d sizes =
        _mm_add_pd(_mm_andnot_pd(sign, j0), _mm_add_pd(_mm_andnot_pd(sign, aU), _mm_andnot_pd(sign, aV)));
    const __m128d slack = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(ROOT_SLACK), sizes), _mm_set1_pd(t->alongRow.shapeSlack));
    const __m128d inverseA = _mm_set1_pd(t->alongRow.inverseA);
    const __m128d outSquare = _mm_sub_pd(_mm_set1_pd(t->outLevel), qMin);
    const __m128d inSquare = _mm_sub_pd(_mm_set1_pd(t->inLevel), qMin);
    const __m128d outReach = _mm_add_pd(_mm_sqrt_pd(_mm_mul_pd(_mm_max_pd(outSquare, zero), inverseA)), slack);
    const __m128d inReach = _mm_sub_pd(_mm_sqrt_pd(_mm_mul_pd(_mm_max_pd(inSquare, zero), inverseA)), slack);
    // Finite where x - x is 0; the certain run only where both are positive.
    const int finite = _mm_movemask_pd(_mm_and_pd(_mm_cmpeq_pd(_mm_sub_pd(j0, j0), zero),
                                                  _mm_cmpeq_pd(_mm_sub_pd(outReach, outReach), zero)));
    const int inside = _mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd(inSquare, zero), _mm_cmpgt_pd(inReach, zero)));
    // Exact ceilings and floors here: a band narrower than a column then
    // mostly holds none, and the row needs no pixel test at all.
    const __m128d first = _mm_set1_pd(c0), last = _mm_set1_pd(c1), one = _mm_set1_pd(1);
    const __m128d lowest = _mm_sub_pd(first, one), highest = _mm_add_pd(last, one);
    alignas(16) int32_t columns[4][4];
    _mm_store_si128(reinterpret_cast<__m128i*>(columns[0]),
                    ceilColumns(_mm_sub_pd(j0, outReach), first, highest));
    _mm_store_si128(reinterpret_cast<__m128i*>(columns[1]), floorColumns(_mm_add_pd(j0, outReach), lowest, last));
    _mm_store_si128(reinterpret_cast<__m128i*>(columns[2]), ceilColumns(_mm_sub_pd(j0, inReach), first, highest));
    _mm_store_si128(reinterpret_cast<__m128i*>(columns[3]), floorColumns(_mm_add_pd(j0, inReach), lowest, last));
    for (int k = 0; k < 2; ++k) {
        EllipseRow r = {columns[0][k], columns[0][k] - 1, columns[0][k], columns[1][k]};
        if ((inside >> k & 1) != 0 && columns[2][k] <= columns[3][k]) {
            r.first = columns[2][k];
            r.last = columns[3][k];
        }
        out[k] = (finite >> k & 1) != 0 ? r : testedRow(c0, c1);
    }
}
#else
static void twoRows(const EllipseTest* t, const float* rowU, const float* rowV, int32_t c0, int32_t c1,
                    EllipseRow* out) {
    for (int k = 0; k < 2; ++k) {
        const RowReach reach = rowReach(t, rowU[k], rowV[k]);
        out[k] = rowOfReach(&reach, c0, c1);
    }
}
#endif

static void testColumns(const IroiPaint* paint, const EllipseTest* t, int32_t i, float rowU, float rowV,
                        int32_t from, int32_t to) {
    if (from <= to) iroiCount(paint->work, &IroiWork::tested, to - from + 1);
    for (int32_t j = from; j <= to; ++j)
        if (ellipseHolds(t, rowU, rowV, j)) iroiPaintPixel(paint, i, j);
}

// The pixel test of four columns at once, lane k testing column j[k] and
// giving bit k: each lane runs ellipseHolds' float32 operations in their
// order (packed and single operations round alike, the conversion of a
// column to float32 too), and the ordered comparison fails for a NaN.
// The shape's values, spread over the lanes once per stretch of rows.
#if defined(__SSE2__)
struct FourTest {
    __m128 m1, m2, m4, m5, centerCol, centerRow, invX, invY, one;
};

static FourTest fourTestOf(const EllipseTest* t) {
    const float* m = t->toShape.m;
    return FourTest{_mm_set1_ps(m[1]),           _mm_set1_ps(m[2]),           _mm_set1_ps(m[4]),
                    _mm_set1_ps(m[5]),           _mm_set1_ps(t->centerCol),   _mm_set1_ps(t->centerRow),
                    _mm_set1_ps(t->invX),        _mm_set1_ps(t->invY),        _mm_set1_ps(ONE)};
}

static inline uint32_t holdsFour(const FourTest* f, float rowU, float rowV, __m128i columns) {
    const __m128 fj = _mm_cvtepi32_ps(columns);
    const __m128 u = _mm_add_ps(_mm_add_ps(_mm_set1_ps(rowU), _mm_mul_ps(f->m1, fj)), f->m2);
    const __m128 v = _mm_add_ps(_mm_add_ps(_mm_set1_ps(rowV), _mm_mul_ps(f->m4, fj)), f->m5);
    const __m128 dv = _mm_sub_ps(v, f->centerCol);
    const __m128 du = _mm_sub_ps(u, f->centerRow);
    const __m128 q = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(dv, dv), f->invX), _mm_mul_ps(_mm_mul_ps(du, du), f->invY));
    return static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpge_ps(f->one, q)));
}

static inline uint32_t holdsFour(const FourTest* f, float rowU, float rowV, int32_t j0, int32_t j1, int32_t j2,
                                 int32_t j3) {
    return holdsFour(f, rowU, rowV, _mm_set_epi32(j3, j2, j1, j0));
}
#else
struct FourTest {
    const EllipseTest* t;
};

static FourTest fourTestOf(const EllipseTest* t) { return FourTest{t}; }

static inline uint32_t holdsFour(const FourTest* f, float rowU, float rowV, int32_t j0, int32_t j1, int32_t j2,
                                 int32_t j3) {
    const int32_t j[4] = {j0, j1, j2, j3};
    uint32_t bits = 0;
    for (int32_t k = 0; k < 4; ++k)
        if (ellipseHolds(f->t, rowU, rowV, j[k])) bits |= 1u << k;
    return bits;
}
#endif

static inline uint32_t holdsFour(const FourTest* f, float rowU, float rowV, int32_t j) {
    return holdsFour(f, rowU, rowV, j, j + 1, j + 2, j + 3);
}

// The number of set bits of a four-bit value.
static inline int32_t lanesSet(uint32_t bits) {
    return static_cast<int32_t>((0x4332322132212110ull >> (4 * bits)) & 15);
}

constexpr int32_t LANES = 4;
constexpr uint32_t ALL_LANES = (1u << LANES) - 1;

// The passing pixels of a band beside the certain run that touch it
// extend the run, so that the row is written in one piece: the band is
// tested four columns at a time from the run outwards up to the first
// failing pixel. What lies beyond that pixel may still pass (the test is
// not proven monotonic there): the passes found in its group (stray, lane
// k the column strayBase + k) and the columns restFrom..restTo not yet
// tested are drawn one by one afterwards.
struct RunEdge {
    int32_t end;
    uint32_t stray;
    int32_t strayBase;
    int32_t restFrom, restTo;
};

static RunEdge extendLeft(const IroiPaint* paint, const FourTest* t, float rowU, float rowV, int32_t first,
                          int32_t testFirst) {
    RunEdge e = {first, 0, 0, testFirst, testFirst - 1};
    while (e.end > testFirst) {
        const int32_t base = e.end - LANES;
        const uint32_t valid = base >= testFirst ? ALL_LANES : (ALL_LANES << (testFirst - base)) & ALL_LANES;
        iroiCount(paint->work, &IroiWork::tested, lanesSet(valid));
        const uint32_t pass = holdsFour(t, rowU, rowV, base) & valid;
        const uint32_t gaps = valid & ~pass;
        if (gaps == 0) {
            e.end = base >= testFirst ? base : testFirst;
            continue;
        }
        const int32_t gap = 31 - __builtin_clz(gaps); // the failing pixel nearest the run
        e.end = base + gap + 1;
        e.stray = pass & ((1u << gap) - 1);
        e.strayBase = base;
        e.restTo = base - 1;
        break;
    }
    return e;
}

static RunEdge extendRight(const IroiPaint* paint, const FourTest* t, float rowU, float rowV, int32_t last,
                           int32_t testLast) {
    RunEdge e = {last, 0, 0, testLast + 1, testLast};
    while (e.end < testLast) {
        const int32_t base = e.end + 1;
        const int32_t n = testLast - base + 1;
        const uint32_t valid = n >= LANES ? ALL_LANES : (1u << n) - 1;
        iroiCount(paint->work, &IroiWork::tested, lanesSet(valid));
        const uint32_t pass = holdsFour(t, rowU, rowV, base) & valid;
        const uint32_t gaps = valid & ~pass;
        if (gaps == 0) {
            e.end = base + n - 1 < base + LANES - 1 ? base + n - 1 : base + LANES - 1;
            continue;
        }
        const int32_t gap = __builtin_ctz(gaps);
        e.end = base + gap - 1;
        e.stray = pass & ~((2u << gap) - 1);
        e.strayBase = base;
        e.restFrom = base + LANES;
        break;
    }
    return e;
}

static void paintStray(const IroiPaint* paint, const EllipseTest* t, int32_t i, float rowU, float rowV,
                       const RunEdge* e) {
    for (uint32_t bits = e->stray; bits != 0; bits &= bits - 1)
        iroiPaintPixel(paint, i, e->strayBase + __builtin_ctz(bits));
    testColumns(paint, t, i, rowU, rowV, e->restFrom, e->restTo);
}

// Bands of up to this many columns on both sides, the usual case, are
// tested in one group of lanes: the two columns left of the run and the
// two right of it.
constexpr int32_t NARROW_BAND = 2;

// What a row will write, decided before any row of its batch is written.
struct RowPlan {
    float rowU, rowV; // m0 * i and m3 * i
    EllipseRow r;
    bool narrow;      // a certain run with narrow bands: run and apart say all
    IroiSpan run;
    uint32_t apart;   // bit 0: pixel first - 2, bit 1: pixel last + 2
};

// A row of a certain run first..last whose bands are both narrow: lane 1
// extends the run to the left, then lane 0 if lane 1 did; lanes 2 and 3
// likewise to the right. A lane that passes beyond a failing one is a
// pixel apart from the run. Indexed by a band's width, its lanes; by its
// two lanes' passes (the lane nearer the run second on the left, first
// on the right), how far the run grows.
constexpr uint32_t LEFT_LANES[NARROW_BAND + 1] = {0, 2, 3}, RIGHT_LANES[NARROW_BAND + 1] = {0, 4, 12};
constexpr int32_t LEFT_GROWTH[4] = {0, 0, 1, 2}, RIGHT_GROWTH[4] = {0, 1, 0, 2};
constexpr uint32_t LEFT_APART = 1, RIGHT_APART = 2; // the passes of a lone pixel beyond a failing one

static void planNarrowBands(const IroiPaint* paint, const FourTest* f, RowPlan* p) {
    const EllipseRow* r = &p->r;
    const int32_t leftWidth = r->first - r->testFirst, rightWidth = r->testLast - r->last;
    p->narrow = r->first <= r->last && leftWidth <= NARROW_BAND && rightWidth <= NARROW_BAND;
    if (!p->narrow) return;
    const uint32_t valid = LEFT_LANES[leftWidth] | RIGHT_LANES[rightWidth];
    if (valid == 0) {
        p->run = IroiSpan{r->first, r->last};
        p->apart = 0;
        return;
    }
    iroiCount(paint->work, &IroiWork::tested, lanesSet(valid));
    const uint32_t pass =
        holdsFour(f, p->rowU, p->rowV, r->first - 2, r->first - 1, r->last + 1, r->last + 2) & valid;
    const uint32_t left = pass & 3, right = pass >> 2;
    p->run = IroiSpan{r->first - LEFT_GROWTH[left], r->last + RIGHT_GROWTH[right]};
    p->apart = (left == LEFT_APART ? 1u : 0u) | (right == RIGHT_APART ? 2u : 0u);
}

static void paintPlannedRow(const IroiPaint* paint, const EllipseTest* t, const FourTest* f, int32_t i,
                            const RowPlan* p) {
    const EllipseRow& r = p->r;
    if (p->narrow) {
        iroiPaintRow(paint, i, &p->run, 1);
        if ((p->apart & 1) != 0) iroiPaintPixel(paint, i, r.first - 2);
        if ((p->apart & 2) != 0) iroiPaintPixel(paint, i, r.last + 2);
        return;
    }
    if (r.first > r.last) {
        iroiPaintRow(paint, i, nullptr, 0);
        testColumns(paint, t, i, p->rowU, p->rowV, r.testFirst, r.testLast);
        return;
    }
    const RunEdge left = extendLeft(paint, f, p->rowU, p->rowV, r.first, r.testFirst);
    const RunEdge right = extendRight(paint, f, p->rowU, p->rowV, r.last, r.testLast);
    const IroiSpan run = {left.end, right.end};
    iroiPaintRow(paint, i, &run, 1);
    paintStray(paint, t, i, p->rowU, p->rowV, &left);
    paintStray(paint, t, i, p->rowU, p->rowV, &right);
}

// Rows are decided a batch at a time, then written: each row's decision
// is a long chain of dependent steps (two square roots among them), and
// the decisions of different rows overlap only when no writing stands
// between them.
constexpr int32_t ROW_BATCH = 32;

static void paintRowBatch(const IroiPaint* paint, const EllipseTest* t, const FourTest* f, int32_t from, int32_t to,
                          int32_t c0, int32_t c1) {
    RowPlan plans[ROW_BATCH];
    float rowU[ROW_BATCH], rowV[ROW_BATCH];
    const int32_t n = to - from + 1;
    for (int32_t k = 0; k < n; ++k) {
        const float fi = static_cast<float>(from + k);
        rowU[k] = plans[k].rowU = t->toShape.m[0] * fi;
        rowV[k] = plans[k].rowV = t->toShape.m[3] * fi;
    }
    if (t->bounded) {
        int32_t k = 0;
        for (; k + 1 < n; k += 2) {
            EllipseRow rows[2];
            twoRows(t, rowU + k, rowV + k, c0, c1, rows);
            plans[k].r = rows[0];
            plans[k + 1].r = rows[1];
        }
        if (k < n) {
            const RowReach reach = rowReach(t, rowU[k], rowV[k]);
            plans[k].r = rowOfReach(&reach, c0, c1);
        }
    } else {
        for (int32_t k = 0; k < n; ++k) plans[k].r = narrowedRow(t, rowU[k], rowV[k], c0, c1);
    }
    bool runsOnly = true; // every row one run, nothing apart from it
    for (int32_t k = 0; k < n; ++k) {
        planNarrowBands(paint, f, &plans[k]);
        runsOnly = runsOnly && plans[k].narrow && plans[k].apart == 0;
    }
    if (runsOnly) {
        IroiSpan runs[ROW_BATCH];
        for (int32_t k = 0; k < n; ++k) runs[k] = plans[k].run;
        iroiPaintRowRuns(paint, from, runs, n);
        return;
    }
    for (int32_t k = 0; k < n; ++k) paintPlannedRow(paint, t, f, from + k, &plans[k]);
}

// Rows of a narrow window tested pixel by pixel, four rows of a column at
// a time in the lanes, each lane running ellipseHolds' float32 operations
// in their order; rows with the same passing columns are written together
// (columns.h).
static void testNarrowRows(const IroiPaint* paint, const EllipseTest* t, const IroiWindow* w) {
    uint8_t rowBits[IROI_COLUMN_BITS_ROWS + 4];
    const float* m = t->toShape.m;
    for (int32_t top = w->r0; top <= w->r1; top += IROI_COLUMN_BITS_ROWS) {
        const int32_t bottom = w->r1 - top < IROI_COLUMN_BITS_ROWS ? w->r1 : top + IROI_COLUMN_BITS_ROWS - 1;
        int32_t k = 0;
#if defined(__SSE2__)
        const FourTest f = fourTestOf(t);
        const __m128 m0 = _mm_set1_ps(m[0]), m3 = _mm_set1_ps(m[3]);
        // Lane r's bit lands in byte r: one row per byte.
        auto spread = [](uint32_t b) { return (b & 1u) | (b & 2u) << 7 | (b & 4u) << 14 | (b & 8u) << 21; };
        for (int32_t i = top; i <= bottom; i += 4, k += 4) {
            const __m128 fi = _mm_cvtepi32_ps(_mm_setr_epi32(i, i + 1, i + 2, i + 3));
            const __m128 rowU = _mm_mul_ps(m0, fi), rowV = _mm_mul_ps(m3, fi);
            uint32_t four = 0;
            for (int32_t j = w->c0; j <= w->c1; ++j) {
                const __m128 fj = _mm_set1_ps(static_cast<float>(j));
                const __m128 u = _mm_add_ps(_mm_add_ps(rowU, _mm_mul_ps(f.m1, fj)), f.m2);
                const __m128 v = _mm_add_ps(_mm_add_ps(rowV, _mm_mul_ps(f.m4, fj)), f.m5);
                const __m128 dv = _mm_sub_ps(v, f.centerCol);
                const __m128 du = _mm_sub_ps(u, f.centerRow);
                const __m128 q =
                    _mm_add_ps(_mm_mul_ps(_mm_mul_ps(dv, dv), f.invX), _mm_mul_ps(_mm_mul_ps(du, du), f.invY));
                four |= spread(static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpge_ps(f.one, q)))) << (j - w->c0);
            }
            memcpy(rowBits + k, &four, 4); // rows past bottom are not read
        }
#else
        for (int32_t i = top; i <= bottom; ++i, ++k) {
            const float fi = static_cast<float>(i);
            uint8_t bits = 0;
            for (int32_t j = w->c0; j <= w->c1; ++j)
                if (ellipseHolds(t, m[0] * fi, m[3] * fi, j)) bits |= static_cast<uint8_t>(1u << (j - w->c0));
            rowBits[k] = bits;
        }
#endif
        const IroiWindow rows = {w->c0, top, w->c1, bottom};
        iroiPaintColumnBits(paint, &rows, rowBits);
        if (bottom == w->r1) break;
    }
}

// The rows where some column of a narrow window changes between failing,
// being tested and passing for certain, and the window's own ends.
constexpr int32_t NARROW_CUTS = 4 * IROI_COLUMN_WINDOW_COLUMNS + 2;

// Adds a cut to the sorted cuts[0..n), unless it is there already.
static int32_t addCut(int32_t* cuts, int32_t n, int32_t row) {
    int32_t k = n;
    while (k > 0 && cuts[k - 1] > row) --k;
    if (k > 0 && cuts[k - 1] == row) return n;
    for (int32_t m = n; m > k; --m) cuts[m] = cuts[m - 1];
    cuts[k] = row;
    return n + 1;
}

// A narrow window settled column by column: along a column Q is a
// parabola in the row as it is along a row in the column, so each column
// gets the rows that pass for certain and those that may pass. Between
// two rows where any column changes, the rows pass alike and are written
// together, or, where a column may pass, are tested pixel by pixel.
static void paintNarrowWindow(const IroiPaint* paint, const EllipseTest* t, const IroiWindow* w) {
    if (w->r0 > w->r1) return; // a band of rows beside the window
    if (!t->bounded) {
        testNarrowRows(paint, t, w);
        return;
    }
    const int32_t columns = w->c1 - w->c0 + 1;
    EllipseRow settled[IROI_COLUMN_WINDOW_COLUMNS];
    int32_t cuts[NARROW_CUTS] = {w->r0, w->r1 + 1};
    int32_t n = 2;
    for (int32_t k = 0; k < columns; ++k) {
        const RowReach reach = columnReach(t, w->c0 + k);
        const EllipseRow c = settled[k] = rowOfReach(&reach, w->r0, w->r1);
        n = addCut(cuts, n, c.testFirst);
        n = addCut(cuts, n, c.first);
        n = addCut(cuts, n, c.last + 1);
        n = addCut(cuts, n, c.testLast + 1);
    }
    for (int32_t s = 0; s + 1 < n; ++s) {
        const int32_t top = cuts[s], bottom = cuts[s + 1] - 1;
        uint32_t pass = 0;
        bool tested = false;
        for (int32_t k = 0; k < columns; ++k) {
            const EllipseRow& c = settled[k];
            if (c.first <= top && bottom <= c.last) pass |= 1u << k;
            else if (c.testFirst <= top && bottom <= c.testLast) tested = true;
        }
        if (tested) {
            const IroiWindow rows = {w->c0, top, w->c1, bottom};
            testNarrowRows(paint, t, &rows);
        } else {
            iroiPaintColumnBitsAlike(paint, w, top, bottom, pass);
        }
    }
}

// The pixel test in the ellipse's own axes, row by row; the boundary (q
// equal to 1) belongs to it.
static void paintEllipseRows(const IroiShapeRows* s, int32_t from, int32_t to) {
    const EllipseTest* test = iroiRowsState<EllipseTest>(s);
    const IroiWindow w = iroiRowsWithin(&s->drawn, from, to);
    if (w.c1 - w.c0 < IROI_COLUMN_WINDOW_COLUMNS) {
        paintNarrowWindow(&s->paint, test, &w);
        return;
    }
    const FourTest four = fourTestOf(test);
    for (int32_t i = w.r0; i <= w.r1; i += ROW_BATCH) {
        const int32_t to = w.r1 - i < ROW_BATCH - 1 ? w.r1 : i + ROW_BATCH - 1;
        paintRowBatch(&s->paint, test, &four, i, to, w.c0, w.c1);
    }
}

static EllipseTest ellipseTest(const IroiEllipseParams* p, const IroiWindow* w, float invX, float invY) {
    EllipseTest test = {};
    test.toShape = mat3Identity();
    test.centerRow = p->centerRow;
    test.centerCol = p->centerCol;
    test.invX = invX;
    test.invY = invY;
    mat3RotateAbout(&test.toShape, p->rotation, p->centerRow, p->centerCol, &test.toShape);
    boundEllipse(&test, w->c1, w->r1);
    return test;
}

void iroiSetupEllipse(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work, IroiShapeRows* out) {
    const IroiEllipseParams* p = &shape->params.ellipse;
    out->paint = iroiPaintOf(mask, shape, clearImage, work);
    const float invX = ONE / (p->radiusX * p->radiusX);
    const float invY = ONE / (p->radiusY * p->radiusY);
    out->window = out->drawn = iroiEllipseWindow(mask, p, invX, work);
    out->rows = paintEllipseRows;
    // The test is only needed, and only formed, for a window with pixels.
    if (out->drawn.c0 <= out->drawn.c1 && out->drawn.r0 <= out->drawn.r1)
        *iroiRowsState<EllipseTest>(out) = ellipseTest(p, &out->drawn, invX, invY);
}

void iroiDrawEllipse(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work) {
    IroiShapeRows s;
    iroiSetupEllipse(mask, shape, clearImage, work, &s);
    iroiDrawRows(&s);
}
