// SPDX-License-Identifier: Apache-2.0
// Polygon filled by the even-odd rule, counting the crossings of the
// pixel's row with the edges that lie at or to the left of the pixel. The
// ring is closed in the caller's record by copies of its first two vertices.
//
// Whether an edge crosses a row, where (xc), and whether it only touches
// the row at a vertex do not depend on the column. So each pair of an edge
// and a row is evaluated once, with the very expressions of the per-pixel
// count, giving the first column at or right of the crossing; a pixel lies
// inside exactly when an odd number of those columns lie at or left of it.
// A touch counts twice and so never changes the parity; it is left out.
//
// An edge can only cross the rows whose float32 value lies between its
// ends: on any other row both ends lie strictly on one side, so the product
// of their distances is not negative, rounded or not, and the start is not
// on the row. So each edge gets those rows of the window once and is
// evaluated on them only.
//
// Four ways to turn the columns into pixels, with the same result:
// - a polygon of a few edges (up to FEW_EDGES reach the window, which is
//   more than a few columns wide) keeps each row's columns, found a group
//   of rows at a time; a row crossed twice or not at all is one run or
//   none, and such rows are written together;
// - otherwise, a window up to NARROW_COLUMNS wide takes bands of rows,
//   edge by edge: every crossing toggles its column's bit in its row, so
//   that a row's set bits are the columns where the parity changes, in
//   order: the runs lie between the first and second, the third and
//   fourth, and so on, and nothing is sorted;
// - one up to BANDED_COLUMNS wide does the same with a row of words per
//   row, and hands each band's bits to the paint layer, which writes the
//   pixels where their running parity is odd (iroiPaintRowsChanges) in one
//   pass of vector stores, however many short runs the row has;
// - a wider one walks the rows with the edges active on each, kept in the
//   x order of their crossings from row to row (edges join, sorted by
//   their first row, and leave past their last row), so that a row's
//   columns come out sorted at the cost of a move per pair of edges that
//   cross between two rows, and the runs lie between the first and second
//   column, the third and fourth, and so on: its few long runs are written
//   as the crossings of each row are found, while the stores of the rows
//   before are still going out.
#include <math.h>


#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Eight lanes for processors that have them, chosen when the process runs.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define IROI_HAVE_WIDE_LANES 1
#endif

#include "platform/platform.h"
#include "roi/columns.h"
#include "roi/index_sort.h"
#include "roi/roi.h"
#include "roi/paint.h"

constexpr float ZERO = 0.0f;
// Below 2^24 every integer converts to float32 exactly.
constexpr float EXACT_INTEGER_LIMIT = 16777216.0f;

bool iroiPolygonWideLanes = true;

constexpr int32_t LANES = 4;
constexpr int32_t WIDE_LANES = 8;
// Active edges are padded to a whole group of either width.
constexpr int32_t EDGE_SLOTS = (IROI_MAX_POLYGON_VERTICES + WIDE_LANES - 1) / WIDE_LANES * WIDE_LANES;
static_assert(EDGE_SLOTS <= IROI_INDEX_SORT_MAX, "edge numbers fit a byte");
// At most one run per two crossings, and one more left open at the end.
constexpr int32_t MAX_RUNS = IROI_MAX_POLYGON_VERTICES / 2 + 1;

constexpr int32_t WORD_BITS = 64;
constexpr int32_t BAND_WORDS = 4;
constexpr int32_t NARROW_COLUMNS = BAND_WORDS * WORD_BITS;
constexpr int32_t BAND_ROWS = 64;

// An edge that can cross rows firstRow..lastRow of the window: it runs
// from (ax, ay) to (bx, by), with dx = ax - bx and dy = ay - by as the
// crossing takes them, topX the column of its upper end, and py the row
// of the vertex before its start.
struct PolygonEdge {
    float ax, ay, by, py, dx, dy, topX;
    int32_t firstRow, lastRow;
};

// From 2^24 on, where integers round to float32: the first of lo..hi that
// compares at or above x (a whole number there), lo < result <= hi.
static int64_t firstRoundedAtOrAbove(float x, int32_t lo) {
    int64_t j = static_cast<int64_t>(static_cast<double>(x));
    while (j - 1 > lo && static_cast<float>(j - 1) >= x) --j;
    while (static_cast<float>(j) < x) ++j;
    return j;
}

// The first of lo..hi (lo >= 0) whose float32 value is at or above x, as
// the per-pixel comparisons decide it; hi + 1 when there is none.
static inline int64_t firstAtOrAbove(float x, int32_t lo, int32_t hi) {
    if (static_cast<float>(lo) >= x) return lo;
    if (!(static_cast<float>(hi) >= x)) return static_cast<int64_t>(hi) + 1;
    if (!(x < EXACT_INTEGER_LIMIT)) return firstRoundedAtOrAbove(x, lo);
    // lo < x <= hi, so x is positive and converts, rounded down, exactly.
    const int32_t whole = static_cast<int32_t>(x);
    return static_cast<float>(whole) < x ? whole + 1 : whole;
}

// The last of lo..hi (lo >= 0) whose float32 value is at or below x;
// lo - 1 when there is none.
static int64_t lastAtOrBelow(float x, int32_t lo, int32_t hi) {
    if (static_cast<float>(hi) <= x) return hi;
    if (!(static_cast<float>(lo) <= x)) return static_cast<int64_t>(lo) - 1;
    // lo <= x < hi: x is positive and converts, rounded down, exactly.
    if (x < EXACT_INTEGER_LIMIT) return static_cast<int32_t>(x);
    // A whole number from 2^24 on; the integers above it that round down
    // to it compare equal.
    int64_t j = static_cast<int64_t>(static_cast<double>(x));
    if (j < lo) j = lo;
    while (j + 1 < hi && static_cast<float>(j + 1) <= x) ++j;
    return j;
}

// Crossing of an edge with the row y that changes the parity, at *x: the
// row passes strictly between the ends, or exactly through the start (an
// end lying alone on the row is counted by the next edge); a vertex where
// the boundary only touches the row counts twice, so not at all here; an
// edge lying along the row gives a NaN and counts nothing. The definition
// for every target, and the code where there are no SSE lanes.
[[maybe_unused]] static bool parityCrossing(float ax, float ay, float by, float py, float dx, float dy, float y,
                                            float* x) {
    const float dA = ay - y, dB = by - y;
    const bool startOnRow = ay == y;
    const bool touch = startOnRow && (py - y) * dB > ZERO;
    *x = ax - (dx * dA) / dy;
    return (dA * dB < ZERO || startOnRow) && !touch && *x == *x;
}

// The lanes set in `lanes` hold crossings from 2^24 on, where rounding
// up in the lanes is not exact: their first columns, from xs, settled one
// by one.
[[maybe_unused]] static void settleRounded(int32_t lanes, const float* xs, int32_t c0, int32_t c1, int32_t* from) {
    for (; lanes != 0; lanes &= lanes - 1) {
        const int32_t l = __builtin_ctz(static_cast<uint32_t>(lanes));
        from[l] = static_cast<int32_t>(firstAtOrAbove(xs[l], c0, c1));
    }
}

#if defined(__SSE2__)
// parityCrossing and firstAtOrAbove for four pairs of an edge and a row at
// once: counts is all ones where the pair changes the parity, x is the
// crossing and from the first column of c0..c1 at or right of it, except in
// the `rounded` lanes that settleRounded must settle. The lanes round every
// operation exactly as the scalar expressions do.
struct LaneCrossings {
    __m128 counts, x;
    __m128i from;
    int32_t rounded;
};

static inline LaneCrossings laneCrossings(__m128 ax, __m128 ay, __m128 by, __m128 py, __m128 dx, __m128 dy, __m128 y,
                                          int32_t c0, int32_t c1) {
    const __m128 zero = _mm_setzero_ps();
    const __m128 dA = _mm_sub_ps(ay, y), dB = _mm_sub_ps(by, y);
    const __m128 startOnRow = _mm_cmpeq_ps(ay, y);
    const __m128 touch = _mm_and_ps(startOnRow, _mm_cmpgt_ps(_mm_mul_ps(_mm_sub_ps(py, y), dB), zero));
    const __m128 x = _mm_sub_ps(ax, _mm_div_ps(_mm_mul_ps(dx, dA), dy));
    const __m128 considered = _mm_or_ps(_mm_cmplt_ps(_mm_mul_ps(dA, dB), zero), startOnRow);
    const __m128 counts = _mm_and_ps(_mm_andnot_ps(touch, considered), _mm_cmpeq_ps(x, x));
    // c0 at or right of x, c1 + 1 when c1 is not, else x rounded up
    // (exact below 2^24).
    const __m128i atLeft = _mm_castps_si128(_mm_cmpge_ps(_mm_set1_ps(static_cast<float>(c0)), x));
    const __m128i pastRight = _mm_castps_si128(_mm_cmpnge_ps(_mm_set1_ps(static_cast<float>(c1)), x));
    __m128i t = _mm_cvttps_epi32(x);
    t = _mm_sub_epi32(t, _mm_castps_si128(_mm_cmplt_ps(_mm_cvtepi32_ps(t), x)));
    __m128i from = _mm_or_si128(_mm_and_si128(atLeft, _mm_set1_epi32(c0)), _mm_andnot_si128(atLeft, t));
    from = _mm_or_si128(_mm_and_si128(pastRight, _mm_set1_epi32(c1 + 1)), _mm_andnot_si128(pastRight, from));
    const __m128 rounded = _mm_andnot_ps(_mm_castsi128_ps(_mm_or_si128(atLeft, pastRight)),
                                         _mm_cmpge_ps(x, _mm_set1_ps(EXACT_INTEGER_LIMIT)));
    return LaneCrossings{counts, x, from, _mm_movemask_ps(_mm_and_ps(rounded, counts))};
}
#endif

