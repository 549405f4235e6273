// SPDX-License-Identifier: Apache-2.0
// Runs of a row that pass the distance test of a circle or a ring, found
// by searching with the per-pixel expression itself (see ring.h).
#include "roi/ring.h"

#include <float.h>
#include <math.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Below every sum of squares: a limit that no S satisfies.
constexpr float NO_SUM = -1.0f;

enum RingTest {
    RING_WITHIN_OUTER, // outer >= d
    RING_IN_HOLE,      // not d >= inner
};

// The largest S with sqrtf(S) <= r (NO_SUM when there is none), found by
// stepping from r * r, which lies within a few float steps of it.
static float largestSumWithin(float r) {
    if (!(r >= 0)) return NO_SUM; // NaN or negative; -0 still admits S = 0
    if (r == INFINITY) return INFINITY;
    float t = r * r;
    while (sqrtf(t) > r) t = nextafterf(t, 0);
    for (float up = nextafterf(t, INFINITY); sqrtf(up) <= r; up = nextafterf(t, INFINITY)) t = up;
    return t;
}

// The largest S with not sqrtf(S) >= r: every S for a NaN radius, none for
// r <= 0, every finite S for an infinite one.
static float largestSumBelow(float r) {
    if (r != r) return INFINITY;
    if (!(r > 0)) return NO_SUM;
    if (r == INFINITY) return FLT_MAX;
    float t = r * r;
    while (!(sqrtf(t) < r)) t = nextafterf(t, 0);
    for (float up = nextafterf(t, INFINITY); sqrtf(up) < r; up = nextafterf(t, INFINITY)) t = up;
    return t;
}

IroiRingRow iroiRingOf(float centerCol, float inner, float outer) {
    return IroiRingRow{centerCol, 0.0f, inner, outer, largestSumWithin(outer), largestSumBelow(inner),
                       floor(static_cast<double>(centerCol))};
}

// dx * dx + dy * dy as the per-pixel test forms it: NaN for the whole row
// or for none of it (only a NaN centre makes it), never negative.
static float sumOfSquares(const IroiRingRow* row, int32_t col) {
    const float dx = static_cast<float>(col) - row->centerCol;
    return dx * dx + row->dy2;
}

static bool ringHolds(const IroiRingRow* row, RingTest test, int32_t col) {
    const float s = sumOfSquares(row, col);
    return s <= (test == RING_WITHIN_OUTER ? row->withinLimit : row->holeLimit);
}

// Where the test changes along the row, as the circle of that radius
// crosses it: an estimate only, the search below settles it exactly.
static double halfChord(const IroiRingRow* row, float radius) {
    const double r = radius;
    const double h = r * r - static_cast<double>(row->dy2);
    return h > 0 ? sqrt(h) : 0;
}

static int32_t columnAt(int32_t from, int64_t dir, int64_t k) {
    return static_cast<int32_t>(from + dir * k);
}

// From a column `from` where the test holds towards `to`: the last column
// where it still holds. The test holds on one run containing `from`, so it
// holds up to some column and fails beyond. The search starts at the guess
// and doubles its step until the change is bracketed, then halves: an
// estimate within a pixel costs two evaluations.
static int32_t runEnd(const IroiRingRow* row, RingTest test, int32_t from, int32_t to, double guess) {
    const int64_t dir = to >= from ? 1 : -1;
    const int64_t span = (static_cast<int64_t>(to) - from) * dir;
    const int32_t g = iroiColumnOf(guess, from < to ? from : to, from < to ? to : from);
    int64_t good = 0, bad = span + 1; // holds at good, fails at bad (or bad lies past `to`)
    const int64_t k = (static_cast<int64_t>(g) - from) * dir;
    // A guess next to the end is settled by its two neighbours, tested
    // together without branching on them (the test holds up to the end
    // only; `from` and the columns behind it hold, those past `to` fail).
    const bool before = k <= 0 || ringHolds(row, test, columnAt(from, dir, k - 1));
    const bool at = ringHolds(row, test, columnAt(from, dir, k));
    const bool after = k < span && ringHolds(row, test, columnAt(from, dir, k + 1));
    if (before && !after) return columnAt(from, dir, at ? k : k - 1);
    if (at) {
        good = k;
        for (int64_t step = 1; good + step <= span; step *= 2) {
            if (!ringHolds(row, test, columnAt(from, dir, good + step))) {
                bad = good + step;
                break;
            }
            good += step;
        }
    } else {
        bad = k;
        for (int64_t step = 1; bad - step > 0; step *= 2) {
            if (ringHolds(row, test, columnAt(from, dir, bad - step))) {
                good = bad - step;
                break;
            }
            bad -= step;
        }
    }
    while (bad - good > 1) {
        const int64_t mid = good + (bad - good) / 2;
        if (ringHolds(row, test, columnAt(from, dir, mid))) good = mid;
        else bad = mid;
    }
    return columnAt(from, dir, good);
}

