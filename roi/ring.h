// SPDX-License-Identifier: Apache-2.0
// The distance test of the circle and of the sector's ring along one row.
//
// A pixel's distance is d = sqrtf(dx * dx + dy * dy) with dx = j - centerCol
// in float32. Along a row dy is fixed and dx is monotonic in the column,
// because the conversion of j and the subtraction both round monotonically;
// so dx * dx falls while dx <= 0 and rises from there on, and so do the sum
// and its square root. Every test "d <= limit" therefore holds on one run of
// columns around the point nearest the centre, and the ring test
// "inner <= d <= outer" on at most two runs. Their ends are found with the
// very same per-pixel expression, so the runs are exactly the pixels the
// per-pixel test passes, whatever the parameters are.
//
// sqrtf is correctly rounded, hence monotonic, so "outer >= d" holds exactly
// for the sums S = dx * dx + dy * dy up to a float limit, and the hole test
// "not d >= inner" likewise: the searches compare S with these two limits,
// found once per shape, instead of taking square roots.
//
// On nearly every row the ends are where the rims cross the row, computed
// in double: four columns of the test per run (both ends and the columns
// beside them) confirm such a guess at once, and only a row where one is
// off is searched column by column.
#pragma once

#include <stdint.h>

#include "roi/paint.h"

constexpr int32_t IROI_RING_MAX_RUNS = 2;

// A real column bound as a column of lo..hi: clamped, NaN gives lo.
static inline int32_t iroiColumnOf(double v, int32_t lo, int32_t hi) {
    if (!(v >= lo)) return lo;
    if (v > hi) return hi;
    return static_cast<int32_t>(v);
}

// ceil(v) and floor(v) as columns of lo..hi, as iroiColumnOf gives them,
// without rounding in double first. The step from the truncation is
// added, not branched on: whether v has a fraction follows no pattern.
static inline int32_t iroiCeilColumn(double v, int32_t lo, int32_t hi) {
    if (!(v > lo)) return lo;
    if (v > hi) return hi;
    const int32_t t = static_cast<int32_t>(v);
    return t + static_cast<int32_t>(t < v);
}
static inline int32_t iroiFloorColumn(double v, int32_t lo, int32_t hi) {
    if (!(v >= lo)) return lo;
    if (v >= hi) return hi;
    const int32_t t = static_cast<int32_t>(v);
    return t - static_cast<int32_t>(t > v);
}

struct IroiRingRow {
    float centerCol;
    float dy2;         // dy * dy of the row, in float32
    float inner;       // d >= inner belongs; -infinity for a full disc
    float outer;       // outer >= d belongs
    float withinLimit; // outer >= sqrtf(S) exactly when S <= withinLimit
    float holeLimit;   // not sqrtf(S) >= inner exactly when S <= holeLimit (S not NaN)
    double below;      // floor(centerCol): the least S lies there or one column on
};

// A ring of the two radii about the column centerCol, for rows whose dy2
// is set afterwards.
IroiRingRow iroiRingOf(float centerCol, float inner, float outer);

// The columns of c0..c1 whose distance passes both tests, as sorted
// disjoint runs; returns their number (0 to IROI_RING_MAX_RUNS).
int32_t iroiRingRuns(const IroiRingRow* row, int32_t c0, int32_t c1, IroiSpan* runs);

// The runs of a batch of rows, found before any of them is used: the
// square roots of all the rows come first (they then wait neither on each
// other nor on the rows before), and four rows whose guessed ends of the
// outer run and of the hole all hold are settled at once. Row k of the
// batch is top + k, its dy2 formed as (i - centerRow)^2 in float32.
constexpr int32_t IROI_RING_BATCH_ROWS = 32;
static_assert(IROI_RING_BATCH_ROWS % 4 == 0 && IROI_RING_BATCH_ROWS <= 32, "four rows to a vector, a bit per row");
struct IroiRingRowsRuns {
    IroiSpan runs[IROI_RING_BATCH_ROWS][IROI_RING_MAX_RUNS];
    int32_t counts[IROI_RING_BATCH_ROWS];
};
// iroiRingRuns for the rows top..top + rows - 1 (rows <= IROI_RING_BATCH_ROWS,
// c0 <= c1) of a ring about a centre at centerRow.
void iroiRingRowsRuns(const IroiRingRow* ring, float centerRow, int32_t top, int32_t rows, int32_t c0, int32_t c1,
                      IroiRingRowsRuns* out);

// The most rows iroiDiscRowRuns takes at once.
constexpr int32_t IROI_DISC_BATCH_ROWS = 64;
// For a ring without a hole (inner -infinity): the one run of each of the
// rows top..top + rows - 1 (rows <= IROI_DISC_BATCH_ROWS, c0 <= c1), about
// a centre at centerRow, into runs (first > last where none passes).
void iroiDiscRowRuns(const IroiRingRow* disc, float centerRow, int32_t top, int32_t rows, int32_t c0, int32_t c1,
                     IroiSpan* runs);
