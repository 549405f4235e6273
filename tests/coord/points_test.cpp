// SPDX-License-Identifier: Apache-2.0
// The point-array functions against their one-point counterparts: every
// output point bit for bit, NaNs included, the result code, and dst left
// alone on refusal, over random frame trees, in place and apart, at any
// array alignment; and the one NaN every call writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "coord_support.h"
#include "point_calls.h"
#include "mvsupport.h"
#include "support/hash.h"

namespace {

constexpr uint64_t SEED = 0x0ba7c4ed5ull;
constexpr int TREES = 240;
constexpr int MAX_DEPTH = 32;
constexpr int32_t LARGE_COUNT = 100000;
constexpr int LARGE_EVERY = 40;  // one tree in this many maps LARGE_COUNT points
constexpr float UNWRITTEN = -12345.0f;

// Ordinary placements and, now and then, one whose determinant is tiny or
// below the limit (the frame keeps an earlier inverse, or none).
void place(SplitMix& rng, CordFrame* frame) {
    float scale = rng.uniform(0.5f, 2.0f);
    float aspect = rng.uniform(0.5f, 2.0f);
    float skew = rng.uniform(-1.2f, 1.2f);
    switch (rng.below(12)) {
        case 0: scale = rng.uniform(0.0009f, 0.0011f); break;  // determinant near 1e-6
        case 1: scale = rng.uniform(-0.001f, 0.001f); break;
        case 2: aspect = -aspect; break;
        case 3: skew = rng.uniform(1.6f, 3.0f); break;
        default: break;
    }
    cordUpdate(rng.uniform(-300, 300), rng.uniform(-300, 300), scale, aspect, rng.uniform(-7, 7), skew, frame);
}

float anyPoint(SplitMix& rng) {
    switch (rng.below(16)) {
        case 0: return rng.anyFloat();  // NaN, infinities, denormals, huge
        case 1: return 0.0f;
        case 2: return -0.0f;
        default: return rng.uniform(-2000, 2000);
    }
}

// Two frames of one tree: `from` at depth 0..MAX_DEPTH, `to` on a branch
// off from's chain, each frame placed once or twice, and in some trees
// one frame on the way left without parameters.
struct Tree {
    OwnedPool pool{2 * MAX_DEPTH + 2};
    const CordFrame* from = nullptr;
    const CordFrame* to = nullptr;
    int depth = 0;