// The column of c0..c1 with the smallest distance. dx changes sign between
// floor(centerCol) and the column after it (the conversion of a column
// rounds monotonically and keeps whole numbers on their side of the
// centre), so the smallest |dx| is at one of the two, or at the window's
// edge nearest to them.
static int32_t nearestColumn(const IroiRingRow* row, int32_t c0, int32_t c1) {
    const double below = row->below;
    const int32_t a = iroiColumnOf(below, c0, c1);
    const int32_t b = iroiColumnOf(below + 1, c0, c1);
    return sumOfSquares(row, b) < sumOfSquares(row, a) ? b : a;
}

// The runs found by searching from the column nearest the centre: exact
// for every row, used where the guess below is off.
static int32_t searchedRuns(const IroiRingRow* row, int32_t c0, int32_t c1, IroiSpan* runs) {
    const int32_t mid = nearestColumn(row, c0, c1);
    if (!ringHolds(row, RING_WITHIN_OUTER, mid)) return 0;
    const double cx = row->centerCol;
    const double outerChord = halfChord(row, row->outer);
    const int32_t first = runEnd(row, RING_WITHIN_OUTER, mid, c0, cx - outerChord);
    const int32_t last = runEnd(row, RING_WITHIN_OUTER, mid, c1, cx + outerChord);
    if (!ringHolds(row, RING_IN_HOLE, mid)) {
        runs[0] = {first, last};
        return 1;
    }
    // The hole is one run around the same column; what is left of the
    // outer run on either side of it belongs to the ring.
    const double innerChord = halfChord(row, row->inner);
    const int32_t holeFirst = runEnd(row, RING_IN_HOLE, mid, first, cx - innerChord);
    const int32_t holeLast = runEnd(row, RING_IN_HOLE, mid, last, cx + innerChord);
    int32_t count = 0;
    if (holeFirst > first) runs[count++] = {first, holeFirst - 1};
    if (holeLast < last) runs[count++] = {holeLast + 1, last};
    return count;
}

// The test "S <= limit" at four columns at once, lane k in bit k, each
// lane formed exactly as sumOfSquares forms it.
static int32_t laneHolds(const IroiRingRow* row, float limit, int32_t a, int32_t b, int32_t c, int32_t d) {
#if defined(__SSE2__)
    const __m128 dx = _mm_sub_ps(_mm_cvtepi32_ps(_mm_setr_epi32(a, b, c, d)), _mm_set1_ps(row->centerCol));
    const __m128 s = _mm_add_ps(_mm_mul_ps(dx, dx), _mm_set1_ps(row->dy2));
    return _mm_movemask_ps(_mm_cmple_ps(s, _mm_set1_ps(limit)));
#else
    const int32_t cols[4] = {a, b, c, d};
    int32_t bits = 0;
    for (int32_t k = 0; k < 4; ++k) bits |= (sumOfSquares(row, cols[k]) <= limit ? 1 : 0) << k;
    return bits;
#endif
}

// Whether the run of a test over lo..hi is exactly first..last (first <=
// last): the test holds at both ends and fails just outside them, where
// they are not the ends of lo..hi. The test holds on one run of the row,
// so these four columns settle it.
static bool runIs(const IroiRingRow* row, float limit, int32_t first, int32_t last, int32_t lo, int32_t hi) {
    if (first > last) return false;
    const int32_t bits = laneHolds(row, limit, first - 1, first, last, last + 1);
    const int32_t settled = (first > lo ? 1 : 0) | 6 | (last < hi ? 8 : 0);
    return (bits & settled) == 6;
}