// Edge k runs from slot k + 1 to slot k + 2 (vertex 1 to 2 first, vertex 0
// to 1 last), slot k being the vertex before it. Kept are the edges that
// span a row of the window and have no NaN end (a NaN end makes every
// crossing NaN); returns their number.
static int32_t windowEdges(const IroiPoint* v, int32_t n, const IroiWindow* w, PolygonEdge* edges) {
    int32_t count = 0;
    for (int32_t k = 0; k < n; ++k) {
        const IroiPoint a = v[k + 1], b = v[k + 2];
        if (a.x != a.x || a.y != a.y || b.x != b.x || b.y != b.y) continue;
        const bool down = a.y <= b.y;
        const float top = down ? a.y : b.y, bottom = down ? b.y : a.y;
        const int64_t first = firstAtOrAbove(top, w->r0, w->r1), last = lastAtOrBelow(bottom, w->r0, w->r1);
        if (first > last) continue;
        edges[count++] = PolygonEdge{a.x, a.y, b.y, v[k].y, a.x - b.x, a.y - b.y, down ? a.x : b.x,
                                     static_cast<int32_t>(first), static_cast<int32_t>(last)};
    }
    return count;
}

// ---- Narrow windows: parity bits --------------------------------------

// One bit per column of the window (bit c - c0 of word (c - c0) / 64) for
// BAND_ROWS rows from `top`: set where an odd number of crossings have
// their first column.
struct ParityBand {
    uint64_t bits[BAND_ROWS][BAND_WORDS];
    int32_t top;
};

// Column counted from the window's first, 0 <= column < NARROW_COLUMNS.
static void toggle(ParityBand* band, int32_t row, uint32_t column) {
    band->bits[row - band->top][column / WORD_BITS] ^= uint64_t{1} << (column % WORD_BITS);
}

// Toggles the columns where edge d crosses rows from..to of the band.
static void toggleEdgeCrossings(const PolygonEdge& d, int32_t from, int32_t to, const IroiWindow* w, ParityBand* band) {
#if defined(__SSE2__)
    const __m128 ax = _mm_set1_ps(d.ax), ay = _mm_set1_ps(d.ay), by = _mm_set1_ps(d.by), py = _mm_set1_ps(d.py);
    const __m128 dx = _mm_set1_ps(d.dx), dy = _mm_set1_ps(d.dy);
    for (int32_t i = from; i <= to; i += LANES) {
        const __m128 y = _mm_cvtepi32_ps(_mm_setr_epi32(i, i + 1, i + 2, i + 3));
        const LaneCrossings c = laneCrossings(ax, ay, by, py, dx, dy, y, w->c0, w->c1);
        int32_t columns[LANES];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(columns), c.from);
        if (c.rounded != 0) {
            float xs[LANES];
            _mm_storeu_ps(xs, c.x);
            settleRounded(c.rounded, xs, w->c0, w->c1, columns);
        }
        const int32_t rows = to - i + 1 < LANES ? to - i + 1 : LANES;
        int32_t counted = _mm_movemask_ps(c.counts) & ((1 << rows) - 1);
        for (; counted != 0; counted &= counted - 1) {
            const int32_t l = __builtin_ctz(static_cast<uint32_t>(counted));
            // A crossing right of the window starts no pixel.
            if (columns[l] <= w->c1) toggle(band, i + l, static_cast<uint32_t>(columns[l] - w->c0));
        }
    }
#else
    for (int32_t i = from; i <= to; ++i) {
        float x;
        if (!parityCrossing(d.ax, d.ay, d.by, d.py, d.dx, d.dy, static_cast<float>(i), &x)) continue;
        const int64_t column = firstAtOrAbove(x, w->c0, w->c1);
        if (column <= w->c1) toggle(band, i, static_cast<uint32_t>(column - w->c0));
    }
#endif
}

// The runs of one row of `width` columns from c0 whose bits are set where
// the parity changes: each set bit opens a run or closes the open one, and
// a run still open at the end reaches the window's end.
static int32_t parityRuns(const uint64_t* bits, int32_t width, int32_t c0, IroiSpan* runs) {
    int32_t made = 0;
    bool open = false;
    for (int32_t word = 0; word * WORD_BITS < width; ++word) {
        for (uint64_t b = bits[word]; b != 0; b &= b - 1) {
            const int32_t column = c0 + word * WORD_BITS + __builtin_ctzll(b);
            if (open) runs[made++].last = column - 1;
            else runs[made].first = column;
            open = !open;
        }
    }
    if (open) runs[made++].last = c0 + width - 1;
    return made;
}

// A window of a few columns: a row's pixels are the columns where the
// parity of the set bits up to them is odd (as parityRuns reads them),
// and rows with the same pixels are written together (columns.h).
static void paintParityColumns(const IroiPaint* paint, const ParityBand* band, const IroiWindow* w, int32_t bottom) {
    static_assert(BAND_ROWS <= IROI_COLUMN_BITS_ROWS, "a band's rows fit at once");
    const uint32_t columns = (1u << (w->c1 - w->c0 + 1)) - 1;
    uint8_t rowBits[BAND_ROWS];
    for (int32_t i = band->top; i <= bottom; ++i) {
        uint32_t odd = static_cast<uint32_t>(band->bits[i - band->top][0]) & 0xffu;
        odd ^= odd << 1;
        odd ^= odd << 2;
        odd ^= odd << 4;
        rowBits[i - band->top] = static_cast<uint8_t>(odd & columns);
    }
    const IroiWindow rows = {w->c0, band->top, w->c1, bottom};
    iroiPaintColumnBits(paint, &rows, rowBits);
}

// ---- Windows of a few columns: pieces of edges ------------------------

// Where an edge crosses a row of a window of a few columns, away from its
// ends (the row at least MARGIN_ROWS from both, so that the distances to
// the ends have opposite signs, neither is zero and their product neither
// underflows nor is NaN): its crossing x moves monotonically down the
// rows, and so does the first column at or right of it. Its rows there
// split into at most one piece per column of the window and one right of
// it, each toggling the parity from one column on (the piece right of the
// window starts no pixel). Only the rows near the ends are taken row by
// row; a stretch of rows where no such piece is active has the same
// pixels on every row, by the columns the active pieces toggle.
constexpr int32_t MARGIN_ROWS = 4;

enum PieceKind : int32_t { PIECE_COLUMN, PIECE_BY_ROWS };

struct EdgePiece {
    int32_t first, last, edge;
    PieceKind kind;
    int32_t column; // a PIECE_COLUMN's column, counted from the window's first
};

// The most pieces of one edge: the rows near both ends, and one for each
// column of the window and one right of it.
constexpr int32_t EDGE_PIECES = IROI_COLUMN_WINDOW_COLUMNS + 3;

// The first column at or right of where edge d crosses row i, far from
// its ends, counted from the window's first (its width when right of it),
// as laneCrossings and firstAtOrAbove settle the crossing's column.
static int32_t crossingColumn(const PolygonEdge& d, int32_t i, const IroiWindow* w) {
    const float x = d.ax - (d.dx * (d.ay - static_cast<float>(i))) / d.dy;
    return static_cast<int32_t>(firstAtOrAbove(x, w->c0, w->c1) - w->c0);
}

// The last row of from..to whose crossing has the column of row from's.
static int32_t lastInColumn(const PolygonEdge& d, int32_t from, int32_t to, int32_t column, const IroiWindow* w) {
    while (from < to) {
        const int32_t middle = from + (to - from + 1) / 2;
        if (crossingColumn(d, middle, w) == column) from = middle;
        else to = middle - 1;
    }
    return from;
}

static void addPiece(EdgePiece* pieces, int32_t* count, int32_t first, int32_t last, int32_t edge, PieceKind kind,
                     int32_t column, const IroiWindow* w) {
    if (first > last || (kind == PIECE_COLUMN && column > w->c1 - w->c0)) return;
    pieces[(*count)++] = EdgePiece{first, last, edge, kind, column};
}

// The pieces of edge k within rows w->r0..w->r1.
static void edgePieces(const PolygonEdge* edges, int32_t k, const IroiWindow* w, EdgePiece* pieces, int32_t* count) {
    const PolygonEdge& d = edges[k];
    const int32_t first = d.firstRow > w->r0 ? d.firstRow : w->r0, last = d.lastRow < w->r1 ? d.lastRow : w->r1;
    if (first > last) return;
    int32_t from = d.firstRow + MARGIN_ROWS, to = d.lastRow - MARGIN_ROWS;
    if (from < first) from = first;
    if (to > last) to = last;
    const bool exact = isfinite(d.ax) && isfinite(d.dx) && isfinite(d.dy) && d.lastRow < EXACT_INTEGER_LIMIT;
    if (!exact || from > to || !isfinite(d.ax - (d.dx * (d.ay - static_cast<float>(from))) / d.dy) ||
        !isfinite(d.ax - (d.dx * (d.ay - static_cast<float>(to))) / d.dy)) {
        addPiece(pieces, count, first, last, k, PIECE_BY_ROWS, 0, w);
        return;
    }
    addPiece(pieces, count, first, from - 1, k, PIECE_BY_ROWS, 0, w);
    for (int32_t row = from; row <= to;) {
        const int32_t column = crossingColumn(d, row, w);
        const int32_t end = lastInColumn(d, row, to, column, w);
        addPiece(pieces, count, row, end, k, PIECE_COLUMN, column, w);
        row = end + 1;
    }
    addPiece(pieces, count, to + 1, last, k, PIECE_BY_ROWS, 0, w);
}

