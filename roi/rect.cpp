// Rotated and skewed rectangle: an axis-aligned box in its own frame,
// carried onto the pixel grid by a 3x3 transform. The window comes from the
// four corners mapped forward; each pixel of it is mapped back through the
// inverse and compared with the box.
#include "roi/mat3.h"
#include "roi/roi.h"
#include "roi/span.h"

static const float HALF = 0.5f;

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
    w.r0 = w.r1 = iroiTruncate(row);
    w.c0 = w.c1 = iroiTruncate(col);
    for (int k = 1; k < 4; ++k) {
        mapPoint(m, corners[k][0], corners[k][1], &row, &col);
        iroiWidenBounds(row, &w.r0, &w.r1);
        iroiWidenBounds(col, &w.c0, &w.c1);
    }
    iroiClipWindow(mask, &w.c0, &w.r0, &w.c1, &w.r1);
    return w;
}

int32_t iroiDrawRect(IroiMask* mask, IroiShape* shape, bool clearImage) {
    // Until this shape paints its rows itself, the first shape clears the
    // whole image before drawing.
    const IroiPaint clearing = {mask, 0, clearImage};
    iroiPaintNothing(&clearing);

    const IroiRectParams* p = &shape->params.rect;
    const uint8_t fill = iroiFillValue(shape);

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
                if (colLo <= v && v <= colHi && rowLo <= u && u <= rowHi) *iroiPixel(mask, i, j) = fill;
            }
        }
    }

    // Step 3: the fold, whether or not a pixel was written.
    iroiExtendBox(mask, w.c0, w.r0, w.c1, w.r1);
    return code;
}
