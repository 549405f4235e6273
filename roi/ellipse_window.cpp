// SPDX-License-Identifier: Apache-2.0
// The ellipse's window from its boundary samples, searched instead of
// walked.
//
// The samples. t starts at -radiusX and grows by 1 in float32. For
// 0 <= radiusX < 2^24 every t up to radiusX is exactly -radiusX + k: it is
// a multiple of the spacing of floats at radiusX (a power of two at most 1)
// no larger than radiusX in magnitude, so representable, and the first t
// beyond radiusX rounds to a value beyond it too. So sample k is found
// without walking, and there are floor(2 * radiusX) + 1 of them; those with
// k <= floor(radiusX) have t <= 0.
//
// The bounds of a stretch of samples. Within one half (t <= 0, or t > 0)
// every step of a sample is monotonic in k: t * t, then the products and
// differences with constants, the square root, the sums with the centre
// (each float32 operation rounds monotonically). So over samples a..b of a
// half, the point's row and column lie between their values at a and b,
// each product m * row between the products at the two ends, and each
// folded value (before truncation) between the same float32 operations
// applied to the lower and to the upper ends: exact bounds, not estimates.
// A stretch whose bounds cannot move any clipped bound of the window is
// skipped; any other is split at its middle sample. Single samples are
// folded as the definition folds them.
//
// Where the bounds stop being bounds:
// - Truncation is monotonic only on -2^31..2^31; every value beyond, and
//   every NaN or infinity, truncates to -2^31, which can only lower a
//   minimum. A stretch reaching beyond is taken as possibly giving -2^31.
// - s is NaN where the square root's operand is negative (or 0 times an
//   infinite radiusY squared): on the outer samples of each half, the
//   operand falling with |t|. A stretch with a NaN at both ends is NaN
//   throughout, and a NaN point folds only -2^31, as its ends already did;
//   one with a NaN at one end is split.
// - A non-finite radiusY * radiusY makes every s infinite or NaN, and a
//   non-finite last column m2 of the turn (a non-finite centre or angle,
//   or an overflow) makes every turned row non-finite, as m5 every turned
//   column, and a non-finite 2 * centerRow every mirrored row: every such
//   value truncates to -2^31, whatever the sample, so the ends stand for
//   all. Otherwise rows, columns and the products are finite and their
//   sums free of NaN.
//
// A small ellipse's samples are all taken, and so are those of a short
// stretch that still matters, four at a time in SSE lanes (eight with
// AVX2). A larger one first takes its four end samples, then tries to
// prove its window from a few more about the arc's extremes (see
// provenWindow); failing that (about one shape in a hundred), up to 1024
// samples are all taken in eight lanes where AVX2 runs, and more (or
// without it) are searched. The search costs a few samples per level of
// splitting wherever the bounds are tight, and the samples whose values
// land near a still open bound of the clipped window: it follows the
// part of the window inside the mask, and is never more than the
// definition's own samples.
#include "roi/ellipse_window.h"

#include <float.h>
#include <math.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Samples eight to a vector on processors that have it, chosen when the
// process runs.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define IROI_HAVE_WIDE_SAMPLES 1
#endif

#include "platform/platform.h"
#include "roi/mat3.h"
#include "roi/roi.h"

constexpr float HALF = 0.5f;
constexpr float TWO = 2.0f;
constexpr float ONE = 1.0f;
// Truncation is monotonic on -2^31 <= v < 2^31.
constexpr float TRUNCATE_LOW = -2147483648.0f;
constexpr float TRUNCATE_HIGH = 2147483648.0f;
// Up to this many samples, all are taken: cheaper than the bounds of the
// search for an ellipse a few pixels across.
constexpr int64_t WALKED_SAMPLES = 128;
// With eight lanes, walking all samples costs less than the search's
// bounds and halvings up to this many (after the four ends, which may
// already fill the mask).
constexpr int64_t WALKED_SAMPLES_WIDE = 1024;
// A stretch of the search that still matters is walked from this length
// down: its samples, four at a time, cost less than its bounds and halvings.
constexpr int64_t WALKED_STRETCH = 32;
// Enough for the halving of 2^25 samples, two stretches per level.
constexpr int32_t MAX_PENDING = 128;

