// SPDX-License-Identifier: Apache-2.0
#include "roi/oracle/worst_cases.h"

#include <cmath>

#include "roi/oracle/generator.h"

namespace roiworst {

using namespace roitest;

namespace {

constexpr double PI = 3.141592653589793;
// The largest count that still leaves the vertex array room for the two closing copies the
// reference polygon code writes after the last vertex. It is even, so in the comb and the star the
// closing edge joins opposite kinds of vertex, like the other edges.
constexpr int32_t COMB_VERTICES = IROI_MAX_POLYGON_VERTICES;

// Teeth from the top row to the bottom row and back, across the mask.
IroiShape comb(float w, float h, bool shuffled) {
    IroiShape s = polygonShape({});
    s.params.polygon.vertexCount = COMB_VERTICES;
    IroiPoint* v = s.params.polygon.vertices;
    // Across a width of 1000, vertex 0 lies at x = 20 and vertex 1 near 26.2, on opposite ends of
    // the height, so each edge spans the rows from 0.01h to 0.99h.
    for (int32_t k = 0; k < COMB_VERTICES; ++k)
        v[k] = {w * (0.02f + 0.96f * static_cast<float>(k) / COMB_VERTICES), (k % 2 == 0) ? h * 0.01f : h * 0.99f};
    if (shuffled) {
        // The fixed seed gives the same order on each call. Shuffled edges cross one another, so
        // their left-to-right order changes from row to row.
        SplitMix rng(12345);
        roigen::shufflePoints(rng, v, COMB_VERTICES);
    }
    return s;
}

IroiShape star(float w, float h) {
    IroiShape s = polygonShape({});
    s.params.polygon.vertexCount = COMB_VERTICES;
    for (int32_t k = 0; k < COMB_VERTICES; ++k) {
        // Radii are fractions of the mask's sides, at most 0.49 from the middle, which keeps the
        // tips inside. Vertex 0 lands at (0.99w, 0.5h).
        const double t = 2 * PI * k / COMB_VERTICES, r = (k % 2 == 0) ? 0.49 : 0.05;
        s.params.polygon.vertices[k] = {static_cast<float>(w * (0.5 + r * std::cos(t))),
                                        static_cast<float>(h * (0.5 + r * std::sin(t)))};
    }
    return s;
}

} // namespace

std::vector<IroiShape> mixedList(int32_t width, int32_t height) {
    const float w = static_cast<float>(width), h = static_cast<float>(height), cx = w / 2, cy = h / 2;
    // The order matters, since later shapes overwrite earlier ones. On a 1000 x 1000 mask the
    // circle of radius 300 cuts the rectangle, the 200 by 150 ellipse refills part of that hole,
    // and the ring from 50 to 120 cuts the ellipse again.
    return {rectShape(cx, cy, w * 0.9f, h * 0.9f, 5, 3, IROI_INCLUDE),
            circleShape(cx, cy, h * 0.3f, IROI_EXCLUDE),
            ellipseShape(cx, cy, w * 0.2f, h * 0.15f, 20, IROI_INCLUDE),
            sectorShape(cx, cy, h * 0.05f, h * 0.12f, 30, 250, IROI_EXCLUDE),
            polygonShape({{w * 0.1f, h * 0.1f}, {w * 0.3f, h * 0.05f}, {w * 0.25f, h * 0.4f}, {w * 0.05f, h * 0.3f}},
                         IROI_EXCLUDE)};
}

std::vector<WorstCase> worstCases(int32_t width, int32_t height) {
    const float w = static_cast<float>(width), h = static_cast<float>(height), cx = w / 2, cy = h / 2;
    // Several values sit near float32 limits. A radiusX of 1.6e7 is just below the 2^24 cutoff, so
    // the reference takes about 32 million boundary samples. A radiusY of 1e-20 makes 1 / (ry *
    // ry) infinite, while 1e-18 keeps it finite. At 1e15 neighbouring floats are 2^26 apart, so
    // adding cx or cy for an ordinary mask changes nothing.
    return {
        {"ellipse rx 1.6e7, ry 1", {ellipseShape(cx, cy, 1.6e7f, 1, 0)}},
        {"ellipse rx 1.6e7, ry 1, tilted", {ellipseShape(cx + 0.3f, cy, 1.6e7f, 1, 1e-5f)}},
        {"ellipse rx 1.6e7, ry 20, turned 1e-4", {ellipseShape(cx, cy + 0.25f, 1.6e7f, 20, 1e-4f)}},
        {"ellipse rx 1.6e7, centre far left", {ellipseShape(-1.6e7f + cx, cy, 1.6e7f, h * 0.4f, 0)}},
        {"ellipse radii 1e6 (covers the mask)", {ellipseShape(cx, cy, 1e6f, 1e6f, 15)}},
        {"circle radius 1e6", {circleShape(cx, cy, 1e6f)}},
        {"sector radius 1e6", {sectorShape(cx, cy, 10, 1e6f, 20, 300)}},
        {"sector ray a hair off the rows", {sectorShape(cx, cy + 0.5f, 0, w, 0.0005f, 180)}},
        {"rect skewed nearly flat", {rectShape(cx, cy, w * 0.5f, h * 0.9f, 0, 89.9f)}},
        {"rect with corners near 1e38", {rectShape(1e38f, cy, 2e38f, h * 0.8f, 0, 0)}},
        {"rect turned 0", {rectShape(cx, cy, w * 0.6f, h * 0.6f, 0, 0)}},
        {"rect turned 0, skewed 5", {rectShape(cx, cy, w * 0.6f, h * 0.6f, 0, 5)}},
        {"rect turned 90, skewed 5", {rectShape(cx, cy, h * 0.6f, w * 0.6f, 90, 5)}},
        {"rect turned 180", {rectShape(cx, cy, w * 0.6f, h * 0.6f, 180, 0)}},
        {"rect turned 270, skewed 5", {rectShape(cx, cy, h * 0.6f, w * 0.6f, 270, 5)}},
        {"ellipse ry 1e-20, turned 45", {ellipseShape(cx, cy, 1e6f, 1e-20f, 45)}},
        {"ellipse ry 1e-18, turned 30", {ellipseShape(cx, cy, 1e6f, 1e-18f, 30)}},
        {"sector centred 1e15 away", {sectorShape(cx - 1e15f, cy, 0, 1e15f, -10, 10)}},
        {"sector centred 1e15 below", {sectorShape(cx, cy + 1e15f, 0, 1e15f, 80, 100)}},
        {"comb of 156 vertices", {comb(w, h, false)}},
        {"shuffled comb", {comb(w, h, true)}},
        {"star of 156 vertices", {star(w, h)}},
        {"mixed list of 5", mixedList(width, height)},
    };
}

} // namespace roiworst
