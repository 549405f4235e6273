// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "coord_support.h"
#include "mvsupport.h"

namespace {

// Checks how a pool of coordinate frames is sized, laid out, handed out and placed. cordCalc gives
// the block size, cordInit or cordCreate builds the header and the root inside that block,
// cordChild takes further records from it, and cordUpdate fills a record's parameters and its
// forward and inverse matrices. A frame therefore needs an initialised pool first, and it stays
// invalid until cordUpdate has run on it. Many checks compare addresses or float bits exactly, so
// a change to the record layout or to the order of arithmetic shows up here.
constexpr unsigned char GARBAGE = 0xA5;

// Caller memory for `count` frames starting at 16*n + offset, pre-filled
// with garbage so that fields the library fails to write stand out.
struct CallerBlock {
    std::vector<unsigned char> bytes;
    unsigned char* start = nullptr;
    CallerBlock(int32_t count, uintptr_t offset) {
        // The 32 spare bytes cover up to 15 lost in rounding the base up plus the offset, so
        // offsets up to 17 keep the whole cordCalc size inside the vector.
        bytes.assign(static_cast<size_t>(cordCalc(count)) + 32, GARBAGE);
        uintptr_t base = reinterpret_cast<uintptr_t>(bytes.data());
        base = (base + 15) & ~uintptr_t(15);
        // Points into bytes, so it is usable only while that vector keeps its buffer; a copied
        // CallerBlock would still point into the original's.
        start = reinterpret_cast<unsigned char*>(base + offset);
    }
};

}  // namespace

TEST(CordCalc, SizesTheBlockOrRefusesTheCount) {
    struct Case {
        int32_t count;
        int32_t bytes;
    };
    // The accepted sizes follow 48 + 96 * count: 3 frames give 48 + 288 = 336. One frame above the
    // maximum would need 2147483568 + 96 = 2147483664 bytes, past the int32 limit of 2147483647.
    const Case cases[] = {
        {-1, ERR_FAILED},
        {-5, ERR_FAILED},
        {std::numeric_limits<int32_t>::min(), ERR_FAILED},
        {0, 48},
        {1, 144},
        {3, 336},
        {CORD_MAX_FRAMES, 2147483568},
        // the size would no longer fit in int32
        {CORD_MAX_FRAMES + 1, ERR_FAILED},
        {std::numeric_limits<int32_t>::max(), ERR_FAILED},
    };
    for (const Case& c : cases) EXPECT_EQ(cordCalc(c.count), c.bytes) << "count " << c.count;
}

TEST(CordInit, AlignsAnUnalignedBlockAndLaysOutThePool) {
    const int32_t count = 4;
    CallerBlock block(count, 3);
    const uintptr_t at = reinterpret_cast<uintptr_t>(block.start);
    CordFrame* root = nullptr;
    ASSERT_EQ(cordInit(block.start, count, &root), 0);

    // at - 3 is a multiple of 16, so the next boundary at or after the block's start is at - 3 +
    // 16. With a start of 0x1003 the header lies at 0x1010 and the root at 0x1020.
    CordPool* pool = reinterpret_cast<CordPool*>(at - 3 + 16);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(root), at - 3 + 32);
    EXPECT_EQ(pool->capacity, count);
    EXPECT_EQ(pool->usedCount, 1);
    EXPECT_EQ(pool->frames, root);
    EXPECT_EQ(root->pool, pool);
    EXPECT_EQ(root->parent, nullptr);
    EXPECT_EQ(root->valid, 1);
    EXPECT_TRUE(sameBits({root->params.originX, root->params.originY, root->params.scale, root->params.angle,
                          root->params.aspect, root->params.skew},
                         {0, 0, 1, 0, 1, 0}));
    // The identity as the formulas produce it, signed zeros included.
    EXPECT_TRUE(sameBits(entries(root->forward), {1, 0, -0.0f, 1, -0.0f, -0.0f}));
    EXPECT_TRUE(sameBits(entries(root->inverse), {1, -0.0f, 0, 1, -0.0f, 0}));
    // Starts at 1 because the root is already valid. The other records carry their pool pointer
    // from the start but stay invalid.
    for (int32_t k = 1; k < count; ++k) {
        EXPECT_EQ(root[k].pool, pool) << "record " << k;
        EXPECT_EQ(root[k].valid, 0) << "record " << k;
    }
    // Nothing before the header is touched.
    for (unsigned char* p = block.bytes.data(); p < reinterpret_cast<unsigned char*>(pool); ++p) {
        // Covers the 13 bytes between the unaligned start and the header as well as the bytes in
        // front of the start.
        ASSERT_EQ(*p, GARBAGE);
    }
}

