// SPDX-License-Identifier: Apache-2.0
// cordLookImage after cordInvLookImage brings a point back to where it
// started, within a bound derived from float32 rounding along the chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "coord_support.h"
#include "mvsupport.h"
#include "support/hash.h"

namespace {

constexpr uint64_t SEED = 20240404;
constexpr int TREES = 300;
constexpr int MAX_FRAMES = 24;
constexpr int POINTS_PER_FRAME = 8;
constexpr double UNIT_ROUNDOFF = 1.0 / 16777216.0;  // 2^-24, float32 round to nearest
// The bound below keeps only first-order terms in the unit roundoff; the
// factor covers the dropped O(u^2) terms with a wide margin.
constexpr double SECOND_ORDER_MARGIN = 2.0;

double gamma(int n) { return n * UNIT_ROUNDOFF / (1.0 - n * UNIT_ROUNDOFF); }

// Infinity norms: rows of the linear part, the translation, a point.
double linearNorm(const CordMatrix& m) {
    return std::max(std::fabs(double(m.a)) + std::fabs(double(m.b)), std::fabs(double(m.c)) + std::fabs(double(m.d)));
}
double shiftNorm(const CordMatrix& m) { return std::max(std::fabs(double(m.tx)), std::fabs(double(m.ty))); }
double pointNorm(const float* v) { return std::max(std::fabs(double(v[0])), std::fabs(double(v[1]))); }

void apply(const CordMatrix& m, const float* src, float* dst) {
    const float x = src[0], y = src[1];
    dst[0] = ((m.a * x) + (m.b * y)) + m.tx;
    dst[1] = ((m.c * x) + (m.d * y)) + m.ty;
}

// Error bound for p' = LookImage(InvLookImage(p)) against p, for a chain
// f0 = frame, f1 = its parent, ..., f(L-1) = root, with forward matrices F
// and computed inverses G. Norms are infinity norms; u = 2^-24,
// gamma(n) = n*u / (1 - n*u).
//
// 1. Applying a matrix, ((a*x + b*y) + t), rounds each product and each sum
//    once: the error per coordinate is at most gamma(3) * (|a x| + |b y| + |t|),
//    i.e. gamma(3) * (|G| |v| + |t_G|).
// 2. A computed inverse differs from the exact inverse of F: the determinant
//    (a*d - b*c) is off by gamma(2) * (|ad| + |bc|), relative
//    rho = gamma(2) * kappa with kappa = (|ad| + |bc|) / |det|; the reciprocal
//    and the product with it add two roundings, so each linear entry is off
//    by eta = rho + gamma(2) relative. Its translation -(b' ty + a' tx) is off
//    by (eta + gamma(2)) * |G| |t_F|. Applied to v this adds
//    eta |G| |v| + (eta + gamma(2)) |G| |t_F|.
// 3. The errors of earlier steps pass through every later inverse, growing by
//    at most its norm: e(i+1) = |G_i| e(i) + (local terms of 1 and 2).
//    After L steps this bounds the image point's error E.
// 4. cordLookImage composes C = F0 * F1 * ... with each product entry rounded
//    twice (gamma(2) * |C| |N| for the linear part) and each translation
//    three times (gamma(3) * (|t_C| + |C| |t_N|)); errors of C so far pass
//    through N: eL' = |N| (eL + gamma(2) |C|), eT' = eT + eL |t_N| + ....
// 5. The composed map is applied once (term 1 with eL |q| + eT on top) and
//    carries the image error E back into the frame magnified by |C|.
// Each step adds a few u times the magnitudes it handles, so for frames
// near scale 1 the bound grows linearly with the depth L.
struct Bound {
    double error;     // largest coordinate error the rounding can explain
    double handled;   // size of the terms the last step sums: |C| |q| + |t_C|
};

Bound roundTripBound(const std::vector<const CordFrame*>& chain, const float* p, const float* q) {
    double e = 0;
    float v[2] = {p[0], p[1]};
    for (const CordFrame* f : chain) {
        const CordMatrix& F = f->forward;
        const CordMatrix& G = f->inverse;
        const double kappa = (std::fabs(double(F.a) * F.d) + std::fabs(double(F.b) * F.c)) /
                             std::fabs(double(F.a) * F.d - double(F.b) * F.c);
        const double eta = gamma(2) * kappa + gamma(2);
        const double g = linearNorm(G);
        const double rounding = gamma(3) * (g * pointNorm(v) + shiftNorm(G));
        const double deviation = eta * g * pointNorm(v) + (eta + gamma(2)) * g * shiftNorm(F);
        e = g * e + rounding + deviation;
        apply(G, v, v);
    }

    CordMatrix c = chain.front()->forward;
    double eL = 0, eT = 0;
    for (size_t k = 1; k < chain.size(); ++k) {
        const CordMatrix& n = chain[k]->forward;
        eT = eT + eL * shiftNorm(n) + gamma(3) * (shiftNorm(c) + linearNorm(c) * shiftNorm(n));
        eL = linearNorm(n) * (eL + gamma(2) * linearNorm(c));
        const CordMatrix cc = c;
        c.a = (n.a * cc.a) + (n.c * cc.b);
        c.b = (n.b * cc.a) + (n.d * cc.b);
        c.c = (n.a * cc.c) + (n.c * cc.d);
        c.d = (n.b * cc.c) + (n.d * cc.d);
        c.tx = cc.tx + ((cc.a * n.tx) + (cc.b * n.ty));
        c.ty = cc.ty + ((cc.c * n.tx) + (cc.d * n.ty));
    }
    const double applyError = gamma(3) * (linearNorm(c) * pointNorm(q) + shiftNorm(c)) + eL * pointNorm(q) + eT;
    const double carriedBack = (linearNorm(c) + eL) * e;
    return {SECOND_ORDER_MARGIN * (applyError + carriedBack), linearNorm(c) * pointNorm(q) + shiftNorm(c)};
}

std::vector<const CordFrame*> chainOf(const CordFrame* f) {
    std::vector<const CordFrame*> chain;
    for (; f != nullptr; f = f->parent) chain.push_back(f);
    return chain;
}

// Invertible placements of every orientation, scale and aspect near 1 and
// moderate skew, so that deep chains stay well conditioned.
void place(SplitMix& rng, CordFrame* f) {
    ASSERT_EQ(cordUpdate(rng.uniform(-100, 100), rng.uniform(-100, 100), rng.uniform(0.7f, 1.4f),
                         rng.uniform(0.8f, 1.25f), rng.uniform(-7, 7), rng.uniform(-0.3f, 0.3f), f),
              0);
}

}  // namespace

