// SPDX-License-Identifier: Apache-2.0
// Rotated ellipse: its window comes from samples of its boundary, one pixel
// apart along the radiusX axis (ellipse_window.cpp); a pixel of it is drawn
// when its test in the ellipse's own axes passes. The rows are written as
// runs: rounding-error bounds give each row the columns that pass and
// those that fail for certain (see boundEllipse and decideRow), and the
// few columns between are settled by that same test, four at a time in
// SSE lanes, then joined to the run where they touch it.
#include <math.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Rows decided four to a vector on processors that have it, chosen when
// the process runs.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define IROI_HAVE_WIDE_ROWS 1
#endif

#include "platform/platform.h"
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
// Along row i the valley's bottom is j0 = j0Row * i + j0Const, and a
// level is reached at j0 +- sqrt(level - w * w), w = wRow * i + wConst
// (see boundEllipse); along a column the same with the roles of the row
// and the column exchanged.
struct EllipseValley {
    double j0Row, j0Const, wRow, wConst;
    double inLevel, outLevel; // Q up to 1 passes within the in level's reach, fails beyond the out level's
    double slack;             // the roots' slack, for every line of the window
};

struct EllipseTest {
    Mat3 toShape;
    float centerRow, centerCol, invX, invY;
    bool bounded;       // the bounds hold for this shape and window
    bool acrossBounded; // and those along its columns too
    EllipseValley valley, across; // along the rows, along the columns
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
// and dv is the exact linear function of the row and the column, m0 * i +
// m1 * j + (m2 - centerRow) for du, up to 7 roundings (the row's and the
// column's conversions, the two products, the three sums) of terms no
// larger than the sum of their magnitudes, and q is the exact sum of
// squares of the rounded du and dv up to 3 roundings. The bounds are taken
// a little wider to cover the double arithmetic that uses them.
constexpr double HALF_ULP_OF_ONE = 5.9604644775390625e-8; // 2^-24
constexpr double LINEAR_ERROR = 8 * HALF_ULP_OF_ONE;
constexpr double SQUARES_ERROR = 4 * HALF_ULP_OF_ONE;
// A row's product m0 * i, rounded, is at most this much above |m0| * i.
constexpr double ROW_PRODUCT_GROWTH = 1 + 2 * HALF_ULP_OF_ONE;
// Relative slack for the roots, which double arithmetic gives to about 1e-8
// of the magnitudes it works with (the window's rows and columns, the
// ellipse's size), even in rows that touch it, where the root of a
// difference of nearly equal squares loses half the digits.
constexpr double ROOT_SLACK = 1e-6;
// Beyond these the bounds above no longer hold (float32 products could
// overflow or lose their relative accuracy): such shapes are tested per pixel.
constexpr double LINEAR_TERM_LIMIT = 1e18;
constexpr double INVERSE_SQUARE_LIMIT = 1e30;
constexpr double DISTANCE_LIMIT = 1e150; // w * w stays finite
// The reaches' square roots are taken in float32 (a quarter of the cost of
// doubles in the lanes): their operands must stay below the largest float.
constexpr double FLOAT_ROOT_LIMIT = 1e37;
// A float32 root of a double x, the operand rounded to float32 first, lies
// within 2^-23 * sqrt(x) of sqrt(x) (half that for the operand's rounding,
// one rounding of the root), and within 1e-19 where x falls below the
// normal floats; the slack takes twice both.
constexpr double FLOAT_ROOT_ERROR = 2.384185791015625e-7; // 2^-22
constexpr double FLOAT_ROOT_FLOOR = 1e-18;

// In exact arithmetic a row's du and dv are linear in the column j, du =
// du0 + bU * j and dv = dv0 + bV * j, so Q(j) = dv^2 * invX + du^2 * invY
// is a parabola, A * (j - j0)^2 + Qmin, with A = invX * bV^2 + invY * bU^2
// the same for every row, j0 = -(invX * bV * dv0 + invY * bU * du0) / A and
// Qmin = invX * invY * (bU * dv0 - bV * du0)^2 / A. Q reaches a level L at
// j0 +- sqrt(L / A - w^2) with w = sqrt(invX * invY) / A * (bU * dv0 - bV *
// du0); du0 and dv0 are linear in the row i, and so are j0 and w.
//
// The computed q differs from Q by rounding only: with e bounding the
// errors of du and dv scaled by the inverse radii, sqrt(q) lies within e
// of sqrt(Q) and q within SQUARES_ERROR of that. So a pixel passes for
// certain where sqrt(Q) <= 1 / sqrt(1 + SQUARES_ERROR) - e, fails for
// certain where sqrt(Q) > 1 / sqrt(1 - SQUARES_ERROR) + e, and only the
// thin bands between need the per-pixel test. e and the roots' slack are
// bounded once for the window: the terms are largest in its last row and
// column (both at least 0).
// The valley along lines of the window (rows, or columns): du = (cU * line
// + shiftU) + bU * t and dv likewise, t the place along the line.
struct ValleyAxes {
    double bU, bV, cU, cV;
    double lastLine, lastAlong;
};

// False when the valley's bounds do not hold (its terms too large).
static bool valleyOf(const EllipseTest* t, const ValleyAxes* x, double rhoIn, double rhoOut, EllipseValley* v) {
    const float* m = t->toShape.m;
    const double invX = t->invX, invY = t->invY, lines = x->lastLine;
    const double a = invX * x->bV * x->bV + invY * x->bU * x->bU, inverseA = 1 / a;
    const double slopeV = invX * x->bV * inverseA, slopeU = invY * x->bU * inverseA;
    const double shiftU = static_cast<double>(m[2]) - t->centerRow, shiftV = static_cast<double>(m[5]) - t->centerCol;
    const double scale = sqrt(invX) * sqrt(invY) * inverseA;
    v->j0Row = -(slopeV * x->cV + slopeU * x->cU);
    v->j0Const = -(slopeV * shiftV + slopeU * shiftU);
    v->wRow = scale * (x->bU * x->cV - x->bV * x->cU);
    v->wConst = scale * (x->bU * shiftV - x->bV * shiftU);
    v->inLevel = rhoIn > 0 ? rhoIn * rhoIn * inverseA : -1;
    v->outLevel = rhoOut * rhoOut * inverseA;
    const double j0Size = fabs(v->j0Row) * lines + fabs(v->j0Const), wSize = fabs(v->wRow) * lines + fabs(v->wConst);
    const double lineSize = (fabs(x->cU) + fabs(x->cV)) * lines + fabs(shiftU) + fabs(shiftV);
    v->slack = ROOT_SLACK * (((j0Size + wSize) + lineSize) + x->lastAlong) + ROOT_SLACK * (1 + sqrt(inverseA)) +
               (FLOAT_ROOT_ERROR * sqrt(v->outLevel) + FLOAT_ROOT_FLOOR);
    return a > 0 && isfinite(inverseA) && v->outLevel < FLOAT_ROOT_LIMIT && isfinite(v->slack) &&
           j0Size < DISTANCE_LIMIT && wSize < DISTANCE_LIMIT;
}

static void boundEllipse(EllipseTest* t, int32_t lastCol, int32_t lastRow) {
    const float* m = t->toShape.m;
    const double invX = t->invX, invY = t->invY, rows = lastRow;
    const double termsU = ((fabs(m[0]) * rows * ROW_PRODUCT_GROWTH + fabs(m[1]) * lastCol) + fabs(m[2])) +
                          fabs(t->centerRow);
    const double termsV = ((fabs(m[3]) * rows * ROW_PRODUCT_GROWTH + fabs(m[4]) * lastCol) + fabs(m[5])) +
                          fabs(t->centerCol);
    const double errU = LINEAR_ERROR * termsU, errV = LINEAR_ERROR * termsV;
    const double e = sqrt(invX * errV * errV + invY * errU * errU);
    const double rhoIn = 1 / sqrt(1 + SQUARES_ERROR) - e;
    const double rhoOut = 1 / sqrt(1 - SQUARES_ERROR) + e;
    const bool terms = invX <= INVERSE_SQUARE_LIMIT && invY <= INVERSE_SQUARE_LIMIT && termsU < LINEAR_TERM_LIMIT &&
                       termsV < LINEAR_TERM_LIMIT;
    // e covers the roundings of the row's products as it does the column's,
    // so the same levels hold along the columns.
    const ValleyAxes alongRows = {m[1], m[4], m[0], m[3], rows, static_cast<double>(lastCol)};
    const ValleyAxes alongColumns = {m[0], m[3], m[1], m[4], static_cast<double>(lastCol), rows};
    t->bounded = valleyOf(t, &alongRows, rhoIn, rhoOut, &t->valley) && terms;
    t->acrossBounded = valleyOf(t, &alongColumns, rhoIn, rhoOut, &t->across) && t->bounded;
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

// Rows are decided a batch at a time, then written: each row's decision
// is a chain of dependent steps (two square roots among them), and the
// decisions of different rows overlap only when no writing stands between
// them.
constexpr int32_t ROW_BATCH = 64;

// The columns of a batch of rows: each row's certain run (first > last:
// none) and the columns testFirst..testLast outside which every pixel
// fails. A row is settled when it needs no pixel test: its run is all of
// testFirst..testLast, or that holds no column.
struct BatchColumns {
    IroiSpan runs[ROW_BATCH];
    int32_t testFirst[ROW_BATCH], testLast[ROW_BATCH];
};

// v held to lo..hi, then rounded down or up: exact, as every path gives it
// (v is never NaN here: the bounds are finite for every row of a bounded
// window).
static inline double heldTo(double v, double lo, double hi) {
    const double x = v > lo ? v : lo;
    return x < hi ? x : hi;
}
static inline int32_t floorOf(double x) {
    const int32_t k = static_cast<int32_t>(x);
    return k > x ? k - 1 : k;
}
static inline int32_t ceilOf(double x) {
    const int32_t k = static_cast<int32_t>(x);
    return k < x ? k + 1 : k;
}

// The float32 root of a reach's square (see FLOAT_ROOT_ERROR), as the
// lanes take it: the operand rounded to float32, its correctly rounded
// root widened back.
static inline double floatRoot(double square) {
    return static_cast<double>(sqrtf(static_cast<float>(square > 0 ? square : 0)));
}

// A row's valley and reaches from the window's linear coefficients. The
// certain run needs a positive reach: otherwise it is -1, which gives
// none. Every path runs these operations in this order, so that every
// path gives the same columns. True when the row is settled.
static bool decideRow(const EllipseValley* t, int32_t i, int32_t c0, int32_t c1, BatchColumns* out, int32_t k) {
    const double fi = i;
    const double j0 = t->j0Row * fi + t->j0Const, w = t->wRow * fi + t->wConst, w2 = w * w;
    const double outSquare = t->outLevel - w2, inSquare = t->inLevel - w2;
    const double outReach = floatRoot(outSquare) + t->slack;
    const double inRoot = floatRoot(inSquare) - t->slack;
    const double inReach = inRoot > 0 ? inRoot : -1;
    const double lo = c0, hi = c1, below = c0 - 1.0, above = c1 + 1.0;
    const int32_t testFirst = ceilOf(heldTo(j0 - outReach, lo, above));
    const int32_t testLast = floorOf(heldTo(j0 + outReach, below, hi));
    int32_t first = ceilOf(heldTo(j0 - inReach, lo, above)), last = floorOf(heldTo(j0 + inReach, below, hi));
    if (first > last) {
        first = testFirst;
        last = testFirst - 1;
    }
    out->runs[k] = IroiSpan{first, last};
    out->testFirst[k] = testFirst;
    out->testLast[k] = testLast;
    return (first == testFirst && last == testLast) || testFirst > testLast;
}

#if defined(__SSE2__)
// The coefficients and column limits in both double lanes.
struct ValleyLanes {
    __m128d j0Row, j0Const, wRow, wConst, inLevel, outLevel, slack, zero, minusOne, lo, hi, below, above;
};

static ValleyLanes valleyLanesOf(const EllipseValley* t, int32_t c0, int32_t c1) {
    return ValleyLanes{_mm_set1_pd(t->j0Row),    _mm_set1_pd(t->j0Const),  _mm_set1_pd(t->wRow),
                    _mm_set1_pd(t->wConst),   _mm_set1_pd(t->inLevel),  _mm_set1_pd(t->outLevel),
                    _mm_set1_pd(t->slack),    _mm_setzero_pd(),         _mm_set1_pd(-1),
                    _mm_set1_pd(c0),          _mm_set1_pd(c1),          _mm_set1_pd(c0 - 1.0),
                    _mm_set1_pd(c1 + 1.0)};
}

// floor(clamp(v, lo, hi)) in two lanes, as int32 in the low two: the
// truncation is one too high exactly where it lies above the value.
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

// The four columns of decideRow for two rows, in the low two int32 lanes.
struct TwoValleys {
    __m128i testFirst, testLast, first, last;
};

static inline TwoValleys twoRows(const ValleyLanes* b, __m128d rows) {
    const __m128d j0 = _mm_add_pd(_mm_mul_pd(b->j0Row, rows), b->j0Const);
    const __m128d w = _mm_add_pd(_mm_mul_pd(b->wRow, rows), b->wConst), w2 = _mm_mul_pd(w, w);
    const __m128d outSquare = _mm_sub_pd(b->outLevel, w2), inSquare = _mm_sub_pd(b->inLevel, w2);
    // Both roots in one float32 vector: out in the low lanes, in above.
    const __m128 squares = _mm_movelh_ps(_mm_cvtpd_ps(_mm_max_pd(outSquare, b->zero)),
                                         _mm_cvtpd_ps(_mm_max_pd(inSquare, b->zero)));
    const __m128 roots = _mm_sqrt_ps(squares);
    const __m128d outReach = _mm_add_pd(_mm_cvtps_pd(roots), b->slack);
    const __m128d inRoot = _mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(roots, roots)), b->slack);
    const __m128d positive = _mm_cmpgt_pd(inRoot, b->zero);
    const __m128d inReach = _mm_or_pd(_mm_and_pd(positive, inRoot), _mm_andnot_pd(positive, b->minusOne));
    return TwoValleys{ceilColumns(_mm_sub_pd(j0, outReach), b->lo, b->above),
                         floorColumns(_mm_add_pd(j0, outReach), b->below, b->hi),
                         ceilColumns(_mm_sub_pd(j0, inReach), b->lo, b->above),
                         floorColumns(_mm_add_pd(j0, inReach), b->below, b->hi)};
}

