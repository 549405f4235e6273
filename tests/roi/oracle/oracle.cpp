// SPDX-License-Identifier: Apache-2.0
// The reference rasterisers: the library's first, plain per-pixel ones,
// each shape in its own namespace so that their constants stay apart.
//
// The reference checks every window the library computes (the differential
// test compares the boxes), so it shares none of the library's window
// steps: truncation, widening, clipping, the fold and the pixel writes are
// its own, written from the definition. It reuses only what cannot hide a
// window fault of the rasterisers, each pinned by its own test: the 3x3
// transforms (roi/mat3.h, against worked values), the sector's reduction
// of its smaller angle (against the literal loops of the definition) and
// the platform's float32 trigonometry.
#include "roi/oracle/oracle.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "platform/platform.h"
#include "roi/mat3.h"
#include "roi/roi.h"

namespace grid {

// Truncation toward zero; NaN and values outside int32 give -2147483648.
int32_t truncate(float v) {
    if (v >= -2147483648.0f && v < 2147483648.0f) return static_cast<int32_t>(v);
    return INT32_MIN;
}

// A further value moves lo and hi when it lies beyond them, compared in
// float32 against the bound converted back.
void widen(float v, int32_t* lo, int32_t* hi) {
    if (v < static_cast<float>(*lo)) *lo = truncate(v);
    if (v > static_cast<float>(*hi)) *hi = truncate(v);
}

// Each bound clipped on one side only.
void clip(const IroiMask* mask, int32_t* c0, int32_t* r0, int32_t* c1, int32_t* r1) {
    if (*c0 < 0) *c0 = 0;
    if (*r0 < 0) *r0 = 0;
    if (*c1 > mask->width - 1) *c1 = mask->width - 1;
    if (*r1 > mask->height - 1) *r1 = mask->height - 1;
}

void fold(IroiMask* mask, int32_t c0, int32_t r0, int32_t c1, int32_t r1) {
    if (c0 < mask->box.minCol) mask->box.minCol = c0;
    if (r0 < mask->box.minRow) mask->box.minRow = r0;
    if (c1 > mask->box.maxCol) mask->box.maxCol = c1;
    if (r1 > mask->box.maxRow) mask->box.maxRow = r1;
}

uint8_t fillOf(const IroiShape* shape) { return shape->mode == IROI_EXCLUDE ? 0 : 255; }

uint8_t* pixel(IroiMask* mask, int32_t row, int32_t col) {
    return mask->image.pixels + static_cast<ptrdiff_t>(row) * mask->width + col;
}

} // namespace grid

namespace rectOracle {

constexpr float HALF = 0.5f;

struct RectWindow {
    int32_t c0, r0, c1, r1;
};

// Image row and column of the frame point (r, c) under m.
static void mapPoint(const Mat3* m, float r, float c, float* row, float* col) {
    *row = (m->m[0] * r + m->m[1] * c) + m->m[2];
    *col = (m->m[3] * r + m->m[4] * c) + m->m[5];
}

// Corners A, B, C, D in this order; the first sets the window, the others
// widen it, and the result is clipped to the mask.
static RectWindow cornerWindow(const IroiMask* mask, const Mat3* m, float rowLo, float rowHi,
                               float colLo, float colHi) {
    const float corners[4][2] = {{rowLo, colLo}, {rowHi, colLo}, {rowHi, colHi}, {rowLo, colHi}};
    RectWindow w;
    float row, col;
    mapPoint(m, corners[0][0], corners[0][1], &row, &col);
    w.r0 = w.r1 = grid::truncate(row);
    w.c0 = w.c1 = grid::truncate(col);
    for (int k = 1; k < 4; ++k) {
        mapPoint(m, corners[k][0], corners[k][1], &row, &col);
        grid::widen(row, &w.r0, &w.r1);
        grid::widen(col, &w.c0, &w.c1);
    }
    grid::clip(mask, &w.c0, &w.r0, &w.c1, &w.r1);
    return w;
}

int32_t drawRect(IroiMask* mask, IroiShape* shape) {
    const IroiRectParams* p = &shape->params.rect;
    const uint8_t fill = grid::fillOf(shape);

    // The box in the rectangle's own frame; its edges belong to it.
    const float hw = p->rectWidth * HALF;
    const float hh = p->rectHeight * HALF;
    const float colLo = p->centerCol - hw;
    const float colHi = p->centerCol + hw;
    const float rowLo = p->centerRow - hh;
    const float rowHi = p->centerRow + hh;

    // Frame to grid: turn by -rotation about the centre (clockwise on the
    // display for a positive angle), then skew about the centre row.
    Mat3 m = mat3Identity();
    mat3RotateAbout(&m, -p->rotation, p->centerRow, p->centerCol, &m);
    mat3SkewAbout(&m, p->skewAngle, p->centerRow, &m);

    // Step 1: the window.
    const RectWindow w = cornerWindow(mask, &m, rowLo, rowHi, colLo, colHi);

    // Step 2: the pixel test, through the inverse. A singular transform
    // draws nothing; its window is still folded below.
    const int32_t code = mat3Invert(&m, &m);
    if (code == 0) {
        for (int32_t i = w.r0; i <= w.r1; ++i) {
            const float fi = static_cast<float>(i);
            for (int32_t j = w.c0; j <= w.c1; ++j) {
                const float fj = static_cast<float>(j);
                const float u = (m.m[0] * fi + m.m[1] * fj) + m.m[2];
                const float v = (m.m[3] * fi + m.m[4] * fj) + m.m[5];
                if (colLo <= v && v <= colHi && rowLo <= u && u <= rowHi) *grid::pixel(mask, i, j) = fill;
            }
        }
    }

    // Step 3: the fold, whether or not a pixel was written.
    grid::fold(mask, w.c0, w.r0, w.c1, w.r1);
    return code;
}

} // namespace rectOracle

