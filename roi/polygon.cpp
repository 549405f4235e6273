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
// parity; it is left out. Only the edges whose rows span the row are
// visited, kept in the x order of their crossings with the previous row.
#include <math.h>


#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "roi/roi.h"
#include "roi/paint.h"

constexpr float ZERO = 0.0f;
// Below 2^24 every column converts to float32 exactly.
constexpr float EXACT_COLUMN_LIMIT = 16777216.0f;

// The edges in columns, ordered by their top row: edge k runs from
// (ax, ay) to (bx, by), py is the row of the vertex before its start, and
// top..bottom the rows it spans. The columns are padded to whole groups of
// LANES with edges that never cross (NaN rows).
constexpr int32_t LANES = 4;
constexpr int32_t EDGE_SLOTS = (IROI_MAX_POLYGON_VERTICES + LANES - 1) / LANES * LANES;

struct EdgeColumns {
    float ax[EDGE_SLOTS], ay[EDGE_SLOTS], bx[EDGE_SLOTS], by[EDGE_SLOTS], py[EDGE_SLOTS];
    float top[EDGE_SLOTS], bottom[EDGE_SLOTS];
    int32_t count;
};

// Crossing of edge k with the row y that changes the parity, at xc[k]:
// the row passes strictly between the ends, or exactly through the start
// (an end lying alone on the row is counted by the next edge); a vertex
// where the boundary only touches the row counts twice, so not at all
// here; an edge lying along the row gives a NaN and counts nothing. The
// definition for every target, and the code where there are no SSE lanes.
[[maybe_unused]] static bool parityCrossing(const EdgeColumns* e, int32_t k, float y, float* xc) {
    const float dA = e->ay[k] - y, dB = e->by[k] - y;
    const bool startOnRow = e->ay[k] == y;
    const bool touch = startOnRow && (e->py[k] - y) * dB > ZERO;
    const float x = e->ax[k] - ((e->ax[k] - e->bx[k]) * dA) / (e->ay[k] - e->by[k]);
    xc[k] = x;
    return (dA * dB < ZERO || startOnRow) && !touch && x == x;
}

// Columns from 2^24 on, where they round to float32: the first one that
// compares at or above x (a whole number there), c0 < result <= c1.
static int64_t firstRoundedColumnFrom(float x, int32_t c0) {
    int64_t j = static_cast<int64_t>(static_cast<double>(x));
    while (j - 1 > c0 && static_cast<float>(j - 1) >= x) --j;
    while (static_cast<float>(j) < x) ++j;
    return j;
}

// The first column of c0..c1 whose float32 value is at or right of x, as
// the per-pixel comparison x >= xc decides it; c1 + 1 when there is none.
static inline int64_t firstColumnFrom(float x, int32_t c0, int32_t c1) {
    if (static_cast<float>(c0) >= x) return c0;
    if (!(static_cast<float>(c1) >= x)) return static_cast<int64_t>(c1) + 1;
    if (!(x < EXACT_COLUMN_LIMIT)) return firstRoundedColumnFrom(x, c0);
    // c0 < x <= c1, so x is positive and converts, rounded down, exactly.
    const int32_t whole = static_cast<int32_t>(x);
    return static_cast<float>(whole) < x ? whole + 1 : whole;
}

// The crossings of edges 0..upto - 1 (upto a multiple of LANES) with row
// y: columns in xc, whether each changes the parity in crosses (nonzero),
// and the first column of c0..c1 at or right of it in from. The lanes
// round every operation exactly as the scalar expressions do.
static void rowCrossings(const EdgeColumns* e, int32_t upto, float y, int32_t c0, int32_t c1, float* xc,
                         int32_t* crosses, int32_t* from) {
#if defined(__SSE2__)
    const __m128 vy = _mm_set1_ps(y), zero = _mm_setzero_ps();
    const __m128 left = _mm_set1_ps(static_cast<float>(c0)), right = _mm_set1_ps(static_cast<float>(c1));
    const __m128 exact = _mm_set1_ps(EXACT_COLUMN_LIMIT);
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
        // firstColumnFrom lane by lane: c0 at or right of x, c1 + 1 when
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
            for (int32_t l = 0; l < LANES; ++l) from[k + l] = static_cast<int32_t>(firstColumnFrom(xc[k + l], c0, c1));
    }