// Rows top..bottom, over which the pieces active[0..activeCount) all hold
// and the column pieces toggle the columns whose bits are set in toggles.
static void paintPieceStretch(const IroiPaint* paint, const PolygonEdge* edges, const EdgePiece* pieces,
                              const int32_t* active, int32_t activeCount, uint32_t toggles, const IroiWindow* w,
                              int32_t top, int32_t bottom) {
    if (top > bottom) return;
    if (activeCount == 0) {
        uint32_t odd = toggles;
        odd ^= odd << 1;
        odd ^= odd << 2;
        odd ^= odd << 4;
        iroiPaintColumnBitsAlike(paint, w, top, bottom, odd & ((1u << (w->c1 - w->c0 + 1)) - 1));
        return;
    }
    ParityBand band;
    for (band.top = top; band.top <= bottom; band.top += BAND_ROWS) {
        const int32_t last = bottom - band.top < BAND_ROWS ? bottom : band.top + BAND_ROWS - 1;
        for (int32_t r = 0; r <= last - band.top; ++r) band.bits[r][0] = toggles;
        for (int32_t k = 0; k < activeCount; ++k)
            toggleEdgeCrossings(edges[pieces[active[k]].edge], band.top, last, w, &band);
        paintParityColumns(paint, &band, w, last);
        if (last == bottom) break;
    }
}

// Heap sort in place: no standard algorithm, whose instances a build without
// inlining would export beside the library's own functions.
static void siftDown(int64_t* keys, int32_t root, int32_t count) {
    for (int32_t child = 2 * root + 1; child < count; root = child, child = 2 * root + 1) {
        if (child + 1 < count && keys[child + 1] > keys[child]) ++child;
        if (keys[root] >= keys[child]) return;
        const int64_t swap = keys[root];
        keys[root] = keys[child];
        keys[child] = swap;
    }
}

static void sortKeys(int64_t* keys, int32_t count) {
    for (int32_t k = count / 2 - 1; k >= 0; --k) siftDown(keys, k, count);
    for (int32_t end = count - 1; end > 0; --end) {
        const int64_t swap = keys[0];
        keys[0] = keys[end];
        keys[end] = swap;
        siftDown(keys, 0, end);
    }
}

static void paintPieceRows(const IroiPaint* paint, const PolygonEdge* edges, int32_t count, const IroiWindow* w) {
    EdgePiece pieces[IROI_MAX_POLYGON_VERTICES * EDGE_PIECES];
    int32_t pieceCount = 0;
    for (int32_t k = 0; k < count; ++k) edgePieces(edges, k, w, pieces, &pieceCount);
    // Each piece starts at its first row and ends after its last: the row,
    // the piece and whether it ends, in one sortable key.
    int64_t events[IROI_MAX_POLYGON_VERTICES * EDGE_PIECES * 2];
    int32_t eventCount = 0;
    for (int32_t k = 0; k < pieceCount; ++k) {
        events[eventCount++] = (static_cast<int64_t>(pieces[k].first) << 16) | (k << 1);
        events[eventCount++] = (static_cast<int64_t>(pieces[k].last + 1) << 16) | (k << 1) | 1;
    }
    sortKeys(events, eventCount);
    int32_t active[IROI_MAX_POLYGON_VERTICES * EDGE_PIECES];
    int32_t activeCount = 0;
    uint32_t toggles = 0;
    int32_t row = w->r0;
    for (int32_t e = 0; e < eventCount; ++e) {
        const int32_t at = static_cast<int32_t>(events[e] >> 16), k = static_cast<int32_t>((events[e] & 0xffff) >> 1);
        if (at > row) {
            paintPieceStretch(paint, edges, pieces, active, activeCount, toggles, w, row, at - 1);
            row = at;
        }
        if (pieces[k].kind == PIECE_COLUMN) {
            toggles ^= 1u << pieces[k].column;
        } else if ((events[e] & 1) == 0) {
            active[activeCount++] = k;
        } else {
            int32_t m = 0;
            while (active[m] != k) ++m;
            active[m] = active[--activeCount];
        }
    }
    paintPieceStretch(paint, edges, pieces, active, activeCount, toggles, w, row, w->r1);
}

static void paintNarrowRows(const IroiPaint* paint, const PolygonEdge* edges, int32_t count, const IroiWindow* w) {
    const int32_t width = w->c1 - w->c0 + 1;
    // A region's outline (more edges than a shape's) keeps the bands.
    if (width <= IROI_COLUMN_WINDOW_COLUMNS && count <= IROI_MAX_POLYGON_VERTICES) {
        paintPieceRows(paint, edges, count, w);
        return;
    }
    ParityBand band;
    // Up to one run per two columns, for a strip of a polygon of any count.
    IroiSpan runs[NARROW_COLUMNS / 2 + 1];
    for (band.top = w->r0; band.top <= w->r1; band.top += BAND_ROWS) {
        const int32_t bottom = w->r1 - band.top < BAND_ROWS ? w->r1 : band.top + BAND_ROWS - 1;
        const int32_t words = (width + WORD_BITS - 1) / WORD_BITS;
        for (int32_t r = 0; r <= bottom - band.top; ++r)
            for (int32_t word = 0; word < words; ++word) band.bits[r][word] = 0;
        for (int32_t k = 0; k < count; ++k) {
            const int32_t from = edges[k].firstRow > band.top ? edges[k].firstRow : band.top;
            const int32_t to = edges[k].lastRow < bottom ? edges[k].lastRow : bottom;
            if (from <= to) toggleEdgeCrossings(edges[k], from, to, w, &band);
        }
        if (width <= IROI_COLUMN_WINDOW_COLUMNS) {
            paintParityColumns(paint, &band, w, bottom);
        } else {
            for (int32_t i = band.top; i <= bottom; ++i)
                iroiPaintRow(paint, i, runs, parityRuns(band.bits[i - band.top], width, w->c0, runs));
        }
        if (bottom == w->r1) break;
    }
}

#if defined(IROI_HAVE_WIDE_LANES)
// laneCrossings on eight lanes: the same operations, rounded the same way.
struct WideLaneCrossings {
    __m256 counts, x;
    __m256i from;
    int32_t rounded;
};

__attribute__((target("avx2"))) static inline WideLaneCrossings wideLaneCrossings(__m256 ax, __m256 ay, __m256 by,
                                                                                 __m256 py, __m256 dx, __m256 dy,
                                                                                 __m256 y, int32_t c0, int32_t c1) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 dA = _mm256_sub_ps(ay, y), dB = _mm256_sub_ps(by, y);
    const __m256 startOnRow = _mm256_cmp_ps(ay, y, _CMP_EQ_OQ);
    const __m256 touch =
        _mm256_and_ps(startOnRow, _mm256_cmp_ps(_mm256_mul_ps(_mm256_sub_ps(py, y), dB), zero, _CMP_GT_OQ));
    const __m256 x = _mm256_sub_ps(ax, _mm256_div_ps(_mm256_mul_ps(dx, dA), dy));
    const __m256 considered = _mm256_or_ps(_mm256_cmp_ps(_mm256_mul_ps(dA, dB), zero, _CMP_LT_OQ), startOnRow);
    const __m256 counts = _mm256_and_ps(_mm256_andnot_ps(touch, considered), _mm256_cmp_ps(x, x, _CMP_EQ_OQ));
    const __m256i atLeft = _mm256_castps_si256(_mm256_cmp_ps(_mm256_set1_ps(static_cast<float>(c0)), x, _CMP_GE_OQ));
    const __m256i pastRight =
        _mm256_castps_si256(_mm256_cmp_ps(_mm256_set1_ps(static_cast<float>(c1)), x, _CMP_NGE_UQ));
    __m256i t = _mm256_cvttps_epi32(x);
    t = _mm256_sub_epi32(t, _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(t), x, _CMP_LT_OQ)));
    __m256i from = _mm256_blendv_epi8(t, _mm256_set1_epi32(c0), atLeft);
    from = _mm256_blendv_epi8(from, _mm256_set1_epi32(c1 + 1), pastRight);
    const __m256 rounded = _mm256_andnot_ps(_mm256_castsi256_ps(_mm256_or_si256(atLeft, pastRight)),
                                            _mm256_cmp_ps(x, _mm256_set1_ps(EXACT_INTEGER_LIMIT), _CMP_GE_OQ));
    return WideLaneCrossings{counts, x, from, _mm256_movemask_ps(_mm256_and_ps(rounded, counts))};
}
#endif

// ---- Wide windows: bands of parity-change bits ------------------------