namespace polygonOracle {

constexpr float ZERO = 0.0f;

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

void drawPoints(IroiMask* mask, IroiPoint* v, int32_t n, uint8_t fill);

void drawPolygon(IroiMask* mask, IroiShape* shape) {
    IroiPolygonParams* p = &shape->params.polygon;
    const int32_t n = p->vertexCount;
    // A count without room for the closing copies draws nothing, writes
    // nothing into the record and leaves the box alone.
    if (n < 0 || n > IROI_MAX_POLYGON_VERTICES) return;
    drawPoints(mask, p->vertices, n, grid::fillOf(shape));
}

void drawPoints(IroiMask* mask, IroiPoint* v, int32_t n, uint8_t fill) {
    // Step 1: the window, from slot 0 (read even for fewer than two
    // vertices) and the other vertices, clipped.
    int32_t c0 = grid::truncate(v[0].x), c1 = c0;
    int32_t r0 = grid::truncate(v[0].y), r1 = r0;
    for (int32_t k = 1; k < n; ++k) {
        grid::widen(v[k].x, &c0, &c1);
        grid::widen(v[k].y, &r0, &r1);
    }
    grid::clip(mask, &c0, &r0, &c1, &r1);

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
            if (count % 2 == 1) *grid::pixel(mask, i, j) = fill;
        }
    }

    // Step 3: the fold, also for an empty window.
    grid::fold(mask, c0, r0, c1, r1);
}

} // namespace polygonOracle

