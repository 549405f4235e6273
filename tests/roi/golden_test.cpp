// SPDX-License-Identifier: Apache-2.0
// A fixed, seeded set of shapes of every kind, ordinary and extreme, drawn
// on a few mask sizes: the digest of all masks, boxes and polygon records
// is the same on every platform and build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "roi/roi_test_util.h"
#include "support/hash.h"

using namespace roitest;

namespace {

// A value around `centre` within `spread`, now and then an extreme one.
float param(SplitMix& rng, float centre, float spread) {
    // Five of the 64 picks give a special value, so about 59 in 64 calls end in the plain uniform
    // draw. Every draw moves the shared generator on: adding, dropping or reordering a case
    // changes all later shapes and the digest with them.
    const int32_t pick = rng.below(64);
    if (pick == 0) return NAN;
    if (pick == 1) return rng.uniform(-1e12f, 1e12f);
    if (pick == 2) return 0.0f;
    if (pick == 3) return std::round(rng.uniform(centre - spread, centre + spread)); // on a pixel
    if (pick == 4) return std::round(rng.uniform(centre - spread, centre + spread)) + 0.5f;
    return rng.uniform(centre - spread, centre + spread);
}

float angle(SplitMix& rng) {
    const int32_t pick = rng.below(32);
    if (pick == 0) return NAN;
    // below(17) - 8 runs from -8 to 8, so this gives multiples of 90 from -720 to 720.
    if (pick == 1) return static_cast<float>(90 * (rng.below(17) - 8)); // axis directions
    if (pick == 2) return rng.uniform(-1e9f, 1e9f);
    if (pick == 3) return INFINITY;
    return rng.uniform(-720.0f, 720.0f);
}

// Of 16 picks, one gives 7, five exclude and ten include.
int32_t mode(SplitMix& rng) {
    const int32_t pick = rng.below(16);
    if (pick == 0) return 7; // other modes include
    return pick < 6 ? IROI_EXCLUDE : IROI_INCLUDE;
}

IroiShape randomShape(SplitMix& rng, int32_t w, int32_t h) {
    // Centres reach past the borders: at w = 61, cx normally lies between -18.3 and 79.3.
    const float cx = param(rng, w * 0.5f, w * 0.8f), cy = param(rng, h * 0.5f, h * 0.8f);
    const float size = static_cast<float>(w > h ? w : h);
    switch (rng.below(5)) {
        case 0:
            return rectShape(cx, cy, param(rng, size * 0.3f, size * 0.4f),
                             param(rng, size * 0.2f, size * 0.3f), angle(rng),
                             rng.below(3) == 0 ? angle(rng) : 0.0f, mode(rng));
        case 1: return circleShape(cx, cy, param(rng, size * 0.2f, size * 0.3f), mode(rng));
        case 2: {
            float rx = param(rng, size * 0.2f, size * 0.3f);
            // Both replacements take no samples, while a radius just below 2^24 would take about
            // 2^25. NaN fails the comparison and stays NaN.
            if (std::fabs(rx) > 4096) rx = rx > 0 ? 16777216.0f : -1.0f; // keep sampling short
            return ellipseShape(cx, cy, rx, param(rng, size * 0.15f, size * 0.25f), angle(rng),
                                mode(rng));
        }
        case 3: {
            float inner = param(rng, size * 0.05f, size * 0.1f);
            return sectorShape(cx, cy, inner, param(rng, size * 0.3f, size * 0.3f), angle(rng),
                               rng.below(4) == 0 ? angle(rng) : rng.uniform(-400, 400), mode(rng));
        }
        default: {
            IroiShape s = polygonShape({}, mode(rng));
            // Usually 0 to 8 vertices, so counts too small for an area are frequent; one time in
            // 12 the count may go up to the maximum.
            const int32_t n = rng.below(12) == 0 ? rng.below(IROI_MAX_POLYGON_VERTICES + 1)
                                                 : rng.below(9);
            // The stored count then exceeds the maximum whenever n is above 0, while the loop
            // below still fills slots by n.
            s.params.polygon.vertexCount = rng.below(40) == 0 ? n + IROI_MAX_POLYGON_VERTICES : n;
            for (int32_t k = 0; k < n + 2 && k < IROI_POLYGON_SLOTS; ++k) {
                // Some vertices on whole pixels, so rows pass through them.
                const bool onGrid = rng.below(3) == 0;
                float x = param(rng, w * 0.5f, w * 0.9f), y = param(rng, h * 0.5f, h * 0.9f);
                if (onGrid && std::isfinite(x) && std::isfinite(y)) {
                    x = std::round(x);
                    y = std::round(y);
                }
                s.params.polygon.vertices[k] = {x, y};
            }
            return s;
        }
    }
}

TEST(IroiGolden, SeededShapesOfEveryKind) {
    const struct {
        int32_t w, h;
    } sizes[] = {{61, 47}, {128, 96}, {9, 200}, {1, 1}};
    const int32_t listsPerSize = 300, shapesPerList = 4;
    SplitMix rng(0x1201c0de);
    Fnv1a digest;
    for (const auto& size : sizes) {
        // One mask serves all 300 lists of a size, so pixels or box values left over from an
        // earlier list would change the digest.
        Mask mask(size.w, size.h);
        ASSERT_EQ(0, mask.createCode());
        for (int32_t l = 0; l < listsPerSize; ++l) {
            ShapeList list;
            for (int32_t k = 0; k < shapesPerList; ++k) list.add(randomShape(rng, size.w, size.h));
            IroiResult result;
            // A refused call can leave result unset, so the test must stop here before the box
            // pointer is followed.
            ASSERT_EQ(0, iroiProcess(mask.get(), list.get(), &result));
            digest.bytes(mask->image.pixels, static_cast<size_t>(size.w) * size.h);
            // The box's values are hashed, not its address, which may differ between runs.
            digest.value(*result.box);
            // Polygon records are hashed after the call, so anything processing writes into them
            // counts too.
            for (int32_t k = 0; k < list.count(); ++k)
                if (list.at(k).kind == IROI_SHAPE_POLYGON) digest.value(list.at(k).params.polygon);
        }
    }
    std::printf("digest %016llx\n", static_cast<unsigned long long>(digest.state));
    EXPECT_EQ(0x267fab1826507bbbull, digest.state);
}

} // namespace
