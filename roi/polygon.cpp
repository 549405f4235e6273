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

#include <algorithm>

#include "roi/roi.h"
#include "roi/paint.h"

constexpr float ZERO = 0.0f;
// Below 2^24 every column converts to float32 exactly.
constexpr double EXACT_COLUMN_LIMIT = 16777216.0;

// Edge from a to b, with prev the vertex before a, and its rows' span.
struct PolyEdge {
    IroiPoint prev, a, b;
    float top, bottom;
};

// Crossing with the row y that changes the parity: its column in *xc.
static bool parityCrossing(const PolyEdge* e, float y, float* xc) {
    // The row passes strictly between the ends, or exactly through the
    // start; an end lying alone on the row is counted by the next edge.
    const bool startOnRow = e->a.y == y;
    if (!((e->a.y - y) * (e->b.y - y) < ZERO || startOnRow)) return false;
    // A vertex where the boundary only touches the row counts twice.
    if (startOnRow && (e->prev.y - y) * (e->b.y - y) > ZERO) return false;
    // A NaN for an edge lying along the row, which then counts nothing.
    *xc = e->a.x - ((e->a.x - e->b.x) * (e->a.y - y)) / (e->a.y - e->b.y);
    return *xc == *xc;
}

// The first column of c0..c1 whose float32 value is at or right of x, as
// the per-pixel comparison x >= xc decides it; c1 + 1 when there is none.
// Above 2^24 columns round to float32, so one below x may still compare
// at or above it.
static int64_t firstColumnFrom(float x, int32_t c0, int32_t c1) {
    if (static_cast<float>(c0) >= x) return c0;
    if (!(static_cast<float>(c1) >= x)) return static_cast<int64_t>(c1) + 1;
    double up = static_cast<double>(x);
    if (up < EXACT_COLUMN_LIMIT) {
        const int64_t whole = static_cast<int64_t>(up);
        return static_cast<double>(whole) < up ? whole + 1 : whole;
    }
    int64_t j = static_cast<int64_t>(up); // x is whole here, and c0 < j <= c1
    while (j - 1 > c0 && static_cast<float>(j - 1) >= x) --j;
    while (static_cast<float>(j) < x) ++j;
    return j;
}

// An edge of the row's active list: its crossing with the row when it has
// one, otherwise the last one it had (or -infinity), so that the list stays
// in the x order of the previous row and the next sort has little to do.
struct ActiveEdge {
    const PolyEdge* edge;
    float key;
    bool crosses;
};

// Insertion sort by key, stable; returns the number of moves. Keys are never
// NaN. From one row to the next the order changes only where edges cross,
// so a row costs one pass plus a move per crossing of two edges.
static int64_t sortByKey(ActiveEdge* v, int32_t count) {
    int64_t moves = 0;
    for (int32_t k = 1; k < count; ++k) {
        const ActiveEdge x = v[k];
        int32_t m = k;
        for (; m > 0 && v[m - 1].key > x.key; --m) v[m] = v[m - 1];
        v[m] = x;
        moves += k - m;
    }
    return moves;
}

// Edges ordered by their top row; edges with a NaN row never cross.
static int32_t orderEdges(const IroiPoint* v, int32_t n, PolyEdge* edges, const PolyEdge** order) {
    int32_t count = 0;
    for (int32_t k = 0; k < n; ++k) {
        PolyEdge e = {v[k], v[k + 1], v[k + 2], v[k + 1].y, v[k + 2].y};
        if (e.top != e.top || e.bottom != e.bottom) continue;
        if (e.bottom < e.top) {
            e.top = e.b.y;
            e.bottom = e.a.y;
        }
        edges[count] = e;
        order[count] = &edges[count];
        ++count;
    }
    std::sort(order, order + count, [](const PolyEdge* x, const PolyEdge* y) { return x->top < y->top; });
    return count;
}

// Runs of one row from its sorted crossings: from each odd one up to the
// column before the next, the last odd one reaching the window's end.
static int32_t rowRuns(const float* xs, int32_t count, int32_t c0, int32_t c1, IroiRun* runs) {
    int32_t made = 0;
    for (int32_t k = 0; k < count; k += 2) {
        const int64_t first = firstColumnFrom(xs[k], c0, c1);
        const int64_t last = k + 1 < count ? firstColumnFrom(xs[k + 1], c0, c1) - 1 : c1;
        if (first > last) continue;
        runs[made].first = static_cast<int32_t>(first);
        runs[made].last = static_cast<int32_t>(last);
        ++made;
    }
    return made;
}

// Per row, the crossings of the edges that span it, in x order, and the
// runs between them. Edges join the active list when the rows reach their
// top and leave it past their bottom; the list keeps the previous row's x
// order, so sorting it again costs little.
static void paintPolygonRows(const IroiPaint* paint, const PolyEdge* const* edges, int32_t edgeCount,
                             const IroiWindow* w) {
    ActiveEdge active[IROI_MAX_POLYGON_VERTICES];
    int32_t activeCount = 0, next = 0;
    float xs[IROI_MAX_POLYGON_VERTICES];
    IroiRun runs[IROI_MAX_POLYGON_VERTICES / 2 + 1];
    for (int32_t i = w->r0; i <= w->r1; ++i) {
        const float y = static_cast<float>(i);
        // Rows only grow, so an edge once above the row stays behind.
        while (next < edgeCount && edges[next]->top <= y) active[activeCount++] = {edges[next++], -INFINITY, false};
        int32_t kept = 0;
        for (int32_t k = 0; k < activeCount; ++k) {
            ActiveEdge a = active[k];
            if (a.edge->bottom < y) continue;
            float xc;
            a.crosses = parityCrossing(a.edge, y, &xc);
            if (a.crosses) a.key = xc;
            active[kept++] = a;
        }
        activeCount = kept;
        iroiCount(paint->work, &IroiWork::sorted, sortByKey(active, activeCount));
        int32_t crossings = 0;
        for (int32_t k = 0; k < activeCount; ++k)
            if (active[k].crosses) xs[crossings++] = active[k].key;
        iroiPaintRow(paint, i, runs, rowRuns(xs, crossings, w->c0, w->c1, runs));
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

    // Edge k runs from slot k + 1 to slot k + 2: vertex 1 to 2 first,
    // vertex 0 to 1 last.
    if (iroiPaintBegin(&paint, &w)) {
        PolyEdge edges[IROI_MAX_POLYGON_VERTICES];
        const PolyEdge* order[IROI_MAX_POLYGON_VERTICES];
        const int32_t edgeCount = orderEdges(v, n, edges, order);
        paintPolygonRows(&paint, order, edgeCount, &w);
    }
    iroiPaintFold(&paint, &w);
}
