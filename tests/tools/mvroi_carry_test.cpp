// SPDX-License-Identifier: Apache-2.0
// Carrying shapes through frame chains: every kind, drawn through the
// tool's whole road, must cover the pixels its polygon equivalent covers
// (vertices are carried point by point, so the polygon is the reference).
// A sign slip in a rotation or skew moves a large part of the area; the
// allowance below only covers pixels on the boundary, where the kinds'
// edge rules differ.
#include "carry.h"
#include "inspection.h"
#include "road.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace mvroi;

constexpr int SIDE = 200;
constexpr int ARC_STEPS = 144;
constexpr double BOUNDARY_SHARE = 0.05; // of the reference area

struct Chain {
    const char* name;
    std::vector<FrameEntry> frames; // the shape lives in the last one
};

FrameEntry frame(int parent, float x, float y, float scale, float angle, float aspect = 1, float skew = 0) {
    return FrameEntry{"f" + std::to_string(parent + 1), parent, x, y, scale, angle, aspect, skew, ""};
}

const std::vector<Chain>& similarChains() {
    static const std::vector<Chain> chains = {
        {"shifted", {frame(-1, 100, 100, 1, 0)}},
        {"shifted, scale 2", {frame(-1, 100, 100, 2, 0)}},
        {"turned 25", {frame(-1, 100, 100, 1, 25)}},
        {"turned -70, scale 2", {frame(-1, 100, 100, 2, -70)}},
        {"nested turns and scales", {frame(-1, 90, 110, 0.5, 30), frame(0, 10, -5, 4, 40)}},
    };
    return chains;
}

const std::vector<Chain>& stretchedChains() {
    static const std::vector<Chain> chains = {
        {"aspect 1.6", {frame(-1, 100, 100, 1, 0, 1.6f)}},
        {"skew 20", {frame(-1, 100, 100, 1, 0, 1, 20)}},
        {"turn under aspect", {frame(-1, 100, 100, 1, 0, 1.5f), frame(0, 0, 0, 1, 35)}},
        {"aspect, turn and skew", {frame(-1, 100, 100, 1.2f, -15, 0.7f, 10)}},
    };
    return chains;
}

Inspection inspectionOf(const Chain& chain, std::vector<ShapeEntry> shapes) {
    Inspection in;
    in.path = "test.json";
    in.width = SIDE;
    in.height = SIDE;
    in.frames = chain.frames;
    for (ShapeEntry& s : shapes) s.frame = static_cast<int>(in.frames.size()) - 1;
    in.shapes = std::move(shapes);
    return in;
}

ShapeEntry base(ShapeKind kind) {
    ShapeEntry s{};
    s.kind = kind;
    s.include = true;
    s.pointer = "/shapes/0";
    return s;
}

ShapeEntry polygonOf(const std::vector<Vertex>& vertices) {
    ShapeEntry s = base(SHAPE_POLYGON);
    s.vertices = vertices;
    return s;
}

Vertex turned(double cx, double cy, double dx, double dy, double degrees) {
    double a = degrees * PI / 180.0;
    return {static_cast<float>(cx + std::cos(a) * dx - std::sin(a) * dy),
            static_cast<float>(cy + std::sin(a) * dx + std::cos(a) * dy)};
}

// Rect as the library draws it: turned about its centre, then each point
// shifted along x by sin(skew) times its y offset, y offsets times cos(skew).
std::pair<ShapeEntry, ShapeEntry> rectAndPolygon(float cx, float cy, float w, float h, float rotation, float skew) {
    ShapeEntry r = base(SHAPE_RECT);
    r.centerX = cx, r.centerY = cy, r.width = w, r.height = h, r.rotation = rotation, r.skew = skew;
    std::vector<Vertex> corners;
    const double signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    double k = skew * PI / 180.0;
    for (const auto& s : signs) {
        Vertex t = turned(0, 0, s[0] * w / 2, s[1] * h / 2, rotation);
        corners.push_back({static_cast<float>(cx + t.x + std::sin(k) * t.y), static_cast<float>(cy + std::cos(k) * t.y)});
    }
    return {r, polygonOf(corners)};
}

