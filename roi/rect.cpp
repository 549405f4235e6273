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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Two rows at a time in AVX2 lanes for processors that have them, chosen
// when the process runs. Not for Windows: there the compiler does not
// align the stack to the 32 bytes that spilled AVX values are stored to.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32)
#include <immintrin.h>
#define IROI_HAVE_WIDE_LANES 1
#endif

#include "platform/platform.h"
#include "roi/columns.h"
#include "roi/mat3.h"
#include "roi/roi.h"

bool iroiRectWideLanes = true;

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

// Where the exact value of an axis reaches a limit on row i: column
// (reach - m0 * i) * perColumn. An estimate only: the searches settle it
// exactly. An axis constant along the rows (k = 0) has an infinite
// perColumn, so the estimate lies beyond the row's start or end, on the
// side where the limit holds or fails for the whole row, as a row of a
// slightly tilted axis would have it.
struct CrossingLine {
    double reach, m0, perColumn;
};

// For the axis value (m0 * i + k * j) + c on row i. A zero k of either
// sign reads as rising, as axisLimits reads it.
static CrossingLine crossingLine(float m0, float k, float c, float limit) {
    const double perColumn = k == 0.0f ? INFINITY : 1.0 / static_cast<double>(k);
    return CrossingLine{static_cast<double>(limit) - c, static_cast<double>(m0), perColumn};
}

// The two limits of one axis in the order a row meets them: the value does
// not fall along the row for k >= 0 and does not rise for k < 0 (k = 0:
// constant, where either reading holds).
struct AxisLimits {
    AxisBound enter, leave;
    CrossingLine enterLine, leaveLine;
};