// A column guessed from a real one, held to lo..hi (0 <= lo; NaN gives lo)
// and rounded down, or up: a guess needs no exact rounding, a column off
// by one only sends the row to the search. A whole number is held exactly.
constexpr double JUST_BELOW_ONE = 1.0 - 1.0 / 1048576.0;
static int32_t guessBelow(double v, int32_t lo, int32_t hi) {
    const double l = lo, h = hi;
    v = v > l ? v : l;
    v = v < h ? v : h;
    return static_cast<int32_t>(v);
}
static int32_t guessAbove(double v, int32_t lo, int32_t hi) { return guessBelow(v + JUST_BELOW_ONE, lo, hi); }

// The ring's part of the outer run first..last of a row, left and right of
// the hole, whose ends are guessed as the outer run's are.
static int32_t ringRunsAround(const IroiRingRow* row, int32_t c0, int32_t c1, int32_t first, int32_t last,
                              double innerChord, IroiSpan* runs) {
    const double cx = row->centerCol;
    const int32_t holeFirst = guessAbove(cx - innerChord, first, last);
    const int32_t holeLast = guessBelow(cx + innerChord, first, last);
    if (runIs(row, row->holeLimit, holeFirst, holeLast, first, last)) {
        int32_t count = 0;
        if (holeFirst > first) runs[count++] = {first, holeFirst - 1};
        if (holeLast < last) runs[count++] = {holeLast + 1, last};
        return count;
    }
    // No column of the run lies in the hole when the run's column of least
    // S does not: one of the two columns about the centre, held to the run.
    const int32_t a = guessBelow(row->below, first, last), b = guessBelow(row->below + 1, first, last);
    if (laneHolds(row, row->holeLimit, a, b, a, b) != 0) return searchedRuns(row, c0, c1, runs);
    runs[0] = {first, last};
    return 1;
}

// Half the chord of a limit of S on a row: the guess of where the test
// changes, 0 where the limit lies below the row's dy2.
static double chordOf(float limit, float dy2) {
    const double h = static_cast<double>(limit) - static_cast<double>(dy2);
    return h > 0 ? sqrt(h) : 0;
}

// The runs from where the circles of the two radii cross the row, half
// chords of the two limits: on nearly every row the ends are then exact,
// and four lanes of the per-pixel test per run show it. A row where they
// do not is searched.
static int32_t ringRunsFromChords(const IroiRingRow* row, int32_t c0, int32_t c1, double outerChord,
                                  double innerChord, IroiSpan* runs) {
    // S = dx * dx + dy2 rounds to dy2 or above (or is NaN with it): a limit
    // below dy2 admits no column of the row, the hole's none of it.
    if (c0 > c1 || !(row->dy2 <= row->withinLimit)) return 0;
    const double cx = row->centerCol;
    const int32_t first = guessAbove(cx - outerChord, c0, c1), last = guessBelow(cx + outerChord, c0, c1);
    if (!runIs(row, row->withinLimit, first, last, c0, c1)) return searchedRuns(row, c0, c1, runs);
    if (row->dy2 <= row->holeLimit) return ringRunsAround(row, c0, c1, first, last, innerChord, runs);
    runs[0] = {first, last};
    return 1;
}

int32_t iroiRingRuns(const IroiRingRow* row, int32_t c0, int32_t c1, IroiSpan* runs) {
    return ringRunsFromChords(row, c0, c1, chordOf(row->withinLimit, row->dy2), chordOf(row->holeLimit, row->dy2),
                              runs);
}

#if defined(__SSE2__)
// S at the columns of four rows, lane k for row k, as sumOfSquares forms it.
static __m128 rowSumsOf(__m128i cols, __m128 centerCol, __m128 dy2) {
    const __m128 dx = _mm_sub_ps(_mm_cvtepi32_ps(cols), centerCol);
    return _mm_add_ps(_mm_mul_ps(dx, dx), dy2);
}

