// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>

#include "coord_support.h"
#include "mvsupport.h"

namespace {

// Checks the one-point coordinate mappings on small frame trees, mostly with numbers that can be
// worked out by hand. Each test takes a pool, hangs frames below its root with cordChild, places
// them with cordUpdate and then maps points; a frame that was never placed makes the calls that
// need it return 1. The four single-frame functions share a table and run through the same loops,
// while the two-frame functions are called separately. UNWRITTEN is put into dst before calls that
// should refuse, so its survival shows that nothing was written.
constexpr float UNWRITTEN = -12345.0f;

using Mapping = int32_t (*)(const float*, const CordFrame*, float*);

struct NamedMapping {
    const char* name;
    Mapping map;
    // Decides the expected result when an ancestor has no parameters: 1 for a mapping that climbs,
    // 0 for one that uses just the given frame.
    bool climbs;  // walks the parent chain
};

constexpr NamedMapping SINGLE_FRAME_MAPPINGS[] = {
    {"cordLook", cordLook, false},
    {"cordInvLook", cordInvLook, false},
    {"cordLookImage", cordLookImage, true},
    {"cordInvLookImage", cordInvLookImage, true},
};

// root -> P (10, 20, 2, 1, 0, 0) -> G (5, 7, 1, 1, 0, 0), in cordUpdate's
// argument order; every value on these chains is exact in float.
struct Chain : ::testing::Test {
    // Must stay declared before root, since members are initialised in declaration order and root
    // is read from the pool. The pool also owns p and g, so they are not released separately.
    OwnedPool pool{4};
    CordFrame* root = pool.root;
    CordFrame* p = nullptr;
    CordFrame* g = nullptr;
    // A failed ASSERT_EQ in SetUp makes gtest skip the test body, so no test runs on a half-placed
    // chain.
    void SetUp() override {
        p = cordChild(root);
        g = cordChild(p);
        // Without angle or skew and with aspect 1, going into a frame is (point - origin) * scale
        // and coming out is point / scale + origin. Scale 2 keeps the division exact, which lets
        // the tests compare with EXPECT_EQ.
        ASSERT_EQ(cordUpdate(10, 20, 2, 1, 0, 0, p), 0);
        ASSERT_EQ(cordUpdate(5, 7, 1, 1, 0, 0, g), 0);
    }
};

}  // namespace

// A root that never saw cordUpdate acts as a placed identity frame, so it gives 0 and not the
// result 1 of an unplaced child.
TEST(CordMapping, FreshRootLeavesPointsUnchanged) {
    OwnedPool pool(1);
    const float points[][2] = {{0, 0}, {3, 4}, {-1.5f, 1e6f}};
    for (const NamedMapping& m : SINGLE_FRAME_MAPPINGS) {
        for (const auto& src : points) {
            float dst[2];
            // ASSERT and not EXPECT, because dst is uninitialised and may be read only after a
            // successful call.
            ASSERT_EQ(m.map(src, pool.root, dst), 0) << m.name;
            EXPECT_EQ(dst[0], src[0]) << m.name;
            EXPECT_EQ(dst[1], src[1]) << m.name;
        }
    }
}

TEST_F(Chain, MapsThroughTheParentChainInBothDirections) {
    struct Case {
        const char* what;
        Mapping map;
        const CordFrame* frame;
        float src[2];
        float expected[2];
    };
    // Image point (3, 4) enters P as ((3 - 10) * 2, (4 - 20) * 2) = (-14, -32), then G as (-14 -
    // 5, -32 - 7) = (-19, -39). Outwards the order reverses: G gives (8, 11), then P gives (8 / 2
    // + 10, 11 / 2 + 20) = (14, 25.5).
    const Case cases[] = {
        {"image into G", cordLookImage, g, {3, 4}, {-19, -39}},
        {"G out to the image", cordInvLookImage, g, {3, 4}, {14, 25.5f}},
        {"image back into G", cordLookImage, g, {14, 25.5f}, {3, 4}},
        {"parent into P", cordLook, p, {3, 4}, {-14, -32}},
        {"P out to its parent", cordInvLook, p, {-14, -32}, {3, 4}},
        {"G out to P", cordInvLook, g, {3, 4}, {8, 11}},
    };
    for (const Case& c : cases) {
        float dst[2];
        ASSERT_EQ(c.map(c.src, c.frame, dst), 0) << c.what;
        EXPECT_EQ(dst[0], c.expected[0]) << c.what;
        EXPECT_EQ(dst[1], c.expected[1]) << c.what;
    }
}

