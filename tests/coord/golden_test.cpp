// SPDX-License-Identifier: Apache-2.0
// A committed digest of matrices and mapped points over a fixed, seeded set
// of frame trees. Linux and Windows must both reproduce it: any change in
// rounding order, argument order, threshold or trigonometry changes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "coord_support.h"
#include "point_calls.h"
#include "mvsupport.h"
#include "support/hash.h"

namespace {

constexpr uint64_t SEED = 0x5eed0c0dull;
constexpr int TREES = 64;
constexpr int MAX_FRAMES = 16;
constexpr int POINTS_PER_FRAME = 4;
constexpr float UNWRITTEN = -12345.0f;
// The point arrays: an odd count, so that both the four-point groups and
// the single points behind them are in the digest.
constexpr int32_t ARRAY_POINTS = 13;

// Every bit, NaNs included: each NaN the library writes is the one quiet NaN.
void hashFloat(Fnv1a& h, float f) { h.value(floatBits(f)); }

void hashMatrix(Fnv1a& h, const CordMatrix& m) {
    for (float e : entries(m)) hashFloat(h, e);
}

void hashMapped(Fnv1a& h, int32_t result, const float* dst) {
    h.value(result);
    hashFloat(h, dst[0]);
    hashFloat(h, dst[1]);
}

// Ordinary placements, now and then one without an inverse (tiny scale,
// mirroring aspect, skew past a right angle), and some frames left
// without parameters.
void place(SplitMix& rng, CordFrame* frame) {
    float scale = rng.uniform(0.25f, 4.0f);
    float aspect = rng.uniform(0.25f, 4.0f);
    float skew = rng.uniform(-1.2f, 1.2f);
    switch (rng.below(10)) {
        case 0: scale = rng.uniform(-0.001f, 0.001f); break;
        case 1: aspect = -aspect; break;
        case 2: skew = rng.uniform(1.6f, 3.0f); break;
        default: break;
    }
    cordUpdate(rng.uniform(-200, 200), rng.uniform(-200, 200), scale, aspect, rng.uniform(-7, 7), skew, frame);
}

// Every point-array function on one array of the frame, apart and in place;
// refused calls leave UNWRITTEN behind.
void hashArrays(SplitMix& rng, Fnv1a& h, const CordFrame* f, const CordFrame* other) {
    float src[2 * ARRAY_POINTS];
    for (float& v : src) v = rng.uniform(-500, 500);
    for (const PointCalls& call : POINT_CALLS) {
        float apart[2 * ARRAY_POINTS];
        float inPlace[2 * ARRAY_POINTS];
        for (float& v : apart) v = UNWRITTEN;
        std::copy(src, src + 2 * ARRAY_POINTS, inPlace);
        h.value(call.array(src, ARRAY_POINTS, f, other, apart));
        h.value(call.array(inPlace, ARRAY_POINTS, f, other, inPlace));
        for (int k = 0; k < 2 * ARRAY_POINTS; ++k) {
            hashFloat(h, apart[k]);
            hashFloat(h, inPlace[k]);
        }
    }
}

void hashTree(SplitMix& rng, Fnv1a& h, SplitMix& arrayRng, Fnv1a& arrays) {
    OwnedPool pool(MAX_FRAMES);
    std::vector<CordFrame*> frames = {pool.root};
    if (rng.below(3) == 0) place(rng, pool.root);
    const int count = 2 + rng.below(MAX_FRAMES - 1);
    for (int k = 1; k < count; ++k) {
        CordFrame* f = cordChild(frames[static_cast<size_t>(rng.below(k))]);
        ASSERT_NE(f, nullptr);
        frames.push_back(f);
        const int updates = rng.below(8) == 0 ? 0 : 1 + rng.below(2);
        for (int u = 0; u < updates; ++u) place(rng, f);
    }

    for (CordFrame* f : frames) {
        h.value(f->valid);
        hashMatrix(h, f->forward);
        hashMatrix(h, f->inverse);
        for (int k = 0; k < POINTS_PER_FRAME; ++k) {
            const float src[2] = {rng.uniform(-500, 500), rng.uniform(-500, 500)};
            const CordFrame* other = frames[static_cast<size_t>(rng.below(count))];
            float dst[2] = {UNWRITTEN, UNWRITTEN};
            hashMapped(h, cordLook(src, f, dst), dst);
            hashMapped(h, cordInvLook(src, f, dst), dst);
            dst[0] = dst[1] = UNWRITTEN;
            hashMapped(h, cordLookImage(src, f, dst), dst);
            dst[0] = dst[1] = UNWRITTEN;
            hashMapped(h, cordInvLookImage(src, f, dst), dst);
            dst[0] = dst[1] = UNWRITTEN;
            hashMapped(h, cordLookRelate(src, f, other, dst), dst);
            hashMapped(h, cordRelatePoint(src, f, other, dst), dst);
        }
        hashArrays(arrayRng, arrays, f, frames[static_cast<size_t>(arrayRng.below(count))]);
    }
}

}  // namespace

// The point arrays draw from their own generator, so the one-point digest
// stays what it was before they existed.
TEST(CordGolden, SeededTreesGiveTheCommittedDigests) {
    SplitMix rng(SEED);
    SplitMix arrayRng(SEED + 1);
    Fnv1a h;
    Fnv1a arrays;
    for (int t = 0; t < TREES; ++t) hashTree(rng, h, arrayRng, arrays);
    EXPECT_EQ(h.state, 0x0b052860afb44c5cull) << std::hex << "one-point calls: 0x" << h.state;
    EXPECT_EQ(arrays.state, 0x8bdded6ff3228b4eull) << std::hex << "point arrays: 0x" << arrays.state;
}