// runIs in four lanes, one row each, lane by lane the very tests it makes
// (outside lo..hi the columns beside the run are not asked).
static __m128i runsAre(__m128 limit, __m128 centerCol, __m128 dy2, __m128i first, __m128i last, __m128i lo,
                       __m128i hi) {
    const __m128i one = _mm_set1_epi32(1);
    auto holds = [&](__m128i cols) { return _mm_castps_si128(_mm_cmple_ps(rowSumsOf(cols, centerCol, dy2), limit)); };
    const __m128i before = _mm_and_si128(holds(_mm_sub_epi32(first, one)), _mm_cmpgt_epi32(first, lo));
    const __m128i after = _mm_and_si128(holds(_mm_add_epi32(last, one)), _mm_cmpgt_epi32(hi, last));
    const __m128i ends = _mm_and_si128(holds(first), holds(last));
    return _mm_andnot_si128(_mm_or_si128(_mm_or_si128(before, after), _mm_cmpgt_epi32(first, last)), ends);
}

// Of the rows k..k + 3 with their guessed runs: the lanes (bit k for row
// k) where the row meets the disc and runIs holds for its guess, from the
// very tests runIs makes, four rows to a vector.
static int discRowsSettled(const IroiRingRow* disc, const float* dy2, const IroiSpan* runs, int32_t c0, int32_t c1) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(runs));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(runs + 2));
    const __m128i first = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i last = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128 d = _mm_loadu_ps(dy2), limit = _mm_set1_ps(disc->withinLimit);
    const __m128i settled =
        runsAre(limit, _mm_set1_ps(disc->centerCol), d, first, last, _mm_set1_epi32(c0), _mm_set1_epi32(c1));
    const __m128 meets = _mm_cmple_ps(d, limit);
    return _mm_movemask_ps(_mm_and_ps(_mm_castsi128_ps(settled), meets));
}
#endif

// What a batch's rows keep of their guesses: dy2 and the half chords, from
// which ringRunsFromChords finds the runs of a row its guesses do not
// settle.
struct RingGuesses {
    alignas(16) float dy2[IROI_RING_BATCH_ROWS];
    alignas(16) double outer[IROI_RING_BATCH_ROWS], inner[IROI_RING_BATCH_ROWS];
    uint32_t settled; // bit k: row k's runs are given by its guesses
};

static void ringChordsOfRow(const IroiRingRow* ring, float centerRow, int32_t top, int32_t k, RingGuesses* g) {
    const float dy = static_cast<float>(top + k) - centerRow;
    g->dy2[k] = dy * dy;
    g->outer[k] = chordOf(ring->withinLimit, g->dy2[k]);
    g->inner[k] = chordOf(ring->holeLimit, g->dy2[k]);
}

#if defined(__SSE2__)
// The guesses of two rows in a pair of double lanes, from their half
// chords, held as guessBelow holds them (max and min pick as its
// comparisons do, a NaN giving the lower bound). Lanes 0 and 1 of the
// results hold the two rows.
struct RingPairGuesses {
    __m128i first, last, holeFirst, holeLast;
};

static RingPairGuesses ringPairGuesses(__m128d outer, __m128d inner, __m128d centre, __m128d lo, __m128d hi,
                                       bool holeMissed) {
    const __m128d up = _mm_set1_pd(JUST_BELOW_ONE);
    auto held = [](__m128d v, __m128d l, __m128d h) { return _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(v, l), h)); };
    RingPairGuesses p;
    p.first = held(_mm_add_pd(_mm_sub_pd(centre, outer), up), lo, hi);
    p.last = held(_mm_add_pd(centre, outer), lo, hi);
    if (holeMissed) {
        // No row of the pair reaches the hole: its guesses are not asked.
        p.holeFirst = p.holeLast = _mm_setzero_si128();
        return p;
    }
    const __m128d runFirst = _mm_cvtepi32_pd(p.first), runLast = _mm_cvtepi32_pd(p.last);
    p.holeFirst = held(_mm_add_pd(_mm_sub_pd(centre, inner), up), runFirst, runLast);
    p.holeLast = held(_mm_add_pd(centre, inner), runFirst, runLast);
    return p;
}

