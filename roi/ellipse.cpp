// Circle and rotated ellipse. The circle's window comes from its centre and
// radius; the ellipse's from samples of its boundary, one pixel apart along
// the radiusX axis. Each pixel of the window is tested at its integer
// coordinates.
#include <math.h>

#include "roi/mat3.h"
#include "roi/roi.h"
#include "roi/span.h"

// Just below 1, so that a left or top bound within 0.001 above an integer
// keeps that integer instead of rounding up past it.
static const float CIRCLE_ROUND_UP = 0.999f;
static const float HALF = 0.5f;
static const float TWO = 2.0f;
static const float ONE = 1.0f;
// From 2^24 on, adding 1 no longer advances a float32 sample position.
static const float ELLIPSE_MAX_RADIUS_X = 16777216.0f;

void iroiDrawCircle(IroiMask* mask, IroiShape* shape, bool clearImage) {
    // Until this shape paints its rows itself, the first shape clears the
    // whole image before drawing.
    const IroiPaint clearing = {mask, 0, clearImage};
    iroiPaintNothing(&clearing);

    const IroiCircleParams* p = &shape->params.circle;
    const uint8_t fill = iroiFillValue(shape);

    // Step 1: the window, clipped.
    int32_t c0 = iroiTruncate(p->centerCol - p->radius + CIRCLE_ROUND_UP);
    int32_t r0 = iroiTruncate(p->centerRow - p->radius + CIRCLE_ROUND_UP);
    int32_t c1 = iroiTruncate(p->centerCol + p->radius);
    int32_t r1 = iroiTruncate(p->centerRow + p->radius);
    iroiClipWindow(mask, &c0, &r0, &c1, &r1);

    // Step 2: the pixel test; the rim belongs to the circle.
    for (int32_t i = r0; i <= r1; ++i) {
        const float dy = static_cast<float>(i) - p->centerRow;
        for (int32_t j = c0; j <= c1; ++j) {
            const float dx = static_cast<float>(j) - p->centerCol;
            const float d = sqrtf(dy * dy + dx * dx);
            if (p->radius >= d) *iroiPixel(mask, i, j) = fill;
        }
    }

    // Step 3: the fold, also for an empty window.
    iroiExtendBox(mask, c0, r0, c1, r1);
}

// Lowers lo and raises hi to v.
static void foldInt(int32_t v, int32_t* lo, int32_t* hi) {
    if (v < *lo) *lo = v;
    if (v > *hi) *hi = v;
}

void iroiDrawEllipse(IroiMask* mask, IroiShape* shape, bool clearImage) {
    // Until this shape paints its rows itself, the first shape clears the
    // whole image before drawing.
    const IroiPaint clearing = {mask, 0, clearImage};
    iroiPaintNothing(&clearing);

    const IroiEllipseParams* p = &shape->params.ellipse;
    const uint8_t fill = iroiFillValue(shape);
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
    if (rx >= -rx && rx < ELLIPSE_MAX_RADIUS_X) {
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
            foldInt(iroiTruncate(pr + HALF), &rowMin, &rowMax);
            foldInt(iroiTruncate(twoRow - pr + HALF), &rowMin, &rowMax);
            foldInt(iroiTruncate(pc + HALF), &colMin, &colMax);
            foldInt(iroiTruncate(twoCol - pc + HALF), &colMin, &colMax);
            t = t + ONE;
        } while (!(t > rx));
    }
    iroiClipWindow(mask, &colMin, &rowMin, &colMax, &rowMax);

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
            if (ONE >= q) *iroiPixel(mask, i, j) = fill;
        }
    }

    // Step 3: the fold, also for an empty window.
    iroiExtendBox(mask, colMin, rowMin, colMax, rowMax);
}