static AxisLimits axisLimits(float m0, float k, float c, float lo, float hi) {
    const bool rising = k >= 0.0f;
    return AxisLimits{rising ? AXIS_LOW : AXIS_HIGH, rising ? AXIS_HIGH : AXIS_LOW,
                      crossingLine(m0, k, c, rising ? lo : hi), crossingLine(m0, k, c, rising ? hi : lo)};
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

// The inverse's two outputs along row i.
static void rowAxes(const Mat3* n, const RectLimits* l, int32_t i, RowAxis* axes) {
    const float fi = static_cast<float>(i);
    axes[0] = RowAxis{n->m[0] * fi, n->m[1], n->m[2], l->rowLo, l->rowHi};
    axes[1] = RowAxis{n->m[3] * fi, n->m[4], n->m[5], l->colLo, l->colHi};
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

static_assert(sizeof(IroiSpan) == 2 * sizeof(int32_t), "a run is its two columns");

static IroiSpan runOf(const IroiSpan& a, const IroiSpan& b) {
    return IroiSpan{a.first > b.first ? a.first : b.first, a.last < b.last ? a.last : b.last};
}

static int32_t clampGuess(double guess, int32_t from, int32_t to) {
    if (!(guess >= from)) return from; // also a NaN guess
    if (guess > to) return to;
    return static_cast<int32_t>(guess);
}

static double crossingAt(const CrossingLine* line, int32_t row) {
    return (line->reach - line->m0 * row) * line->perColumn;
}

// The columns c0..c1 of a row where the axis passes both limits (first >
// last when none does): the enter limit holds on a suffix of the row and
// the leave limit on a prefix, each found on its own from its estimate.
static IroiSpan axisRun(const RowAxis* a, const AxisLimits* l, int32_t row, int32_t c0, int32_t c1) {
    const int32_t first =
        firstHoldingToward(a, l->enter, c0, c1, 1, clampGuess(crossingAt(&l->enterLine, row), c0, c1));
    const int32_t last =
        firstHoldingToward(a, l->leave, c1, c0, -1, clampGuess(crossingAt(&l->leaveLine, row), c0, c1));
    return IroiSpan{first, last};
}

#if defined(__SSE2__)
// Columns below 2^24 convert to float32 exactly, so a lane's estimate
// clamped to the window converts back to a column of the window.
constexpr int32_t EXACT_COLUMN_LIMIT = 16777216;

// The four limit searches of a row side by side, one per lane: u enter,
// u leave, v enter, v leave. Each lane evaluates its test exactly as
// axisHolds does (the same float32 operations in the same order), at its
// estimate and the two columns beside it; when these bracket the change,
// as they nearly always do, the lane's end is read off without a search.
// A leave lane's test is inverted, so that every lane fails and then
// holds along the row.
struct RowLanes {
    __m128 m0, k, c, limit, reach, perColumn;
    __m128 high;  // lanes testing value <= limit (the others limit <= value)
    __m128 leave; // lanes whose test holds on a prefix of the row
};

static RowLanes rowLanes(const Mat3* n, const RectLimits* l, const AxisLimits* u, const AxisLimits* v) {
    const float* m = n->m;
    auto lanes = [](float a, float b, float c, float d) { return _mm_setr_ps(a, b, c, d); };
    auto limitOf = [](AxisBound bound, float lo, float hi) { return bound == AXIS_LOW ? lo : hi; };
    RowLanes r;
    r.m0 = lanes(m[0], m[0], m[3], m[3]);
    r.k = lanes(m[1], m[1], m[4], m[4]);
    r.c = lanes(m[2], m[2], m[5], m[5]);
    r.limit = lanes(limitOf(u->enter, l->rowLo, l->rowHi), limitOf(u->leave, l->rowLo, l->rowHi),
                    limitOf(v->enter, l->colLo, l->colHi), limitOf(v->leave, l->colLo, l->colHi));
    auto fromLines = [&lanes](double CrossingLine::*field, const AxisLimits* u, const AxisLimits* v) {
        return lanes(static_cast<float>(u->enterLine.*field), static_cast<float>(u->leaveLine.*field),
                     static_cast<float>(v->enterLine.*field), static_cast<float>(v->leaveLine.*field));
    };
    r.reach = fromLines(&CrossingLine::reach, u, v);
    r.perColumn = fromLines(&CrossingLine::perColumn, u, v);
    const __m128i highBits = _mm_setr_epi32(u->enter == AXIS_HIGH ? -1 : 0, u->leave == AXIS_HIGH ? -1 : 0,
                                            v->enter == AXIS_HIGH ? -1 : 0, v->leave == AXIS_HIGH ? -1 : 0);
    r.high = _mm_castsi128_ps(highBits);
    r.leave = _mm_castsi128_ps(_mm_setr_epi32(0, -1, 0, -1));
    return r;
}

// Each lane's test at its column, inverted in leave lanes.
static __m128 laneTests(const RowLanes* r, __m128 rowTerm, __m128i cols) {
    const __m128 value = _mm_add_ps(_mm_add_ps(rowTerm, _mm_mul_ps(r->k, _mm_cvtepi32_ps(cols))), r->c);
    const __m128 holds = _mm_or_ps(_mm_and_ps(r->high, _mm_cmple_ps(value, r->limit)),
                                   _mm_andnot_ps(r->high, _mm_cmple_ps(r->limit, value)));
    return _mm_xor_ps(holds, r->leave);
}

// The limits a row's lanes are settled against when their estimates miss.
struct RowSearch {
    const Mat3* inverse;
    const RectLimits* limits;
    const AxisLimits *u, *v;
    int32_t c0, c1;
};

// Lanes of row i whose estimate did not bracket the change (bit lane of
// bracketed clear) are settled by the search from their estimate.
static void settleLanes(int32_t* ends, const int32_t* guesses, int bracketed, const RowSearch* s, int32_t i) {
    RowAxis axes[2];
    rowAxes(s->inverse, s->limits, i, axes);
    const AxisLimits *u = s->u, *v = s->v;
    const int32_t c0 = s->c0, c1 = s->c1;
    for (int lane = 0; lane < 4; ++lane) {
        if ((bracketed >> lane) & 1) continue;
        const AxisLimits* l = lane < 2 ? u : v;
        const RowAxis* a = &axes[lane / 2];
        ends[lane] = lane % 2 == 0 ? firstHoldingToward(a, l->enter, c0, c1, 1, guesses[lane])
                                   : firstHoldingToward(a, l->leave, c1, c0, -1, guesses[lane]) + 1;
    }
}

static IroiSpan laneRowRun(const RowLanes* r, const RowSearch* s, int32_t i) {
    const int32_t c0 = s->c0, c1 = s->c1;
    const float fi = static_cast<float>(i);
    const __m128 rowTerm = _mm_mul_ps(r->m0, _mm_set1_ps(fi));
    const __m128 guess = _mm_mul_ps(_mm_sub_ps(r->reach, rowTerm), r->perColumn);
    // Clamped to the window; a NaN estimate gives its first column.
    const __m128 clamped = _mm_min_ps(_mm_max_ps(guess, _mm_set1_ps(static_cast<float>(c0))),
                                      _mm_set1_ps(static_cast<float>(c1)));
    const __m128i g = _mm_cvttps_epi32(clamped), one = _mm_set1_epi32(1);
    const __m128i lo = _mm_set1_epi32(c0), hi = _mm_set1_epi32(c1);
    // Outside the window the column before reads as failing, the one after as holding.
    const __m128 before = _mm_and_ps(laneTests(r, rowTerm, _mm_sub_epi32(g, one)), _mm_castsi128_ps(_mm_cmpgt_epi32(g, lo)));
    const __m128 at = laneTests(r, rowTerm, g);
    const __m128 after = _mm_or_ps(laneTests(r, rowTerm, _mm_add_epi32(g, one)),
                                   _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_add_epi32(g, one), hi)));
    // First holding column: g where the test holds at g, else g + 1.
    const __m128i change = _mm_add_epi32(_mm_add_epi32(g, one), _mm_castps_si128(at));
    alignas(16) int32_t ends[4], guesses[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(ends), change);
    const int bracketed = _mm_movemask_ps(_mm_andnot_ps(before, after));
    if (bracketed != 0xF) {
        _mm_store_si128(reinterpret_cast<__m128i*>(guesses), g);
        settleLanes(ends, guesses, bracketed, s, i);
    }
    return runOf(IroiSpan{ends[0], ends[1] - 1}, IroiSpan{ends[2], ends[3] - 1});
}
#endif