// Limits of S up to this keep a half chord below 4096 columns, where a
// square root in float32 lies within a thousandth of a column of the one
// in double: a guess, still, which the lanes' tests confirm or not.
constexpr float SINGLE_CHORD_LIMIT = 16777216.0f; // 2^24

// Half the chords of a limit on four rows (0 where the limit lies below
// the row's dy2, as chordOf gives them), in two pairs of double lanes.
// Small limits take one square root in float32 for all four rows; the
// difference of two float32 values rounds once either way.
static void quadChords(__m128 limit, __m128 dy2, bool single, __m128d* low, __m128d* high) {
    if (single) {
        const __m128 chords = _mm_sqrt_ps(_mm_max_ps(_mm_sub_ps(limit, dy2), _mm_setzero_ps()));
        *low = _mm_cvtps_pd(chords);
        *high = _mm_cvtps_pd(_mm_movehl_ps(chords, chords));
        return;
    }
    const __m128d wide = _mm_cvtps_pd(limit), zero = _mm_setzero_pd();
    *low = _mm_sqrt_pd(_mm_max_pd(_mm_sub_pd(wide, _mm_cvtps_pd(dy2)), zero));
    *high = _mm_sqrt_pd(_mm_max_pd(_mm_sub_pd(wide, _mm_cvtps_pd(_mm_movehl_ps(dy2, dy2))), zero));
}

// The runs of rows k..k + 3 from their guesses, as ringRunsFromChords
// gives them where the guesses hold: none where the outer limit admits no
// column; the outer run where the hole misses the row; else the parts of
// the outer run left and right of the hole that hold a column, the left
// one first. Other lanes' runs are replaced afterwards.
static void settledRuns(__m128i first, __m128i last, __m128i holeFirst, __m128i holeLast, __m128 meets, __m128 noHole,
                        IroiRingRowsRuns* out, int32_t k) {
    const __m128i one = _mm_set1_epi32(1), whole = _mm_castps_si128(noHole);
    auto pick = [](__m128i when, __m128i a, __m128i b) {
        return _mm_or_si128(_mm_and_si128(when, a), _mm_andnot_si128(when, b));
    };
    const __m128i hasLeft = _mm_cmpgt_epi32(holeFirst, first), hasRight = _mm_cmpgt_epi32(last, holeLast);
    const __m128i rightFirst = _mm_add_epi32(holeLast, one);
    const __m128i firstEnds = pick(_mm_or_si128(whole, hasLeft), first, rightFirst);
    const __m128i lastEnds = pick(whole, last, pick(hasLeft, _mm_sub_epi32(holeFirst, one), last));
    // Counts: 1 for the whole run, else one per part (the masks are -1).
    const __m128i parts = _mm_sub_epi32(_mm_setzero_si128(), _mm_add_epi32(hasLeft, hasRight));
    const __m128i counts = _mm_and_si128(_mm_castps_si128(meets), pick(whole, one, parts));
    const __m128i firstRuns = _mm_unpacklo_epi32(firstEnds, lastEnds);
    const __m128i firstRunsHigh = _mm_unpackhi_epi32(firstEnds, lastEnds);
    const __m128i secondRuns = _mm_unpacklo_epi32(rightFirst, last);
    const __m128i secondRunsHigh = _mm_unpackhi_epi32(rightFirst, last);
    auto store = [&](int32_t row, __m128i runs) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out->runs[k + row]), runs);
    };
    store(0, _mm_unpacklo_epi64(firstRuns, secondRuns));
    store(1, _mm_unpackhi_epi64(firstRuns, secondRuns));
    store(2, _mm_unpacklo_epi64(firstRunsHigh, secondRunsHigh));
    store(3, _mm_unpackhi_epi64(firstRunsHigh, secondRunsHigh));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out->counts + k), counts);
}

