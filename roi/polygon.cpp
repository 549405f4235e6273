// Polygon filled by the even-odd rule, counting the crossings of the
// pixel's row with the edges that lie at or to the left of the pixel. The
// ring is closed in the caller's record by copies of its first two vertices.
#include "roi/roi.h"
#include "roi/span.h"

static const float ZERO = 0.0f;

// Edge from a to b, with prev the vertex before a: what it adds to the
// crossing count of the point (x, y).
static int32_t edgeCrossings(IroiPoint prev, IroiPoint a, IroiPoint b, float x, float y) {
    // The row passes strictly between the ends, or exactly through the
    // start; an end lying alone on the row is counted by the next edge.
    const bool startOnRow = a.y == y;
    if (!((a.y - y) * (b.y - y) < ZERO || startOnRow)) return 0;
    // A NaN for an edge lying along the row, which then counts nothing.
    const float xc = a.x - ((a.x - b.x) * (a.y - y)) / (a.y - b.y);
    if (!(x >= xc)) return 0;
    // A vertex where the boundary only touches the row counts twice.
    if (startOnRow && (prev.y - y) * (b.y - y) > ZERO) return 2;
    return 1;
}

void iroiDrawPolygon(IroiMask* mask, IroiShape* shape, bool clearImage) {
    // Until this shape paints its rows itself, the first shape clears the
    // whole image before drawing.
    const IroiPaint clearing = {mask, 0, clearImage};
    iroiPaintNothing(&clearing);

    IroiPolygonParams* p = &shape->params.polygon;
    const int32_t n = p->vertexCount;
    // A count without room for the closing copies draws nothing, writes
    // nothing into the record and leaves the box alone.
    if (n < 0 || n > IROI_MAX_POLYGON_VERTICES) return;
    const uint8_t fill = iroiFillValue(shape);
    IroiPoint* v = p->vertices;

    // Step 1: the window, from slot 0 (read even for fewer than two
    // vertices) and the other vertices, clipped.
    int32_t c0 = iroiTruncate(v[0].x), c1 = c0;
    int32_t r0 = iroiTruncate(v[0].y), r1 = r0;
    for (int32_t k = 1; k < n; ++k) {
        iroiWidenBounds(v[k].x, &c0, &c1);
        iroiWidenBounds(v[k].y, &r0, &r1);
    }
    iroiClipWindow(mask, &c0, &r0, &c1, &r1);

    // Close the ring: slot 1 is read after slot n is written, so with one
    // vertex both copies hold vertex 0.
    v[n] = v[0];
    v[n + 1] = v[1];

    // Step 2: the pixel test. Edge k runs from slot k + 1 to slot k + 2:
    // vertex 1 to 2 first, vertex 0 to 1 last.
    for (int32_t i = r0; i <= r1; ++i) {
        const float y = static_cast<float>(i);
        for (int32_t j = c0; j <= c1; ++j) {
            const float x = static_cast<float>(j);
            int32_t count = 0;
            for (int32_t k = 0; k < n; ++k) count += edgeCrossings(v[k], v[k + 1], v[k + 2], x, y);
            if (count % 2 == 1) *iroiPixel(mask, i, j) = fill;
        }
    }

    // Step 3: the fold, also for an empty window.
    iroiExtendBox(mask, c0, r0, c1, r1);
}