#if defined(IROI_HAVE_WIDE_LANES)
// One lane of laneRowRun for eight rows at once, lane k of each vector
// for row i + k: the same float32 operations on the same values, so each
// row's end is the same. A lane testing limit <= value tests -value <=
// -limit instead (negation is exact, and a NaN fails both), so that every
// lane of a vector compares the same way; a leave lane's inverted test is
// the negated comparison.
struct RowEnd {
    __m256 m0, k, c, limit, sign, reach, perColumn;
};

// Lane LANE of v in every lane.
template <int LANE> __attribute__((target("avx2"), always_inline)) static inline __m256 laneOf(__m128 v) {
    return _mm256_broadcastss_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(LANE, LANE, LANE, LANE)));
}

template <int LANE> __attribute__((target("avx2"), always_inline)) static inline RowEnd rowEnd(const RowLanes* r) {
    const __m256 sign = _mm256_andnot_ps(laneOf<LANE>(r->high), _mm256_set1_ps(-0.0f));
    return RowEnd{laneOf<LANE>(r->m0), laneOf<LANE>(r->k),     laneOf<LANE>(r->c),
                  _mm256_xor_ps(laneOf<LANE>(r->limit), sign), sign, laneOf<LANE>(r->reach),
                  laneOf<LANE>(r->perColumn)};
}

// The test at the columns whose float32 values are cols.
template <bool LEAVE>
__attribute__((target("avx2"), always_inline)) static inline __m256 rowEndTests(const RowEnd* e, __m256 rowTerm,
                                                                               __m256 cols) {
    const __m256 value = _mm256_add_ps(_mm256_add_ps(rowTerm, _mm256_mul_ps(e->k, cols)), e->c);
    return _mm256_cmp_ps(_mm256_xor_ps(value, e->sign), e->limit, LEAVE ? _CMP_NLE_UQ : _CMP_LE_OS);
}