TEST(CordInit, RunningAgainFreesEveryRecordAndRecreatesTheRoot) {
    OwnedPool p(3);
    CordFrame* child = cordChild(p.root);
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(cordUpdate(1, 2, 3, 1, 0, 0, child), 0);
    // Moves the root off the identity, so the origin check below can tell a recreated root from
    // one left alone.
    ASSERT_EQ(cordUpdate(5, 5, 2, 1, 0, 0, p.root), 0);

    CordFrame* root = nullptr;
    ASSERT_EQ(cordInit(p.block, 3, &root), 0);
    EXPECT_EQ(root, p.root);
    EXPECT_EQ(p.pool()->usedCount, 1);
    // The old child pointer may still be read, since the second cordInit reuses the same memory.
    EXPECT_EQ(child->valid, 0);
    EXPECT_EQ(root->params.originX, 0.0f);
    // With usedCount back at 1, the next child is record 1 again, at the same address as before.
    EXPECT_EQ(cordChild(root), child);
}

// A count of 0 leaves no room for the root; counts above CORD_MAX_FRAMES
// would need a block larger than int32 can size.
TEST(CordInit, RefusesCountsWithoutALayoutAndWritesNothing) {
    const int32_t counts[] = {-1, 0, CORD_MAX_FRAMES + 1, std::numeric_limits<int32_t>::max()};
    for (int32_t count : counts) {
        CallerBlock block(1, 0);
        // An address that is merely compared, never dereferenced. Being non-null, it also exposes
        // a refusal that stores null in root.
        CordFrame* sentinel = reinterpret_cast<CordFrame*>(&block);
        CordFrame* root = sentinel;
        EXPECT_EQ(cordInit(block.start, count, &root), ERR_FAILED) << "count " << count;
        EXPECT_EQ(root, sentinel);
        for (unsigned char b : block.bytes) ASSERT_EQ(b, GARBAGE) << "count " << count;
    }
}

TEST(CordCreate, RefusedCountsStoreNull) {
    const int32_t counts[] = {-2, 0, CORD_MAX_FRAMES + 1};
    for (int32_t count : counts) {
        int marker;
        // Starts non-null so that the null expected afterwards must have been stored by the
        // refused call.
        void* block = &marker;
        CordFrame* root = nullptr;
        EXPECT_EQ(cordCreate(&block, count, &root), ERR_FAILED) << "count " << count;
        EXPECT_EQ(block, nullptr) << "count " << count;
    }
}

TEST(CordCreate, PlacesTheRootSixteenBytesPastTheAlignedHeader) {
    void* block = nullptr;
    CordFrame* root = nullptr;
    ASSERT_EQ(cordCreate(&block, 3, &root), 0);
    ASSERT_NE(block, nullptr);
    uintptr_t header = (reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t(15);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(root->pool), header);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(root), header + 16);
    EXPECT_EQ(root->pool->capacity, 3);
    EXPECT_EQ(root->valid, 1);
    // Release takes the pointer cordCreate stored in block, which may lie before the aligned
    // header.
    cordRelease(block);
    cordRelease(nullptr);
}