namespace roundOracle {

// Just below 1, so that a left or top bound within 0.001 above an integer
// keeps that integer instead of rounding up past it.
constexpr float CIRCLE_ROUND_UP = 0.999f;
constexpr float HALF = 0.5f;
constexpr float TWO = 2.0f;
constexpr float ONE = 1.0f;

void drawCircle(IroiMask* mask, IroiShape* shape) {
    const IroiCircleParams* p = &shape->params.circle;
    const uint8_t fill = grid::fillOf(shape);

    // Step 1: the window, clipped.
    int32_t c0 = grid::truncate(p->centerCol - p->radius + CIRCLE_ROUND_UP);
    int32_t r0 = grid::truncate(p->centerRow - p->radius + CIRCLE_ROUND_UP);
    int32_t c1 = grid::truncate(p->centerCol + p->radius);
    int32_t r1 = grid::truncate(p->centerRow + p->radius);
    grid::clip(mask, &c0, &r0, &c1, &r1);

    // Step 2: the pixel test; the rim belongs to the circle.
    for (int32_t i = r0; i <= r1; ++i) {
        const float dy = static_cast<float>(i) - p->centerRow;
        for (int32_t j = c0; j <= c1; ++j) {
            const float dx = static_cast<float>(j) - p->centerCol;
            const float d = sqrtf(dy * dy + dx * dx);
            if (p->radius >= d) *grid::pixel(mask, i, j) = fill;
        }
    }

    // Step 3: the fold, also for an empty window.
    grid::fold(mask, c0, r0, c1, r1);
}

// Lowers lo and raises hi to v.
static void foldInt(int32_t v, int32_t* lo, int32_t* hi) {
    if (v < *lo) *lo = v;
    if (v > *hi) *hi = v;
}

void drawEllipse(IroiMask* mask, IroiShape* shape) {
    const IroiEllipseParams* p = &shape->params.ellipse;
    const uint8_t fill = grid::fillOf(shape);
    const float rx = p->radiusX;
    const float ry = p->radiusY;
    const float invX = ONE / (rx * rx);
    const float invY = ONE / (ry * ry);

    // Step 1: the window, from boundary samples and their mirror images
    // through the centre. A negative or NaN radiusX takes no sample; one of
    // 2^24 or more (infinity included) takes none either, because the
    // one-pixel step would no longer advance: such an ellipse draws nothing
    // and its empty window leaves the box as it was.
    int32_t colMin = mask->width, rowMin = mask->height, colMax = 0, rowMax = 0;
    if (rx >= -rx && rx < IROI_MAX_ELLIPSE_RADIUS_X) {
        Mat3 toGrid = mat3Identity();
        mat3RotateAbout(&toGrid, -p->rotation, p->centerRow, p->centerCol, &toGrid);
        const float twoRow = TWO * p->centerRow;
        const float twoCol = TWO * p->centerCol;
        float t = -rx;
        do {
            const float s = sqrtf((ONE - (t * t) * invX) * (ry * ry));
            const float row = p->centerRow + s;
            const float col = p->centerCol + t;
            const float pr = (toGrid.m[0] * row + toGrid.m[1] * col) + toGrid.m[2];
            const float pc = (toGrid.m[3] * row + toGrid.m[4] * col) + toGrid.m[5];
            foldInt(grid::truncate(pr + HALF), &rowMin, &rowMax);
            foldInt(grid::truncate(twoRow - pr + HALF), &rowMin, &rowMax);
            foldInt(grid::truncate(pc + HALF), &colMin, &colMax);
            foldInt(grid::truncate(twoCol - pc + HALF), &colMin, &colMax);
            t = t + ONE;
        } while (!(t > rx));
    }
    grid::clip(mask, &colMin, &rowMin, &colMax, &rowMax);

    // Step 2: the pixel test in the ellipse's own axes; the boundary
    // (q equal to 1) belongs to it.
    Mat3 toShape = mat3Identity();
    mat3RotateAbout(&toShape, p->rotation, p->centerRow, p->centerCol, &toShape);
    for (int32_t i = rowMin; i <= rowMax; ++i) {
        const float fi = static_cast<float>(i);
        for (int32_t j = colMin; j <= colMax; ++j) {
            const float fj = static_cast<float>(j);
            const float u = (toShape.m[0] * fi + toShape.m[1] * fj) + toShape.m[2];
            const float v = (toShape.m[3] * fi + toShape.m[4] * fj) + toShape.m[5];
            const float dv = v - p->centerCol;
            const float du = u - p->centerRow;
            const float q = (dv * dv) * invX + (du * du) * invY;
            if (ONE >= q) *grid::pixel(mask, i, j) = fill;
        }
    }

    // Step 3: the fold, also for an empty window.
    grid::fold(mask, colMin, rowMin, colMax, rowMax);
}

} // namespace roundOracle