// decideRow's choice of the run and its settled test for four rows, one
// to a lane; bit k set when the row in lane k is not settled.
static inline uint32_t storeFourRows(__m128i testFirst, __m128i testLast, __m128i first, __m128i last,
                                 BatchColumns* out, int32_t k) {
    const __m128i none = _mm_cmpgt_epi32(first, last);
    const __m128i runFirst = _mm_or_si128(_mm_and_si128(none, testFirst), _mm_andnot_si128(none, first));
    const __m128i runLast = _mm_or_si128(_mm_and_si128(none, _mm_add_epi32(testFirst, _mm_set1_epi32(-1))),
                                         _mm_andnot_si128(none, last));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out->runs + k), _mm_unpacklo_epi32(runFirst, runLast));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out->runs + k + 2), _mm_unpackhi_epi32(runFirst, runLast));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out->testFirst + k), testFirst);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out->testLast + k), testLast);
    const __m128i whole = _mm_and_si128(_mm_cmpeq_epi32(runFirst, testFirst), _mm_cmpeq_epi32(runLast, testLast));
    const __m128i settled = _mm_or_si128(whole, _mm_cmpgt_epi32(testFirst, testLast));
    return ~static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(settled))) & 15;
}
#endif

// The rows of a batch that are not settled, bit k for row from + k.
typedef uint64_t RowBits;