// The first holding column of eight rows (fi, their rows as floats),
// and in *bracketed the lanes whose estimate settled it. The test fails,
// then holds, along a row: where it holds at the estimate it holds after
// it too, and where it fails there it fails before it; past the window's
// ends the column before reads as failing and the one after as holding.
// So the column after the estimate is tested only when some lane fails at
// its estimate short of the last column, and the one before only when
// some lane holds past the first: a lane whose estimate lies outside the
// window (a limit the row does not meet) takes one test. The columns
// beside the estimate are its float value plus or minus one, exact below
// EXACT_COLUMN_LIMIT.
template <bool LEAVE>
__attribute__((target("avx2"), always_inline)) static inline __m256i rowEndColumns(const RowEnd* e, __m256 fi,
                                                                                  __m256 lo, __m256 hi,
                                                                                  __m256i loColumn,
                                                                                  __m256i hiColumn,
                                                                                  __m256* bracketed) {
    const __m256i one = _mm256_set1_epi32(1);
    const __m256 rowTerm = _mm256_mul_ps(e->m0, fi);
    const __m256 guess = _mm256_mul_ps(_mm256_sub_ps(e->reach, rowTerm), e->perColumn);
    const __m256i g = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(guess, lo), hi));
    const __m256 fg = _mm256_cvtepi32_ps(g);
    const __m256 at = rowEndTests<LEAVE>(e, rowTerm, fg);
    const __m256 askAfter = _mm256_andnot_ps(at, _mm256_castsi256_ps(_mm256_cmpgt_epi32(hiColumn, g)));
    const __m256 askBefore = _mm256_and_ps(at, _mm256_castsi256_ps(_mm256_cmpgt_epi32(g, loColumn)));
    __m256 settled = *bracketed;
    if (!_mm256_testz_ps(askAfter, askAfter))
        settled = _mm256_andnot_ps(
            _mm256_andnot_ps(rowEndTests<LEAVE>(e, rowTerm, _mm256_add_ps(fg, _mm256_set1_ps(1.0f))), askAfter),
            settled);
    if (!_mm256_testz_ps(askBefore, askBefore))
        settled = _mm256_andnot_ps(
            _mm256_and_ps(rowEndTests<LEAVE>(e, rowTerm, _mm256_sub_ps(fg, _mm256_set1_ps(1.0f))), askBefore),
            settled);
    *bracketed = settled;
    return _mm256_sub_epi32(_mm256_add_epi32(g, one), _mm256_and_si256(_mm256_castps_si256(at), one));
}

// Which axes pass both their limits on every column of the window on rows
// i..i + 7 (bit 0 u, bit 1 v): each test is monotonic along a row and,
// column by column, down the rows too (a row's product is rounded
// monotonically), so it holds on the whole block when it holds at both
// rows where the row is hardest for it, the enter test at the window's
// first column and the leave test at its last. Such an axis is settled for
// the block without its lanes: it enters at the first column and leaves
// past the last, as its searches would find.
static int wholeAxes(const RowLanes* r, const RowSearch* s, int32_t i) {
    const __m128i ends = _mm_setr_epi32(s->c0, s->c1, s->c0, s->c1);
    const __m128 top = laneTests(r, _mm_mul_ps(r->m0, _mm_set1_ps(static_cast<float>(i))), ends);
    const __m128 bottom = laneTests(r, _mm_mul_ps(r->m0, _mm_set1_ps(static_cast<float>(i + 7))), ends);
    // Enter lanes hold on both rows; leave lanes, inverted, fail on both.
    const __m128 pass = _mm_or_ps(_mm_andnot_ps(r->leave, _mm_and_ps(top, bottom)),
                                  _mm_andnot_ps(_mm_or_ps(top, bottom), r->leave));
    const int lanes = _mm_movemask_ps(pass);
    return ((lanes & 3) == 3 ? 1 : 0) | ((lanes & 12) == 12 ? 2 : 0);
}

// Rows from..to eight at a time, into runs; the row after the last eight
// is returned. A row with a lane its estimate did not settle is found
// again by laneRowRun, which searches.
__attribute__((target("avx2"))) static int32_t laneRowOctets(const RowLanes* r, const RowSearch* s, int32_t from,
                                                           int32_t to, IroiSpan* runs) {
    const RowEnd ends[4] = {rowEnd<0>(r), rowEnd<1>(r), rowEnd<2>(r), rowEnd<3>(r)};
    const __m256 lo = _mm256_set1_ps(static_cast<float>(s->c0)), hi = _mm256_set1_ps(static_cast<float>(s->c1));
    const __m256i loColumn = _mm256_set1_epi32(s->c0), hiColumn = _mm256_set1_epi32(s->c1);
    const __m256i pastColumn = _mm256_add_epi32(hiColumn, _mm256_set1_epi32(1));
    const __m256i rowsOf = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    int32_t i = from;
    for (; to - i >= 7; i += 8) {
        const __m256 fi = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(i), rowsOf));
        __m256 bracketed = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
        const int whole = wholeAxes(r, s, i);
        __m256i uEnter = loColumn, uLeave = pastColumn, vEnter = loColumn, vLeave = pastColumn;
        if ((whole & 1) == 0) {
            uEnter = rowEndColumns<false>(&ends[0], fi, lo, hi, loColumn, hiColumn, &bracketed);
            uLeave = rowEndColumns<true>(&ends[1], fi, lo, hi, loColumn, hiColumn, &bracketed);
        }
        if ((whole & 2) == 0) {
            vEnter = rowEndColumns<false>(&ends[2], fi, lo, hi, loColumn, hiColumn, &bracketed);
            vLeave = rowEndColumns<true>(&ends[3], fi, lo, hi, loColumn, hiColumn, &bracketed);
        }
        // runOf of the two axes' runs, row by row.
        const __m256i first = _mm256_max_epi32(uEnter, vEnter);
        const __m256i last = _mm256_sub_epi32(_mm256_min_epi32(uLeave, vLeave), _mm256_set1_epi32(1));
        const __m256i low = _mm256_unpacklo_epi32(first, last), high = _mm256_unpackhi_epi32(first, last);
        __m256i* out = reinterpret_cast<__m256i*>(runs + (i - from));
        _mm256_storeu_si256(out, _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(low, high, 0x31));
        const int settled = _mm256_movemask_ps(bracketed);
        if (settled == 0xFF) continue;
        for (int32_t k = 0; k < 8; ++k)
            if (((settled >> k) & 1) == 0) runs[i - from + k] = laneRowRun(r, s, i + k);
    }
    return i;
}
#endif