namespace {

struct Sampler {
    Mat3 toGrid;
    float radiusX, radiusY, invX, centerRow, centerCol, twoRow, twoCol;
    int32_t width, height;
    // Values that truncate to -2^31 for every sample (see above).
    bool rowsFixed, colsFixed, mirrorRowFixed, mirrorColFixed;
    bool wide; // samples walked eight at a time
};

// A boundary point before the turn: row centerRow + s, column centerCol + t.
struct Point {
    float row, col;
};

struct Range {
    float lo, hi;
};

// Bounds of the truncations over a stretch.
struct Truncated {
    int32_t lo, hi;
};

struct Stretch {
    int64_t a, b; // samples a and b are folded, a < b
    Point pa, pb;
};

} // namespace

static Point samplePoint(const Sampler* e, int64_t k) {
    const float t = k == 0 ? -e->radiusX : static_cast<float>(static_cast<double>(-e->radiusX) + k);
    const float s = sqrtf((ONE - (t * t) * e->invX) * (e->radiusY * e->radiusY));
    return Point{e->centerRow + s, e->centerCol + t};
}

static void foldInt(int32_t v, int32_t* lo, int32_t* hi) {
    if (v < *lo) *lo = v;
    if (v > *hi) *hi = v;
}

// The turned point and its mirror image, folded as the definition does.
static void foldPoint(const Sampler* e, Point p, IroiWindow* w) {
    const float* m = e->toGrid.m;
    const float pr = (m[0] * p.row + m[1] * p.col) + m[2];
    const float pc = (m[3] * p.row + m[4] * p.col) + m[5];
    foldInt(iroiTruncate(pr + HALF), &w->r0, &w->r1);
    foldInt(iroiTruncate(e->twoRow - pr + HALF), &w->r0, &w->r1);
    foldInt(iroiTruncate(pc + HALF), &w->c0, &w->c1);
    foldInt(iroiTruncate(e->twoCol - pc + HALF), &w->c0, &w->c1);
}

// The two values in order (neither is NaN here).
static Range ordered(float x, float y) { return x <= y ? Range{x, y} : Range{y, x}; }

static Range plus(Range x, Range y) { return Range{x.lo + y.lo, x.hi + y.hi}; }
static Range plus(Range x, float c) { return Range{x.lo + c, x.hi + c}; }
static Range minus(float c, Range x) { return Range{c - x.hi, c - x.lo}; }

// (m0 * row + m1 * col) + m2 over the stretch, with row and column
// between their values at its ends.
static Range turned(const float* m, Range row, Range col) {
    const Range a = ordered(m[0] * row.lo, m[0] * row.hi);
    const Range b = ordered(m[1] * col.lo, m[1] * col.hi);
    return plus(plus(a, b), m[2]);
}

constexpr Truncated ONLY_LOWEST = {INT32_MIN, INT32_MIN};
// The largest float32 below 2^31.
constexpr float TRUNCATE_TOP = 2147483520.0f;

// The truncations of values lo..hi: -2^31 for the part beyond int32.
static Truncated truncatedRange(Range v) {
    if (v.hi < TRUNCATE_LOW || v.lo >= TRUNCATE_HIGH) return ONLY_LOWEST;
    const bool beyond = v.lo < TRUNCATE_LOW || v.hi >= TRUNCATE_HIGH;
    return Truncated{beyond ? INT32_MIN : iroiTruncate(v.lo), iroiTruncate(v.hi < TRUNCATE_TOP ? v.hi : TRUNCATE_TOP)};
}

static Truncated either(Truncated x, Truncated y) {
    return Truncated{x.lo < y.lo ? x.lo : y.lo, x.hi > y.hi ? x.hi : y.hi};
}

// The truncated bounds of one axis over a stretch: its turned value and
// the mirror image of it.
static Truncated axisBounds(Range turnedValue, float twice, bool fixed, bool mirrorFixed) {
    if (fixed) return ONLY_LOWEST;
    const Truncated direct = truncatedRange(plus(turnedValue, HALF));
    if (mirrorFixed) return either(direct, ONLY_LOWEST);
    return either(direct, truncatedRange(plus(minus(twice, turnedValue), HALF)));
}

