// SPDX-License-Identifier: Apache-2.0
// Annular sector: the range normalisation, the 3.1416 ray rules, pixel
// sets and windows, and the huge and non-finite angles.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "roi/roi_window.h"
#include "support/hash.h"

using namespace roitest;

namespace {

// The normalisation loops themselves, step by step in float32.
float loopReduce(float a) {
    volatile float v = a; // one rounding per step, whatever the optimiser does
    while (v >= 360.0f) v = v - 360.0f;
    while (v < 0.0f) v = v + 360.0f;
    return v;
}

int exponentOf(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return static_cast<int>((bits >> 23) & 0xff);
}

bool sameBits(float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; }

void expectReducesLikeTheLoop(float a, float want) {
    const float got = iroiSectorReduceAngle(a);
    ASSERT_TRUE(sameBits(want, got)) << std::hexfloat << "angle " << a << ": loop gives " << want
                                     << ", reduction " << got;
}

// Walks the loop from `start` (mirrored for a negative start, where a + 360
// rounds as -((-a) - 360) does) and checks that every `stride`-th value it
// passes, and every value within `near` steps of a change of binade or of
// the end, reduces to where the walk ends.
void checkTrajectory(float start, int64_t stride, int near) {
    std::vector<float> checked;
    std::vector<float> ring(near);
    int64_t step = 0;
    int after = 0, lastExp = 0;
    volatile float v = start;
    lastExp = exponentOf(start);
    const bool down = start >= 0;
    while (down ? v >= 360.0f : v < 0.0f) {
        const float x = v;
        const int exp = exponentOf(x);
        if (exp != lastExp) {
            // The binade changed: the values just before it, and the next ones.
            for (int k = 0; k < near && k < step; ++k) checked.push_back(ring[k]);
            after = near;
            lastExp = exp;
        }
        if (after > 0 || step % stride == 0) checked.push_back(x);
        if (after > 0) --after;
        ring[step % near] = x;
        v = down ? x - 360.0f : x + 360.0f;
        ++step;
    }
    for (int k = 0; k < near && k < step; ++k) checked.push_back(ring[k]);
    const float end = loopReduce(v);
    for (float x : checked) expectReducesLikeTheLoop(x, end);
}

TEST(IroiSectorReduceAngle, MatchesTheLoopOnWholeTrajectories) {
    // From 2^33 the loop passes through every float of [2^31, 2^33] and one
    // residue class of each binade below. The binade of 2^e steps by a
    // rounded 360 of k spacings: k classes start at its top (one more at
    // 2^27, where 360 is a tie and the parity of the start matters).
    checkTrajectory(8589934592.0f, 9973, 2000);
    checkTrajectory(-8589934592.0f, 9973, 2000);
    const struct {
        int exp, classes;
    } binades[] = {{30, 3}, {29, 6}, {28, 11}, {27, 23}};
    for (const auto& b : binades) {
        const float spacing = std::ldexp(1.0f, b.exp - 23);
        for (int r = 0; r < b.classes; ++r) {
            const float top = std::ldexp(1.0f, b.exp + 1) - spacing * static_cast<float>(r + 1);
            checkTrajectory(top, 4999, 500);
            if (b.exp == 27) checkTrajectory(-top, 4999, 500);
        }
    }
}

TEST(IroiDrawSector, PixelsAndWindows) {
    const std::vector<PixelRun> quarter = {{6, 13, 16}, {7, 13, 15}, {8, 11, 15},
                                      {9, 11, 15}, {10, 11, 14}, {11, 11, 11}};
    const ShapeCase cases[] = {
        // One row more than drawn: the corners at 360 * 3.1416 / 180 lie a
        // hair above row 6.
        {"quarter below right", 24, 14, sectorShape(11, 6, 2, 5, 0, 90),
         quarter, box(11, 5, 16, 11)},
        {"angles in either order", 24, 14, sectorShape(11, 6, 2, 5, 90, 0),
         quarter, box(11, 5, 16, 11)},
        {"two turns on", 24, 14, sectorShape(11, 6, 2, 5, 720, 810), quarter, box(11, 5, 16, 11)},
        {"span 0 at 0 draws the right ray", 24, 14, sectorShape(11, 6, 2, 5, 0, 0), {{6, 13, 16}},
         box(13, 6, 16, 6)},
        {"span 0 at 10 draws nothing", 24, 14, sectorShape(11, 6, 2, 5, 10, 10),
         {}, box(12, 6, 15, 6)},
        {"inner above outer", 24, 14, sectorShape(11, 6, 5, 2, 0, 90), {}, box(11, 5, 13, 8)},
        {"NaN angle", 24, 14, sectorShape(11, 6, 2, 5, NAN, 90),
         {}, box(0, 0, INT32_MIN, INT32_MIN)},
        // Decisions for smaller angles outside the reducible range.
        {"infinite smaller angle draws nothing", 24, 14, sectorShape(11, 6, 2, 5, -INFINITY, 90),
         {}, box(0, 0, INT32_MIN, INT32_MIN)},
        {"+infinity for both", 24, 14, sectorShape(11, 6, 2, 5, INFINITY, INFINITY), {},
         box(0, 0, INT32_MIN, INT32_MIN)},
    };
    expectShapeCases(cases);
}

// Same image and window from two descriptions of one range.
void expectSameSector(const IroiShape& a, const IroiShape& b) {
    Mask ma(24, 14), mb(24, 14);
    IroiShape sa = a, sb = b;
    const Drawn da = drawDirect(ma, &sa);
    const Drawn db = drawDirect(mb, &sb);
    EXPECT_EQ(maskText(ma.get()), maskText(mb.get()));
    EXPECT_EQ(boxText(da.window), boxText(db.window));
}

TEST(IroiDrawSector, EquivalentRanges) {
    expectSameSector(sectorShape(11, 6, 1, 6, -60, 60), sectorShape(11, 6, 1, 6, 300, 420));
    expectSameSector(sectorShape(11, 6, 1, 6, 100, 500), sectorShape(11, 6, 1, 6, 0, 360));
    expectSameSector(sectorShape(11, 6, 1, 6, 20, 1e30f), sectorShape(11, 6, 1, 6, 0, 360));
    expectSameSector(sectorShape(11, 6, 1, 6, 5, INFINITY), sectorShape(11, 6, 1, 6, 0, 360));
    // 2^33 is still reduced as the loop reduces it; beyond it the ring is full.
    const float top = 8589934592.0f;
    const float topReduced = loopReduce(top);
    expectSameSector(sectorShape(11, 6, 1, 6, top, top),
         sectorShape(11, 6, 1, 6, topReduced, topReduced));
    expectSameSector(sectorShape(11, 6, 1, 6, -top, -top),
                     sectorShape(11, 6, 1, 6, loopReduce(-top), loopReduce(-top)));
    const float big = 100000008.0f; // spacing 8: a span of 40 survives
    expectSameSector(sectorShape(11, 6, 1, 6, big, big + 40),
                     sectorShape(11, 6, 1, 6, loopReduce(big), loopReduce(big) + 40));
    expectSameSector(sectorShape(11, 6, 1, 6, 1e10f, 1e10f), sectorShape(11, 6, 1, 6, 0, 360));
    expectSameSector(sectorShape(11, 6, 1, 6, -1e12f, -1e12f), sectorShape(11, 6, 1, 6, 0, 360));
}

// A full ring is the circle of the outer radius less the pixels nearer
// than the inner one; its window reaches the outer circle on all sides.
TEST(IroiDrawSector, FullRingMatchesTwoCircles) {
    Mask ring(24, 14), circles(24, 14);
    IroiShape s = sectorShape(11, 6, 2, 5, 100, 500);
    const Drawn d = drawDirect(ring, &s);
    EXPECT_EQ("(6, 1, 16, 11)", boxText(d.window));
    ShapeList list{circleShape(11, 6, 5), circleShape(11, 6, 1.99f, IROI_EXCLUDE)};
    IroiResult result;
    iroiProcess(circles.get(), list.get(), &result);
    EXPECT_EQ(maskText(circles.get()), maskText(ring.get()));
}

// 3.1416 stands in for pi: the ray below the centre has R ~ 270.0002, the
// one to the left ~ 180.0004, the one above ~ 89.9998, the one to the right 0.
TEST(IroiDrawSector, RaysAlongTheAxes) {
    struct Ray {
        const char* name;
        int32_t dRow, dCol;
        float from, to;
        bool drawn;
    } rays[] = {
        {"below, range ending at 90", 1, 0, 0, 90, true},
        {"below, range starting at 90", 1, 0, 90, 180, false},
        {"left, range ending at 180", 0, -1, 90, 180, true},
        {"left, range starting at 180", 0, -1, 180, 270, false},
        {"above, range starting at 270", -1, 0, 270, 360, true},
        {"above, range ending at 270", -1, 0, 180, 270, false},
        {"right, range starting at 0", 0, 1, 0, 90, true},
        {"right, range ending at 360", 0, 1, 270, 360, true},
        {"right, range ending at 0", 0, 1, -90, 0, true},
    };
    for (const Ray& r : rays) {
        SCOPED_TRACE(r.name);
        Mask mask(21, 21);
        IroiShape s = sectorShape(10, 10, 1, 6, r.from, r.to);
        drawDirect(mask, &s);
        for (int32_t k = 1; k <= 6; ++k)
            EXPECT_EQ(r.drawn ? 255 : 0, mask.pixel(10 + k * r.dRow, 10 + k * r.dCol))
                << "step " << k << maskText(mask.get());
    }
}

TEST(IroiDrawSector, CentrePixelOnlyWithTheRightDirection) {
    struct Case {
        float from, to;
        bool drawn;
    } cases[] = {{0, 90, true}, {-30, 30, true}, {10, 80, false}, {90, 180, false}, {270, 360, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to));
        Mask mask(21, 21);
        IroiShape s = sectorShape(10, 10, 0, 4, c.from, c.to);
        drawDirect(mask, &s);
        EXPECT_EQ(c.drawn ? 255 : 0, mask.pixel(10, 10));
        s = sectorShape(10, 10, -3, 4, c.from, c.to);
        drawDirect(mask, &s);
        EXPECT_EQ(c.drawn ? 255 : 0, mask.pixel(10, 10));
    }
}

TEST(IroiDrawSector, UnusableRadiiDrawNothingButFold) {
    Mask mask(24, 14);
    EXPECT_EQ("(11, 5, 13, 8)", boxText(processOne(mask, sectorShape(11, 6, 5, 2, 0, 90))));
    EXPECT_EQ(runsText(24, 14, {}), maskText(mask.get()));
    EXPECT_EQ("(6, 1, 6, 1)", boxText(processOne(mask, sectorShape(11, 6, 0, -5, 0, 90))));
    EXPECT_EQ(runsText(24, 14, {}), maskText(mask.get()));
}

} // namespace