// The rectangle's rows: the inverse, the box in its own frame, and the
// four limits of each row, the same for every row.
struct RectRows {
#if defined(__SSE2__)
    RowLanes lanes;
#endif
    Mat3 inverse;
    RectLimits limits;
    AxisLimits u, v;
    bool monotonic;
};

// One run per row: where both axes pass, each tested over the whole row
// (every test is monotonic along it, so the run is their intersection).
// Rows from..to of the window, into runs.
static void rowRuns(const RectRows* r, const IroiWindow* w, int32_t from, int32_t to, IroiSpan* runs) {
    int32_t i = from;
#if defined(__SSE2__)
    if (w->c1 < EXACT_COLUMN_LIMIT) {
        const RowSearch search = {&r->inverse, &r->limits, &r->u, &r->v, w->c0, w->c1};
#if defined(IROI_HAVE_WIDE_LANES)
        if (iroiRectWideLanes && platformCpuUses(PLATFORM_CPU_AVX2)) i = laneRowOctets(&r->lanes, &search, from, to, runs);
#endif
        for (; i <= to; ++i) runs[i - from] = laneRowRun(&r->lanes, &search, i);
        return;
    }
#endif
    for (; i <= to; ++i) {
        RowAxis axes[2];
        rowAxes(&r->inverse, &r->limits, i, axes);
        runs[i - from] = runOf(axisRun(&axes[0], &r->u, i, w->c0, w->c1), axisRun(&axes[1], &r->v, i, w->c0, w->c1));
    }
}

// The runs of this many rows are found before any is written: the rows'
// searches do not depend on each other, and without stores between them
// the processor works on several at once.
constexpr int32_t ROWS_PER_BATCH = 64;

static void paintRunRows(const IroiPaint* paint, const RectRows* r, const IroiWindow* w) {
    IroiSpan runs[ROWS_PER_BATCH];
    for (int32_t top = w->r0; top <= w->r1;) {
        const int32_t count = w->r1 - top < ROWS_PER_BATCH ? w->r1 - top + 1 : ROWS_PER_BATCH;
        rowRuns(r, w, top, top + count - 1, runs);
        iroiPaintRowRuns(paint, top, runs, count);
        if (count < ROWS_PER_BATCH) break;
        top += ROWS_PER_BATCH;
    }
}

// A narrow window column by column (columns.h): along a column u and v
// are monotonic in the row just as they are in the column along a row, so
// the very searches of a row settle a column with the roles of the
// inverse's two terms swapped. (m0 * i + m1 * j) + m2 is the same float
// sum as (m1 * j + m0 * i) + m2, the order a row's search forms it in.
static void paintColumnRows(const IroiPaint* paint, const RectRows* r, const IroiWindow* w) {
    const Mat3* n = &r->inverse;
    const RectLimits* l = &r->limits;
    const AxisLimits u = axisLimits(n->m[1], n->m[0], n->m[2], l->rowLo, l->rowHi);
    const AxisLimits v = axisLimits(n->m[4], n->m[3], n->m[5], l->colLo, l->colHi);
    IroiSpan columns[IROI_COLUMN_WINDOW_COLUMNS];
    for (int32_t j = w->c0; j <= w->c1; ++j) {
        const float fj = static_cast<float>(j);
        const RowAxis cu = {n->m[1] * fj, n->m[0], n->m[2], l->rowLo, l->rowHi};
        const RowAxis cv = {n->m[4] * fj, n->m[3], n->m[5], l->colLo, l->colHi};
        columns[j - w->c0] = runOf(axisRun(&cu, &u, j, w->r0, w->r1), axisRun(&cv, &v, j, w->r0, w->r1));
    }
    iroiPaintColumnRuns(paint, w, columns);
}