// Rows k..k + 3 of the batch, kept in registers from their dy2 to what the
// lanes tell: a row is settled where the outer limit admits none of it, or
// where the outer run's guess holds and the hole either misses the row or
// its guess holds too; ringRunsFromChords then gives the runs of the
// guesses. Rows past the batch's end are formed too and not used.
static void ringQuadGuesses(const IroiRingRow* ring, float centerRow, int32_t top, int32_t k, int32_t c0, int32_t c1,
                            RingGuesses* g, IroiRingRowsRuns* out) {
    const __m128i rows = _mm_add_epi32(_mm_set1_epi32(top + k), _mm_setr_epi32(0, 1, 2, 3));
    const __m128 dy = _mm_sub_ps(_mm_cvtepi32_ps(rows), _mm_set1_ps(centerRow));
    const __m128 d = _mm_mul_ps(dy, dy);
    const __m128d centre = _mm_set1_pd(ring->centerCol), lo = _mm_set1_pd(c0), hi = _mm_set1_pd(c1);
    const __m128 withinLimit = _mm_set1_ps(ring->withinLimit), holeLimit = _mm_set1_ps(ring->holeLimit);
    const __m128 meets = _mm_cmple_ps(d, withinLimit), noHole = _mm_cmpnle_ps(d, holeLimit);
    const int32_t missed = _mm_movemask_ps(noHole);
    const bool single = ring->withinLimit <= SINGLE_CHORD_LIMIT && ring->holeLimit <= SINGLE_CHORD_LIMIT;
    __m128d outerLow, outerHigh, innerLow = _mm_setzero_pd(), innerHigh = _mm_setzero_pd();
    quadChords(withinLimit, d, single, &outerLow, &outerHigh);
    if (missed != 15) quadChords(holeLimit, d, single, &innerLow, &innerHigh);
    const RingPairGuesses a = ringPairGuesses(outerLow, innerLow, centre, lo, hi, (missed & 3) == 3);
    const RingPairGuesses b = ringPairGuesses(outerHigh, innerHigh, centre, lo, hi, (missed & 12) == 12);
    const __m128i first = _mm_unpacklo_epi64(a.first, b.first), last = _mm_unpacklo_epi64(a.last, b.last);
    const __m128i holeFirst = _mm_unpacklo_epi64(a.holeFirst, b.holeFirst);
    const __m128i holeLast = _mm_unpacklo_epi64(a.holeLast, b.holeLast);
    const __m128 cx = _mm_set1_ps(ring->centerCol);
    const __m128i outerOk = runsAre(withinLimit, cx, d, first, last, _mm_set1_epi32(c0), _mm_set1_epi32(c1));
    const __m128i holeOk =
        missed == 15 ? _mm_setzero_si128() : runsAre(holeLimit, cx, d, holeFirst, holeLast, first, last);
    const __m128i guessed = _mm_and_si128(outerOk, _mm_or_si128(_mm_castps_si128(noHole), holeOk));
    const __m128i settled = _mm_or_si128(_mm_andnot_si128(_mm_castps_si128(meets), _mm_set1_epi32(-1)), guessed);
    _mm_store_ps(g->dy2 + k, d);
    _mm_store_pd(g->outer + k, outerLow);
    _mm_store_pd(g->outer + k + 2, outerHigh);
    _mm_store_pd(g->inner + k, innerLow);
    _mm_store_pd(g->inner + k + 2, innerHigh);
    g->settled |= static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(settled))) << k;
    settledRuns(first, last, holeFirst, holeLast, meets, noHole, out, k);
}
#endif

static void ringGuesses(const IroiRingRow* ring, float centerRow, int32_t top, int32_t rows, int32_t c0, int32_t c1,
                        RingGuesses* g, IroiRingRowsRuns* out) {
    g->settled = 0;
    int32_t k = 0;
#if defined(__SSE2__)
    for (; k < rows; k += 4) ringQuadGuesses(ring, centerRow, top, k, c0, c1, g, out);
#else
    (void)c0, (void)c1, (void)out;
#endif
    for (; k < rows; ++k) ringChordsOfRow(ring, centerRow, top, k, g);
}

void iroiRingRowsRuns(const IroiRingRow* ring, float centerRow, int32_t top, int32_t rows, int32_t c0, int32_t c1,
                      IroiRingRowsRuns* out) {
    RingGuesses g;
    ringGuesses(ring, centerRow, top, rows, c0, c1, &g, out);
    IroiRingRow row = *ring;
    for (int32_t k = 0; k < rows; ++k) {
        if ((g.settled >> k & 1) != 0) continue;
        row.dy2 = g.dy2[k];
        out->counts[k] = ringRunsFromChords(&row, c0, c1, g.outer[k], g.inner[k], out->runs[k]);
    }
}