TEST(CordRoundTrip, ImageAndBackReturnsThePointWithinTheRoundingBound) {
    SplitMix rng(SEED);
    int checked = 0;
    double worstShare = 0;   // error / bound
    double loosest = 0;      // bound / (1 + size of the terms summed)
    size_t deepest = 0;
    for (int t = 0; t < TREES; ++t) {
        OwnedPool pool(MAX_FRAMES);
        std::vector<CordFrame*> frames = {pool.root};
        if (rng.below(2) == 0) place(rng, pool.root);
        const int count = 2 + rng.below(MAX_FRAMES - 1);
        for (int k = 1; k < count; ++k) {
            // Parents drawn from the newest frames give deep chains.
            const int newest = std::max(0, k - 1 - rng.below(2));
            CordFrame* f = cordChild(frames[static_cast<size_t>(rng.below(4) ? newest : rng.below(k))]);
            ASSERT_NE(f, nullptr);
            place(rng, f);
            frames.push_back(f);
        }
        for (const CordFrame* f : frames) {
            const std::vector<const CordFrame*> chain = chainOf(f);
            deepest = std::max(deepest, chain.size());
            for (int k = 0; k < POINTS_PER_FRAME; ++k) {
                const float p[2] = {rng.uniform(-100, 100), rng.uniform(-100, 100)};
                float q[2], back[2], related[2];
                ASSERT_EQ(cordInvLookImage(p, f, q), 0);
                ASSERT_EQ(cordLookImage(q, f, back), 0);
                const Bound b = roundTripBound(chain, p, q);
                const double bound = b.error;
                const double error = std::max(std::fabs(double(back[0]) - p[0]), std::fabs(double(back[1]) - p[1]));
                ASSERT_LE(error, bound) << "tree " << t << ", depth " << chain.size() << ", point (" << p[0] << ", "
                                        << p[1] << ") came back as (" << back[0] << ", " << back[1] << ")";
                worstShare = std::max(worstShare, error / bound);
                loosest = std::max(loosest, bound / (1.0 + b.handled));

                // Relating a frame to itself is this very round trip.
                ASSERT_EQ(cordLookRelate(p, f, f, related), 0);
                EXPECT_EQ(floatBits(related[0]), floatBits(back[0]));
                EXPECT_EQ(floatBits(related[1]), floatBits(back[1]));
                ++checked;
            }
        }
    }
    // The bound must stay far below the size of a real mapping fault (a
    // swapped matrix, a wrong sign), which is of the order of the terms the
    // mapping sums.
    EXPECT_LT(loosest, 1e-3);
    EXPECT_GE(deepest, size_t(12));
    std::printf("%d round trips, chains up to %zu frames; worst error %.3f of its bound; loosest bound %.3g x (1 + |C||q| + |t_C|)\n",
                checked, deepest, worstShare, loosest);
}