// Whether values lo..hi can move the running bounds first..last of a
// clipped side of the window (a bound at or past the mask's edge stays).
static bool canMove(Truncated v, int32_t first, int32_t last, int32_t size) {
    return (first > 0 && v.lo < first) || (last < size - 1 && v.hi > last);
}

// Whether the window covers the mask, so that no sample can move it.
static bool windowFull(const Sampler* e, const IroiWindow* w) {
    return w->c0 <= 0 && w->r0 <= 0 && w->c1 >= e->width - 1 && w->r1 >= e->height - 1;
}

static bool stretchMatters(const Sampler* e, const Stretch* s, const IroiWindow* w) {
    if (windowFull(e, w)) return false;
    const bool nanA = s->pa.row != s->pa.row, nanB = s->pb.row != s->pb.row;
    if (nanA && nanB) return false;
    if (nanA || nanB) return true;
    const Range row = ordered(s->pa.row, s->pb.row), col = ordered(s->pa.col, s->pb.col);
    const Truncated rows = axisBounds(turned(e->toGrid.m, row, col), e->twoRow, e->rowsFixed, e->mirrorRowFixed);
    const Truncated cols = axisBounds(turned(e->toGrid.m + 3, row, col), e->twoCol, e->colsFixed, e->mirrorColFixed);
    return canMove(rows, w->r0, w->r1, e->height) || canMove(cols, w->c0, w->c1, e->width);
}

static Point takeSample(const Sampler* e, int64_t k, IroiWindow* w, IroiWork* work) {
    const Point p = samplePoint(e, k);
    foldPoint(e, p, w);
    iroiCount(work, &IroiWork::samples, 1);
    return p;
}

#if defined(__SSE2__)
// Four lanes folding the same bounds a sample at a time would: each lane
// runs the sample's float32 operations in their order (packed and single
// operations round alike, and the packed square root is correctly rounded
// as sqrtf is), and the packed truncation gives -2^31 for every NaN and
// every value outside int32, as iroiTruncate does.
struct FourBounds {
    __m128i lo, hi;
};

static void foldFour(FourBounds* b, __m128 v) {
    const __m128i t = _mm_cvttps_epi32(v);
    const __m128i below = _mm_cmplt_epi32(t, b->lo), above = _mm_cmpgt_epi32(t, b->hi);
    b->lo = _mm_or_si128(_mm_and_si128(below, t), _mm_andnot_si128(below, b->lo));
    b->hi = _mm_or_si128(_mm_and_si128(above, t), _mm_andnot_si128(above, b->hi));
}

static void foldLanes(const FourBounds* b, int32_t* lo, int32_t* hi) {
    alignas(16) int32_t l[4], h[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(l), b->lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(h), b->hi);
    for (int k = 0; k < 4; ++k) foldInt(l[k], lo, hi), foldInt(h[k], lo, hi);
}