// A window up to BANDED_COLUMNS wide is taken in bands of rows, as a
// narrow one is, with a row of words per row: each edge toggles the bits
// of its crossings in the band, four or eight rows at once, and the band
// goes to the paint layer as its rows' bits (iroiPaintRowsChanges). No edge is kept
// active from row to row and nothing is sorted. BANDED_WORDS bound the
// band's bits on the stack.
constexpr int32_t BANDED_COLUMNS = 2048;
constexpr int32_t BANDED_WORDS = 2048;
static_assert(BANDED_WORDS % LANES == 0, "the spare words follow whole vectors");
static_assert(IROI_MAX_POLYGON_VERTICES <= IROI_PARITY_ROW_CROSSINGS, "a row's changes fit the paint layer's runs");
// A lane's spare word: one per lane of the widest vectors.
constexpr int32_t SPARE_WORDS = WIDE_LANES;

// Words of one row's bits: the window's columns, the bit past them that
// the crossings right of the window toggle, and the paint layer's scratch.
static int32_t bandedRowWords(const IroiWindow* w) { return (w->c1 - w->c0 + 1) / WORD_BITS + 2; }

static inline void toggleBit(uint64_t* bits, uint32_t at) {
    bits[at / WORD_BITS] ^= uint64_t{1} << (at % WORD_BITS);
}

#if defined(IROI_HAVE_WIDE_LANES)
constexpr int32_t EXACT_INTEGERS = 16777216;

// Whether edge d's rows all lie strictly between its ends, from row 1 on,
// below 2^24, in a window whose columns end below 2^24: then on each row
// the distances to the ends have opposite signs and are at least 2^-24
// (from 1 on an integer row lies that far from any float32 off it), so
// their product is negative, rounded or not; the start lies on no row, so
// nothing touches; and the crossing's first column is exact from the
// crossing clamped to c0..c1 + 1. Only whether the crossing is a number
// is left to decide (wideLaneCrossings decides the rest the same way).
static bool strictlyInside(const PolygonEdge& d, const IroiWindow* w) {
    const float first = static_cast<float>(d.firstRow), last = static_cast<float>(d.lastRow);
    return d.firstRow >= 1 && d.lastRow < EXACT_INTEGERS && w->c1 < EXACT_INTEGERS && d.ay != first &&
           d.ay != last && d.by != first && d.by != last;
}

// The crossings of eight rows of such an edge: whether each counts, and
// its first column at or right of it in c0..c1 + 1.
struct StrictLaneCrossings {
    __m256 counts;
    __m256i from;
};

__attribute__((target("avx2"))) static inline StrictLaneCrossings strictLaneCrossings(__m256 ax, __m256 ay, __m256 dx,
                                                                                     __m256 dy, __m256 y, __m256 c0,
                                                                                     __m256 afterC1) {
    const __m256 dA = _mm256_sub_ps(ay, y);
    const __m256 x = _mm256_sub_ps(ax, _mm256_div_ps(_mm256_mul_ps(dx, dA), dy));
    // A NaN crossing takes c0 (and does not count).
    const __m256 clamped = _mm256_min_ps(_mm256_max_ps(x, c0), afterC1);
    // A whole number from 0 to below 2^24 once rounded up: exact.
    const __m256i from = _mm256_cvttps_epi32(_mm256_round_ps(clamped, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC));
    return StrictLaneCrossings{_mm256_cmp_ps(x, x, _CMP_EQ_OQ), from};
}

// Toggles the bits of the eight lanes' columns `at` (from the window's
// first) of rows i.. of the band where `counted`; the others toggle their
// spare words.
__attribute__((target("avx2"), always_inline)) static inline void toggleWideLanes(uint64_t* bits, __m256i at,
                                                                                 __m256i counted, __m256i laneBits,
                                                                                 __m256i spareBits, int32_t rowBit) {
    const __m256i bit = _mm256_add_epi32(_mm256_add_epi32(at, laneBits), _mm256_set1_epi32(rowBit));
    const __m256i toggled = _mm256_blendv_epi8(spareBits, bit, counted);
    const __m128i low = _mm256_castsi256_si128(toggled), high = _mm256_extracti128_si256(toggled, 1);
    toggleBit(bits, static_cast<uint32_t>(_mm_cvtsi128_si32(low)));
    toggleBit(bits, static_cast<uint32_t>(_mm_extract_epi32(low, 1)));
    toggleBit(bits, static_cast<uint32_t>(_mm_extract_epi32(low, 2)));
    toggleBit(bits, static_cast<uint32_t>(_mm_extract_epi32(low, 3)));
    toggleBit(bits, static_cast<uint32_t>(_mm_cvtsi128_si32(high)));
    toggleBit(bits, static_cast<uint32_t>(_mm_extract_epi32(high, 1)));
    toggleBit(bits, static_cast<uint32_t>(_mm_extract_epi32(high, 2)));
    toggleBit(bits, static_cast<uint32_t>(_mm_extract_epi32(high, 3)));
}

// toggleBandedCrossings eight rows at a time, the same operations rounded
// the same way (wideLaneCrossings on an edge's values in every lane, or
// strictLaneCrossings where strictlyInside holds).
__attribute__((target("avx2"))) static void wideBandedCrossings(const PolygonEdge& d, int32_t from, int32_t to,
                                                                const IroiWindow* w, uint64_t* bits, int32_t words,
                                                                int32_t top, int32_t bandWords) {
    const __m256 ax = _mm256_set1_ps(d.ax), ay = _mm256_set1_ps(d.ay), by = _mm256_set1_ps(d.by);
    const __m256 py = _mm256_set1_ps(d.py), dx = _mm256_set1_ps(d.dx), dy = _mm256_set1_ps(d.dy);
    const __m256i laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), first = _mm256_set1_epi32(w->c0);
    const int32_t rowBits = words * WORD_BITS;
    const __m256i laneBits = _mm256_mullo_epi32(laneIndex, _mm256_set1_epi32(rowBits));
    const __m256i spareBits = _mm256_slli_epi32(_mm256_add_epi32(_mm256_set1_epi32(bandWords), laneIndex), 6);
    if (strictlyInside(d, w)) {
        const __m256 c0 = _mm256_set1_ps(static_cast<float>(w->c0));
        const __m256 afterC1 = _mm256_set1_ps(static_cast<float>(w->c1 + 1));
        for (int32_t i = from; i <= to; i += WIDE_LANES) {
            const __m256 y = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(i), laneIndex));
            const StrictLaneCrossings c = strictLaneCrossings(ax, ay, dx, dy, y, c0, afterC1);
            const __m256i counted = _mm256_andnot_si256(_mm256_cmpgt_epi32(laneIndex, _mm256_set1_epi32(to - i)),
                                                        _mm256_castps_si256(c.counts));
            toggleWideLanes(bits, _mm256_sub_epi32(c.from, first), counted, laneBits, spareBits, (i - top) * rowBits);
        }
        return;
    }
    for (int32_t i = from; i <= to; i += WIDE_LANES) {
        const __m256 y = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(i), laneIndex));
        const WideLaneCrossings c = wideLaneCrossings(ax, ay, by, py, dx, dy, y, w->c0, w->c1);
        __m256i at = _mm256_sub_epi32(c.from, first);
        if (c.rounded != 0) {
            alignas(32) int32_t columns[WIDE_LANES];
            alignas(32) float xs[WIDE_LANES];
            _mm256_store_si256(reinterpret_cast<__m256i*>(columns), c.from);
            _mm256_store_ps(xs, c.x);
            settleRounded(c.rounded, xs, w->c0, w->c1, columns);
            at = _mm256_sub_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(columns)), first);
        }
        const __m256i counted = _mm256_andnot_si256(_mm256_cmpgt_epi32(laneIndex, _mm256_set1_epi32(to - i)),
                                                    _mm256_castps_si256(c.counts));
        toggleWideLanes(bits, at, counted, laneBits, spareBits, (i - top) * rowBits);
    }
}
#endif

// Toggles the bits where edge d crosses rows from..to of the band of rows
// from `top`, `words` words a row; the SPARE_WORDS words from
// bits[bandWords] are spare.
static void toggleBandedCrossings(const PolygonEdge& d, int32_t from, int32_t to, const IroiWindow* w, uint64_t* bits,
                                  int32_t words, int32_t top, int32_t bandWords) {
#if defined(__SSE2__)
    const __m128 ax = _mm_set1_ps(d.ax), ay = _mm_set1_ps(d.ay), by = _mm_set1_ps(d.by), py = _mm_set1_ps(d.py);
    const __m128 dx = _mm_set1_ps(d.dx), dy = _mm_set1_ps(d.dy);
    const __m128i laneIndex = _mm_setr_epi32(0, 1, 2, 3);
    const int32_t rowBits = words * WORD_BITS;
    const __m128i laneBits = _mm_setr_epi32(0, rowBits, 2 * rowBits, 3 * rowBits);
    const __m128i spareBits = _mm_slli_epi32(_mm_add_epi32(_mm_set1_epi32(bandWords), laneIndex), 6);
    for (int32_t i = from; i <= to; i += LANES) {
        const __m128 y = _mm_cvtepi32_ps(_mm_setr_epi32(i, i + 1, i + 2, i + 3));
        const LaneCrossings c = laneCrossings(ax, ay, by, py, dx, dy, y, w->c0, w->c1);
        __m128i at = _mm_sub_epi32(c.from, _mm_set1_epi32(w->c0));
        if (c.rounded != 0) {
            int32_t columns[LANES];
            float xs[LANES];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(columns), c.from);
            _mm_storeu_ps(xs, c.x);
            settleRounded(c.rounded, xs, w->c0, w->c1, columns);
            at = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(columns)), _mm_set1_epi32(w->c0));
        }
        // Each lane's bit counted from the band's first, its row's words
        // before it; a lane that does not count, or lies past `to`, toggles
        // a bit of its own spare word instead, without a branch. The lanes
        // leave the vector one by one through registers: a load of a lane
        // stored to memory as a vector waits on some processors until the
        // store is done.
        const __m128i rowsLeft = _mm_set1_epi32(to - i);
        const __m128i counts = _mm_andnot_si128(_mm_cmpgt_epi32(laneIndex, rowsLeft), _mm_castps_si128(c.counts));
        const __m128i bit = _mm_add_epi32(_mm_add_epi32(at, laneBits), _mm_set1_epi32((i - top) * words * WORD_BITS));
        const __m128i toggled = _mm_or_si128(_mm_and_si128(counts, bit), _mm_andnot_si128(counts, spareBits));
        toggleBit(bits, static_cast<uint32_t>(_mm_cvtsi128_si32(toggled)));
        toggleBit(bits, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(toggled, _MM_SHUFFLE(1, 1, 1, 1)))));
        toggleBit(bits, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(toggled, _MM_SHUFFLE(2, 2, 2, 2)))));
        toggleBit(bits, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(toggled, _MM_SHUFFLE(3, 3, 3, 3)))));
    }
