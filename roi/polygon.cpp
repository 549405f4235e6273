// SPDX-License-Identifier: Apache-2.0
// Polygon filled by the even-odd rule, counting the crossings of the
// pixel's row with the edges that lie at or to the left of the pixel. The
// ring is closed in the caller's record by copies of its first two vertices.
//
// Whether an edge crosses a row, where (xc), and whether it only touches
// the row at a vertex do not depend on the column. So each row computes its
// crossings once, with the very expressions of the per-pixel count, sorts
// them, and fills between the first and second, the third and fourth, and
// so on: a pixel lies inside exactly when an odd number of crossings lie at
// or to the left of it. A touch counts twice and so never changes the
// parity; it is left out.
//
// An edge can only cross the rows whose float32 value lies between its
// ends (outside them both ends lie on one side, or a product of the two
// distances rounds to zero, and the per-pixel test fails), so each edge
// gets those rows of the window once, edges are sorted by their first row,
// and a row visits only the edges active on it: they join when the rows
// reach them and leave past their last row, and are kept in the x order of
// their crossings with the previous row, so sorting them again costs a
// move per pair of edges that cross between two rows.
#include <math.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "roi/index_sort.h"
#include "roi/roi.h"
#include "roi/paint.h"

constexpr float ZERO = 0.0f;
// Below 2^24 every integer converts to float32 exactly.
constexpr float EXACT_INTEGER_LIMIT = 16777216.0f;

constexpr int32_t LANES = 4;
constexpr int32_t EDGE_SLOTS = (IROI_MAX_POLYGON_VERTICES + LANES - 1) / LANES * LANES;
constexpr uint8_t NO_SLOT = 255;
static_assert(EDGE_SLOTS < NO_SLOT && EDGE_SLOTS <= IROI_INDEX_SORT_MAX, "slot numbers fit a byte");

// An edge that can cross rows firstRow..lastRow of the window: it runs
// from (ax, ay) to (bx, by), and py is the row of the vertex before its
// start.
struct PolygonEdge {
    float ax, ay, bx, by, py;
    int32_t firstRow, lastRow;
};

// The edges active on the current row, in slots 0..count - 1 as columns
// for the lanes; the slots up to the next whole group of LANES hold NaN
// rows, which never cross. order lists the slots in the x order of their
// last crossings (key); an edge without a crossing on a row keeps its key.
struct ActiveEdges {
    float ax[EDGE_SLOTS], ay[EDGE_SLOTS], bx[EDGE_SLOTS], by[EDGE_SLOTS], py[EDGE_SLOTS], key[EDGE_SLOTS];
    int32_t lastRow[EDGE_SLOTS];
    uint8_t order[EDGE_SLOTS];
    int32_t count;
};

static int32_t wholeLanes(int32_t count) { return (count + LANES - 1) / LANES * LANES; }

// Crossing of active edge k with the row y that changes the parity, at
// xc[k]: the row passes strictly between the ends, or exactly through the
// start (an end lying alone on the row is counted by the next edge); a
// vertex where the boundary only touches the row counts twice, so not at
// all here; an edge lying along the row gives a NaN and counts nothing.
// The definition for every target, and the code where there are no SSE
// lanes.
[[maybe_unused]] static bool parityCrossing(const ActiveEdges* e, int32_t k, float y, float* xc) {
    const float dA = e->ay[k] - y, dB = e->by[k] - y;
    const bool startOnRow = e->ay[k] == y;
    const bool touch = startOnRow && (e->py[k] - y) * dB > ZERO;
    const float x = e->ax[k] - ((e->ax[k] - e->bx[k]) * dA) / (e->ay[k] - e->by[k]);
    xc[k] = x;
    return (dA * dB < ZERO || startOnRow) && !touch && x == x;
}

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