// The columns of rows from..from + n - 1 (n <= ROW_BATCH), and which of
// them are not settled.
static RowBits decideRows(const EllipseTest* t, int32_t from, int32_t n, int32_t c0, int32_t c1, BatchColumns* out) {
    RowBits unsettled = 0;
    int32_t k = 0;
#if defined(__SSE2__)
    const ValleyLanes b = valleyLanesOf(&t->valley, c0, c1);
    for (; k + 4 <= n; k += 4) {
        const double i = static_cast<double>(from) + k;
        const TwoValleys low = twoRows(&b, _mm_set_pd(i + 1, i)), high = twoRows(&b, _mm_set_pd(i + 3, i + 2));
        const uint32_t four = storeFourRows(
            _mm_unpacklo_epi64(low.testFirst, high.testFirst), _mm_unpacklo_epi64(low.testLast, high.testLast),
            _mm_unpacklo_epi64(low.first, high.first), _mm_unpacklo_epi64(low.last, high.last), out, k);
        unsettled |= static_cast<RowBits>(four) << k;
    }
#endif
    for (; k < n; ++k)
        if (!decideRow(&t->valley, from + k, c0, c1, out, k)) unsettled |= RowBits{1} << k;
    return unsettled;
}

#if defined(IROI_HAVE_WIDE_ROWS)
// floor and ceil of v held to lo..hi, in four lanes.
__attribute__((target("avx2"), always_inline)) static inline __m128i floorIn(__m256d v, __m256d lo, __m256d hi) {
    return _mm256_cvtpd_epi32(_mm256_floor_pd(_mm256_min_pd(_mm256_max_pd(v, lo), hi)));
}
__attribute__((target("avx2"), always_inline)) static inline __m128i ceilIn(__m256d v, __m256d lo, __m256d hi) {
    return _mm256_cvtpd_epi32(_mm256_ceil_pd(_mm256_min_pd(_mm256_max_pd(v, lo), hi)));
}

