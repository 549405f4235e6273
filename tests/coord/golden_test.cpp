// SPDX-License-Identifier: Apache-2.0
// A committed digest of matrices and mapped points over a fixed, seeded set
// of frame trees. Linux and Windows must both reproduce it: any change in
// rounding order, argument order, threshold or trigonometry changes it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "coord_support.h"
#include "mvsupport.h"
#include "support/hash.h"

namespace {

const uint64_t kSeed = 0x5eed0c0dull;
const int kTrees = 64;
const int kMaxFrames = 16;
const int kPointsPerFrame = 4;
const float kUnwritten = -12345.0f;
const uint32_t kAnyNaN = 0x7fc00000u;

// NaN payloads depend on which operand a compiler puts first; every NaN
// counts as one value.
void hashFloat(Fnv1a& h, float f) { h.value(std::isnan(f) ? kAnyNaN : floatBits(f)); }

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

void hashTree(SplitMix& rng, Fnv1a& h) {
    OwnedPool pool(kMaxFrames);
    std::vector<CordFrame*> frames = {pool.root};
    if (rng.below(3) == 0) place(rng, pool.root);
    const int count = 2 + rng.below(kMaxFrames - 1);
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
        for (int k = 0; k < kPointsPerFrame; ++k) {
            const float src[2] = {rng.uniform(-500, 500), rng.uniform(-500, 500)};
            const CordFrame* other = frames[static_cast<size_t>(rng.below(count))];
            float dst[2] = {kUnwritten, kUnwritten};
            hashMapped(h, cordLook(src, f, dst), dst);
            hashMapped(h, cordInvLook(src, f, dst), dst);
            dst[0] = dst[1] = kUnwritten;
            hashMapped(h, cordLookImage(src, f, dst), dst);
            dst[0] = dst[1] = kUnwritten;
            hashMapped(h, cordInvLookImage(src, f, dst), dst);
            dst[0] = dst[1] = kUnwritten;
            hashMapped(h, cordLookRelate(src, f, other, dst), dst);
            hashMapped(h, cordRelatePoint(src, f, other, dst), dst);
        }
    }
}

}  // namespace

TEST(CordGolden, SeededTreesGiveTheCommittedDigest) {
    SplitMix rng(kSeed);
    Fnv1a h;
    for (int t = 0; t < kTrees; ++t) hashTree(rng, h);
    EXPECT_EQ(h.state, 0x0b052860afb44c5cull) << std::hex << "0x" << h.state;
}