namespace sectorOracle {

// The smaller angle's reduction into 0..360 is the library's: it is pinned
// against the literal loops of the definition by its own test, and writing
// it again here would only copy it.
struct SectorRange {
    float s, e; // counterclockwise, s in 0..360, e - s the span
};

static SectorRange sectorRange(const IroiSectorParams* p) {
    float lo = p->angle1, hi = p->angle2;
    if (lo > hi) {
        lo = p->angle2;
        hi = p->angle1;
    }
    float a, b;
    if (isinf(lo)) {
        // An infinite smaller angle has no direction: it draws nothing, as a NaN one does.
        a = NAN;
        b = NAN;
    } else if (fabsf(lo) > 8589934592.0f) {
        // Beyond 2^33 the angle is coarser than a turn: every direction is as
        // near as any, so the range is taken as the full ring.
        a = 0.0f;
        b = 360.0f;
    } else {
        a = iroiSectorReduceAngle(lo);
        b = (hi - lo) + a;
        if (b - a >= 360.0f) {
            a = 0.0f;
            b = 360.0f;
        }
    }
    SectorRange r = {360.0f - b, 360.0f - a};
    if (r.s >= 360.0f) {
        r.s = r.s - 360.0f;
        r.e = r.e - 360.0f;
    }
    if (r.s < 0.0f) {
        r.s = r.s + 360.0f;
        r.e = r.e + 360.0f;
    }
    return r;
}

static bool rangeHolds(const SectorRange& r, float dir, float dirNextTurn) {
    return (r.s <= dir && dir <= r.e) || (r.s <= dirNextTurn && dirNextTurn <= r.e);
}

static float degreesToRadiansSectorPi(float deg) { return (deg * 3.1416f) / 180.0f; }

void drawSector(IroiMask* mask, IroiShape* shape) {
    const IroiSectorParams* p = &shape->params.sector;
    const uint8_t fill = grid::fillOf(shape);
    const SectorRange r = sectorRange(p);

    // Step 1: the window, from the four corners of the sector ...
    const float rs = degreesToRadiansSectorPi(r.s), re = degreesToRadiansSectorPi(r.e);
    const float cs = platformCosf(rs), ss = platformSinf(rs);
    const float ce = platformCosf(re), se = platformSinf(re);
    const float cols[4] = {p->centerCol + cs * p->outerRadius, p->centerCol + ce * p->outerRadius,
                           p->centerCol + cs * p->innerRadius, p->centerCol + ce * p->innerRadius};
    const float rows[4] = {p->centerRow - ss * p->outerRadius, p->centerRow - se * p->outerRadius,
                           p->centerRow - ss * p->innerRadius, p->centerRow - se * p->innerRadius};
    int32_t c0 = grid::truncate(cols[0]), c1 = c0;
    int32_t r0 = grid::truncate(rows[0]), r1 = r0;
    for (int k = 1; k < 4; ++k) {
        grid::widen(cols[k], &c0, &c1);
        grid::widen(rows[k], &r0, &r1);
    }
    // ... replaced by the outer circle on each side whose axis direction the range passes.
    if (rangeHolds(r, 0.0f, 360.0f)) c1 = grid::truncate(p->outerRadius + p->centerCol);
    if (rangeHolds(r, 90.0f, 450.0f)) r0 = grid::truncate(p->centerRow - p->outerRadius);
    if (rangeHolds(r, 180.0f, 540.0f)) c0 = grid::truncate(p->centerCol - p->outerRadius);
    if (rangeHolds(r, 270.0f, 630.0f)) r1 = grid::truncate(p->outerRadius + p->centerRow);
    grid::clip(mask, &c0, &r0, &c1, &r1);

    // Step 2: the pixel test, radius then direction; both radii belong to it.
    for (int32_t i = r0; i <= r1; ++i) {
        const float dy = static_cast<float>(i) - p->centerRow;
        for (int32_t j = c0; j <= c1; ++j) {
            const float dx = static_cast<float>(j) - p->centerCol;
            const float d = sqrtf(dx * dx + dy * dy);
            if (!(p->outerRadius >= d && d >= p->innerRadius)) continue;
            float dir = (platformAtan2f(dy, dx) * -180.0f) / 3.1416f;
            if (dir < 0.0f) dir = dir + 360.0f;
            if (rangeHolds(r, dir, dir + 360.0f)) *grid::pixel(mask, i, j) = fill;
        }
    }

    // Step 3: the fold, also for an empty window.
    grid::fold(mask, c0, r0, c1, r1);
}

} // namespace sectorOracle

int32_t oracleDrawRect(IroiMask* mask, IroiShape* shape) { return rectOracle::drawRect(mask, shape); }
void oracleDrawCircle(IroiMask* mask, IroiShape* shape) { roundOracle::drawCircle(mask, shape); }
void oracleDrawEllipse(IroiMask* mask, IroiShape* shape) { roundOracle::drawEllipse(mask, shape); }
void oracleDrawPolygon(IroiMask* mask, IroiShape* shape) { polygonOracle::drawPolygon(mask, shape); }
void oracleDrawPolygonPoints(IroiMask* mask, IroiPoint* vertices, int32_t count) {
    polygonOracle::drawPoints(mask, vertices, count, 255);
}
void oracleDrawSector(IroiMask* mask, IroiShape* shape) { sectorOracle::drawSector(mask, shape); }

static void drawShape(IroiMask* mask, IroiShape* shape) {
    switch (shape->kind) {
        case IROI_SHAPE_RECT: oracleDrawRect(mask, shape); break;
        case IROI_SHAPE_CIRCLE: oracleDrawCircle(mask, shape); break;
        case IROI_SHAPE_ELLIPSE: oracleDrawEllipse(mask, shape); break;
        case IROI_SHAPE_POLYGON: oracleDrawPolygon(mask, shape); break;
        case IROI_SHAPE_SECTOR: oracleDrawSector(mask, shape); break;
        default: break; // unknown kinds are skipped
    }
}

int32_t oracleProcess(IroiMask* mask, IroiShapeList* list, IroiResult* result) {
    if (mask == nullptr || list == nullptr || result == nullptr) return ERR_NULL_ARGUMENT;
    mask->box.minCol = mask->width - 1;
    mask->box.minRow = mask->height - 1;
    mask->box.maxCol = 0;
    mask->box.maxRow = 0;
    memset(mask->image.pixels, 0, static_cast<size_t>(mask->width) * static_cast<size_t>(mask->height));
    for (int32_t k = 0; k < list->count; ++k) drawShape(mask, iroiShapeAt(list, k));

    result->filled = 1;
    result->box = &mask->box;
    result->image = &mask->image;
    mask->image.height = mask->height;
    mask->image.width = mask->width;
    mask->image.region.minCol = 0;
    mask->image.region.minRow = 0;
    mask->image.region.maxCol = mask->width - 1;
    mask->image.region.maxRow = mask->height - 1;
    return 0;
}