// Samples first..last, four at a time; a last group short of four
// repeats its first sample, which folds nothing new.
static void walkSamples(const Sampler* e, int64_t first, int64_t last, IroiWindow* w) {
    const float* m = e->toGrid.m;
    const __m128 one = _mm_set1_ps(ONE), half = _mm_set1_ps(HALF), invX = _mm_set1_ps(e->invX);
    const __m128 ry2 = _mm_set1_ps(e->radiusY * e->radiusY);
    const __m128 centerRow = _mm_set1_ps(e->centerRow), centerCol = _mm_set1_ps(e->centerCol);
    const __m128 twoRow = _mm_set1_ps(e->twoRow), twoCol = _mm_set1_ps(e->twoCol);
    FourBounds rows = {_mm_set1_epi32(w->r0), _mm_set1_epi32(w->r1)};
    FourBounds cols = {_mm_set1_epi32(w->c0), _mm_set1_epi32(w->c1)};
    const __m128d start = _mm_set1_pd(-static_cast<double>(e->radiusX));
    for (int64_t k = first; k <= last; k += 4) {
        // t of samples k..k + 3: -radiusX + n rounded to float32 once,
        // and sample 0 is -radiusX itself (whose zero keeps its sign).
        const __m128d n01 = _mm_set_pd(static_cast<double>(k + 1), static_cast<double>(k));
        const __m128d n23 = _mm_set_pd(static_cast<double>(k + 3), static_cast<double>(k + 2));
        __m128 t = _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(start, n01)), _mm_cvtpd_ps(_mm_add_pd(start, n23)));
        if (k == 0) t = _mm_move_ss(t, _mm_set_ss(-e->radiusX));
        if (last - k < 3) {
            const __m128i lane = _mm_set_epi32(3, 2, 1, 0);
            const __m128i lastLane = _mm_set1_epi32(static_cast<int32_t>(last - k));
            const __m128 beyond = _mm_castsi128_ps(_mm_cmpgt_epi32(lane, lastLane));
            t = _mm_or_ps(_mm_andnot_ps(beyond, t), _mm_and_ps(beyond, _mm_shuffle_ps(t, t, 0)));
        }
        const __m128 s = _mm_sqrt_ps(_mm_mul_ps(_mm_sub_ps(one, _mm_mul_ps(_mm_mul_ps(t, t), invX)), ry2));
        const __m128 row = _mm_add_ps(centerRow, s), col = _mm_add_ps(centerCol, t);
        const __m128 pr = _mm_add_ps(
            _mm_add_ps(_mm_mul_ps(_mm_set1_ps(m[0]), row), _mm_mul_ps(_mm_set1_ps(m[1]), col)), _mm_set1_ps(m[2]));
        const __m128 pc = _mm_add_ps(
            _mm_add_ps(_mm_mul_ps(_mm_set1_ps(m[3]), row), _mm_mul_ps(_mm_set1_ps(m[4]), col)), _mm_set1_ps(m[5]));
        foldFour(&rows, _mm_add_ps(pr, half));
        foldFour(&rows, _mm_add_ps(_mm_sub_ps(twoRow, pr), half));
        foldFour(&cols, _mm_add_ps(pc, half));
        foldFour(&cols, _mm_add_ps(_mm_sub_ps(twoCol, pc), half));
    }
    foldLanes(&rows, &w->r0, &w->r1);
    foldLanes(&cols, &w->c0, &w->c1);
}
#else
static void walkSamples(const Sampler* e, int64_t first, int64_t last, IroiWindow* w) {
    for (int64_t k = first; k <= last; ++k) foldPoint(e, samplePoint(e, k), w);
}
#endif

#if defined(IROI_HAVE_WIDE_SAMPLES)
// walkSamples with eight lanes, lane by lane the same operations (the
// packed truncation and the signed minimum and maximum fold as the
// four-lane ones do).
struct EightBounds {
    __m256i lo, hi;
};

__attribute__((target("avx2"), always_inline)) static inline void foldEight(EightBounds* b, __m256 v) {
    const __m256i t = _mm256_cvttps_epi32(v);
    b->lo = _mm256_min_epi32(b->lo, t);
    b->hi = _mm256_max_epi32(b->hi, t);
}

__attribute__((target("avx2"))) static void foldEightLanes(const EightBounds* b, int32_t* lo, int32_t* hi) {
    alignas(32) int32_t l[8], h[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(l), b->lo);
    _mm256_store_si256(reinterpret_cast<__m256i*>(h), b->hi);
    for (int k = 0; k < 8; ++k) foldInt(l[k], lo, hi), foldInt(h[k], lo, hi);
}

