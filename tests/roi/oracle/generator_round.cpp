// SPDX-License-Identifier: Apache-2.0
// Generators of the round kinds: circle, ellipse and annular sector.
#include <cmath>

#include "platform/platform.h"
#include "roi/oracle/generator.h"

namespace roigen {

namespace {

// The reference walks the ellipse's boundary one pixel at a time: keep
// radiusX where that walk is short, or at the values the window rules
// single out (2^24 and infinity take no sample at all).
float ellipseRadiusX(SplitMix& rng, const Area& a) {
    float rx = randomLength(rng, a.size * 0.3f);
    if (std::fabs(rx) > 20000.0f || std::isnan(rx)) {
        const float kept[] = {16777216.0f, INFINITY, -1.0f, NAN, -INFINITY};
        rx = kept[rng.below(5)];
    }
    return rx;
}


// The places where a run-based rasteriser of the round kinds is easiest to
// get wrong: pixels exactly on the rim (radii that are square roots of
// whole squared distances, and one float step beside them), rows that
// touch the shape in a single pixel, tiny and extreme radii, sector rays
// through pixel centres, range limits on and beside the axes, the gap the
// 3.1416 conversion leaves at the left ray, zero-width, full and overfull
// ranges, crossed radii and NaN.

float stepAside(SplitMix& rng, float v) {
    const int32_t steps = rng.below(5) - 2;
    for (int32_t k = 0; k < steps; ++k) v = std::nextafter(v, INFINITY);
    for (int32_t k = 0; k > steps; --k) v = std::nextafter(v, -INFINITY);
    return v;
}

// A centre on a whole or half pixel, now and then a float step or a hair
// beside it (so that a row lies a tiny distance from the centre).
float alignedCoord(SplitMix& rng, float lo, float hi) {
    float v = std::floor(rng.uniform(lo - 2.0f, hi + 2.0f));
    if (rng.below(3) == 0) v += 0.5f;
    switch (rng.below(6)) {
        case 0: return stepAside(rng, v);
        case 1: return v + (rng.below(2) ? 1e-5f : -1e-5f);
        default: return v;
    }
}

// A radius that puts pixels exactly on the rim of a whole- or half-pixel
// centre: the square root of a squared pixel distance, or a step beside it.
float rimRadius(SplitMix& rng, float typical, bool halfCentre) {
    const int32_t span = static_cast<int32_t>(typical) + 2;
    const float dx = static_cast<float>(rng.below(span)) + (halfCentre ? 0.5f : 0.0f);
    const float dy = static_cast<float>(rng.below(span)) + (halfCentre ? 0.5f : 0.0f);
    return stepAside(rng, std::sqrt(dx * dx + dy * dy));
}

float nastyRadius(SplitMix& rng, float typical, bool halfCentre) {
    constexpr float TINY[] = {0.0f, -0.0f, 1e-30f, 1e-20f, 0.5f, 0.70710677f, 0.99999994f, 1.0f,
                                  1.0000001f, 1.4142135f, 1.4142137f, 2.0f, -1.0f};
    switch (rng.below(8)) {
        case 0: return TINY[rng.below(13)];
        case 1: return std::floor(rng.uniform(0.0f, typical));
        case 2: return std::floor(rng.uniform(0.0f, typical)) + 0.5f;
        case 3: return randomLength(rng, typical);
        default: return rimRadius(rng, typical, halfCentre);
    }
}

bool onHalfPixel(float v) { return v - std::floor(v) == 0.5f; }

IroiShape nastyCircle(SplitMix& rng, const Area& a) {
    const float cx = alignedCoord(rng, a.colLo, a.colHi), cy = alignedCoord(rng, a.rowLo, a.rowHi);
    const float r = nastyRadius(rng, a.size * 0.3f, onHalfPixel(cx) && onHalfPixel(cy));
    return roitest::circleShape(cx, cy, r, randomMode(rng));
}

float nastyRotation(SplitMix& rng) {
    switch (rng.below(6)) {
        case 0: return stepAside(rng, static_cast<float>(90 * (rng.below(9) - 4)));
        case 1: return static_cast<float>(30 * (rng.below(25) - 12));
        case 2: return static_cast<float>(45 * (rng.below(17) - 8));
        case 3: return rng.uniform(-1e-4f, 1e-4f);
        default: return randomAngle(rng);
    }
}

IroiShape nastyEllipse(SplitMix& rng, const Area& a) {
    const float cx = alignedCoord(rng, a.colLo, a.colHi), cy = alignedCoord(rng, a.rowLo, a.rowHi);
    const bool half = onHalfPixel(cx) && onHalfPixel(cy);
    float rx = nastyRadius(rng, a.size * 0.3f, half), ry = nastyRadius(rng, a.size * 0.3f, half);
    switch (rng.below(5)) {
        case 0: ry = rng.uniform(0.0f, 1.0f); break; // thin: many rows graze it
        case 1: {
            // Radii whose inverse squares overflow, or pass 1e30 (no error bounds there).
            const float extremes[] = {1e20f, 1e-20f, 1e-18f, 1e-16f, 3e-16f};
            ry = extremes[rng.below(5)];
            break;
        }
        case 2: rx = rng.uniform(0.0f, 1.0f); break;
        default: break;
    }
    if (!(std::fabs(rx) < 20000.0f)) rx = 16777216.0f; // keep the boundary walk short
    return roitest::ellipseShape(cx, cy, rx, ry, nastyRotation(rng), randomMode(rng));
}

// The direction R that the sector's pixel test gives the pixel at (dx, dy)
// from the centre, and a caller's angle that normalises to about it.
float pixelDirection(float dx, float dy) {
    float dir = (platformAtan2f(dy, dx) * -180.0f) / 3.1416f;
    if (dir < 0.0f) dir = dir + 360.0f;
    return dir;
}

float rayThroughPixel(SplitMix& rng) {
    float dx = 0.0f, dy = 0.0f;
    while (dx == 0.0f && dy == 0.0f) {
        dx = static_cast<float>(rng.below(41) - 20);
        dy = static_cast<float>(rng.below(41) - 20);
    }
    const float turns = static_cast<float>(360 * (rng.below(5) - 2));
    return stepAside(rng, (360.0f - pixelDirection(dx, dy)) + turns);
}

float nastyLimit(SplitMix& rng) {
    constexpr float NEAR_AXIS[] = {1e-3f, -1e-3f, 4e-4f, 4.5e-4f, 5e-4f, -4.5e-4f, 1e-4f, -1e-4f};
    constexpr float ODD[] = {NAN, INFINITY, -INFINITY, 8589934592.0f, -8589934592.0f, 8589935616.0f,
                                 1e30f, -1e30f, 134217728.0f, -134217736.0f};
    const float axis = static_cast<float>(90 * (rng.below(17) - 8));
    switch (rng.below(10)) {
        case 0: case 1: case 2: return rayThroughPixel(rng);
        case 3: return axis + NEAR_AXIS[rng.below(8)];
        case 4: return stepAside(rng, axis);
        case 5: return rng.below(4) == 0 ? ODD[rng.below(10)] : randomAngle(rng);
        default: return axis;
    }
}

IroiShape nastySector(SplitMix& rng, const Area& a) {
    const float cx = alignedCoord(rng, a.colLo, a.colHi), cy = alignedCoord(rng, a.rowLo, a.rowHi);
    const bool half = onHalfPixel(cx) && onHalfPixel(cy);
    const float outer = nastyRadius(rng, a.size * 0.3f, half);
    float inner = 0.0f;
    switch (rng.below(7)) {
        case 0: inner = outer; break;                       // a ring one rim wide
        case 1: inner = outer + rng.uniform(0.0f, 5.0f); break; // crossed radii
        case 2: inner = rng.below(2) ? -INFINITY : NAN; break;
        case 3: inner = rng.uniform(-3.0f, 0.0f); break;
        case 4: break;
        default: inner = nastyRadius(rng, a.size * 0.1f, half); break;
    }
    const float a1 = nastyLimit(rng);
    float a2;
    switch (rng.below(6)) {
        case 0: a2 = a1; break; // zero width
        case 1: a2 = a1 + static_cast<float>(90 * (rng.below(11) - 5)); break;
        case 2: a2 = a1 + (rng.below(2) ? 360.0f : -360.0f); break;
        default: a2 = nastyLimit(rng); break;
    }
    return roitest::sectorShape(cx, cy, inner, outer, a1, a2, randomMode(rng));
}

// Radii from 1e5 up to just below 2^24, spread evenly over their
// logarithm, now and then at the top of the range.
float hugeRadius(SplitMix& rng) {
    constexpr float TOP[] = {16777215.0f, 16000000.0f, 8388607.5f, 4194304.5f, 100000.0f};
    if (rng.below(6) == 0) return TOP[rng.below(5)];
    return static_cast<float>(std::pow(10.0, 5.0 + 2.2247 * rng.uniform(0.0f, 1.0f)));
}

// A centre inside the mask, far outside it, or about one radius away, so
// that the rim itself crosses the mask.
float hugeCentre(SplitMix& rng, float lo, float hi, float radius) {
    const float inside = alignedCoord(rng, lo, hi);
    switch (rng.below(5)) {
        case 0: return inside + (rng.below(2) ? 1e7f : -1e7f) * rng.uniform(0.5f, 2.0f);
        case 1: return inside - radius * rng.uniform(0.999f, 1.001f);
        case 2: return inside + radius * rng.uniform(0.999f, 1.001f);
        default: return inside;
    }
}

float hugeRotation(SplitMix& rng) {
    switch (rng.below(5)) {
        case 0: return 0.0f;
        case 1: return stepAside(rng, static_cast<float>(90 * (rng.below(5) - 2)));
        case 2: return rng.uniform(-1e-4f, 1e-4f);
        default: return randomAngle(rng);
    }
}

} // namespace

IroiShape randomHugeRound(SplitMix& rng, const Area& a) {
    const float r = hugeRadius(rng);
    const float cx = hugeCentre(rng, a.colLo, a.colHi, r), cy = hugeCentre(rng, a.rowLo, a.rowHi, r);
    switch (rng.below(4)) {
        case 0: return roitest::circleShape(cx, cy, r, randomMode(rng));
        case 1: {
            const float outer = r, inner = rng.below(2) ? 0.0f : r * rng.uniform(0.9f, 1.0f);
            const float a1 = nastyLimit(rng), a2 = rng.below(3) == 0 ? a1 : nastyLimit(rng);
            return roitest::sectorShape(cx, cy, inner, outer, a1, a2, randomMode(rng));
        }
        default: {
            float ry;
            switch (rng.below(5)) {
                case 0: ry = rng.uniform(0.0f, 2.0f); break;
                case 1: ry = r; break;
                case 2: ry = hugeRadius(rng); break;
                default: ry = static_cast<float>(std::pow(10.0, -3.0 + 10.0 * rng.uniform(0.0f, 1.0f))); break;
            }
            return roitest::ellipseShape(cx, cy, r, ry, hugeRotation(rng), randomMode(rng));
        }
    }
}

IroiShape randomCircle(SplitMix& rng, const Area& a) {
    if (rng.below(3) == 0) return nastyCircle(rng, a);
    return roitest::circleShape(randomCoord(rng, a.colLo, a.colHi), randomCoord(rng, a.rowLo, a.rowHi),
                                randomLength(rng, a.size * 0.3f), randomMode(rng));
}

IroiShape randomEllipse(SplitMix& rng, const Area& a) {
    if (rng.below(3) == 0) return nastyEllipse(rng, a);
    const float cx = randomCoord(rng, a.colLo, a.colHi), cy = randomCoord(rng, a.rowLo, a.rowHi);
    const float rx = ellipseRadiusX(rng, a);
    const float ry = randomLength(rng, a.size * 0.3f);
    const float rot = rng.below(6) == 0 ? 0.0f : randomAngle(rng);
    return roitest::ellipseShape(cx, cy, rx, ry, rot, randomMode(rng));
}

IroiShape randomSector(SplitMix& rng, const Area& a) {
    if (rng.below(3) == 0) return nastySector(rng, a);
    const float cx = randomCoord(rng, a.colLo, a.colHi), cy = randomCoord(rng, a.rowLo, a.rowHi);
    const float outer = randomLength(rng, a.size * 0.3f);
    const float inner = rng.below(4) == 0 ? 0.0f : randomLength(rng, a.size * 0.1f);
    const float a1 = randomAngle(rng);
    const float a2 = rng.below(3) == 0 ? randomAngle(rng) : a1 + rng.uniform(-400.0f, 400.0f);
    return roitest::sectorShape(cx, cy, inner, outer, a1, a2, randomMode(rng));
}

} // namespace roigen