TEST_F(Chain, RelatesTwoFramesThroughTheImage) {
    const float src[2] = {3, 4};
    float dst[2];
    // (3, 4) in P is (11.5, 22) in the image; going back in through P gives (3, 4) and through G
    // (3 - 5, 4 - 7) = (-2, -3).
    ASSERT_EQ(cordLookRelate(src, p, g, dst), 0);
    EXPECT_EQ(dst[0], -2.0f);
    EXPECT_EQ(dst[1], -3.0f);
    ASSERT_EQ(cordLookRelate(src, g, g, dst), 0);
    EXPECT_EQ(dst[0], 3.0f);
    EXPECT_EQ(dst[1], 4.0f);
}

TEST_F(Chain, MovedRootShiftsTheImageCoordinates) {
    // The root's placement is applied before P's: (3, 4) becomes ((3 - 100) * 2, (4 - 50) * 2) =
    // (-194, -92), and P turns that into (-408, -224).
    ASSERT_EQ(cordUpdate(100, 50, 2, 1, 0, 0, root), 0);
    const float src[2] = {3, 4};
    float inP[2], back[2];
    ASSERT_EQ(cordLookImage(src, p, inP), 0);
    EXPECT_EQ(inP[0], -408.0f);
    EXPECT_EQ(inP[1], -224.0f);
    ASSERT_EQ(cordInvLookImage(inP, p, back), 0);
    EXPECT_EQ(back[0], 3.0f);
    EXPECT_EQ(back[1], 4.0f);
}

// root -> A -> B -> C with one frame at a time left without parameters.
TEST(CordMapping, FrameWithoutParametersOnTheWayGivesOneAndLeavesDstAlone) {
    struct Case {
        const char* what;
        int missing;  // 1 = A, 2 = B, 3 = C
        bool singleFrameAnswers;  // cordLook / cordInvLook of C do not climb
    };
    const Case cases[] = {
        {"grandparent missing", 1, true},
        {"parent missing", 2, true},
        {"frame itself missing", 3, false},
    };
    for (const Case& c : cases) {
        OwnedPool pool(4);
        CordFrame* chain[4] = {pool.root, nullptr, nullptr, nullptr};
        for (int k = 1; k < 4; ++k) {
            chain[k] = cordChild(chain[k - 1]);
            // Frames below the missing one are still placed, and cordUpdate must return 0 for
            // them: placing a frame does not depend on its parent having parameters.
            if (k != c.missing) {
                ASSERT_EQ(cordUpdate(1, 2, 2, 1, 0.5f, 0, chain[k]), 0);
            }
        }
        const CordFrame* frame = chain[3];
        const float src[2] = {3, 4};

        for (const NamedMapping& m : SINGLE_FRAME_MAPPINGS) {
            float dst[2] = {UNWRITTEN, UNWRITTEN};
            // With B missing, cordLook of C still gives 0 while cordLookImage gives 1; with C
            // itself missing, all four give 1.
            int32_t expected = (m.climbs || !c.singleFrameAnswers) ? 1 : 0;
            EXPECT_EQ(m.map(src, frame, dst), expected) << c.what << ", " << m.name;
            if (expected == 1) {
                EXPECT_EQ(dst[0], UNWRITTEN) << c.what << ", " << m.name;
                EXPECT_EQ(dst[1], UNWRITTEN) << c.what << ", " << m.name;
            }
        }
        // Tries the unplaced frame on both the outward and the inward half of the relation; the
        // root at the other end is usable as it is.
        for (int direction = 0; direction < 2; ++direction) {
            const CordFrame* from = direction == 0 ? frame : pool.root;
            const CordFrame* to = direction == 0 ? pool.root : frame;
            float dst[2] = {UNWRITTEN, UNWRITTEN};
            EXPECT_EQ(cordLookRelate(src, from, to, dst), 1) << c.what << ", direction " << direction;
            EXPECT_EQ(dst[0], UNWRITTEN) << c.what;
            EXPECT_EQ(dst[1], UNWRITTEN) << c.what;
        }
    }
}

