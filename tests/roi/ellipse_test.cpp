// SPDX-License-Identifier: Apache-2.0
// Circle and rotated ellipse: pixel sets, windows, degenerate and huge values.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "roi/roi_window.h"

using namespace roitest;

namespace {

TEST(IroiDrawCircle, PixelsAndWindows) {
    const ShapeCase cases[] = {
        {"radius 0 on a pixel", 12, 8, circleShape(5, 3, 0), {{3, 5, 5}}, box(5, 3, 5, 3)},
        {"radius 1: the pixel and its four neighbours", 12, 8, circleShape(5, 3, 1),
         {{2, 5, 5}, {3, 4, 6}, {4, 5, 5}}, box(4, 2, 6, 4)},
        {"radius 2.5", 12, 8, circleShape(5, 3, 2.5f),
         join({{{1, 4, 6}}, block(2, 4, 3, 7), {{5, 4, 6}}}), box(3, 1, 7, 5)},
        {"crossing the bottom right corner", 12, 8, circleShape(11, 7, 2),
         {{5, 11, 11}, {6, 10, 11}, {7, 9, 11}}, box(9, 5, 11, 7)},
        {"wholly right of the mask", 12, 8, circleShape(20, 3, 2), {}, box(18, 1, 11, 5)},
        {"bounds beyond int32", 12, 8, circleShape(5, 3, 3e9f), {},
         box(0, 0, INT32_MIN, INT32_MIN)},
        {"centre beyond int32", 12, 8, circleShape(3e9f, 3e9f, 1), {},
         box(0, 0, INT32_MIN, INT32_MIN)},
        {"negative radius", 12, 8, circleShape(5, 3, -2), {}, box(7, 5, 3, 1)},
        {"NaN radius", 12, 8, circleShape(5, 3, NAN), {}, box(0, 0, INT32_MIN, INT32_MIN)},
    };
    expectShapeCases(cases);
}

// 0.999 rounds the first column and row up, except within 0.001 above an integer.
TEST(IroiDrawCircle, LeftAndTopBoundsRoundUpWithATolerance) {
    struct Case {
        float centre;
        IroiBox window;
    } cases[] = {
        {5.0005f, box(3, 1, 7, 5)}, // bounds 3.0005 and 1.0005 stay on 3 and 1
        {5.002f, box(4, 2, 7, 5)},  // bounds 3.002 and 1.002 go up to 4 and 2
        {5.0f, box(3, 1, 7, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.centre);
        Mask mask(12, 8);
        IroiShape shape = circleShape(c.centre, c.centre - 2, 2);
        EXPECT_EQ(boxText(c.window), boxText(drawDirect(mask, &shape).window));
    }
}

TEST(IroiDrawCircle, HugeRadiusLowersOnlyTheMinimaOfTheBox) {
    Mask mask(12, 8);
    EXPECT_EQ("(0, 0, 0, 0)", boxText(processOne(mask, circleShape(5, 3, 3e9f))));
    EXPECT_EQ(runsText(12, 8, {}), maskText(mask.get()));
    EXPECT_EQ("(11, 1, 11, 5)", boxText(processOne(mask, circleShape(20, 3, 2))));
}

TEST(IroiDrawEllipse, PixelsAndWindows) {
    const ShapeCase cases[] = {
        {"axis-aligned 6 x 2", 20, 12, ellipseShape(9, 5, 6, 2),
         {{3, 9, 9}, {4, 4, 14}, {5, 3, 15}, {6, 4, 14}, {7, 9, 9}}, box(3, 3, 15, 7)},
        {"negative radiusY draws as its magnitude", 20, 12, ellipseShape(9, 5, 6, -2),
         {{3, 9, 9}, {4, 4, 14}, {5, 3, 15}, {6, 4, 14}, {7, 9, 9}}, box(3, 3, 15, 7)},
        {"crossing the right and bottom border", 20, 12, ellipseShape(18, 10, 4, 3),
         {{7, 18, 18}, {8, 16, 19}, {9, 15, 19}, {10, 14, 19}, {11, 15, 19}}, box(14, 7, 19, 11)},
        // The window starts at (W, H, 0, 0) and takes no sample.
        {"negative radiusX", 20, 12, ellipseShape(9, 5, -6, 2), {}, box(20, 12, 0, 0)},
        {"NaN radiusX", 20, 12, ellipseShape(9, 5, NAN, 2), {}, box(20, 12, 0, 0)},
        // The only sample is NaN: all its truncations are -2^31.
        {"radiusX 0", 20, 12, ellipseShape(9, 5, 0, 2), {}, box(0, 0, 0, 0)},
        {"radiusY 0: the window is the axis", 20, 12, ellipseShape(9, 5, 6, 0), {},
         box(3, 5, 15, 5)},
        // Too large to sample one pixel apart: nothing drawn, nothing folded.
        {"radiusX 2^24", 20, 12, ellipseShape(9, 5, 16777216.0f, 2), {}, box(20, 12, 0, 0)},
        {"radiusX infinite", 20, 12, ellipseShape(9, 5, INFINITY, 2), {}, box(20, 12, 0, 0)},
    };
    expectShapeCases(cases);
}

TEST(IroiDrawEllipse, UnsampledWindowsLeaveTheBoxAlone) {
    Mask mask(20, 12);
    for (float rx : {-6.0f, NAN, 16777216.0f, 1e30f, INFINITY}) {
        SCOPED_TRACE(rx);
        EXPECT_EQ("(19, 11, 0, 0)", boxText(processOne(mask, ellipseShape(9, 5, rx, 2))));
    }
    EXPECT_EQ("(0, 0, 0, 0)", boxText(processOne(mask, ellipseShape(9, 5, 0, 2))));
    EXPECT_EQ("(3, 5, 15, 5)", boxText(processOne(mask, ellipseShape(9, 5, 6, 0))));
}

TEST(IroiDrawEllipse, LargestSampledRadiusEnds) {
    // Just below 2^24: 2^25 samples, then a mask-sized window.
    Mask mask(20, 12);
    IroiShape shape = ellipseShape(9, 5, 16777215.0f, 16777215.0f);
    const Drawn d = drawDirect(mask, &shape);
    EXPECT_EQ(runsText(20, 12, block(0, 11, 0, 19)), maskText(mask.get()));
    EXPECT_EQ("(0, 0, 19, 11)", boxText(d.window));
}

// Rotation 90 lays radiusX along the rows: the transpose of rotation 0
// about a centre on the diagonal (no pixel lies near the boundary).
TEST(IroiDrawEllipse, Rotation90IsTheTranspose) {
    Mask flat(21, 21), upright(21, 21);
    IroiShape a = ellipseShape(10, 10, 4.5f, 1.5f, 0);
    IroiShape b = ellipseShape(10, 10, 4.5f, 1.5f, 90);
    drawDirect(flat, &a);
    drawDirect(upright, &b);
    for (int32_t i = 0; i < 21; ++i)
        for (int32_t j = 0; j < 21; ++j)
            ASSERT_EQ(flat.pixel(j, i), upright.pixel(i, j)) << "row " << i << " col " << j;
    EXPECT_EQ("6-14", rowRuns(flat, 10)); // not two empty masks
    EXPECT_EQ("9-11", rowRuns(upright, 10));
}

TEST(IroiDrawEllipse, PositiveRotationTurnsClockwiseOnTheDisplay) {
    struct Probe {
        int32_t row, col;
        bool inside;
    };
    // Long axis of half-length 8 about the centre (12, 12): +30 runs from the
    // upper left to the lower right, -30 from the lower left to the upper right.
    const std::vector<Probe> plus = {{15, 17, true}, {9, 7, true}, {9, 17, false}, {15, 7, false}};
    const std::vector<Probe> minus = {{15, 17, false}, {9, 7, false}, {9, 17, true}, {15, 7, true}};
    for (float angle : {30.0f, -30.0f}) {
        SCOPED_TRACE(angle);
        Mask mask(25, 25);
        IroiShape s = ellipseShape(12, 12, 8, 2, angle);
        drawDirect(mask, &s);
        for (const Probe& p : angle > 0 ? plus : minus)
            EXPECT_EQ(p.inside ? 255 : 0, mask.pixel(p.row, p.col))
                << "row " << p.row << " col " << p.col << maskText(mask.get());
    }
}

} // namespace