__attribute__((target("avx2"))) static void walkSamplesWide(const Sampler* e, int64_t first, int64_t last,
                                                           IroiWindow* w) {
    const float* m = e->toGrid.m;
    const __m256 one = _mm256_set1_ps(ONE), half = _mm256_set1_ps(HALF), invX = _mm256_set1_ps(e->invX);
    const __m256 ry2 = _mm256_set1_ps(e->radiusY * e->radiusY);
    const __m256 centerRow = _mm256_set1_ps(e->centerRow), centerCol = _mm256_set1_ps(e->centerCol);
    const __m256 twoRow = _mm256_set1_ps(e->twoRow), twoCol = _mm256_set1_ps(e->twoCol);
    const __m256 m0 = _mm256_set1_ps(m[0]), m1 = _mm256_set1_ps(m[1]), m2 = _mm256_set1_ps(m[2]);
    const __m256 m3 = _mm256_set1_ps(m[3]), m4 = _mm256_set1_ps(m[4]), m5 = _mm256_set1_ps(m[5]);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256d start = _mm256_set1_pd(-static_cast<double>(e->radiusX));
    const __m256d lowLanes = _mm256_setr_pd(0, 1, 2, 3), highLanes = _mm256_setr_pd(4, 5, 6, 7);
    EightBounds rows = {_mm256_set1_epi32(w->r0), _mm256_set1_epi32(w->r1)};
    EightBounds cols = {_mm256_set1_epi32(w->c0), _mm256_set1_epi32(w->c1)};
    for (int64_t k = first; k <= last; k += 8) {
        // As in walkSamples: -radiusX + n rounded to float32 once (the
        // double sum is exact), sample 0 -radiusX itself.
        const __m256d n = _mm256_set1_pd(static_cast<double>(k));
        const __m128 low = _mm256_cvtpd_ps(_mm256_add_pd(start, _mm256_add_pd(n, lowLanes)));
        const __m128 high = _mm256_cvtpd_ps(_mm256_add_pd(start, _mm256_add_pd(n, highLanes)));
        __m256 t = _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
        if (k == 0) t = _mm256_blend_ps(t, _mm256_set1_ps(-e->radiusX), 1);
        if (last - k < 7) {
            const __m256i beyond = _mm256_cmpgt_epi32(lane, _mm256_set1_epi32(static_cast<int32_t>(last - k)));
            t = _mm256_blendv_ps(t, _mm256_permutevar8x32_ps(t, _mm256_setzero_si256()), _mm256_castsi256_ps(beyond));
        }
        const __m256 s = _mm256_sqrt_ps(
            _mm256_mul_ps(_mm256_sub_ps(one, _mm256_mul_ps(_mm256_mul_ps(t, t), invX)), ry2));
        const __m256 row = _mm256_add_ps(centerRow, s), col = _mm256_add_ps(centerCol, t);
        const __m256 pr = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m0, row), _mm256_mul_ps(m1, col)), m2);
        const __m256 pc = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m3, row), _mm256_mul_ps(m4, col)), m5);
        foldEight(&rows, _mm256_add_ps(pr, half));
        foldEight(&rows, _mm256_add_ps(_mm256_sub_ps(twoRow, pr), half));
        foldEight(&cols, _mm256_add_ps(pc, half));
        foldEight(&cols, _mm256_add_ps(_mm256_sub_ps(twoCol, pc), half));
    }
    foldEightLanes(&rows, &w->r0, &w->r1);
    foldEightLanes(&cols, &w->c0, &w->c1);
}
#endif

// Samples first..last folded, eight or four at a time where the
// processor allows.
static void walk(const Sampler* e, int64_t first, int64_t last, IroiWindow* w) {
#if defined(IROI_HAVE_WIDE_SAMPLES)
    if (e->wide && last - first >= 7) {
        walkSamplesWide(e, first, last, w);
        return;
    }
#endif
    walkSamples(e, first, last, w);
}

// Samples first..last of one half, the two ends folded already.
static void searchHalf(const Sampler* e, int64_t first, Point pFirst, int64_t last, Point pLast, IroiWindow* w,
                       IroiWork* work) {
    Stretch pending[MAX_PENDING];
    int32_t count = 0;
    pending[count++] = Stretch{first, last, pFirst, pLast};
    while (count > 0) {
        const Stretch s = pending[--count];
        if (s.b - s.a < 2 || !stretchMatters(e, &s, w)) continue;
        if (s.b - s.a <= WALKED_STRETCH) {
            walk(e, s.a + 1, s.b - 1, w);
            iroiCount(work, &IroiWork::samples, s.b - s.a - 1);
            continue;
        }
        const int64_t mid = s.a + (s.b - s.a) / 2;
        const Point pm = takeSample(e, mid, w, work);
        pending[count++] = Stretch{mid, s.b, pm, s.pb};
        pending[count++] = Stretch{s.a, mid, s.pa, pm};
    }
}