// Without rotation or skew the inverse's cross terms are zeros: u does not
// depend on the column nor v on the row (adding a zero product changes no
// value), so the pixels are the rows where u passes by the columns where v
// passes, each found once, and the rows of the run are written alike.
static bool axisAligned(const Mat3* n) { return n->m[1] == 0.0f && n->m[3] == 0.0f; }

static void paintAlignedRows(const IroiPaint* paint, const RectRows* r, const IroiWindow* w) {
    if (w->r0 > w->r1) return; // a band of rows the window misses
    const Mat3* n = &r->inverse;
    const RectLimits* l = &r->limits;
    RowAxis axes[2];
    rowAxes(n, l, w->r0, axes);
    const IroiSpan columns = axisRun(&axes[1], &r->v, w->r0, w->c0, w->c1);
    const AxisLimits u = axisLimits(n->m[1], n->m[0], n->m[2], l->rowLo, l->rowHi);
    const RowAxis down = {n->m[1] * static_cast<float>(w->c0), n->m[0], n->m[2], l->rowLo, l->rowHi};
    const IroiSpan rows = axisRun(&down, &u, w->c0, w->r0, w->r1);
    const IroiSpan none = {w->c0, w->c0 - 1};
    if (rows.first > rows.last || columns.first > columns.last) {
        iroiPaintRowsAlike(paint, w->r0, w->r1, none);
        return;
    }
    if (rows.first > w->r0) iroiPaintRowsAlike(paint, w->r0, rows.first - 1, none);
    iroiPaintRowsAlike(paint, rows.first, rows.last, columns);
    if (rows.last < w->r1) iroiPaintRowsAlike(paint, rows.last + 1, w->r1, none);
}

static void paintRectRows(const IroiShapeRows* s, int32_t from, int32_t to) {
    const RectRows* r = iroiRowsState<RectRows>(s);
    const IroiWindow w = iroiRowsWithin(&s->drawn, from, to);
    if (!r->monotonic) paintPixelRows(&s->paint, &r->inverse, &w, &r->limits);
    else if (axisAligned(&r->inverse)) paintAlignedRows(&s->paint, r, &w);
    else if (w.c1 - w.c0 < IROI_COLUMN_WINDOW_COLUMNS) paintColumnRows(&s->paint, r, &w);
    else paintRunRows(&s->paint, r, &w);
}

int32_t iroiSetupRect(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work, IroiShapeRows* out) {
    const IroiRectParams* p = &shape->params.rect;
    out->paint = iroiPaintOf(mask, shape, clearImage, work);
    RectRows* r = iroiRowsState<RectRows>(out);
    r->limits = rectLimits(p);
    const RectLimits* l = &r->limits;
    Mat3 m = rectToGrid(p);
    out->window = cornerWindow(mask, &m, l->rowLo, l->rowHi, l->colLo, l->colHi);
    out->rows = paintRectRows;

    // The pixels, through the inverse. A singular transform draws nothing;
    // its window is still folded.
    const int32_t code = mat3Invert(&m, &r->inverse);
    out->drawn = code == 0 ? out->window : IROI_NO_PIXELS;
    const Mat3* n = &r->inverse;
    if (code == 0) {
        r->monotonic = rowsMonotonic(n, &out->window);
        r->u = axisLimits(n->m[0], n->m[1], n->m[2], l->rowLo, l->rowHi);
        r->v = axisLimits(n->m[3], n->m[4], n->m[5], l->colLo, l->colHi);
#if defined(__SSE2__)
        r->lanes = rowLanes(n, l, &r->u, &r->v);
#endif
    }
    return code;
}

int32_t iroiDrawRect(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work) {
    IroiShapeRows s;
    const int32_t code = iroiSetupRect(mask, shape, clearImage, work, &s);
    iroiDrawRows(&s);
    return code;
}