// decideRows with four rows to a vector of doubles, lane by lane the same
// operations (the AVX rounding instructions give the exact floors and
// ceilings).
__attribute__((target("avx2"))) static RowBits decideRowsWide(const EllipseTest* t, int32_t from, int32_t n,
                                                              int32_t c0, int32_t c1, BatchColumns* out) {
    const EllipseValley* v = &t->valley;
    const __m256d j0Row = _mm256_set1_pd(v->j0Row), j0Const = _mm256_set1_pd(v->j0Const);
    const __m256d wRow = _mm256_set1_pd(v->wRow), wConst = _mm256_set1_pd(v->wConst);
    const __m256d inLevel = _mm256_set1_pd(v->inLevel), outLevel = _mm256_set1_pd(v->outLevel);
    const __m256d slack = _mm256_set1_pd(v->slack), zero = _mm256_setzero_pd(), minusOne = _mm256_set1_pd(-1);
    const __m256d lo = _mm256_set1_pd(c0), hi = _mm256_set1_pd(c1);
    const __m256d below = _mm256_set1_pd(c0 - 1.0), above = _mm256_set1_pd(c1 + 1.0);
    // The reaches first, the columns after: two short loops keep more
    // rows in flight than one long one, whose square roots would wait.
    __m256d ends[ROW_BATCH / 4][4]; // j0 - outReach, j0 + outReach, j0 - inReach, j0 + inReach
    const int32_t fours = n / 4;
    for (int32_t q = 0; q < fours; ++q) {
        const double i = static_cast<double>(from) + 4 * q;
        const __m256d rows = _mm256_set_pd(i + 3, i + 2, i + 1, i);
        const __m256d j0 = _mm256_add_pd(_mm256_mul_pd(j0Row, rows), j0Const);
        const __m256d w = _mm256_add_pd(_mm256_mul_pd(wRow, rows), wConst), w2 = _mm256_mul_pd(w, w);
        const __m256d outSquare = _mm256_sub_pd(outLevel, w2), inSquare = _mm256_sub_pd(inLevel, w2);
        // Both roots in one float32 vector: out in the low half, in above.
        const __m256 squares = _mm256_insertf128_ps(
            _mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_max_pd(outSquare, zero))),
            _mm256_cvtpd_ps(_mm256_max_pd(inSquare, zero)), 1);
        const __m256 roots = _mm256_sqrt_ps(squares);
        const __m256d outReach = _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(roots)), slack);
        const __m256d inRoot = _mm256_sub_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(roots, 1)), slack);
        const __m256d inReach = _mm256_blendv_pd(minusOne, inRoot, _mm256_cmp_pd(inRoot, zero, _CMP_GT_OQ));
        ends[q][0] = _mm256_sub_pd(j0, outReach);
        ends[q][1] = _mm256_add_pd(j0, outReach);
        ends[q][2] = _mm256_sub_pd(j0, inReach);
        ends[q][3] = _mm256_add_pd(j0, inReach);
    }
    RowBits unsettled = 0;
    for (int32_t q = 0; q < fours; ++q) {
        const uint32_t four = storeFourRows(ceilIn(ends[q][0], lo, above), floorIn(ends[q][1], below, hi),
                                            ceilIn(ends[q][2], lo, above), floorIn(ends[q][3], below, hi), out, 4 * q);
        unsettled |= static_cast<RowBits>(four) << (4 * q);
    }
    for (int32_t k = 4 * fours; k < n; ++k)
        if (!decideRow(&t->valley, from + k, c0, c1, out, k)) unsettled |= RowBits{1} << k;
    return unsettled;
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
    if (r->first > r->last && r->testFirst > r->testLast) { // no pixel of the row passes
        p->narrow = true;
        p->run = IroiSpan{r->first, r->last};
        p->apart = 0;
        return;
    }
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

