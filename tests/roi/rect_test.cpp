// SPDX-License-Identifier: Apache-2.0
// Rotated and skewed rectangle: pixel sets, windows and results.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "roi/roi_window.h"

using namespace roitest;

namespace {

// The expected windows drop the fractions of the corner coordinates, so they can be wider than the
// pixels: at rotation 90 the rectangle spans columns 5.5 to 8.5 and rows 1.5 to 8.5, which fills
// columns 6 to 8 and rows 2 to 8 but gives (5, 1, 8, 8). Low sides are only raised to 0 and high
// sides only lowered to the last column or row, so a shape right of the mask has an inverted
// window, 28 to 11.
TEST(IroiDrawRect, PixelsAndWindows) {
    // block takes rows before columns, while box takes left, top, right, bottom. A NaN or
    // out-of-range corner is expected as INT32_MIN, which stays on a high side and becomes 0 on a
    // low one.
    const ShapeCase cases[] = {
        {"axis-aligned, edges included", 12, 8, rectShape(5, 3, 4, 2), block(2, 4, 3, 7),
         box(3, 2, 7, 4)},
        {"zero size is the centre pixel", 12, 8, rectShape(5, 3, 0, 0), {{3, 5, 5}},
         box(5, 3, 5, 3)},
        {"unit square between pixels", 12, 8, rectShape(5.5f, 3.5f, 1, 1), block(3, 4, 5, 6),
         box(5, 3, 6, 4)},
        {"rotation 90 puts the width along the rows", 16, 12, rectShape(7, 5, 7, 3, 90),
         block(2, 8, 6, 8), box(5, 1, 8, 8)},
        {"skew 30 leans the lower part right", 24, 16, rectShape(11, 7, 3, 9, 0, 30),
         {{4, 8, 10}, {5, 9, 11}, {6, 9, 11}, {7, 10, 12}, {8, 11, 13}, {9, 11, 13}, {10, 12, 14}},
         box(7, 3, 14, 10)},
        {"negative width draws nothing but has a window", 12, 8, rectShape(5, 3, -4, 2), {},
         box(3, 2, 7, 4)},
        {"larger than the mask", 12, 8, rectShape(5, 3, 40, 20), block(0, 7, 0, 11),
         box(0, 0, 11, 7)},
        {"crossing the right and bottom border", 12, 8, rectShape(10, 6, 6, 4), block(4, 7, 7, 11),
         box(7, 4, 11, 7)},
        {"wholly right of the mask", 12, 8, rectShape(30, 3, 4, 2), {}, box(28, 2, 11, 4)},
        {"corners beyond int32", 12, 8, rectShape(5, 3, 1e10f, 2), {}, box(0, 2, INT32_MIN, 4)},
        {"NaN centre", 12, 8, rectShape(NAN, 3, 4, 2), {}, box(0, 0, INT32_MIN, INT32_MIN)},
        {"NaN rotation", 12, 8, rectShape(5, 3, 4, 2, NAN), {}, box(0, 0, INT32_MIN, INT32_MIN)},
        {"NaN width", 12, 8, rectShape(5, 3, NAN, 2), {}, box(0, 0, INT32_MIN, INT32_MIN)},
    };
    expectShapeCases(cases);
}

// At +30 the top corner reaches row 1.95, yet row 2 stays empty: there the shape covers only
// columns 5.23 to 5.34, with no pixel centre between them.
TEST(IroiDrawRect, RotationAndSkewDirections) {
    struct Case {
        const char* name;
        IroiShape shape;
        int32_t row;
        const char* runs;
    } cases[] = {
        {"+30: top row at the left", rectShape(11, 7, 15, 3, 30), 3, "5-7"},
        {"+30: bottom row at the right", rectShape(11, 7, 15, 3, 30), 11, "15-17"},
        {"-30: top row at the right", rectShape(11, 7, 15, 3, -30), 3, "15-17"},
        {"-30: bottom row at the left", rectShape(11, 7, 15, 3, -30), 11, "5-7"},
        {"+30: nothing above row 3", rectShape(11, 7, 15, 3, 30), 2, ""},
        {"+30: nothing below row 11", rectShape(11, 7, 15, 3, 30), 12, ""},
        {"skew -30: row 4", rectShape(11, 7, 3, 9, 0, -30), 4, "12-14"},
        {"skew -30: row 10", rectShape(11, 7, 3, 9, 0, -30), 10, "8-10"},
        {"skew -30: nothing in row 3", rectShape(11, 7, 3, 9, 0, -30), 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mask mask(24, 16);
        IroiShape shape = c.shape;
        drawDirect(mask, &shape);
        EXPECT_EQ(c.runs, rowRuns(mask, c.row)) << maskText(mask.get());
    }
}

TEST(IroiDrawRect, ExcludeClearsExactlyTheIncludedPixels) {
    for (float angle : {0.0f, 17.0f, -63.0f}) {
        SCOPED_TRACE(angle);
        Mask include(24, 16), exclude(24, 16);
        IroiShape in = rectShape(11.3f, 7.6f, 9.5f, 4.2f, angle, angle / 3);
        // Copied before either draw, so the two shapes differ in mode alone.
        IroiShape out = in;
        out.mode = IROI_EXCLUDE;
        drawDirect(include, &in);
        // Starts fully set, so pixels outside the rectangle must also be seen to survive the
        // exclusion.
        std::memset(exclude->image.pixels, 255, 24 * 16);
        exclude->box = NO_FOLD;
        iroiDrawRect(exclude.get(), &out, false);
        for (int32_t k = 0; k < 24 * 16; ++k)
            ASSERT_EQ(include->image.pixels[k] == 255 ? 0 : 255, exclude->image.pixels[k]) << k;
    }
}

// On this mask the box starts at (11, 7, 0, 0); folding takes the minimum of the low sides and the
// maximum of the high ones. The window (28, 2, 11, 4) thus gives (11, 2, 11, 4), and INT32_MIN on
// a high side leaves 0. The mask is reused, but each call starts from a fresh box.
TEST(IroiDrawRect, FoldsIntoTheStartingBoxThroughProcess) {
    Mask mask(12, 8);
    EXPECT_EQ("(0, 2, 0, 4)", boxText(processOne(mask, rectShape(5, 3, 1e10f, 2))));
    EXPECT_EQ("(0, 0, 0, 0)", boxText(processOne(mask, rectShape(NAN, 3, 4, 2))));
    EXPECT_EQ("(11, 2, 11, 4)", boxText(processOne(mask, rectShape(30, 3, 4, 2))));
}

// The pixels of a rectangle lie inside the parallelogram of its corners:
// a check against the geometry in double precision, away from the edges.
TEST(IroiDrawRect, RotatedAndSkewedPixelsFollowTheGeometry) {
    const double pi = 3.14159265358979323846;
    for (float rot : {0.0f, 25.0f, 90.0f, 137.0f, -70.0f}) {
        for (float skew : {0.0f, 20.0f, -35.0f}) {
            SCOPED_TRACE(std::to_string(rot) + " / " + std::to_string(skew));
            const float cc = 20.3f, cr = 15.7f, w = 17.0f, h = 7.0f;
            // Large enough for every rotation and skew above, so clipping at the border never
            // enters the comparison.
            Mask mask(40, 32);
            IroiShape shape = rectShape(cc, cr, w, h, rot, skew);
            drawDirect(mask, &shape);
            const double t = rot * pi / 180, f = skew * pi / 180;
            for (int32_t i = 0; i < 32; ++i) {
                for (int32_t j = 0; j < 40; ++j) {
                    // Undo the skew, then the rotation.
                    const double dr = i - cr, dc = j - cc;
                    // Skew shortens the height by cos(f) and shifts columns by sin(f) per unit of
                    // it. The angles stay well below 90 degrees, so the divisor is not near zero.
                    const double e = dr / std::cos(f);
                    const double g = dc - std::sin(f) * e;
                    const double rowOff = std::cos(t) * e - std::sin(t) * g;
                    const double colOff = std::sin(t) * e + std::cos(t) * g;
                    // Rounding may put a pixel this close to an edge on either side.
                    const bool nearEdge = std::fabs(std::fabs(rowOff) - h / 2) < 1e-3 ||
                                          std::fabs(std::fabs(colOff) - w / 2) < 1e-3;
                    if (nearEdge) continue;
                    const bool inside = std::fabs(rowOff) <= h / 2 && std::fabs(colOff) <= w / 2;
                    ASSERT_EQ(inside ? 255 : 0, mask.pixel(i, j)) << "row " << i << " col " << j;
                }
            }
        }
    }
}

} // namespace