// The guess of each row from where the rim crosses it, for rows
// top..top + rows - 1, and their dy * dy.
static void discGuesses(const IroiRingRow* disc, float centerRow, int32_t top, int32_t rows, int32_t c0, int32_t c1,
                        float* dy2, IroiSpan* runs) {
    for (int32_t k = 0; k < rows; ++k) {
        const float dy = static_cast<float>(top + k) - centerRow;
        dy2[k] = dy * dy;
    }
    const double cx = disc->centerCol, limit = disc->withinLimit;
    int32_t k = 0;
#if defined(__SSE2__)
    // Two rows to a pair of double lanes, as guessAbove and guessBelow
    // form them; a NaN chord (rows above and below the disc) gives c0.
    const __m128d centre = _mm_set1_pd(cx), sums = _mm_set1_pd(limit), up = _mm_set1_pd(JUST_BELOW_ONE);
    const __m128d lo = _mm_set1_pd(c0), hi = _mm_set1_pd(c1);
    auto held = [&](__m128d v) { return _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(v, lo), hi)); };
    auto guessPair = [&](__m128d chord, int32_t at) {
        alignas(16) int32_t first[4], last[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(first), held(_mm_add_pd(_mm_sub_pd(centre, chord), up)));
        _mm_store_si128(reinterpret_cast<__m128i*>(last), held(_mm_add_pd(centre, chord)));
        runs[at] = IroiSpan{first[0], last[0]};
        runs[at + 1] = IroiSpan{first[1], last[1]};
    };
    // Four rows' chords as the ring's rows take them (a small disc's from
    // one float32 square root); a row the disc misses gets a chord of 0,
    // and its check, not its guess, leaves it empty.
    const bool single = disc->withinLimit <= SINGLE_CHORD_LIMIT;
    for (; k + 4 <= rows; k += 4) {
        __m128d low, high;
        quadChords(_mm_set1_ps(disc->withinLimit), _mm_loadu_ps(dy2 + k), single, &low, &high);
        guessPair(low, k);
        guessPair(high, k + 2);
    }
    for (; k + 2 <= rows; k += 2) {
        const __m128 squares = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dy2 + k)));
        guessPair(_mm_sqrt_pd(_mm_sub_pd(sums, _mm_cvtps_pd(squares))), k);
    }
#endif
    for (; k < rows; ++k) {
        const double chord = sqrt(limit - static_cast<double>(dy2[k]));
        runs[k] = IroiSpan{guessAbove(cx - chord, c0, c1), guessBelow(cx + chord, c0, c1)};
    }
}


// The guesses of all the rows come first: their square roots do not wait
// on each other, nor on the checks of the rows before.
void iroiDiscRowRuns(const IroiRingRow* disc, float centerRow, int32_t top, int32_t rows, int32_t c0, int32_t c1,
                     IroiSpan* runs) {
    float dy2[IROI_DISC_BATCH_ROWS];
    discGuesses(disc, centerRow, top, rows, c0, c1, dy2, runs);
    IroiRingRow row = *disc;
    for (int32_t k = 0; k < rows; ++k) {
#if defined(__SSE2__)
        // Four rows whose guesses all hold are settled at once.
        if (k % 4 == 0 && rows - k >= 4 && discRowsSettled(disc, dy2 + k, runs + k, c0, c1) == 0xF) {
            k += 3;
            continue;
        }
#endif
        row.dy2 = dy2[k];
        if (!(row.dy2 <= row.withinLimit)) {
            runs[k] = IroiSpan{c0, c0 - 1};
        } else if (!runIs(&row, row.withinLimit, runs[k].first, runs[k].last, c0, c1)) {
            IroiSpan found[IROI_RING_MAX_RUNS];
            runs[k] = iroiRingRuns(&row, c0, c1, found) > 0 ? found[0] : IroiSpan{c0, c0 - 1};
        }
    }
}