    explicit Tree(SplitMix& rng) {
        if (rng.below(3) == 0) place(rng, pool.root);
        std::vector<CordFrame*> chain = {pool.root};
        depth = rng.below(MAX_DEPTH + 1);
        for (int k = 0; k < depth; ++k) chain.push_back(cordChild(chain.back()));
        const int branchAt = rng.below(depth + 1);
        std::vector<CordFrame*> branch = {chain[static_cast<size_t>(branchAt)]};
        const int branchLength = rng.below(MAX_DEPTH - branchAt + 1);
        for (int k = 0; k < branchLength; ++k) branch.push_back(cordChild(branch.back()));

        CordFrame* unplaced = nullptr;
        if (rng.below(4) == 0) {
            const std::vector<CordFrame*>& side = rng.below(2) == 0 ? chain : branch;
            if (side.size() > 1) unplaced = side[1 + static_cast<size_t>(rng.below(int(side.size()) - 1))];
        }
        for (int32_t k = 1; k < pool.pool()->usedCount; ++k) {
            CordFrame* f = pool.pool()->frames + k;
            if (f == unplaced) continue;
            for (int u = 1 + rng.below(2); u > 0; --u) place(rng, f);
        }
        from = chain.back();
        to = rng.below(8) == 0 ? from : branch.back();
    }
};

// Maps count points with the batch function, apart or in place, with the
// arrays starting `shift` floats past an aligned address, and compares
// with the one-point function point by point.
::testing::AssertionResult matchesOnePoint(const PointCalls& p, const CordFrame* from, const CordFrame* to,
                                           const std::vector<float>& src, int32_t count, bool inPlace,
                                           size_t shift) {
    int32_t expectedResult = 0;
    std::vector<float> expected(src.size(), UNWRITTEN);
    for (int32_t k = 0; k < count; ++k) {
        const int32_t r = p.one(&src[2 * size_t(k)], from, to, &expected[2 * size_t(k)]);
        if (k == 0) expectedResult = r;
        if (r != expectedResult) return ::testing::AssertionFailure() << "one-point results vary";
    }

    // One spare float behind the arrays shows a write past their end.
    std::vector<float> in(shift + src.size() + 1, UNWRITTEN), out(shift + src.size() + 1, UNWRITTEN);
    std::copy(src.begin(), src.end(), in.begin() + long(shift));
    float* dst = (inPlace ? in.data() : out.data()) + shift;
    const int32_t result = p.array(in.data() + shift, count, from, to, dst);
    if (floatBits(dst[src.size()]) != floatBits(UNWRITTEN) || (shift > 0 && floatBits(dst[-1]) != floatBits(UNWRITTEN))) {
        return ::testing::AssertionFailure() << "a float next to the array was written";
    }
    if (result != expectedResult) {
        return ::testing::AssertionFailure() << "result " << result << ", one-point " << expectedResult;
    }
    for (size_t k = 0; k < src.size(); ++k) {
        const float want = result == 0 ? expected[k] : (inPlace ? src[k] : UNWRITTEN);
        if (floatBits(dst[k]) != floatBits(want)) {
            return ::testing::AssertionFailure()
                   << (k % 2 ? "y" : "x") << " of point " << k / 2 << " is " << dst[k] << " (0x" << std::hex
                   << floatBits(dst[k]) << "), expected " << want << " (0x" << floatBits(want) << ")";
        }
        if (!inPlace && floatBits(in[shift + k]) != floatBits(src[k])) {
            return ::testing::AssertionFailure() << "src float " << k << " was written";
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(CordPoints, EveryPointHasTheBitsOfTheOnePointCall) {
    SplitMix rng(SEED);
    for (int t = 0; t < TREES; ++t) {
        Tree tree(rng);
        const int32_t odd = 3 + 2 * rng.below(40);
        std::vector<int32_t> counts = {0, 1, odd, 8 + rng.below(9)};
        if (t % LARGE_EVERY == 0) counts.push_back(LARGE_COUNT);
        for (int32_t count : counts) {
            std::vector<float> src(2 * size_t(count));
            for (float& v : src) v = anyPoint(rng);
            for (const PointCalls& p : POINT_CALLS) {
                for (bool inPlace : {false, true}) {
                    const size_t shift = size_t(rng.below(4));
                    ASSERT_TRUE(matchesOnePoint(p, tree.from, tree.to, src, count, inPlace, shift))
                        << p.name << ", tree " << t << " (depth " << tree.depth << "), " << count << " points, "
                        << (inPlace ? "in place" : "apart") << ", shifted by " << shift << " floats";
                }
            }
        }
    }
}

// Chains far deeper than the maps the functions gather at a time: each
// point still goes through every map in order. Placements close to the
// identity keep the values finite at this depth.
TEST(CordPoints, ChainsOfHundredsOfFramesMatchTheOnePointCall) {
    constexpr int DEPTH = 200;
    SplitMix rng(SEED + 1);
    OwnedPool pool(2 * DEPTH + 2);
    CordFrame* leaf = pool.root;
    for (int k = 0; k < DEPTH; ++k) {
        leaf = cordChild(leaf);
        cordUpdate(rng.uniform(-2, 2), rng.uniform(-2, 2), rng.uniform(0.98f, 1.02f), rng.uniform(0.98f, 1.02f),
                   rng.uniform(-7, 7), rng.uniform(-0.05f, 0.05f), leaf);
    }
    const CordFrame* middle = pool.root + DEPTH / 2;
    std::vector<float> src(2 * 101);
    for (float& v : src) v = rng.uniform(-500, 500);
    for (const PointCalls& p : POINT_CALLS) {
        for (bool inPlace : {false, true}) {
            EXPECT_TRUE(matchesOnePoint(p, leaf, middle, src, 101, inPlace, 0)) << p.name << (inPlace ? " in place" : "");
        }
    }
}

// Every NaN a coordinate call writes is the positive quiet NaN without
// payload, whichever NaN went in (either sign, any payload, signalling) or
// arose (infinity times zero, infinity minus infinity): in the one-point
// calls, in the array calls at counts that take the single-point, the
// four-point and the eight-point code, and in the frames' matrices.
TEST(CordPoints, EveryNanWrittenIsTheOneQuietNan) {
    constexpr uint32_t QUIET_NAN = 0x7fc00000u;
    const uint32_t specials[] = {0x7fc00000u, 0xffc00000u, 0x7fc12345u, 0xffffffffu, 0x7f800001u,
                                 0xff8abcdeu, 0x7f800000u, 0xff800000u, 0x3f800000u, 0x80000000u};
    std::vector<float> src;
    for (uint32_t x : specials) {
        for (uint32_t y : specials) {
            float v[2];
            std::memcpy(&v[0], &x, 4);
            std::memcpy(&v[1], &y, 4);
            src.insert(src.end(), v, v + 2);
        }
    }
    OwnedPool pool(5);  // the root stays the identity, whose zeros meet the infinities
    CordFrame* frame = cordChild(pool.root);
    CordFrame* infinite = cordChild(frame);
    CordFrame* nanScale = cordChild(pool.root);
    ASSERT_EQ(cordUpdate(4, -2, 1.5f, 0.75f, 0.3f, 0.1f, frame), 0);
    ASSERT_EQ(cordUpdate(INFINITY, 3, 2, 1, INFINITY, 0, infinite), 0);
    ASSERT_EQ(cordUpdate(1, 2, NAN, 1, 0, 0, nanScale), 0);

    int nans = 0;
    auto expectOneNan = [&](float v, const std::string& where) {
        if (!std::isnan(v)) return;
        ++nans;
        EXPECT_EQ(floatBits(v), QUIET_NAN) << where;
    };
    for (const CordFrame* f : {static_cast<const CordFrame*>(pool.root), static_cast<const CordFrame*>(frame),
                               static_cast<const CordFrame*>(infinite), static_cast<const CordFrame*>(nanScale)}) {
        const std::string name = "frame " + std::to_string(f - pool.root);
        for (float e : entries(f->forward)) expectOneNan(e, name + ", forward matrix");
        for (float e : entries(f->inverse)) expectOneNan(e, name + ", inverse matrix");
        for (const PointCalls& p : POINT_CALLS) {
            for (size_t k = 0; k < src.size(); k += 2) {
                float dst[2];
                if (p.one(&src[k], f, frame, dst) != 0) continue;
                expectOneNan(dst[0], name + ", " + p.name + " one-point, x of point " + std::to_string(k / 2));
                expectOneNan(dst[1], name + ", " + p.name + " one-point, y of point " + std::to_string(k / 2));
            }
            // The arrays have the one-point bits (NaNs included) at every count.
            for (int32_t count : {1, 7, 19, 100}) {
                const std::vector<float> part(src.begin(), src.begin() + 2 * count);
                for (bool inPlace : {false, true}) {
                    EXPECT_TRUE(matchesOnePoint(p, f, frame, part, count, inPlace, 1))
                        << name << ", " << p.name << ", " << count << " points" << (inPlace ? ", in place" : "");
                }
            }
        }
        for (size_t k = 0; k < src.size(); k += 2) {
            float dst[2];
            ASSERT_EQ(cordRelatePoint(&src[k], f, nanScale, dst), 0);
            expectOneNan(dst[0], name + ", cordRelatePoint");
            expectOneNan(dst[1], name + ", cordRelatePoint");
        }
    }
    EXPECT_GT(nans, 1000) << "the cases should give NaNs";
}

// Refusals write nothing; a null pointer is refused whatever the count,
// and count 0 with non-null pointers succeeds without looking at frames.
TEST(CordPoints, BadArgumentsFailAndLeaveDstAlone) {
    OwnedPool pool(3);
    CordFrame* frame = cordChild(pool.root);
    CordFrame* unplaced = cordChild(pool.root);
    ASSERT_EQ(cordUpdate(4, -2, 1.5f, 0.75f, 0.3f, 0.1f, frame), 0);

    constexpr int32_t N = 6;
    float buffer[4 * N];
    struct Case {
        const char* what;
        size_t src, dst;  // offsets into buffer, in floats
        int32_t count;
        bool nullSrc, nullDst, nullFrame, nullTo;
        const CordFrame* frame;
        int32_t expected;
    };
    const Case cases[] = {
        {"null src", 0, 2 * N, N, true, false, false, false, frame, ERR_FAILED},
        {"null dst", 0, 2 * N, N, false, true, false, false, frame, ERR_FAILED},
        {"null frame", 0, 2 * N, N, false, false, true, false, frame, ERR_FAILED},
        {"null to", 0, 2 * N, N, false, false, false, true, frame, ERR_FAILED},
        {"null src, count 0", 0, 2 * N, 0, true, false, false, false, frame, ERR_FAILED},
        {"null dst, count 0", 0, 2 * N, 0, false, true, false, false, frame, ERR_FAILED},
        {"null frame, count 0", 0, 2 * N, 0, false, false, true, false, frame, ERR_FAILED},
        {"count -1", 0, 2 * N, -1, false, false, false, false, frame, ERR_FAILED},
        {"count INT32_MIN", 0, 2 * N, INT32_MIN, false, false, false, false, frame, ERR_FAILED},
        {"dst one float into src", 0, 1, N, false, false, false, false, frame, ERR_FAILED},
        {"dst one point into src", 0, 2, N, false, false, false, false, frame, ERR_FAILED},
        {"src one point into dst", 2, 0, N, false, false, false, false, frame, ERR_FAILED},
        {"src ends on dst's first float", 0, 2 * N - 1, N, false, false, false, false, frame, ERR_FAILED},
        {"dst ends on src's first float", 2 * N - 1, 0, N, false, false, false, false, frame, ERR_FAILED},
        {"count 0, unplaced frame", 0, 2 * N, 0, false, false, false, false, unplaced, 0},
        {"count 0, same start", 0, 0, 0, false, false, false, false, frame, 0},
    };
    for (const PointCalls& p : POINT_CALLS) {
        for (const Case& c : cases) {
            for (float& v : buffer) v = UNWRITTEN;
            for (size_t k = 0; k < 2 * N; ++k) buffer[c.src + k] = float(k);
            std::vector<float> before(buffer, buffer + 4 * N);
            const int32_t result = p.array(c.nullSrc ? nullptr : buffer + c.src, c.count,
                                           c.nullFrame ? nullptr : c.frame, c.nullTo ? nullptr : frame,
                                           c.nullDst ? nullptr : buffer + c.dst);
            // Only the relate function has a `to` to refuse.
            const bool toIgnored = c.nullTo && !p.usesTo;
            EXPECT_EQ(result, toIgnored ? 0 : c.expected) << p.name << ", " << c.what;
            if (toIgnored) continue;
            for (size_t k = 0; k < before.size(); ++k) {
                ASSERT_EQ(floatBits(buffer[k]), floatBits(before[k])) << p.name << ", " << c.what << ", float " << k;
            }
        }
    }
}

// Arrays that touch without sharing a float are separate arrays.
TEST(CordPoints, AdjacentArraysAreAccepted) {
    OwnedPool pool(2);
    CordFrame* frame = cordChild(pool.root);
    ASSERT_EQ(cordUpdate(4, -2, 1.5f, 0.75f, 0.3f, 0.1f, frame), 0);
    constexpr int32_t N = 5;
    float buffer[4 * N];
    for (size_t k = 0; k < 2 * N; ++k) buffer[k] = float(k) - 3.5f;
    for (const PointCalls& p : POINT_CALLS) {
        EXPECT_EQ(p.array(buffer, N, frame, frame, buffer + 2 * N), 0) << p.name;
        EXPECT_EQ(p.array(buffer + 2 * N, N, frame, frame, buffer), 0) << p.name;
    }
}

// The array calls only read frames and keep no state of their own, so
// threads may map through the same frames at once (TSan runs this too).
TEST(CordPoints, ThreadsMayMapThroughTheSameFramesAtOnce) {
    constexpr int THREADS = 4;
    constexpr int32_t COUNT = 333;
    SplitMix rng(SEED + 2);
    Tree tree(rng);
    std::vector<float> src(2 * size_t(COUNT));
    for (float& v : src) v = rng.uniform(-500, 500);
    std::vector<std::thread> threads;
    std::vector<int> mismatches(THREADS, 0);
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (const PointCalls& p : POINT_CALLS) {
                    if (!matchesOnePoint(p, tree.from, tree.to, src, COUNT, (round + t) % 2 == 0, size_t(t))) {
                        ++mismatches[size_t(t)];
                    }
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(mismatches[size_t(t)], 0) << "thread " << t;
}