std::pair<ShapeEntry, ShapeEntry> ellipseAndPolygon(float cx, float cy, float rx, float ry, float rotation) {
    ShapeEntry e = base(SHAPE_ELLIPSE);
    e.centerX = cx, e.centerY = cy, e.radiusX = rx, e.radiusY = ry, e.rotation = rotation;
    std::vector<Vertex> ring;
    for (int k = 0; k < ARC_STEPS; ++k) {
        double t = 2 * PI * k / ARC_STEPS;
        ring.push_back(turned(cx, cy, rx * std::cos(t), ry * std::sin(t), rotation));
    }
    return {e, polygonOf(ring)};
}

std::pair<ShapeEntry, ShapeEntry> circleAndPolygon(float cx, float cy, float radius) {
    ShapeEntry c = base(SHAPE_CIRCLE);
    c.centerX = cx, c.centerY = cy, c.radius = radius;
    return {c, ellipseAndPolygon(cx, cy, radius, radius, 0).second};
}

// Sector angles run clockwise on the display from +x, as frame angles do.
std::pair<ShapeEntry, ShapeEntry> sectorAndPolygon(float cx, float cy, float inner, float outer, float a1, float a2) {
    ShapeEntry s = base(SHAPE_SECTOR);
    s.centerX = cx, s.centerY = cy, s.innerRadius = inner, s.outerRadius = outer, s.angle1 = a1, s.angle2 = a2;
    std::vector<Vertex> outline;
    int steps = ARC_STEPS / 4;
    for (int k = 0; k <= steps; ++k) outline.push_back(turned(cx, cy, outer, 0, a1 + (a2 - a1) * k / steps));
    for (int k = steps; k >= 0; --k) outline.push_back(turned(cx, cy, inner, 0, a1 + (a2 - a1) * k / steps));
    return {s, polygonOf(outline)};
}

struct Drawn {
    RoadOutcome outcome;
    std::vector<uint8_t> mask;
};

RoadOutcome roadOf(const Chain& chain, const ShapeEntry& shape) {
    RoadStore store;
    return runRoadOnWorker(inspectionOf(chain, {shape}), &store);
}

Drawn draw(const Chain& chain, const ShapeEntry& shape) {
    RoadStore store;
    Drawn out{runRoadOnWorker(inspectionOf(chain, {shape}), &store), {}};
    EXPECT_EQ(out.outcome.exitCode, 0) << out.outcome.error();
    if (out.outcome.exitCode == 0) out.mask.assign(out.outcome.pixels, out.outcome.pixels + SIDE * SIDE);
    return out;
}

void expectSameRegion(const Chain& chain, const std::pair<ShapeEntry, ShapeEntry>& pair) {
    Drawn shape = draw(chain, pair.first), reference = draw(chain, pair.second);
    if (shape.outcome.exitCode != 0 || reference.outcome.exitCode != 0) return;
    int64_t differ = 0;
    for (size_t k = 0; k < shape.mask.size(); ++k) differ += shape.mask[k] != reference.mask[k];
    ASSERT_GT(reference.outcome.pixelsSet, 500) << chain.name << ": reference region too small to tell";
    EXPECT_LE(differ, BOUNDARY_SHARE * reference.outcome.pixelsSet)
        << chain.name << ", " << shapeKindName(pair.first.kind) << ": " << differ << " of "
        << reference.outcome.pixelsSet << " pixels differ from the polygon equivalent";
}

TEST(MvroiCarry, SimilarChainsCarryEveryKindOntoItsPolygon) {
    for (const Chain& chain : similarChains()) {
        expectSameRegion(chain, rectAndPolygon(-10, 5, 100, 40, 15, 0));
        expectSameRegion(chain, circleAndPolygon(5, 10, 30));
        expectSameRegion(chain, ellipseAndPolygon(-5, 0, 50, 22, 50));
        expectSameRegion(chain, sectorAndPolygon(0, 0, 20, 60, 20, 130));
        expectSameRegion(chain, sectorAndPolygon(0, 0, 0, 50, -100, 10));
    }
}