// The window proven from the shape of the boundary, with a few samples.
//
// Each turned coordinate of a sample, (m0 * row + m1 * col) + m2 with row
// centerRow + s and column centerCol + t, is in exact arithmetic F(t) = C +
// m0 * S(t) + m1 * t, S(t) = sqrt((1 - t^2 * invX) * ry2) with the float32
// invX and ry2 = radiusY * radiusY, and C = m0 * centerRow + m1 *
// centerCol + m2. On the arc (S >= 0) F is concave for m0 >= 0, convex
// otherwise, with one interior extreme (a maximum for m0 >= 0) at t =
// +-m1 / (invX * sqrt(m0^2 * ry2 + m1^2 / invX)): over samples 1..last - 1
// that extreme lies at one of the two samples about it, and the other at
// sample 1 or last - 1. The
// float32 value of each of those samples lies within E of F (the roundings
// bounded below), and samples 0 and last are taken. So every sample's value
// lies between two bounds known without taking it, and the samples taken
// about the extremes give values inside them. A folded value is monotonic
// in the turned value (rising for the point, falling for its mirror image):
// when the taken extremes fold to the same as the bounds, no sample left out
// can move the window.
constexpr double UNIT = 5.9604644775390625e-8; // 2^-24: one float32 rounding, relative
// Centres, radii and turned values far inside int32 and far from the
// float32 limits, where the bounds below hold with room.
constexpr double PROVEN_MAGNITUDE = 1e6;
// Samples taken on each side of an interior extreme.
constexpr int64_t PEAK_REACH = 3;

namespace {

// One turned coordinate: m0, m1, m2 of its row of the turn and twice the
// centre's coordinate it is mirrored through.
struct Axis {
    float m0, m1, m2, twice;
};

struct Extremes {
    float lo, hi; // the smallest and largest value of the samples taken
};

} // namespace

static int32_t risingFold(float v) { return iroiTruncate(v + HALF); }
static int32_t fallingFold(float twice, float v) { return iroiTruncate(twice - v + HALF); }

static float valueOf(const Axis* x, Point p) { return (x->m0 * p.row + x->m1 * p.col) + x->m2; }

// (A NaN widens nothing: it folds into the window's minima only.)
static void widen(Extremes* x, float v) {
    if (v < x->lo) x->lo = v;
    if (v > x->hi) x->hi = v;
}

// The float32 values next to v outwards.
static float floatAbove(double v) {
    const float f = static_cast<float>(v);
    return f < v ? nextafterf(f, INFINITY) : f;
}
static float floatBelow(double v) {
    const float f = static_cast<float>(v);
    return f > v ? nextafterf(f, -INFINITY) : f;
}

static bool foldsAlike(const Axis* x, float taken, float bound) {
    return risingFold(taken) == risingFold(bound) && fallingFold(x->twice, taken) == fallingFold(x->twice, bound);
}

// The sample nearest the interior extreme of an axis.
static int64_t peakSample(const Sampler* e, const Axis* x, int64_t last) {
    const double ry2 = static_cast<double>(e->radiusY * e->radiusY), a2 = 1 / static_cast<double>(e->invX);
    const double m0 = x->m0, m1 = x->m1;
    const double peak = sqrt(m0 * m0 * ry2 + m1 * m1 * a2);
    if (!(peak > 0)) return 0; // no turn has both zero; any sample serves, the bounds still hold
    const double t = (m0 >= 0 ? m1 : -m1) * a2 / peak;
    const double k = floor(t + static_cast<double>(e->radiusX));
    return k < 0 ? 0 : k > static_cast<double>(last) ? last : static_cast<int64_t>(k);
}