TEST_F(Chain, NullPointersFail) {
    const float src[2] = {3, 4};
    // One dst serves all the calls and is checked once at the end, since each call has to refuse
    // and any write would remain visible.
    float dst[2] = {UNWRITTEN, UNWRITTEN};
    for (const NamedMapping& m : SINGLE_FRAME_MAPPINGS) {
        EXPECT_EQ(m.map(nullptr, g, dst), ERR_FAILED) << m.name;
        EXPECT_EQ(m.map(src, nullptr, dst), ERR_FAILED) << m.name;
        EXPECT_EQ(m.map(src, g, nullptr), ERR_FAILED) << m.name;
    }
    using Relate = int32_t (*)(const float*, const CordFrame*, const CordFrame*, float*);
    for (Relate relate : {Relate(cordLookRelate), Relate(cordRelatePoint)}) {
        EXPECT_EQ(relate(nullptr, p, g, dst), ERR_FAILED);
        EXPECT_EQ(relate(src, nullptr, g, dst), ERR_FAILED);
        EXPECT_EQ(relate(src, p, nullptr, dst), ERR_FAILED);
        EXPECT_EQ(relate(src, p, g, nullptr), ERR_FAILED);
    }
    EXPECT_EQ(dst[0], UNWRITTEN);
    EXPECT_EQ(dst[1], UNWRITTEN);
}

// Every mapping reads both source coordinates before it writes: a turned,
// skewed frame mixes x into y and y into x, so a premature write shows.
TEST(CordMapping, SourceAndDestinationMayBeTheSamePoint) {
    OwnedPool pool(3);
    CordFrame* a = cordChild(pool.root);
    CordFrame* b = cordChild(a);
    ASSERT_EQ(cordUpdate(10, -4, 1.5f, 0.8f, 0.7f, 0.2f, a), 0);
    ASSERT_EQ(cordUpdate(-3, 6, 0.5f, 1.25f, -2.1f, -0.3f, b), 0);

    using Call = int32_t (*)(const float*, float*, const CordFrame*, const CordFrame*);
    struct Case {
        const char* name;
        Call call;
    };
    // Captureless lambdas bring the calls to one signature; the single-frame ones ignore the
    // second frame.
    const Case cases[] = {
        {"cordLook", [](const float* s, float* d, const CordFrame* f, const CordFrame*) { return cordLook(s, f, d); }},
        {"cordInvLook",
         [](const float* s, float* d, const CordFrame* f, const CordFrame*) { return cordInvLook(s, f, d); }},
        {"cordLookImage",
         [](const float* s, float* d, const CordFrame* f, const CordFrame*) { return cordLookImage(s, f, d); }},
        {"cordInvLookImage",
         [](const float* s, float* d, const CordFrame* f, const CordFrame*) { return cordInvLookImage(s, f, d); }},
        {"cordLookRelate",
         [](const float* s, float* d, const CordFrame* f, const CordFrame* t) { return cordLookRelate(s, f, t, d); }},
        {"cordRelatePoint",
         [](const float* s, float* d, const CordFrame* f, const CordFrame* t) { return cordRelatePoint(s, f, t, d); }},
    };
    for (const Case& c : cases) {
        const float src[2] = {7.25f, -3.5f};
        float apart[2];
        float inPlace[2] = {src[0], src[1]};
        ASSERT_EQ(c.call(src, apart, b, a), 0) << c.name;
        // Source and destination are the same array here, so y would be computed from an already
        // replaced x if x were stored too early.
        ASSERT_EQ(c.call(inPlace, inPlace, b, a), 0) << c.name;
        EXPECT_EQ(floatBits(inPlace[0]), floatBits(apart[0])) << c.name;
        EXPECT_EQ(floatBits(inPlace[1]), floatBits(apart[1])) << c.name;
    }
}

// x by (sT/sF)^2, y by (sT*rT / (sF*rF))^2; origin, angle, skew and the
// parent chain play no part.
TEST(CordMapping, RelatePointRescalesByTheSquaredAxisScaleRatios) {
    OwnedPool pool(3);
    CordFrame* from = cordChild(pool.root);
    CordFrame* to = cordChild(from);
    ASSERT_EQ(cordUpdate(40, -9, 2, 3, 1.1f, 0.3f, from), 0);
    ASSERT_EQ(cordUpdate(-2, 8, 5, 7, -0.4f, 0.1f, to), 0);
    const float src[2] = {11, 13};
    float dst[2];
    ASSERT_EQ(cordRelatePoint(src, from, to, dst), 0);
    // 11 * (5 / 2)^2 = 68.75 is exact in float; y is 13 * (35 / 6)^2, which is not, hence the
    // tolerance below.
    EXPECT_EQ(dst[0], 68.75f);
    EXPECT_NEAR(dst[1], 442.3611f, 1e-4f);

    // Same scale and aspect as before, but origin, angle and skew are now zero: the result must
    // keep its bits.
    ASSERT_EQ(cordUpdate(0, 0, 2, 3, 0, 0, from), 0);
    float again[2];
    ASSERT_EQ(cordRelatePoint(src, from, to, again), 0);
    EXPECT_EQ(floatBits(again[0]), floatBits(dst[0]));
    EXPECT_EQ(floatBits(again[1]), floatBits(dst[1]));
}