#else
    for (int32_t i = from; i <= to; ++i) {
        float x;
        if (!parityCrossing(d.ax, d.ay, d.by, d.py, d.dx, d.dy, static_cast<float>(i), &x)) continue;
        toggleBit(bits, static_cast<uint32_t>((i - top) * words * WORD_BITS + firstAtOrAbove(x, w->c0, w->c1) - w->c0));
    }
#endif
}

// Zeroes n words, rounded up to whole vectors, by vector stores: the empty
// statement that may read memory keeps compilers from making the loop a
// `rep stos`, whose start-up costs more than a band of a small window.
static void zeroWords(uint64_t* words, int32_t n) {
#if defined(__SSE2__)
    for (int32_t k = 0; k < n; k += 2) {
        _mm_store_si128(reinterpret_cast<__m128i*>(words + k), _mm_setzero_si128());
#else
    for (int32_t k = 0; k < n; ++k) {
        words[k] = 0;
#endif
#if defined(__GNUC__)
        __asm__ volatile("" ::: "memory");
#endif
    }
}

static void paintBandedRows(const IroiPaint* paint, const PolygonEdge* edges, int32_t count, const IroiWindow* w) {
    const int32_t words = bandedRowWords(w);
    const int32_t bandRows = BANDED_WORDS / words < BAND_ROWS ? BANDED_WORDS / words : BAND_ROWS;
    // The band's words, and spare ones for the lanes that toggle nothing.
    alignas(16) uint64_t bits[BANDED_WORDS + SPARE_WORDS];
#if defined(IROI_HAVE_WIDE_LANES)
    const bool wide = iroiPolygonWideLanes && platformCpuUses(PLATFORM_CPU_AVX2);
#endif
    for (int32_t top = w->r0; top <= w->r1; top += bandRows) {
        const int32_t bottom = w->r1 - top < bandRows ? w->r1 : top + bandRows - 1;
        const int32_t bandWords = (bottom - top + 1) * words;
        zeroWords(bits, bandWords);
        for (int32_t k = 0; k < count; ++k) {
            const int32_t from = edges[k].firstRow > top ? edges[k].firstRow : top;
            const int32_t to = edges[k].lastRow < bottom ? edges[k].lastRow : bottom;
            if (from > to) continue;
#if defined(IROI_HAVE_WIDE_LANES)
            if (wide) {
                wideBandedCrossings(edges[k], from, to, w, bits, words, top, bandWords);
                continue;
            }
#endif
            toggleBandedCrossings(edges[k], from, to, w, bits, words, top, bandWords);
        }
        iroiPaintRowsChanges(paint, top, bottom, w->c0, w->c1, bits, words);
        if (bottom == w->r1) break;
    }
}

// ---- Wider windows: active edges in x order ----------------------------

// The edges active on the current row, in slots 0..count - 1 as columns
// for the lanes, in the x order of their last crossings (key; an edge
// without a crossing on a row keeps its key). The slots up to the next
// whole group of WIDE_LANES hold NaN rows, which never cross.
struct ActiveEdges {
    float ax[EDGE_SLOTS], ay[EDGE_SLOTS], by[EDGE_SLOTS], py[EDGE_SLOTS], dx[EDGE_SLOTS], dy[EDGE_SLOTS];
    float key[EDGE_SLOTS];
    int32_t lastRow[EDGE_SLOTS];
    int32_t count;
};

// What a row computes for each active edge: whether it changes the parity
// (crosses, nonzero) and the first column of the window at or right of its
// crossing (from).
struct RowCrossings {
    int32_t crosses[EDGE_SLOTS], from[EDGE_SLOTS];
};

static int32_t wholeLanes(int32_t count) { return (count + WIDE_LANES - 1) / WIDE_LANES * WIDE_LANES; }

// Lanes set in a four-bit mask.
constexpr int32_t LANES_SET[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

#if defined(IROI_HAVE_WIDE_LANES)
// rowCrossings eight edges at a time.
__attribute__((target("avx2"))) static int32_t wideRowCrossings(ActiveEdges* e, float y, int32_t c0, int32_t c1,
                                                                RowCrossings* c, bool* inOrder) {
    const __m256 vy = _mm256_set1_ps(y);
    // Each key's predecessor: lane l - 1 of the group, lane 7 of the one before.
    const __m256i shiftUp = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6), lastLane = _mm256_set1_epi32(7);
    __m256 previous = _mm256_set1_ps(-INFINITY);
    int32_t unordered = 0, crossed = 0;
    for (int32_t k = 0; k < e->count; k += WIDE_LANES) {
        const WideLaneCrossings l =
            wideLaneCrossings(_mm256_loadu_ps(e->ax + k), _mm256_loadu_ps(e->ay + k), _mm256_loadu_ps(e->by + k),
                              _mm256_loadu_ps(e->py + k), _mm256_loadu_ps(e->dx + k), _mm256_loadu_ps(e->dy + k), vy,
                              c0, c1);
        const __m256 key = _mm256_blendv_ps(_mm256_loadu_ps(e->key + k), l.x, l.counts);
        _mm256_storeu_ps(e->key + k, key);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(c->crosses + k), _mm256_castps_si256(l.counts));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(c->from + k), l.from);
        if (l.rounded != 0) settleRounded(l.rounded, e->key + k, c0, c1, c->from + k);
        crossed += __builtin_popcount(static_cast<uint32_t>(_mm256_movemask_ps(l.counts)));
        const __m256 before = _mm256_blend_ps(_mm256_permutevar8x32_ps(key, shiftUp),
                                              _mm256_permutevar8x32_ps(previous, lastLane), 0x01);
        unordered |= _mm256_movemask_ps(_mm256_cmp_ps(before, key, _CMP_GT_OQ));
        previous = key;
    }
    *inOrder = unordered == 0;
    return crossed;
}
#endif

// The crossings of the active edges with row y, the first column of
// c0..c1 at or right of each in c->from; the edges that change the parity
// take their crossing as key. Returns the number of edges that change the
// parity, and in *inOrder whether the keys are still in order.
static int32_t rowCrossings(ActiveEdges* e, float y, int32_t c0, int32_t c1, RowCrossings* c, bool* inOrder) {
#if defined(IROI_HAVE_WIDE_LANES)
    // Up to four edges stay on the four lanes, inline here. The platform
    // layer answers from a value fixed at its first question.
    if (e->count > LANES && iroiPolygonWideLanes && platformCpuUses(PLATFORM_CPU_AVX2))
        return wideRowCrossings(e, y, c0, c1, c, inOrder);
#endif
#if defined(__SSE2__)
    const __m128 vy = _mm_set1_ps(y);
    __m128 previous = _mm_set1_ps(-INFINITY);
    int32_t unordered = 0, crossed = 0;
    for (int32_t k = 0; k < e->count; k += LANES) {
        const LaneCrossings l = laneCrossings(_mm_loadu_ps(e->ax + k), _mm_loadu_ps(e->ay + k), _mm_loadu_ps(e->by + k),
                                              _mm_loadu_ps(e->py + k), _mm_loadu_ps(e->dx + k), _mm_loadu_ps(e->dy + k),
                                              vy, c0, c1);
        const __m128 key = _mm_or_ps(_mm_and_ps(l.counts, l.x), _mm_andnot_ps(l.counts, _mm_loadu_ps(e->key + k)));
        _mm_storeu_ps(e->key + k, key);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c->crosses + k), _mm_castps_si128(l.counts));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c->from + k), l.from);
        // A lane to settle changes the parity: its key is its crossing.
        if (l.rounded != 0) settleRounded(l.rounded, e->key + k, c0, c1, c->from + k);
        crossed += LANES_SET[_mm_movemask_ps(l.counts)];
        // Each key against the one before it: previous lane 3, then lanes
        // 0..2 (the padding lanes' keys are infinite, never out of order).
        const __m128 before = _mm_shuffle_ps(_mm_shuffle_ps(previous, key, _MM_SHUFFLE(0, 0, 3, 3)), key,
                                             _MM_SHUFFLE(2, 1, 2, 0));
        unordered |= _mm_movemask_ps(_mm_cmpgt_ps(before, key));
        previous = key;
    }
    *inOrder = unordered == 0;
    return crossed;