// Whether the samples' values on one axis are proven to fold as those
// taken (ext) do: k is the sample at or before its interior extreme.
static bool axisProven(const Sampler* e, int64_t last, const Axis* x, int64_t k, const Extremes* ext,
                       double endLo, double endHi) {
    const double invX = e->invX, ry2 = static_cast<double>(e->radiusY * e->radiusY), rx = e->radiusX;
    const double t1 = -rx + 1, tLast = -rx + static_cast<double>(last - 1);
    const double z1 = (1 - t1 * t1 * invX) * ry2, zLast = (1 - tLast * tLast * invX) * ry2;
    const double zMin = (z1 < zLast ? z1 : zLast) * (1 - 1e-9);
    const double m0 = x->m0, m1 = x->m1, m2 = x->m2;
    const double sMax = sqrt(ry2);
    // Samples 1..last - 1: the square root's operand within 2.03 units of
    // ry2 of its exact value, so the root within that over sqrt(zMin),
    // plus its own rounding; four more roundings of magnitudes up to
    // `terms` in the turn. Twice that, and the double arithmetic here.
    const double sError = 2.03 * UNIT * ry2 / sqrt(zMin) + 1.01 * UNIT * sMax;
    const double terms = fabs(m0) * (fabs(e->centerRow) + 1.01 * sMax) + fabs(m1) * (fabs(e->centerCol) + rx) + fabs(m2);
    const double peak = sqrt(m0 * m0 * ry2 + m1 * m1 / invX);
    const double error = 2 * (fabs(m0) * sError + 4.01 * UNIT * terms) + 1e-12 * (terms + peak + 1);
    const double c = (m0 * e->centerRow + m1 * e->centerCol) + m2;
    auto exact = [&](int64_t k) {
        const double t = -rx + static_cast<double>(k), z = (1 - t * t * invX) * ry2;
        return c + m0 * sqrt(z > 0 ? z : 0) + m1 * t;
    };
    const double f1 = exact(1), fLast = exact(last - 1);
    // Over the samples F's interior extreme is that of the two samples
    // about it; those next to them too, should the extreme's place be a
    // rounding off.
    double interior = m0 >= 0 ? -INFINITY : INFINITY;
    for (int64_t j = k - 1; j <= k + 2; ++j) {
        const double f = exact(j < 1 ? 1 : j > last - 1 ? last - 1 : j);
        interior = m0 >= 0 ? (f > interior ? f : interior) : (f < interior ? f : interior);
    }
    const double hiInner = m0 >= 0 ? interior : (f1 > fLast ? f1 : fLast);
    const double loInner = m0 >= 0 ? (f1 < fLast ? f1 : fLast) : interior;
    const double hi = hiInner + error > endHi ? hiInner + error : endHi;
    const double lo = loInner - error < endLo ? loInner - error : endLo;
    // (Every sample 1..last - 1 has a positive operand, so none is NaN.)
    if (!(zMin > 2 * 2.03 * UNIT * ry2) || !(fabs(hi) < PROVEN_MAGNITUDE && fabs(lo) < PROVEN_MAGNITUDE)) return false;
    return foldsAlike(x, ext->hi, floatAbove(hi)) && foldsAlike(x, ext->lo, floatBelow(lo));
}

// Takes samples 1, last - 1 and those about each axis's interior extreme
// (0 and last are taken already: their points given); true when the
// window is then proven whole.
static bool provenWindow(const Sampler* e, int64_t last, Point p0, Point pLast, IroiWindow* w, IroiWork* work) {
    const float ry2 = e->radiusY * e->radiusY;
    const double limit = PROVEN_MAGNITUDE / 4;
    if (e->rowsFixed || e->colsFixed || e->mirrorRowFixed || e->mirrorColFixed) return false;
    if (!(ry2 >= FLT_MIN && ry2 < limit * limit && e->radiusX < limit && fabsf(e->centerRow) < limit &&
          fabsf(e->centerCol) < limit))
        return false;
    const float* m = e->toGrid.m;
    for (int k = 0; k < 6; ++k)
        if (!(fabsf(m[k]) < limit)) return false;
    const Axis axes[2] = {{m[0], m[1], m[2], e->twoRow}, {m[3], m[4], m[5], e->twoCol}};
    Extremes ext[2] = {{INFINITY, -INFINITY}, {INFINITY, -INFINITY}};
    double endLo[2], endHi[2];
    for (int a = 0; a < 2; ++a) {
        // Samples 0 and last bound themselves (they may be NaN: then they
        // bound nothing).
        widen(&ext[a], valueOf(&axes[a], p0));
        widen(&ext[a], valueOf(&axes[a], pLast));
        endLo[a] = ext[a].lo;
        endHi[a] = ext[a].hi;
    }
    // The points of all the samples first, apart from their folding, so
    // that their chains of dependent operations overlap.
    int64_t taken[2 + 2 * 2 * PEAK_REACH] = {1, last - 1};
    int32_t n = 2;
    int64_t peaks[2];
    for (int a = 0; a < 2; ++a) {
        peaks[a] = peakSample(e, &axes[a], last);
        const int64_t from = peaks[a] - PEAK_REACH + 1 > 2 ? peaks[a] - PEAK_REACH + 1 : 2;
        const int64_t to = peaks[a] + PEAK_REACH < last - 2 ? peaks[a] + PEAK_REACH : last - 2;
        for (int64_t j = from; j <= to; ++j) taken[n++] = j;
    }
    Point points[2 + 2 * 2 * PEAK_REACH];
    for (int32_t j = 0; j < n; ++j) points[j] = samplePoint(e, taken[j]);
    for (int32_t j = 0; j < n; ++j) {
        foldPoint(e, points[j], w);
        for (int a = 0; a < 2; ++a) widen(&ext[a], valueOf(&axes[a], points[j]));
    }
    iroiCount(work, &IroiWork::samples, n);
    for (int a = 0; a < 2; ++a)
        if (!(ext[a].lo <= ext[a].hi) || !axisProven(e, last, &axes[a], peaks[a], &ext[a], endLo[a], endHi[a]))
            return false;
    return true;
}