// The crossings of active edges 0..upto - 1 (upto a multiple of LANES)
// with row y: columns in xc, whether each changes the parity in crosses
// (nonzero), and the first column of c0..c1 at or right of it in from.
// The lanes round every operation exactly as the scalar expressions do.
static void rowCrossings(const ActiveEdges* e, int32_t upto, float y, int32_t c0, int32_t c1, float* xc,
                         int32_t* crosses, int32_t* from) {
#if defined(__SSE2__)
    const __m128 vy = _mm_set1_ps(y), zero = _mm_setzero_ps();
    const __m128 left = _mm_set1_ps(static_cast<float>(c0)), right = _mm_set1_ps(static_cast<float>(c1));
    const __m128 exact = _mm_set1_ps(EXACT_INTEGER_LIMIT);
    const __m128i first = _mm_set1_epi32(c0), past = _mm_set1_epi32(c1 + 1);
    for (int32_t k = 0; k < upto; k += LANES) {
        const __m128 ax = _mm_loadu_ps(e->ax + k), ay = _mm_loadu_ps(e->ay + k);
        const __m128 bx = _mm_loadu_ps(e->bx + k), by = _mm_loadu_ps(e->by + k), py = _mm_loadu_ps(e->py + k);
        const __m128 dA = _mm_sub_ps(ay, vy), dB = _mm_sub_ps(by, vy);
        const __m128 startOnRow = _mm_cmpeq_ps(ay, vy);
        const __m128 touch = _mm_and_ps(startOnRow, _mm_cmpgt_ps(_mm_mul_ps(_mm_sub_ps(py, vy), dB), zero));
        const __m128 x = _mm_sub_ps(ax, _mm_div_ps(_mm_mul_ps(_mm_sub_ps(ax, bx), dA), _mm_sub_ps(ay, by)));
        const __m128 considered = _mm_or_ps(_mm_cmplt_ps(_mm_mul_ps(dA, dB), zero), startOnRow);
        const __m128 counts = _mm_and_ps(_mm_andnot_ps(touch, considered), _mm_cmpeq_ps(x, x));
        _mm_storeu_ps(xc + k, x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(crosses + k), _mm_castps_si128(counts));
        // firstAtOrAbove lane by lane: c0 at or right of x, c1 + 1 when
        // c1 is not, else x rounded up (exact below 2^24).
        const __m128i atLeft = _mm_castps_si128(_mm_cmpge_ps(left, x));
        const __m128i pastRight = _mm_castps_si128(_mm_cmpnge_ps(right, x));
        __m128i t = _mm_cvttps_epi32(x);
        t = _mm_sub_epi32(t, _mm_castps_si128(_mm_cmplt_ps(_mm_cvtepi32_ps(t), x)));
        __m128i r = _mm_or_si128(_mm_and_si128(atLeft, first), _mm_andnot_si128(atLeft, t));
        r = _mm_or_si128(_mm_and_si128(pastRight, past), _mm_andnot_si128(pastRight, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(from + k), r);
        const __m128 rounded = _mm_andnot_ps(_mm_castsi128_ps(_mm_or_si128(atLeft, pastRight)), _mm_cmpge_ps(x, exact));
        if (_mm_movemask_ps(_mm_and_ps(rounded, counts)) != 0)
            for (int32_t l = 0; l < LANES; ++l) from[k + l] = static_cast<int32_t>(firstAtOrAbove(xc[k + l], c0, c1));
    }
#else
    for (int32_t k = 0; k < upto; ++k) {
        crosses[k] = parityCrossing(e, k, y, xc);
        from[k] = crosses[k] ? static_cast<int32_t>(firstAtOrAbove(xc[k], c0, c1)) : c0;
    }
#endif
}

// Insertion sort of slot numbers by key, stable; returns the number of
// moves. Keys are never NaN. The list keeps the previous row's x order and
// from one row to the next the order changes only where edges cross, so a
// row costs one pass plus a move per crossing of two edges.
static int64_t sortByKey(uint8_t* order, int32_t count, const float* key) {
    int64_t moves = 0;
    for (int32_t k = 1; k < count; ++k) {
        const uint8_t x = order[k];
        const float kx = key[x];
        int32_t m = k;
        for (; m > 0 && key[order[m - 1]] > kx; --m) order[m] = order[m - 1];
        order[m] = x;
        moves += k - m;
    }
    return moves;
}

// Edge k runs from slot k + 1 to slot k + 2 (vertex 1 to 2 first, vertex 0
// to 1 last), slot k being the vertex before it. Kept are the edges that
// span a row of the window and have no NaN end (a NaN end makes every
// crossing NaN); returns their number.
static int32_t windowEdges(const IroiPoint* v, int32_t n, const IroiWindow* w, PolygonEdge* edges) {
    int32_t count = 0;
    for (int32_t k = 0; k < n; ++k) {
        const IroiPoint a = v[k + 1], b = v[k + 2];
        if (a.x != a.x || a.y != a.y || b.x != b.x || b.y != b.y) continue;
        const float top = a.y < b.y ? a.y : b.y, bottom = a.y < b.y ? b.y : a.y;
        const int64_t first = firstAtOrAbove(top, w->r0, w->r1), last = lastAtOrBelow(bottom, w->r0, w->r1);
        if (first > last) continue;
        edges[count++] = PolygonEdge{a.x, a.y, b.x, b.y, v[k].y, static_cast<int32_t>(first), static_cast<int32_t>(last)};
    }
    return count;
}

// Slots count..(next whole group of LANES) - 1 as edges that never cross.
static void padLanes(ActiveEdges* e) {
    for (int32_t s = e->count; s < wholeLanes(e->count); ++s) {
        e->ax[s] = e->ay[s] = e->bx[s] = e->by[s] = e->py[s] = NAN;
        e->key[s] = 0;
        e->lastRow[s] = 0;
    }
}

// Appends an edge in the last place of the order, keyed by the column of
// its upper end, where its crossings begin.
static void enterEdge(ActiveEdges* e, const PolygonEdge& d) {
    const int32_t s = e->count++;
    e->ax[s] = d.ax, e->ay[s] = d.ay, e->bx[s] = d.bx, e->by[s] = d.by, e->py[s] = d.py;
    e->key[s] = d.ay <= d.by ? d.ax : d.bx;
    e->lastRow[s] = d.lastRow;
    e->order[s] = static_cast<uint8_t>(s);
}

// Drops the edges whose last row lies above row i, keeping the others'
// order; returns the soonest last row of those kept.
static int32_t dropPassedEdges(ActiveEdges* e, int32_t i) {
    uint8_t renumbered[EDGE_SLOTS];
    int32_t kept = 0, soonest = INT32_MAX;
    for (int32_t s = 0; s < e->count; ++s) {
        if (e->lastRow[s] < i) {
            renumbered[s] = NO_SLOT;
            continue;
        }
        renumbered[s] = static_cast<uint8_t>(kept);
        e->ax[kept] = e->ax[s], e->ay[kept] = e->ay[s], e->bx[kept] = e->bx[s], e->by[kept] = e->by[s];
        e->py[kept] = e->py[s], e->key[kept] = e->key[s], e->lastRow[kept] = e->lastRow[s];
        if (e->lastRow[s] < soonest) soonest = e->lastRow[s];
        ++kept;
    }
    int32_t placed = 0;
    for (int32_t k = 0; k < e->count; ++k)
        if (renumbered[e->order[k]] != NO_SLOT) e->order[placed++] = renumbered[e->order[k]];
    e->count = kept;
    return soonest;
}

// Runs of one row from the first columns at or right of its sorted
// crossings: from each odd one up to the column before the next, the last
// odd one reaching the window's end.
static int32_t rowRuns(const int32_t* cols, int32_t count, int32_t c1, IroiRun* runs) {
    int32_t made = 0;
    for (int32_t k = 0; k < count; k += 2) {
        const int32_t first = cols[k];
        const int32_t last = k + 1 < count ? cols[k + 1] - 1 : c1;
        if (first > last) continue;
        runs[made++] = IroiRun{first, last};
    }
    return made;
}

// Per row, the crossings of the active edges in x order, and the runs
// between them.
static void paintPolygonRows(const IroiPaint* paint, const PolygonEdge* edges, int32_t count, const IroiWindow* w) {
    uint32_t firstRows[EDGE_SLOTS];
    uint8_t byFirstRow[EDGE_SLOTS];
    for (int32_t k = 0; k < count; ++k) firstRows[k] = static_cast<uint32_t>(edges[k].firstRow - w->r0);
    iroiSortIndices(firstRows, count, byFirstRow);

    ActiveEdges active;
    active.count = 0;
    padLanes(&active);
    float xc[EDGE_SLOTS];
    int32_t crosses[EDGE_SLOTS]; // nonzero where the edge changes the parity
    int32_t from[EDGE_SLOTS], cols[EDGE_SLOTS];
    IroiRun runs[IROI_MAX_POLYGON_VERTICES / 2 + 1];
    int32_t next = 0, soonestLast = INT32_MAX;
    for (int32_t i = w->r0; i <= w->r1; ++i) {
        const int32_t before = active.count;
        if (i > soonestLast) soonestLast = dropPassedEdges(&active, i);
        for (; next < count && edges[byFirstRow[next]].firstRow <= i; ++next) {
            const PolygonEdge& d = edges[byFirstRow[next]];
            enterEdge(&active, d);
            if (d.lastRow < soonestLast) soonestLast = d.lastRow;
        }
        if (active.count != before) padLanes(&active);
        if (active.count == 0) {
            iroiPaintRow(paint, i, runs, 0);
            continue;
        }
        rowCrossings(&active, wholeLanes(active.count), static_cast<float>(i), w->c0, w->c1, xc, crosses, from);
        // One pass takes the new keys and, while the order still holds,
        // collects the crossings.
        int32_t crossings = 0;
        bool inOrder = true;
        float last = -INFINITY;
        for (int32_t k = 0; k < active.count; ++k) {
            const uint8_t s = active.order[k];
            if (crosses[s]) {
                active.key[s] = xc[s];
                cols[crossings++] = from[s];
            }
            inOrder = inOrder && !(last > active.key[s]);
            last = active.key[s];
        }
        if (!inOrder) {
            iroiCount(paint->work, &IroiWork::sorted, sortByKey(active.order, active.count, active.key));
            crossings = 0;
            for (int32_t k = 0; k < active.count; ++k)
                if (crosses[active.order[k]]) cols[crossings++] = from[active.order[k]];
        }
        iroiPaintRow(paint, i, runs, rowRuns(cols, crossings, w->c1, runs));
    }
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

void iroiDrawPolygon(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work) {
    IroiPolygonParams* p = &shape->params.polygon;
    const int32_t n = p->vertexCount;
    const IroiPaint paint = iroiPaintOf(mask, shape, clearImage, work);
    // A count without room for the closing copies draws nothing, writes
    // nothing into the record and leaves the box alone.
    if (n < 0 || n > IROI_MAX_POLYGON_VERTICES) {
        iroiPaintBegin(&paint, &IROI_NO_PIXELS);
        return;
    }
    IroiPoint* v = p->vertices;
    const IroiWindow w = polygonWindow(mask, v, n);

    // Close the ring: slot 1 is read after slot n is written, so with one
    // vertex both copies hold vertex 0.
    v[n] = v[0];
    v[n + 1] = v[1];

    if (iroiPaintBegin(&paint, &w)) {
        PolygonEdge edges[IROI_MAX_POLYGON_VERTICES];
        paintPolygonRows(&paint, edges, windowEdges(v, n, &w, edges), &w);
    }
    iroiPaintFold(&paint, &w);
}