#else
    int32_t crossed = 0;
    *inOrder = true;
    for (int32_t k = 0; k < e->count; ++k) {
        float x;
        c->crosses[k] = parityCrossing(e->ax[k], e->ay[k], e->by[k], e->py[k], e->dx[k], e->dy[k], y, &x);
        c->from[k] = c->crosses[k] ? static_cast<int32_t>(firstAtOrAbove(x, c0, c1)) : c0;
        if (c->crosses[k]) e->key[k] = x, ++crossed;
        if (k > 0 && e->key[k - 1] > e->key[k]) *inOrder = false;
    }
    return crossed;
#endif
}

// The first of key[0..count - 1], sorted, that is greater than kx.
static int32_t placeAfter(const float* key, int32_t count, float kx) {
    int32_t lo = 0, hi = count;
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        if (key[mid] > kx) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

// Moves element k of a column to place p <= k, the ones between up by one.
template <typename T>
static void rotateUp(T* column, int32_t p, int32_t k) {
    const T moved = column[k];
    for (int32_t m = k; m > p; --m) column[m] = column[m - 1];
    column[p] = moved;
}

static void rotateSlots(ActiveEdges* e, int32_t p, int32_t k) {
    rotateUp(e->ax, p, k), rotateUp(e->ay, p, k), rotateUp(e->by, p, k), rotateUp(e->py, p, k);
    rotateUp(e->dx, p, k), rotateUp(e->dy, p, k), rotateUp(e->key, p, k), rotateUp(e->lastRow, p, k);
}

// Insertion sort of the active edges and of the row's crossings by key,
// stable; returns the number of places moved. Keys are never NaN. The
// slots keep the previous row's x order and from one row to the next the
// order changes only where edges cross, so a row costs one pass plus a
// move per crossing of two edges; an edge out of place finds its place by
// bisection.
static int64_t sortByKey(ActiveEdges* e, RowCrossings* c) {
    int64_t moves = 0;
    for (int32_t k = 1; k < e->count; ++k) {
        if (!(e->key[k - 1] > e->key[k])) continue;
        const int32_t p = placeAfter(e->key, k, e->key[k]);
        rotateSlots(e, p, k);
        rotateUp(c->crosses, p, k), rotateUp(c->from, p, k);
        moves += k - p;
    }
    return moves;
}

// Slots count..(next whole group of WIDE_LANES) - 1 as edges that never cross.
static void padLanes(ActiveEdges* e) {
    for (int32_t s = e->count; s < wholeLanes(e->count); ++s) {
        e->ax[s] = e->ay[s] = e->by[s] = e->py[s] = e->dx[s] = e->dy[s] = NAN;
        e->key[s] = INFINITY;
        e->lastRow[s] = 0;
    }
}

// Puts an edge in its x order by the column of its upper end, where its
// crossings begin; returns the number of places moved.
static int32_t enterEdge(ActiveEdges* e, const PolygonEdge& d) {
    const int32_t s = e->count++;
    e->ax[s] = d.ax, e->ay[s] = d.ay, e->by[s] = d.by, e->py[s] = d.py, e->dx[s] = d.dx, e->dy[s] = d.dy;
    e->key[s] = d.topX;
    e->lastRow[s] = d.lastRow;
    const int32_t p = placeAfter(e->key, s, d.topX);
    rotateSlots(e, p, s);
    return s - p;
}

// Drops the edges whose last row lies above row i, keeping the others'
// order; returns the soonest last row of those kept.
static int32_t dropPassedEdges(ActiveEdges* e, int32_t i) {
    int32_t kept = 0, soonest = INT32_MAX;
    for (int32_t s = 0; s < e->count; ++s) {
        if (e->lastRow[s] < i) continue;
        e->ax[kept] = e->ax[s], e->ay[kept] = e->ay[s], e->by[kept] = e->by[s], e->py[kept] = e->py[s];
        e->dx[kept] = e->dx[s], e->dy[kept] = e->dy[s], e->key[kept] = e->key[s], e->lastRow[kept] = e->lastRow[s];
        if (e->lastRow[s] < soonest) soonest = e->lastRow[s];
        ++kept;
    }
    e->count = kept;
    return soonest;
}

// Runs of one row from the first columns of its crossings in x order: from
// the first column of each odd one up to the column before the next, the
// last odd one reaching the window's end. Two crossings at one column make
// no run.
static int32_t pairedRuns(const int32_t* cols, int32_t count, int32_t c1, IroiSpan* runs) {
    int32_t made = 0, k = 0;
#if defined(__SSE2__)
    static_assert(sizeof(IroiSpan) == 2 * sizeof(int32_t), "a run is its two columns");
    // Four crossings as two runs at once, unless one of them is empty.
    const __m128i lastOfPair = _mm_setr_epi32(0, 1, 0, 1);
    for (; k + 4 <= count; k += 4) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cols + k));
        const __m128i next = _mm_shuffle_epi32(c, _MM_SHUFFLE(3, 3, 1, 1));
        if ((_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(c, next))) & 0x5) != 0) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(runs + made), _mm_sub_epi32(c, lastOfPair));
        made += 2;
    }
#endif
    for (; k + 1 < count; k += 2) {
        runs[made] = IroiSpan{cols[k], cols[k + 1] - 1};
        made += cols[k] < cols[k + 1];
    }
    if (k < count && cols[k] <= c1) runs[made++] = IroiSpan{cols[k], c1};
    return made;
}

// The row's runs when `crossed` of its active edges change the parity:
// those are picked out first unless they are all.
static int32_t rowRuns(const RowCrossings* c, int32_t count, int32_t crossed, int32_t c1, int32_t* cols, IroiSpan* runs) {
    if (crossed == count) return pairedRuns(c->from, count, c1, runs);
    int32_t picked = 0;
    for (int32_t k = 0; k < count; ++k) {
        cols[picked] = c->from[k];
        picked += c->crosses[k] != 0;
    }
    return pairedRuns(cols, picked, c1, runs);
}

// The walk down the rows of a wide window: the edges by first row, the
// next of them to enter and the active ones, kept from one piece of rows
// to the next so that a shape drawn band by band sorts as one drawn whole.
struct WideWalk {
    uint8_t byFirstRow[EDGE_SLOTS];
    ActiveEdges active;
    int32_t row;         // the next row to walk
    int32_t next;        // the next edge to enter, in byFirstRow
    int32_t soonestLast; // the soonest last row of the active edges
};

static void startWalk(const PolygonEdge* edges, int32_t count, const IroiWindow* w, WideWalk* walk) {
    uint32_t firstRows[EDGE_SLOTS];
    for (int32_t k = 0; k < count; ++k) firstRows[k] = static_cast<uint32_t>(edges[k].firstRow - w->r0);
    iroiSortIndices(firstRows, count, walk->byFirstRow);
    walk->active.count = 0;
    padLanes(&walk->active);
    walk->row = w->r0;
    walk->next = 0;
    walk->soonestLast = INT32_MAX;
}

// Walks rows walk->row..to, painting those from `from` on (a walk past
// `from` starts over). Rows skipped only enter and drop edges: the first
// row painted sorts what entered by its crossings.
static void paintWideRows(const IroiPaint* paint, const PolygonEdge* edges, int32_t count, const IroiWindow* w,
                          WideWalk* walk, int32_t from, int32_t to) {
    if (from < walk->row) startWalk(edges, count, w, walk);
    ActiveEdges* active = &walk->active;
    RowCrossings crossings;
    int32_t cols[EDGE_SLOTS];
    IroiSpan runs[MAX_RUNS];
    for (int32_t i = walk->row; i <= to; ++i) {
        const int32_t before = active->count;
        if (i > walk->soonestLast) walk->soonestLast = dropPassedEdges(active, i);
        int64_t moves = 0;
        for (; walk->next < count && edges[walk->byFirstRow[walk->next]].firstRow <= i; ++walk->next) {
            const PolygonEdge& d = edges[walk->byFirstRow[walk->next]];
            moves += enterEdge(active, d);
            if (d.lastRow < walk->soonestLast) walk->soonestLast = d.lastRow;
        }
        if (active->count != before) padLanes(active);
        if (i >= from) {
            bool inOrder;
            const int32_t crossed = rowCrossings(active, static_cast<float>(i), w->c0, w->c1, &crossings, &inOrder);
            if (!inOrder) moves += sortByKey(active, &crossings);
            iroiPaintRow(paint, i, runs, rowRuns(&crossings, active->count, crossed, w->c1, cols, runs));
        }
        iroiCount(paint->work, &IroiWork::sorted, moves);
    }
    walk->row = to + 1;
}

// ---- Few edges: a run per row ------------------------------------------