IroiWindow iroiEllipseWindow(const IroiMask* mask, const IroiEllipseParams* p, float invX, IroiWork* work) {
    const float rx = p->radiusX;
    IroiWindow w = {mask->width, mask->height, 0, 0};
    if (rx >= -rx && rx < IROI_MAX_ELLIPSE_RADIUS_X) {
        Sampler e = {mat3Identity(), rx,    p->radiusY, invX,  p->centerRow, p->centerCol, TWO * p->centerRow,
                     TWO * p->centerCol, mask->width, mask->height, false, false, false, false, false};
        mat3RotateAbout(&e.toGrid, -p->rotation, p->centerRow, p->centerCol, &e.toGrid);
        const bool radiusFixed = !isfinite(e.radiusY * e.radiusY);
        e.rowsFixed = radiusFixed || !isfinite(e.toGrid.m[2]);
        e.colsFixed = radiusFixed || !isfinite(e.toGrid.m[5]);
        e.mirrorRowFixed = !isfinite(e.twoRow);
        e.mirrorColFixed = !isfinite(e.twoCol);
#if defined(IROI_HAVE_WIDE_SAMPLES)
        e.wide = platformCpuUses(PLATFORM_CPU_AVX2);
#endif
        const double r = rx;
        const int64_t last = static_cast<int64_t>(floor(2 * r)), lastBelow = static_cast<int64_t>(floor(r));
        if (last < WALKED_SAMPLES) {
            walk(&e, 0, last, &w);
            iroiCount(work, &IroiWork::samples, last + 1);
            iroiClipWindow(mask, &w);
            return w;
        }
        const Point p0 = takeSample(&e, 0, &w, work);
        const Point pBelow = takeSample(&e, lastBelow, &w, work);
        const Point pAbove = takeSample(&e, lastBelow + 1, &w, work);
        const Point pLast = takeSample(&e, last, &w, work);
        if (windowFull(&e, &w) || provenWindow(&e, last, p0, pLast, &w, work)) {
            iroiClipWindow(mask, &w);
            return w;
        }
        if (last < (e.wide ? WALKED_SAMPLES_WIDE : WALKED_SAMPLES)) {
            // The ends alone may fill the mask (a large ellipse around it):
            // then the other samples cannot move the window.
            if (!windowFull(&e, &w)) {
                walk(&e, 1, last - 1, &w);
                iroiCount(work, &IroiWork::samples, last - 1);
            }
            iroiClipWindow(mask, &w);
            return w;
        }
        searchHalf(&e, 0, p0, lastBelow, pBelow, &w, work);
        searchHalf(&e, lastBelow + 1, pAbove, last, pLast, &w, work);
    }
    iroiClipWindow(mask, &w);
    return w;
}
