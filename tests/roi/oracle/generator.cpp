// SPDX-License-Identifier: Apache-2.0
// Mask sizes, lists, the shared values, and the rectangle and polygon
// generators.
#include "roi/oracle/generator.h"

#include <cmath>
#include <cstring>

namespace roigen {

namespace {

constexpr float PI = 3.14159265f;
constexpr int32_t EXACT_COLUMNS = 16777216; // 2^24

bool chance(SplitMix& rng, int32_t oneIn) { return rng.below(oneIn) == 0; }

float pickOf(SplitMix& rng, std::initializer_list<float> values) {
    const int32_t k = rng.below(static_cast<int32_t>(values.size()));
    return values.begin()[k];
}

float extreme(SplitMix& rng) {
    switch (rng.below(8)) {
        case 0: return NAN;
        case 1: return INFINITY;
        case 2: return -INFINITY;
        case 3: return rng.uniform(-1e12f, 1e12f);
        case 4: return pickOf(rng, {3e38f, -3e38f, 2147483648.0f, -2147483648.0f, 2147483520.0f});
        case 5: return pickOf(rng, {16777216.0f, 16777217.0f, 33554432.0f, -16777216.0f});
        case 6: return rng.anyFloat();
        default: return pickOf(rng, {1e-30f, 1e-40f, -1e-40f, 0.0f, -0.0f, 1.17549435e-38f});
    }
}

} // namespace

MaskSize randomMaskSize(SplitMix& rng) {
    const int32_t pick = rng.below(4000);
    if (pick == 0) return {4096, 3072};
    if (pick < 40) return {rng.below(4) + 1, rng.below(4) + 1}; // tiny: most shapes cross every border
    if (pick == 1) return {rng.below(4096) + 1, rng.below(3072) + 1};
    // Wider than 2^24: columns there no longer convert exactly to float32.
    if (pick == 2) return {16777216 + rng.below(1 << 22), rng.below(2) + 1};
    if (pick < 12) return {rng.below(4) == 0 ? 1 : rng.below(1024) + 1, rng.below(8) + 1};
    if (pick < 400) return {rng.below(400) + 1, rng.below(300) + 1};
    if (pick < 480) return {rng.below(3) + 1, rng.below(40) + 1};
    // 1 to 4 pixels across and long: every row or column a short run.
    if (pick < 500) {
        const int32_t across = rng.below(4) + 1, along = rng.below(5000) + 1;
        return rng.below(2) ? MaskSize{across, along} : MaskSize{along, across};
    }
    if (pick < 505) return {640, 480}; // a camera frame, the shapes filling it
    // Wide and short: polygon windows past the widest drawn by parity bits.
    if (pick < 560) return {rng.below(1200) + 250, rng.below(40) + 1};
    return {rng.below(64) + 1, rng.below(64) + 1};
}

Area areaOf(MaskSize m) {
    const float w = static_cast<float>(m.width), h = static_cast<float>(m.height);
    const int64_t pixels = static_cast<int64_t>(m.width) * m.height;
    Area a = {m.width, m.height, 0.0f, w, 0.0f, h, w > h ? w : h, pixels > 1000000};
    if (m.width > EXACT_COLUMNS) {
        a.colLo = static_cast<float>(EXACT_COLUMNS) - 3000.0f;
        a.colHi = static_cast<float>(EXACT_COLUMNS) + 3000.0f;
        a.size = 2000.0f;
    }
    return a;
}

void shufflePoints(SplitMix& rng, IroiPoint* v, int32_t n) {
    for (int32_t k = n - 1; k > 0; --k) {
        const int32_t j = rng.below(k + 1);
        const IroiPoint swap = v[k];
        v[k] = v[j];
        v[j] = swap;
    }
}

int32_t randomMode(SplitMix& rng) {
    const int32_t pick = rng.below(16);
    const int32_t odd[] = {2, 7, -1}; // other modes include
    if (pick == 0) return odd[rng.below(3)];
    return pick < 6 ? IROI_EXCLUDE : IROI_INCLUDE;
}

float randomCoord(SplitMix& rng, float lo, float hi) {
    const float margin = (hi - lo) * 0.25f + 2.0f;
    const float v = rng.uniform(lo - margin, hi + margin);
    switch (rng.below(40)) {
        case 0: return extreme(rng);
        case 1: case 2: case 3: case 4: case 5: return std::floor(v);
        case 6: case 7: case 8: return std::floor(v) + 0.5f;
        case 9: return std::nextafter(std::floor(v), INFINITY);
        case 10: return std::nextafter(std::floor(v), -INFINITY);
        case 11: return std::nextafter(std::floor(v) + 0.5f, rng.below(2) ? INFINITY : -INFINITY);
        default: return v;
    }
}

float randomLength(SplitMix& rng, float typical) {
    switch (rng.below(40)) {
        case 0: return extreme(rng);
        case 1: return 0.0f;
        case 2: return -rng.uniform(0.0f, typical);
        case 3: return rng.uniform(0.0f, 3.0f);
        case 4: case 5: case 6: return std::floor(rng.uniform(0.0f, typical * 2));
        case 7: case 8: return std::floor(rng.uniform(0.0f, typical * 2)) + 0.5f;
        case 9: return std::nextafter(std::floor(rng.uniform(0.0f, typical * 2)), INFINITY);
        case 10: return rng.uniform(typical * 4, typical * 40);
        default: return rng.uniform(0.0f, typical * 2);
    }
}

float randomAngle(SplitMix& rng) {
    switch (rng.below(24)) {
        case 0: return extreme(rng);
        case 1: case 2: case 3: return static_cast<float>(30 * (rng.below(49) - 24));
        case 4: case 5: return static_cast<float>(90 * (rng.below(17) - 8));
        case 6: return std::nextafter(static_cast<float>(90 * (rng.below(9) - 4)),
                                      rng.below(2) ? INFINITY : -INFINITY);
        case 7: return rng.uniform(-1e9f, 1e9f);
        case 8: return rng.uniform(-1e-3f, 1e-3f);
        default: return rng.uniform(-720.0f, 720.0f);
    }
}

IroiShape randomRect(SplitMix& rng, const Area& a) {
    const float cx = randomCoord(rng, a.colLo, a.colHi);
    const float cy = randomCoord(rng, a.rowLo, a.rowHi);
    const float w = randomLength(rng, a.size * 0.3f), h = randomLength(rng, a.size * 0.3f);
    float rot = 0.0f, skew = 0.0f;
    const int32_t pick = rng.below(8);
    if (pick > 1) rot = randomAngle(rng);
    if (pick == 1 || pick > 5) skew = chance(rng, 4) ? randomAngle(rng) : rng.uniform(-89.9f, 89.9f);
    // Turned by a multiple of 90 degrees: one axis of the inverse is then
    // constant, or nearly so, along the rows.
    if (chance(rng, 4)) rot = pickOf(rng, {0.0f, -0.0f, 90.0f, 180.0f, 270.0f, -90.0f, 360.0f, -180.0f});
    // Skews of exactly +-90 and beyond make singular or flipped transforms.
    if (chance(rng, 64)) skew = pickOf(rng, {90.0f, -90.0f, 270.0f, 89.99f, 450.0f});
    return roitest::rectShape(cx, cy, w, h, rot, skew, randomMode(rng));
}

namespace {

// Vertices around a centre at radii r0..r1 and increasing angles: a convex
// outline for r0 == r1, a star (concave) otherwise.
void radialOutline(SplitMix& rng, IroiPoint* v, int32_t n, float cx, float cy, float r0, float r1) {
    const float turn = rng.uniform(0.0f, 2 * PI);
    for (int32_t k = 0; k < n; ++k) {
        const float t = turn + 2 * PI * (static_cast<float>(k) + rng.uniform(0.0f, 0.9f)) / n;
        const float r = (k % 2 == 0) ? r1 : rng.uniform(r0, r1);
        v[k] = {cx + r * std::cos(t), cy + r * std::sin(t)};
    }
}

// A staircase of horizontal and vertical edges on whole pixels: rows
// along edges and rows through vertices everywhere.
void rectilinearOutline(SplitMix& rng, IroiPoint* v, int32_t n, const Area& a) {
    float x = std::floor(rng.uniform(a.colLo - 2, a.colHi + 2));
    float y = std::floor(rng.uniform(a.rowLo - 2, a.rowHi + 2));
    for (int32_t k = 0; k < n; ++k) {
        v[k] = {x, y};
        if (k % 2 == 0) x = std::floor(rng.uniform(a.colLo - 4, a.colHi + 4));
        else y = std::floor(rng.uniform(a.rowLo - 4, a.rowHi + 4));
    }
}

int32_t randomVertexCount(SplitMix& rng, const Area& a) {
    const int32_t pick = rng.below(100);
    const int32_t invalid[] = {-1, 157, 158, 100000, INT32_MIN};
    if (pick == 0) return invalid[rng.below(5)];
    const int32_t most = a.big ? 12 : IROI_MAX_POLYGON_VERTICES;
    if (pick < 45) return rng.below(9 < most ? 9 : most);
    if (pick < 85) return rng.below(most < 41 ? most + 1 : 41);
    return rng.below(most + 1);
}

} // namespace

IroiShape randomPolygon(SplitMix& rng, const Area& a) {
    IroiShape s = roitest::polygonShape({}, randomMode(rng));
    IroiPoint* v = s.params.polygon.vertices;
    // Every slot holds something, so that reading a slot past the ring shows.
    for (int32_t k = 0; k < IROI_POLYGON_SLOTS; ++k)
        v[k] = {rng.uniform(-1e4f, 1e4f), rng.uniform(-1e4f, 1e4f)};
    const int32_t n = randomVertexCount(rng, a);
    s.params.polygon.vertexCount = n;
    const int32_t filled = n < 0 ? 0 : n > IROI_MAX_POLYGON_VERTICES ? IROI_MAX_POLYGON_VERTICES : n;
    const float cx = randomCoord(rng, a.colLo, a.colHi), cy = randomCoord(rng, a.rowLo, a.rowHi);
    switch (rng.below(4)) {
        case 0:
            for (int32_t k = 0; k < filled; ++k)
                v[k] = {randomCoord(rng, a.colLo, a.colHi), randomCoord(rng, a.rowLo, a.rowHi)};
            break;
        case 1: {
            const float r1 = randomLength(rng, a.size * 0.4f);
            radialOutline(rng, v, filled, cx, cy, rng.uniform(0.0f, 1.0f) * r1, r1);
            break;
        }
        case 2: rectilinearOutline(rng, v, filled, a); break;
        default:
            // Self-crossing zigzags with vertices on rows and half rows.
            for (int32_t k = 0; k < filled; ++k) {
                const float y = std::floor(rng.uniform(a.rowLo - 2, a.rowHi + 2)) +
                                (rng.below(3) == 0 ? 0.5f : 0.0f);
                v[k] = {rng.uniform(a.colLo - 4, a.colHi + 4), y};
            }
            break;
    }
    // Horizontal edges, repeated vertices and stray extreme vertices.
    for (int32_t k = 1; k < filled; ++k) {
        const int32_t pick = rng.below(24);
        if (pick == 0) v[k].y = v[k - 1].y;
        if (pick == 1) v[k] = v[k - 1];
        if (pick == 2 && chance(rng, 4)) v[k] = {randomCoord(rng, a.colLo, a.colHi), extreme(rng)};
        if (pick == 3) v[k].y = std::floor(v[k].y);
    }
    return s;
}

IroiShape randomComb(SplitMix& rng, const Area& a) {
    IroiShape s = roitest::polygonShape({}, randomMode(rng));
    const int32_t most = a.big ? 24 : IROI_MAX_POLYGON_VERTICES;
    const int32_t n = most - rng.below(most / 4 + 1);
    s.params.polygon.vertexCount = n;
    IroiPoint* v = s.params.polygon.vertices;
    const float margin = rng.below(3) == 0 ? a.size * 0.3f : 0.0f; // now and then over the borders
    float top = rng.uniform(a.rowLo - margin, a.rowHi), bottom = rng.uniform(top, a.rowHi + margin);
    if (rng.below(2)) top = std::floor(top), bottom = std::floor(bottom); // vertices on rows
    const float left = rng.uniform(a.colLo - margin, a.colHi), right = rng.uniform(left, a.colHi + margin);
    const int32_t pick = rng.below(3);
    for (int32_t k = 0; k < n; ++k) {
        const float f = static_cast<float>(k) / static_cast<float>(n);
        if (pick < 2) {
            // Teeth: every edge but the closing one runs from top to bottom.
            v[k] = {left + (right - left) * f, (k % 2 == 0) ? top : bottom};
        } else {
            // A star whose arms reach from near the centre to the rim.
            const float t = 2 * PI * f, r = (k % 2 == 0) ? 1.0f : rng.uniform(0.0f, 0.2f);
            v[k] = {(left + right) * 0.5f + (right - left) * 0.5f * r * std::cos(t),
                    (top + bottom) * 0.5f + (bottom - top) * 0.5f * r * std::sin(t)};
        }
    }
    if (pick == 1) shufflePoints(rng, v, n); // shuffled teeth: the edges cross each other all over
    return s;
}

IroiShape randomShape(SplitMix& rng, const Area& a) {
    // The reference walks a huge ellipse's whole boundary: rare.
    if (chance(rng, 2000)) return randomHugeRound(rng, a);
    if (chance(rng, 60)) return randomComb(rng, a);
    switch (rng.below(5)) {
        case 0: return randomRect(rng, a);
        case 1: return randomCircle(rng, a);
        case 2: return randomEllipse(rng, a);
        case 3: return randomPolygon(rng, a);
        default: return randomSector(rng, a);
    }
}

void randomShapeList(SplitMix& rng, const Area& a, roitest::ShapeList* list) {
    if (chance(rng, 200)) return; // an empty list
    const int32_t count = rng.below(3) + 1;
    for (int32_t k = 0; k < count; ++k) {
        if (chance(rng, 30)) {
            // A record of an unknown kind is skipped, also as the first.
            IroiShape odd = roitest::blankShape(rng.below(2) ? 5 : -1, IROI_INCLUDE);
            list->add(odd);
            continue;
        }
        list->add(randomShape(rng, a));
    }
}

void randomPolygonList(SplitMix& rng, const Area& a, roitest::ShapeList* list) {
    const int32_t count = rng.below(3) + 1;
    for (int32_t k = 0; k < count; ++k) list->add(chance(rng, 4) ? randomComb(rng, a) : randomPolygon(rng, a));
}

} // namespace roigen
