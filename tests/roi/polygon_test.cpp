// SPDX-License-Identifier: Apache-2.0
// Polygon: the crossing rule on edges, vertices and horizontal edges, the
// closing copies in the record, and counts without room for them.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "roi/roi_window.h"

using namespace roitest;

namespace {

TEST(IroiDrawPolygon, PixelsAndWindows) {
    const ShapeCase cases[] = {
        // Rows 1 and 11 only touch the top and bottom vertices.
        {"diamond", 20, 12, polygonShape({{10, 1}, {15, 6}, {10, 11}, {5, 6}}),
         {{2, 9, 10}, {3, 8, 11}, {4, 7, 12}, {5, 6, 13}, {6, 5, 14}, {7, 6, 13}, {8, 7, 12},
          {9, 8, 11}, {10, 9, 10}},
         box(5, 1, 15, 11)},
        // Left edges in, right edges out; the top edge leaves its row at
        // column 8, the bottom one at column 3.
        {"square on pixels", 12, 10, polygonShape({{3, 2}, {8, 2}, {8, 7}, {3, 7}}),
         join({{{2, 8, 8}}, block(3, 6, 3, 7), {{7, 3, 8}}}), box(3, 2, 8, 7)},
        {"square between pixels", 12, 10,
         polygonShape({{3.5f, 2.5f}, {8.5f, 2.5f}, {8.5f, 7.5f}, {3.5f, 7.5f}}), block(3, 7, 4, 8),
         box(3, 2, 8, 7)},
        {"vertices left of the mask", 12, 10, polygonShape({{-5, 2}, {4, 2}, {4, 6}, {-5, 6}}),
         join({{{2, 4, 4}}, block(3, 5, 0, 3), {{6, 0, 4}}}), box(0, 2, 4, 6)},
        {"crossing all four borders", 6, 4,
         polygonShape({{-10, -10}, {20, -10}, {20, 20}, {-10, 20}}), block(0, 3, 0, 5),
         box(0, 0, 5, 3)},
        {"one vertex: its pixel is the window", 12, 10, polygonShape({{4, 3}}), {}, box(4, 3, 4, 3)},
        {"no vertex: slot 0 is the window", 12, 10, polygonShape({{4, 3}}, IROI_INCLUDE, 0), {},
         box(4, 3, 4, 3)},
        {"two vertices enclose nothing", 12, 10, polygonShape({{1, 1}, {9, 8}}), {},
         box(1, 1, 9, 8)},
        // Edges from or to the NaN vertex cross nowhere; the one from (9, 3)
        // to (9, 8) alone is counted.
        {"NaN vertex", 12, 10, polygonShape({{NAN, 3}, {9, 3}, {9, 8}}), block(3, 7, 9, 9),
         box(0, 3, 9, 8)},
    };
    expectShapeCases(cases);
}

TEST(IroiDrawPolygon, ConcaveRowsThroughVerticesAndHorizontalEdges) {
    Mask mask(20, 12);
    IroiShape shape = polygonShape({{2, 2}, {10, 8}, {18, 2}, {18, 10}, {2, 10}});
    drawDirect(mask, &shape);
    EXPECT_EQ("", rowRuns(mask, 2)) << maskText(mask.get());          // both upper corners touch
    EXPECT_EQ("2-17", rowRuns(mask, 8)) << maskText(mask.get());      // the notch's vertex counts twice
    EXPECT_EQ("2-18", rowRuns(mask, 10)) << maskText(mask.get());     // the bottom edge lies on the row
    EXPECT_EQ("2-4 16-17", rowRuns(mask, 4)) << maskText(mask.get()); // both arms of the notch
}

TEST(IroiDrawPolygon, ClosesTheRingInTheRecord) {
    const IroiPoint square[4] = {{3, 2}, {8, 2}, {8, 7}, {3, 7}};
    ShapeList list{polygonShape({square[0], square[1], square[2], square[3], {99, 99}, {98, 98}}),
                   polygonShape({{4, 5}, {77, 77}, {66, 66}, {55, 55}})};
    list.at(0).params.polygon.vertexCount = 4;
    list.at(1).params.polygon.vertexCount = 1;
    Mask mask(12, 10);
    IroiResult result;
    iroiProcess(mask.get(), list.get(), &result);
    const IroiPoint* v = list.at(0).params.polygon.vertices;
    EXPECT_EQ(3, v[4].x);
    EXPECT_EQ(2, v[4].y);
    EXPECT_EQ(8, v[5].x);
    EXPECT_EQ(2, v[5].y);
    EXPECT_EQ(8, v[2].x); // the polygon itself is kept
    const IroiPoint* w = list.at(1).params.polygon.vertices;
    for (int k = 1; k <= 2; ++k) {
        EXPECT_EQ(4, w[k].x) << k;
        EXPECT_EQ(5, w[k].y) << k;
    }
    EXPECT_EQ(55, w[3].x); // slot n + 2 is not written
}

TEST(IroiDrawPolygon, LargestCountUsesTheLastSlots) {
    IroiShape shape = polygonShape({});
    IroiPolygonParams& p = shape.params.polygon;
    p.vertexCount = IROI_MAX_POLYGON_VERTICES;
    // A 156-gon around (20, 15) of radius 10.
    for (int k = 0; k < IROI_MAX_POLYGON_VERTICES; ++k) {
        const double t = 2 * 3.14159265358979 * k / IROI_MAX_POLYGON_VERTICES;
        p.vertices[k] = {static_cast<float>(20 + 10 * std::cos(t)), static_cast<float>(15 + 10 * std::sin(t))};
    }
    std::memset(p.reserved, 0xCD, sizeof p.reserved);
    Mask mask(40, 30);
    drawDirect(mask, &shape);
    EXPECT_EQ(p.vertices[0].x, p.vertices[156].x);
    EXPECT_EQ(p.vertices[1].y, p.vertices[157].y);
    for (uint8_t b : p.reserved) EXPECT_EQ(0xCD, b);
    EXPECT_EQ("10-29", rowRuns(mask, 15)); // through the vertices at columns 10 and 30
}

TEST(IroiDrawPolygon, CountsWithoutRoomDrawNothingAndWriteNothing) {
    for (int32_t count : {-1, INT32_MIN, IROI_MAX_POLYGON_VERTICES + 1, INT32_MAX}) {
        SCOPED_TRACE(count);
        IroiShape shape = polygonShape({{-10, -10}, {50, -10}, {50, 50}, {-10, 50}});
        shape.params.polygon.vertexCount = count;
        const IroiShape before = shape;
        Mask mask(12, 10);
        const Drawn d = drawDirect(mask, &shape);
        EXPECT_EQ(runsText(12, 10, {}), maskText(mask.get()));
        EXPECT_EQ(boxText(NO_FOLD), boxText(d.window));
        EXPECT_EQ(0, std::memcmp(&before, &shape, sizeof shape));
        EXPECT_EQ("(11, 9, 0, 0)", boxText(processOne(mask, shape)));
    }
}

} // namespace