// The rows that are not settled are planned, one by one; when each of
// them is still one run, the batch is written as runs.
static void paintRowBatch(const IroiPaint* paint, const EllipseTest* t, const FourTest* f, int32_t from, int32_t to,
                          int32_t c0, int32_t c1, bool wideRows) {
    const int32_t n = to - from + 1;
    BatchColumns columns;
    RowBits unsettled = ~RowBits{0} >> (64 - n);
    if (t->bounded) {
#if defined(IROI_HAVE_WIDE_ROWS)
        unsettled = wideRows ? decideRowsWide(t, from, n, c0, c1, &columns) : decideRows(t, from, n, c0, c1, &columns);
#else
        (void)wideRows;
        unsettled = decideRows(t, from, n, c0, c1, &columns);
#endif
    }
    RowPlan plans[ROW_BATCH];
    bool runsOnly = true; // every row one run, nothing apart from it
    for (RowBits rows = unsettled; rows != 0; rows &= rows - 1) {
        const int32_t k = __builtin_ctzll(rows);
        RowPlan* p = &plans[k];
        const float fi = static_cast<float>(from + k);
        p->rowU = t->toShape.m[0] * fi;
        p->rowV = t->toShape.m[3] * fi;
        p->r = t->bounded ? EllipseRow{columns.runs[k].first, columns.runs[k].last, columns.testFirst[k],
                                       columns.testLast[k]}
                          : narrowedRow(t, p->rowU, p->rowV, c0, c1);
        planNarrowBands(paint, f, p);
        if (p->narrow && p->apart == 0) columns.runs[k] = p->run;
        else runsOnly = false;
    }
    if (runsOnly) {
        iroiPaintRowRuns(paint, from, columns.runs, n);
        return;
    }
    for (int32_t k = 0; k < n; ++k) {
        if ((unsettled >> k & 1) != 0) paintPlannedRow(paint, t, f, from + k, &plans[k]);
        else iroiPaintRow(paint, from + k, &columns.runs[k], 1);
    }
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
static_assert(IROI_COLUMN_WINDOW_COLUMNS <= ROW_BATCH, "a narrow window's columns are decided as one batch");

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
// gets the rows that pass for certain and those that may pass, as a row
// gets its columns. Between two rows where any column changes, the rows
// pass alike and are written together, or, where a column may pass, are
// tested pixel by pixel.
static void paintNarrowWindow(const IroiPaint* paint, const EllipseTest* t, const IroiWindow* w) {
    if (w->r0 > w->r1) return; // a band of rows beside the window
    if (!t->acrossBounded) {
        testNarrowRows(paint, t, w);
        return;
    }
    const int32_t columns = w->c1 - w->c0 + 1;
    BatchColumns settled; // column c0 + k at k, its rows in place of columns
    int32_t cuts[NARROW_CUTS] = {w->r0, w->r1 + 1};
    int32_t n = 2;
    for (int32_t k = 0; k < columns; ++k) {
        decideRow(&t->across, w->c0 + k, w->r0, w->r1, &settled, k);
        n = addCut(cuts, n, settled.testFirst[k]);
        n = addCut(cuts, n, settled.runs[k].first);
        n = addCut(cuts, n, settled.runs[k].last + 1);
        n = addCut(cuts, n, settled.testLast[k] + 1);
    }
    for (int32_t s = 0; s + 1 < n; ++s) {
        const int32_t top = cuts[s], bottom = cuts[s + 1] - 1;
        uint32_t pass = 0;
        bool tested = false;
        for (int32_t k = 0; k < columns; ++k) {
            if (settled.runs[k].first <= top && bottom <= settled.runs[k].last) pass |= 1u << k;
            else if (settled.testFirst[k] <= top && bottom <= settled.testLast[k]) tested = true;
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
#if defined(IROI_HAVE_WIDE_ROWS)
    const bool wideRows = platformCpuUses(PLATFORM_CPU_AVX2);
#else
    const bool wideRows = false;
#endif
    for (int32_t i = w.r0; i <= w.r1; i += ROW_BATCH) {
        const int32_t to = w.r1 - i < ROW_BATCH - 1 ? w.r1 : i + ROW_BATCH - 1;
        paintRowBatch(&s->paint, test, &four, i, to, w.c0, w.c1, wideRows);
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