TEST(MvroiCarry, StretchedChainsCarryEllipsesAndTurnedRectsOntoTheirPolygons) {
    for (const Chain& chain : stretchedChains()) {
        expectSameRegion(chain, ellipseAndPolygon(-5, 0, 50, 22, 50));
        expectSameRegion(chain, ellipseAndPolygon(10, 5, 30, 30, 0));
        expectSameRegion(chain, rectAndPolygon(-10, 5, 100, 40, 0, 0));
    }
    for (float rotation = 0; rotation < 180; rotation += 30)
        expectSameRegion(stretchedChains()[0], rectAndPolygon(0, 0, 100, 40, rotation, 0));
}

TEST(MvroiCarry, CirclesAndSectorsAreRefusedWhereTheChainStretches) {
    for (const Chain& chain : stretchedChains()) {
        for (const ShapeEntry& shape : {circleAndPolygon(5, 10, 22).first, sectorAndPolygon(0, 0, 12, 38, 20, 130).first}) {
            RoadOutcome out = roadOf(chain, shape);
            EXPECT_EQ(out.exitCode, 3) << chain.name;
            EXPECT_NE(out.error().find("cannot be carried exactly"), std::string::npos) << out.error();
            EXPECT_NE(out.error().find(shapeKindName(shape.kind)), std::string::npos) << out.error();
        }
    }
}

// The rect's skew shears along the image rows only, so a skewed rect seen
// through a turn, or a rect seen through a skewed frame, is a parallelogram
// that a rect may or may not describe. Where it does, it must land on its
// polygon; where not, it is refused.
TEST(MvroiCarry, SkewedRectsLandOnTheirPolygonOrAreRefused) {
    Chain unturned{"shifted, scale 2", {frame(-1, 100, 100, 2, 0)}};
    expectSameRegion(unturned, rectAndPolygon(0, 0, 100, 60, 20, 25));

    Chain quarterTurn{"turned 90", {frame(-1, 100, 100, 1, 90)}};
    RoadOutcome out = roadOf(quarterTurn, rectAndPolygon(0, 0, 100, 60, 0, 25).first);
    EXPECT_EQ(out.exitCode, 3);
    EXPECT_NE(out.error().find("shape 0 (rect) cannot be carried exactly"), std::string::npos) << out.error();

    int refused = 0, carried = 0;
    for (const Chain& chain : {quarterTurn, Chain{"skew 30", {frame(-1, 100, 100, 1, 0, 1.0f, 30)}}})
        for (float skew : {0.0f, 25.0f})
            for (float rotation = 0; rotation < 180; rotation += 15) {
                auto pair = rectAndPolygon(0, 0, 100, 60, rotation, skew);
                RoadOutcome r = roadOf(chain, pair.first);
                if (r.exitCode == 3) {
                    ++refused;
                    continue;
                }
                ++carried;
                expectSameRegion(chain, pair);
            }
    EXPECT_GT(refused, 0);
    EXPECT_GT(carried, 0);
}

TEST(MvroiCarry, SimilarityOfTheChainComesFromScaleAndAngle) {
    Inspection in = inspectionOf({"", {frame(-1, 0, 0, 0.5f, 30), frame(0, 0, 0, 4, 40)}}, {});
    ChainSimilarity s = chainSimilarity(chainLinear(in, 1));
    EXPECT_TRUE(s.exact);
    EXPECT_NEAR(s.scale, 0.5, 1e-6);   // one unit of the inner frame: 1/4 of the outer's, 2 pixels each
    EXPECT_NEAR(s.degrees, 70.0, 1e-4); // clockwise turns add up
    in.frames[1].aspect = 1.001f;
    EXPECT_FALSE(chainSimilarity(chainLinear(in, 1)).exact);
}

} // namespace