// Most regions of interest are polygons of three to eight vertices, and a
// convex one crosses each row of its window twice: the row's pixels are
// then one run, from the nearer crossing's first column to the column
// before the farther one's. Such polygons take bands of rows edge by edge,
// as the narrow windows do, each edge's crossings with GROUP_ROWS rows at
// once on vector lanes (the same expressions rounded the same way); but
// instead of toggling bits, each crossing's first column is kept, and a
// row's are then counted, with their least and greatest, a group of rows
// at once. The runs of the rows crossed twice or not at all go to the
// paint layer a band at a time. A row crossed any other number of times
// (a concave polygon's, or one left open by a NaN vertex) sorts its few
// columns and pairs them as the wide windows do.
constexpr int32_t FEW_EDGES = 16;
constexpr int32_t GROUP_ROWS = 8;
// Long bands: an edge's rows in a band are one loop of independent groups.
constexpr int32_t RUN_BAND_ROWS = 256;
static_assert(RUN_BAND_ROWS % GROUP_ROWS == 0 && GROUP_ROWS % LANES == 0, "a band is whole groups of whole lanes");
// The column of a crossing that does not change the parity: below every
// column as a signed number, above every one as an unsigned one.
constexpr int32_t NOT_COUNTED = -1;

// Rows top..top + RUN_BAND_ROWS - 1 of a polygon of few edges: each edge's
// first column at or right of its crossing with each of its rows there
// (c0..c1 + 1, or NOT_COUNTED). The lanes fill whole groups (four-lane
// code whole fours) of the rows each edge reaches: a lane's row that the
// edge does not reach lies strictly on one side of both its ends, and
// the crossing there does not count.
struct RunBand {
    alignas(32) int32_t from[FEW_EDGES][RUN_BAND_ROWS];
    int32_t top;
};

// Whether edge d can cross one of rows top..last.
static inline bool reachesRows(const PolygonEdge& d, int32_t top, int32_t last) {
    return d.firstRow <= last && d.lastRow >= top;
}

#if defined(IROI_HAVE_WIDE_LANES)
// Whether the GROUP_ROWS rows from `top` all lie strictly between the ends
// of edge d, from row 1 on, below 2^24, in a window whose columns end
// below 2^24: then strictLaneCrossings decides them (see strictlyInside).
static inline bool strictlyAcrossGroup(const PolygonEdge& d, int32_t top, const IroiWindow* w) {
    if (top < 1 || top + (GROUP_ROWS - 1) >= EXACT_INTEGERS || w->c1 >= EXACT_INTEGERS) return false;
    const float first = static_cast<float>(top), last = static_cast<float>(top + (GROUP_ROWS - 1));
    return (d.ay < first && d.by > last) || (d.by < first && d.ay > last);
}

// Edge k's first columns on the groups of the band that hold its rows
// from..to, eight rows a vector.
__attribute__((target("avx2"))) static void wideRunCrossings(const PolygonEdge& d, int32_t k, int32_t from, int32_t to,
                                                             const IroiWindow* w, RunBand* b) {
    const __m256 ax = _mm256_set1_ps(d.ax), ay = _mm256_set1_ps(d.ay), by = _mm256_set1_ps(d.by);
    const __m256 py = _mm256_set1_ps(d.py), dx = _mm256_set1_ps(d.dx), dy = _mm256_set1_ps(d.dy);
    const __m256 c0 = _mm256_set1_ps(static_cast<float>(w->c0));
    const __m256 afterC1 = _mm256_set1_ps(static_cast<float>(w->c1 + 1));
    const __m256i ones = _mm256_set1_epi32(-1);
    const int32_t bandTop = b->top;
    for (int32_t at = (from - bandTop) / GROUP_ROWS * GROUP_ROWS; at <= to - bandTop; at += GROUP_ROWS) {
        const int32_t top = bandTop + at;
        const __m256 y =
            _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(top), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
        int32_t* columns = b->from[k] + at;
        __m256 counts;
        __m256i first;
        if (strictlyAcrossGroup(d, top, w)) {
            const StrictLaneCrossings c = strictLaneCrossings(ax, ay, dx, dy, y, c0, afterC1);
            counts = c.counts;
            first = c.from;
        } else {
            const WideLaneCrossings c = wideLaneCrossings(ax, ay, by, py, dx, dy, y, w->c0, w->c1);
            counts = c.counts;
            first = c.from;
            if (c.rounded != 0) {
                alignas(32) float xs[WIDE_LANES];
                _mm256_store_si256(reinterpret_cast<__m256i*>(columns), first);
                _mm256_store_ps(xs, c.x);
                settleRounded(c.rounded, xs, w->c0, w->c1, columns);
                first = _mm256_load_si256(reinterpret_cast<const __m256i*>(columns));
            }
        }
        const __m256i notCounted = _mm256_xor_si256(_mm256_castps_si256(counts), ones);
        _mm256_store_si256(reinterpret_cast<__m256i*>(columns), _mm256_or_si256(first, notCounted));
    }
}
#endif

// The same four rows a vector, or one by one.
static void runCrossings(const PolygonEdge& d, int32_t k, int32_t from, int32_t to, const IroiWindow* w, RunBand* b) {
#if defined(__SSE2__)
    const __m128 ax = _mm_set1_ps(d.ax), ay = _mm_set1_ps(d.ay), by = _mm_set1_ps(d.by), py = _mm_set1_ps(d.py);
    const __m128 dx = _mm_set1_ps(d.dx), dy = _mm_set1_ps(d.dy);
    const int32_t bandTop = b->top;
    for (int32_t at = (from - bandTop) / LANES * LANES; at <= to - bandTop; at += LANES) {
        const int32_t i = bandTop + at;
        const __m128 y = _mm_cvtepi32_ps(_mm_setr_epi32(i, i + 1, i + 2, i + 3));
        const LaneCrossings c = laneCrossings(ax, ay, by, py, dx, dy, y, w->c0, w->c1);
        int32_t* columns = b->from[k] + at;
        __m128i first = c.from;
        if (c.rounded != 0) {
            float xs[LANES];
            _mm_store_si128(reinterpret_cast<__m128i*>(columns), first);
            _mm_storeu_ps(xs, c.x);
            settleRounded(c.rounded, xs, w->c0, w->c1, columns);
            first = _mm_load_si128(reinterpret_cast<const __m128i*>(columns));
        }
        const __m128i notCounted = _mm_xor_si128(_mm_castps_si128(c.counts), _mm_set1_epi32(-1));
        _mm_store_si128(reinterpret_cast<__m128i*>(columns), _mm_or_si128(first, notCounted));
    }
#else
    for (int32_t i = from; i <= to; ++i) {
        float x;
        const bool counts = parityCrossing(d.ax, d.ay, d.by, d.py, d.dx, d.dy, static_cast<float>(i), &x);
        b->from[k][i - b->top] = counts ? static_cast<int32_t>(firstAtOrAbove(x, w->c0, w->c1)) : NOT_COUNTED;
    }
#endif
}

// The columns of the crossings of row r of the band that change the
// parity, in order; returns their number.
static int32_t sortedColumns(const RunBand* b, const PolygonEdge* edges, int32_t count, int32_t r, int32_t* cols) {
    const int32_t row = b->top + r;
    int32_t n = 0;
    for (int32_t k = 0; k < count; ++k) {
        if (!reachesRows(edges[k], row, row) || b->from[k][r] == NOT_COUNTED) continue;
        const int32_t column = b->from[k][r];
        int32_t p = n++;
        for (; p > 0 && cols[p - 1] > column; --p) cols[p] = cols[p - 1];
        cols[p] = column;
    }
    return n;
}

#if defined(IROI_HAVE_WIDE_LANES)
// The runs of the group of rows from band row `at`, the first `rows` of
// them, when each has one run or none (from the least of its columns to
// the one before the greatest); false, with runs unspecified, when one
// of them has more.
__attribute__((target("avx2"))) static bool wideGroupRuns(const RunBand* b, const PolygonEdge* edges, int32_t count,
                                                          int32_t at, int32_t rows, const IroiWindow* w,
                                                          IroiSpan* runs) {
    // An edge that reaches the group only past the band's rows has no
    // columns here.
    const int32_t top = b->top + at, bottom = top + rows - 1;
    const __m256i none = _mm256_set1_epi32(NOT_COUNTED);
    __m256i crossed = _mm256_setzero_si256();
    __m256i least = _mm256_set1_epi32(w->c1 + 1), most = _mm256_set1_epi32(w->c0);
    for (int32_t k = 0; k < count; ++k) {
        if (!reachesRows(edges[k], top, bottom)) continue;
        const __m256i column = _mm256_load_si256(reinterpret_cast<const __m256i*>(b->from[k] + at));
        crossed = _mm256_sub_epi32(crossed, _mm256_cmpgt_epi32(column, none));
        least = _mm256_min_epu32(least, column);
        most = _mm256_max_epi32(most, column);
    }
    const __m256i single = _mm256_or_si256(_mm256_cmpeq_epi32(crossed, _mm256_setzero_si256()),
                                           _mm256_cmpeq_epi32(crossed, _mm256_set1_epi32(2)));
    const uint32_t needed = (1u << rows) - 1;
    if ((static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(single))) & needed) != needed) return false;
    const __m256i last = _mm256_sub_epi32(most, _mm256_set1_epi32(1));
    const __m256i low = _mm256_unpacklo_epi32(least, last), high = _mm256_unpackhi_epi32(least, last);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(runs), _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(runs + 4), _mm256_permute2x128_si256(low, high, 0x31));
    return true;
}
#endif

// The rows of the band waiting for the paint layer, one run each or none:
// rows b->top + first.. (a group's runs are written whole, also those past
// the last row).
struct QueuedRuns {
    IroiSpan runs[RUN_BAND_ROWS + GROUP_ROWS];
    int32_t first, count;
};