#else
    for (int32_t k = 0; k < upto; ++k) {
        crosses[k] = parityCrossing(e, k, y, xc);
        from[k] = crosses[k] ? static_cast<int32_t>(firstColumnFrom(xc[k], c0, c1)) : c0;
    }
#endif
}

// Insertion sort of edge numbers by key, stable; returns the number of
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
// to 1 last), slot k being the vertex before it. The edges in columns by
// their top row; edges with a NaN row never cross and are left out.
static void orderEdges(const IroiPoint* v, int32_t n, EdgeColumns* e) {
    struct Edge {
        IroiPoint prev, a, b;
        float top, bottom;
    } edges[IROI_MAX_POLYGON_VERTICES];
    int32_t count = 0;
    for (int32_t k = 0; k < n; ++k) {
        Edge d = {v[k], v[k + 1], v[k + 2], v[k + 1].y, v[k + 2].y};
        if (d.top != d.top || d.bottom != d.bottom) continue;
        if (d.bottom < d.top) {
            d.top = d.b.y;
            d.bottom = d.a.y;
        }
        edges[count++] = d;
    }
    // Stable insertion by top: at most 156 edges, and no allocation (the
    // library's archive must not need the C++ runtime's operator new).
    for (int32_t k = 1; k < count; ++k) {
        const Edge d = edges[k];
        int32_t j = k;
        for (; j > 0 && d.top < edges[j - 1].top; --j) edges[j] = edges[j - 1];
        edges[j] = d;
    }
    for (int32_t k = 0; k < EDGE_SLOTS; ++k) {
        const Edge d = k < count ? edges[k] : Edge{{NAN, NAN}, {NAN, NAN}, {NAN, NAN}, INFINITY, -INFINITY};
        e->ax[k] = d.a.x, e->ay[k] = d.a.y, e->bx[k] = d.b.x, e->by[k] = d.b.y, e->py[k] = d.prev.y;
        e->top[k] = d.top, e->bottom[k] = d.bottom;
    }
    e->count = count;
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

// Per row, the crossings of the edges that span it, in x order, and the
// runs between them. Edges join the active list when the rows reach their
// top and leave it past their bottom; the list keeps the previous row's x
// order, so sorting it again costs little.
static void paintPolygonRows(const IroiPaint* paint, const EdgeColumns* e, const IroiWindow* w) {
    uint8_t active[EDGE_SLOTS];
    float key[EDGE_SLOTS], xc[EDGE_SLOTS];
    int32_t crosses[EDGE_SLOTS]; // nonzero where the edge changes the parity
    int32_t from[EDGE_SLOTS], cols[EDGE_SLOTS];
    int32_t activeCount = 0, next = 0;
    IroiRun runs[IROI_MAX_POLYGON_VERTICES / 2 + 1];
    for (int32_t i = w->r0; i <= w->r1; ++i) {
        const float y = static_cast<float>(i);
        // Rows only grow, so an edge once above the row stays behind.
        while (next < e->count && e->top[next] <= y) {
            key[next] = -INFINITY;
            active[activeCount++] = static_cast<uint8_t>(next++);
        }
        rowCrossings(e, (next + LANES - 1) / LANES * LANES, y, w->c0, w->c1, xc, crosses, from);
        // One pass drops the edges past their bottom, takes the new keys
        // (an edge without a crossing keeps its last key and place) and,
        // while the list is still in order, collects the crossings.
        int32_t kept = 0, crossings = 0;
        bool inOrder = true;
        float last = -INFINITY;
        for (int32_t k = 0; k < activeCount; ++k) {
            const uint8_t edge = active[k];
            if (e->bottom[edge] < y) continue;
            if (crosses[edge]) {
                key[edge] = xc[edge];
                cols[crossings++] = from[edge];
            }
            inOrder = inOrder && !(last > key[edge]);
            last = key[edge];
            active[kept++] = edge;
        }
        activeCount = kept;
        if (!inOrder) {
            iroiCount(paint->work, &IroiWork::sorted, sortByKey(active, activeCount, key));
            crossings = 0;
            for (int32_t k = 0; k < activeCount; ++k)
                if (crosses[active[k]]) cols[crossings++] = from[active[k]];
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
        EdgeColumns edges;
        orderEdges(v, n, &edges);
        paintPolygonRows(&paint, &edges, &w);
    }
    iroiPaintFold(&paint, &w);
}