TEST(CordChild, HandsOutRecordsInIndexOrderUntilThePoolIsFull) {
    CallerBlock block(4, 0);
    CordFrame* root = nullptr;
    ASSERT_EQ(cordInit(block.start, 4, &root), 0);

    CordFrame* a = cordChild(root);
    CordFrame* b = cordChild(a);  // under a frame that has no parameters yet
    CordFrame* c = cordChild(root);
    EXPECT_EQ(a, root + 1);
    EXPECT_EQ(b, root + 2);
    EXPECT_EQ(c, root + 3);
    EXPECT_EQ(b->parent, a);
    EXPECT_EQ(c->parent, root);

    // A full pool refuses whichever parent is asked, and the refusals leave usedCount at 4.
    EXPECT_EQ(cordChild(root), nullptr);
    EXPECT_EQ(cordChild(c), nullptr);
    EXPECT_EQ(root->pool->usedCount, 4);
    EXPECT_EQ(cordChild(nullptr), nullptr);
}

// The block held garbage: a fresh child must not carry any of it.
TEST(CordChild, ClearsTheRecordItHandsOut) {
    CallerBlock block(2, 0);
    CordFrame* root = nullptr;
    ASSERT_EQ(cordInit(block.start, 2, &root), 0);
    CordFrame* child = cordChild(root);
    ASSERT_NE(child, nullptr);

    EXPECT_EQ(child->valid, 0);
    EXPECT_EQ(child->parent, root);
    EXPECT_EQ(child->pool, root->pool);
    const std::array<float, 6> zeros = {0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(sameBits(entries(child->forward), zeros));
    EXPECT_TRUE(sameBits(entries(child->inverse), zeros));
    const CordParams& q = child->params;
    EXPECT_TRUE(sameBits({q.originX, q.originY, q.scale, q.angle, q.aspect, q.skew}, zeros));
}

TEST(CordUpdate, ScaleTwoAtTenTwentyGivesTheExactMatrices) {
    OwnedPool p(2);
    CordFrame* f = cordChild(p.root);
    ASSERT_EQ(cordUpdate(10, 20, 2, 1, 0, 0, f), 0);
    EXPECT_EQ(f->valid, 1);
    // Powers of two keep this free of rounding: x maps to 2 * x - 20, so the origin's 10 gives 0,
    // and the inverse maps 0 back to 0.5 * 0 + 10 = 10.
    EXPECT_TRUE(sameBits(entries(f->forward), {2, 0, -0.0f, 2, -20, -40}));
    EXPECT_TRUE(sameBits(entries(f->inverse), {0.5f, -0.0f, 0, 0.5f, 10, 20}));
    const float origin[2] = {10, 20};
    float out[2];
    ASSERT_EQ(cordLook(origin, f, out), 0);
    // The four trailing zeros pad the point to the six values sameBits compares.
    EXPECT_TRUE(sameBits({out[0], out[1], 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}));
}

TEST(CordUpdate, TakesAspectBeforeAngle) {
    OwnedPool p(2);
    CordFrame* f = cordChild(p.root);
    // Aspect, angle and skew all differ, so swapping two of them would show. The arguments run
    // aspect, angle, skew, while CordParams is listed here as angle, aspect, skew.
    ASSERT_EQ(cordUpdate(10, 20, 2, 0.5f, 0.3f, 0.1f, f), 0);
    const CordParams& q = f->params;
    EXPECT_TRUE(sameBits({q.originX, q.originY, q.scale, q.angle, q.aspect, q.skew}, {10, 20, 2, 0.3f, 0.5f, 0.1f}));
    const float origin[2] = {10, 20};
    float out[2];
    ASSERT_EQ(cordLook(origin, f, out), 0);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
}

TEST(CordUpdate, AspectWeighsYAndSkewTurnsTheYAxis) {
    struct Case {
        float aspect, angle, skew;
        float src[2];
        float expected[2];
        // A tolerance of 0 demands equality; the cases that go through sine and cosine allow 1e-6.
        float tolerance;
    };
    const float phi = 0.4f;
    const Case cases[] = {
        {2, 0, 0, {1, 1}, {1, 2}, 0},
        {1, 0, phi, {0, 1}, {std::sin(phi), std::cos(phi)}, 1e-6f},
        // a quarter turn of the frame: the parent's x axis points along -y
        {1, 1.5707964f, 0, {1, 0}, {0, -1}, 1e-6f},
    };
    for (const Case& c : cases) {
        OwnedPool p(2);
        CordFrame* f = cordChild(p.root);
        ASSERT_EQ(cordUpdate(0, 0, 1, c.aspect, c.angle, c.skew, f), 0);
        float out[2];
        ASSERT_EQ(cordLook(c.src, f, out), 0);
        EXPECT_NEAR(out[0], c.expected[0], c.tolerance) << "aspect " << c.aspect << " skew " << c.skew;
        EXPECT_NEAR(out[1], c.expected[1], c.tolerance) << "aspect " << c.aspect << " skew " << c.skew;
    }
}

// Placements whose determinant s*s*r*cos(skew) is below 1e-6 keep the
// inverse of the frame's previous placement.
TEST(CordUpdate, InvertsOnlyAboveTheSignedDeterminantThreshold) {
    struct Case {
        const char* what;
        float scale, aspect, skew;
        bool inverted;
    };
    // The threshold is signed, so a large negative determinant also counts as below it: aspect -1
    // gives -1, and skew 2 gives cos(2), about -0.42.
    const Case cases[] = {
        {"scale 0.0009, det ~8.1e-7", 0.0009f, 1, 0, false},
        {"scale 0.001, det ~1.0000001e-6", 0.001f, 1, 0, true},
        {"mirroring aspect", 1, -1, 0, false},
        {"skew past a right angle", 1, 1, 2, false},
        {"scale 0", 0, 1, 0, false},
    };
    for (const Case& c : cases) {
        OwnedPool p(2);
        CordFrame* f = cordChild(p.root);
        ASSERT_EQ(cordUpdate(3, 4, 2, 1, 0, 0, f), 0);
        // Copied by value, because the next cordUpdate works on the same record.
        const CordMatrix previous = f->inverse;

        ASSERT_EQ(cordUpdate(7, 8, c.scale, c.aspect, 0, c.skew, f), 0) << c.what;
        EXPECT_EQ(f->valid, 1) << c.what;
        EXPECT_EQ(f->params.scale, c.scale) << c.what;
        // With angle 0 the first entry is the scale itself. Forward, params and valid are updated
        // even when the inverse is kept, so valid == 1 does not promise that the two matrices undo
        // each other.
        EXPECT_EQ(f->forward.a, c.scale) << c.what;
        if (c.inverted) {
            // 1 / 0.001 is 1000, and the inverse's translation is the new origin, 7, rather than
            // the earlier 3.
            EXPECT_NEAR(f->inverse.a, 1000.0f, 0.001f) << c.what;
            EXPECT_NEAR(f->inverse.tx, 7.0f, 1e-5f) << c.what;
        } else {
            EXPECT_TRUE(sameBits(entries(f->inverse), entries(previous))) << c.what;
        }
    }
}

TEST(CordUpdate, FrameNeverInvertedKeepsTheClearedInverse) {
    OwnedPool p(2);
    CordFrame* f = cordChild(p.root);
    // Scale 0 makes the determinant 0 on the very first placement, so the zeros cordChild wrote
    // remain.
    ASSERT_EQ(cordUpdate(7, 8, 0, 1, 0, 0, f), 0);
    EXPECT_EQ(f->valid, 1);
    EXPECT_TRUE(sameBits(entries(f->inverse), {0, 0, 0, 0, 0, 0}));
}

// A NaN determinant is not below the threshold.
TEST(CordUpdate, NaNScaleGivesAnAllNaNInverse) {
    OwnedPool p(2);
    CordFrame* f = cordChild(p.root);
    ASSERT_EQ(cordUpdate(1, 2, std::numeric_limits<float>::quiet_NaN(), 1, 0, 0, f), 0);
    // Compared as bits because a NaN is unequal even to itself, so a float comparison would fail
    // here.
    for (float e : entries(f->inverse)) EXPECT_EQ(floatBits(e), 0x7fc00000u) << "the one quiet NaN";
}

TEST(CordUpdate, NullFrameFails) { EXPECT_EQ(cordUpdate(1, 2, 3, 1, 0, 0, nullptr), ERR_FAILED); }