static void paintQueued(const IroiPaint* paint, const RunBand* b, QueuedRuns* q) {
    if (q->count > 0) iroiPaintRowRuns(paint, b->top + q->first, q->runs, q->count);
    q->first += q->count;
    q->count = 0;
}

// Rows at..at + rows - 1 of the band one by one: a row of one run or none
// is queued, another is painted from its columns in order, paired.
static void paintGroupByRows(const IroiPaint* paint, const RunBand* b, const PolygonEdge* edges, int32_t count,
                             int32_t at, int32_t rows, int32_t c1, QueuedRuns* q) {
    for (int32_t r = at; r < at + rows; ++r) {
        int32_t cols[FEW_EDGES];
        const int32_t n = sortedColumns(b, edges, count, r, cols);
        if (n == 0 || n == 2) {
            q->runs[q->count++] = IroiSpan{n == 0 ? c1 + 1 : cols[0], n == 0 ? c1 : cols[1] - 1};
            continue;
        }
        paintQueued(paint, b, q);
        IroiSpan runs[FEW_EDGES / 2 + 1];
        iroiPaintRow(paint, b->top + r, runs, pairedRuns(cols, n, c1, runs));
        ++q->first;
    }
}

// Paints rows b->top..bottom of the band.
static void paintRunBand(const IroiPaint* paint, const RunBand* b, const PolygonEdge* edges, int32_t count,
                         int32_t bottom, const IroiWindow* w, bool wide) {
    QueuedRuns q;
    q.first = q.count = 0;
    const int32_t height = bottom - b->top + 1;
    for (int32_t at = 0; at < height; at += GROUP_ROWS) {
        const int32_t rows = height - at < GROUP_ROWS ? height - at : GROUP_ROWS;
#if defined(IROI_HAVE_WIDE_LANES)
        if (wide && wideGroupRuns(b, edges, count, at, rows, w, q.runs + q.count)) {
            q.count += rows;
            continue;
        }
#endif
        (void)wide;
        paintGroupByRows(paint, b, edges, count, at, rows, w->c1, &q);
    }
    paintQueued(paint, b, &q);
}

// A window of a few columns keeps its pieces of edges (paintPieceRows).
static bool takesFewEdgeRows(const IroiWindow* w, int32_t count) {
    return w->c1 - w->c0 >= IROI_COLUMN_WINDOW_COLUMNS && count <= FEW_EDGES;
}

static void paintFewEdgeRows(const IroiPaint* paint, const PolygonEdge* edges, int32_t count, const IroiWindow* w) {
#if defined(IROI_HAVE_WIDE_LANES)
    const bool wide = iroiPolygonWideLanes && platformCpuUses(PLATFORM_CPU_AVX2);
#else
    const bool wide = false;
#endif
    RunBand band;
    for (band.top = w->r0; band.top <= w->r1; band.top += RUN_BAND_ROWS) {
        const int32_t bottom = w->r1 - band.top < RUN_BAND_ROWS ? w->r1 : band.top + RUN_BAND_ROWS - 1;
        for (int32_t k = 0; k < count; ++k) {
            const int32_t from = edges[k].firstRow > band.top ? edges[k].firstRow : band.top;
            const int32_t to = edges[k].lastRow < bottom ? edges[k].lastRow : bottom;
            if (from > to) continue;
#if defined(IROI_HAVE_WIDE_LANES)
            if (wide) {
                wideRunCrossings(edges[k], k, from, to, w, &band);
                continue;
            }
#endif
            runCrossings(edges[k], k, from, to, w, &band);
        }
        paintRunBand(paint, &band, edges, count, bottom, w, wide);
        if (bottom == w->r1) break;
    }
}

// ---- Set-up and rows ----------------------------------------------------

// What a polygon keeps between pieces of rows, in the space its caller
// gives: the edges that can cross the window, and the walk of a wide one.
struct PolygonSpace {
    PolygonEdge edges[IROI_MAX_POLYGON_VERTICES];
    int32_t count;
    WideWalk walk;
};
static_assert(sizeof(PolygonSpace) <= sizeof(IroiPolygonSpace) && alignof(PolygonSpace) <= 16,
              "a polygon's edges and walk fit its space");

struct PolygonRows {
    PolygonSpace* space;
};

static void paintPolygonRows(const IroiShapeRows* s, int32_t from, int32_t to) {
    const IroiWindow rows = iroiRowsWithin(&s->drawn, from, to);
    if (rows.r0 > rows.r1) return;
    PolygonSpace* space = iroiRowsState<PolygonRows>(s)->space;
    const int32_t width = s->drawn.c1 - s->drawn.c0 + 1;
    if (takesFewEdgeRows(&s->drawn, space->count)) paintFewEdgeRows(&s->paint, space->edges, space->count, &rows);
    else if (width <= NARROW_COLUMNS) paintNarrowRows(&s->paint, space->edges, space->count, &rows);
    else if (width <= BANDED_COLUMNS) paintBandedRows(&s->paint, space->edges, space->count, &rows);
    else paintWideRows(&s->paint, space->edges, space->count, &s->drawn, &space->walk, rows.r0, rows.r1);
}

// The window, from slot 0 (read even for fewer than two vertices) and the
// other vertices, clipped.
static IroiWindow polygonWindow(const IroiMask* mask, const IroiPoint* v, int32_t n) {
    IroiWindow w;
    w.c0 = w.c1 = iroiTruncate(v[0].x);
    w.r0 = w.r1 = iroiTruncate(v[0].y);
    for (int32_t k = 1; k < n; ++k) {
        iroiWidenBounds(v[k].x, &w.c0, &w.c1);
        iroiWidenBounds(v[k].y, &w.r0, &w.r1);
    }
    iroiClipWindow(mask, &w);
    return w;
}

// A window that folds into no box: a count without room for the closing
// copies leaves the box alone.
constexpr IroiWindow NO_FOLD = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};

void iroiSetupPolygon(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work, IroiShapeRows* out,
                      IroiPolygonSpace* room) {
    IroiPolygonParams* p = &shape->params.polygon;
    const int32_t n = p->vertexCount;
    out->paint = iroiPaintOf(mask, shape, clearImage, work);
    out->rows = paintPolygonRows;
    PolygonSpace* space = reinterpret_cast<PolygonSpace*>(room->bytes);
    *iroiRowsState<PolygonRows>(out) = PolygonRows{space};
    // Such a count draws nothing and writes nothing into the record either.
    if (n < 0 || n > IROI_MAX_POLYGON_VERTICES) {
        out->window = NO_FOLD;
        out->drawn = IROI_NO_PIXELS;
        return;
    }
    IroiPoint* v = p->vertices;
    out->window = out->drawn = polygonWindow(mask, v, n);
    // Close the ring: slot 1 is read after slot n is written, so with one
    // vertex both copies hold vertex 0.
    v[n] = v[0];
    v[n + 1] = v[1];
    const IroiWindow* w = &out->drawn;
    if (w->c0 > w->c1 || w->r0 > w->r1) return;
    space->count = windowEdges(v, n, w, space->edges);
    if (w->c1 - w->c0 >= BANDED_COLUMNS && !takesFewEdgeRows(w, space->count))
        startWalk(space->edges, space->count, w, &space->walk);
}

void iroiDrawPolygon(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work) {
    IroiPolygonSpace room;
    IroiShapeRows s;
    iroiSetupPolygon(mask, shape, clearImage, work, &s, &room);
    iroiDrawRows(&s);
}

// Room for the edges twice: all of them, and those of one band of rows.
size_t iroiPolygonEdgeBytes(int32_t n) { return 2 * sizeof(PolygonEdge) * static_cast<size_t>(n); }

// Band by band of BAND_ROWS rows, the edges that reach the band are picked
// out once, then each strip of the band is drawn from them alone.
void iroiDrawPolygonStrips(const IroiPaint* paint, IroiPoint* v, int32_t n, void* store) {
    const IroiWindow w = polygonWindow(paint->mask, v, n);
    v[n] = v[0];
    v[n + 1] = v[1];
    if (iroiPaintBegin(paint, &w)) {
        PolygonEdge* edges = static_cast<PolygonEdge*>(store);
        PolygonEdge* inBand = edges + n;
        const int32_t count = windowEdges(v, n, &w, edges);
        // Rows and columns step in int64: the last band or strip may end
        // next to INT32_MAX.
        for (int64_t top = w.r0; top <= w.r1; top += BAND_ROWS) {
            const int64_t bottom = top + (BAND_ROWS - 1) < w.r1 ? top + (BAND_ROWS - 1) : w.r1;
            int32_t reach = 0;
            for (int32_t k = 0; k < count; ++k)
                if (edges[k].firstRow <= bottom && edges[k].lastRow >= top) inBand[reach++] = edges[k];
            for (int64_t c0 = w.c0; c0 <= w.c1; c0 += NARROW_COLUMNS) {
                const int64_t c1 = c0 + (NARROW_COLUMNS - 1) < w.c1 ? c0 + (NARROW_COLUMNS - 1) : w.c1;
                const IroiWindow piece = {static_cast<int32_t>(c0), static_cast<int32_t>(top), static_cast<int32_t>(c1),
                                          static_cast<int32_t>(bottom)};
                paintNarrowRows(paint, inBand, reach, &piece);
            }
        }
    }
    iroiPaintFold(paint, &w);
}
