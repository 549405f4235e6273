// SPDX-License-Identifier: Apache-2.0
// 3x3 transforms: products with aliasing, the two builders, the inverse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "mvsupport.h"
#include "roi/mat3.h"
#include "support/hash.h"

namespace {

Mat3 mat(std::initializer_list<float> v) {
    Mat3 m;
    int k = 0;
    for (float x : v) m.m[k++] = x;
    return m;
}

void expectExactly(const Mat3& want, const Mat3& got) {
    for (int k = 0; k < 9; ++k) EXPECT_EQ(want.m[k], got.m[k]) << "element " << k;
}

// The builders' decimals are given to 7 significant digits.
void expectClose(const Mat3& want, const Mat3& got) {
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(want.m[k], got.m[k], 5e-7 * std::fmax(1.0f, std::fabs(want.m[k]))) << "element " << k;
}

const Mat3 MAT_X = mat({1, 2, 3, 4, 5, 6, 7, 8, 10});
const Mat3 MAT_Y = mat({2, 0, 1, 1, 3, 0, 0, 1, 1});
const Mat3 MAT_XY = mat({4, 9, 4, 13, 21, 10, 22, 34, 17});
const Mat3 MAT_XX = mat({30, 36, 45, 66, 81, 102, 109, 134, 169});

TEST(Mat3Multiply, ProductIntoSeparateAndAliasedOutputs) {
    Mat3 out;
    mat3Multiply(&MAT_X, &MAT_Y, &out);
    expectExactly(MAT_XY, out);

    Mat3 x = MAT_X;
    mat3Multiply(&x, &MAT_Y, &x);
    expectExactly(MAT_XY, x);

    Mat3 y = MAT_Y;
    mat3Multiply(&MAT_X, &y, &y);
    expectExactly(MAT_XY, y);

    Mat3 all = MAT_X;
    mat3Multiply(&all, &all, &all);
    expectExactly(MAT_XX, all);
    mat3Multiply(&MAT_X, &MAT_X, &out);
    expectExactly(MAT_XX, out);
}

TEST(Mat3Builders, RotationAndSkewAboutAPivot) {
    Mat3 r;
    const Mat3 id = mat3Identity();
    mat3RotateAbout(&id, 30.0f, 2.0f, 5.0f, &r);
    expectClose(mat({0.8660254f, -0.5f, 2.767949f, 0.5f, 0.8660254f, -0.3301268f, 0, 0, 1}), r);

    Mat3 k;
    mat3SkewAbout(&id, 30.0f, 2.0f, &k);
    expectClose(mat({0.8660254f, 0, 0.2679492f, 0.5f, 1, -1, 0, 0, 1}), k);

    // In place, and put in front of an existing matrix: the point is first
    // mapped by the old matrix, then turned.
    Mat3 m = mat({1, 0, 3, 0, 1, 4, 0, 0, 1}); // a move by (3, 4)
    mat3RotateAbout(&m, 30.0f, 2.0f, 5.0f, &m);
    Mat3 expected;
    const Mat3 move = mat({1, 0, 3, 0, 1, 4, 0, 0, 1});
    mat3Multiply(&r, &move, &expected);
    expectExactly(expected, m);
}

TEST(Mat3Builders, DegreesAreConvertedWithoutSnapping) {
    // 90 degrees becomes 1.5707964f, whose cosine is not zero.
    Mat3 r;
    const Mat3 id = mat3Identity();
    mat3RotateAbout(&id, 90.0f, 0.0f, 0.0f, &r);
    EXPECT_NE(0.0f, r.m[0]);
    EXPECT_NEAR(-4.371139e-8f, r.m[0], 1e-14f);
    EXPECT_NEAR(-4.371139e-8f, r.m[4], 1e-14f);
    EXPECT_EQ(-1.0f, r.m[1]);
    EXPECT_EQ(1.0f, r.m[3]);
}

TEST(Mat3Invert, InverseSeparateAndInPlace) {
    const Mat3 src = mat({2, 1, 0, 1, 3, 4, 0, 0, 1});
    const Mat3 want = mat({0.6f, -0.2f, 0.8f, -0.2f, 0.4f, -1.6f, 0, 0, 1});
    Mat3 dst;
    EXPECT_EQ(0, mat3Invert(&src, &dst));
    expectExactly(want, dst);
    Mat3 m = src;
    EXPECT_EQ(0, mat3Invert(&m, &m));
    expectExactly(want, m);
}

TEST(Mat3Invert, SingularIsRefusedAndLeavesTheDestination) {
    const Mat3 src = mat({1, 2, 3, 2, 4, 6, 0, 0, 1});
    Mat3 dst = MAT_Y;
    EXPECT_EQ(ERR_SINGULAR_MATRIX, mat3Invert(&src, &dst));
    expectExactly(MAT_Y, dst);
    Mat3 m = src;
    EXPECT_EQ(ERR_SINGULAR_MATRIX, mat3Invert(&m, &m));
    expectExactly(src, m);
}

TEST(Mat3Invert, NaNGoesOnAndFillsWithNaN) {
    const Mat3 src = mat({2, 1, 0, 1, NAN, 4, 0, 0, 1});
    Mat3 dst = MAT_Y;
    EXPECT_EQ(0, mat3Invert(&src, &dst));
    for (int k = 0; k < 9; ++k) EXPECT_TRUE(std::isnan(dst.m[k])) << "element " << k;
}

TEST(Mat3Invert, TinyDeterminantIsNotSingular) {
    // det = 1e-30: no tolerance, the inverse is formed.
    const Mat3 src = mat({1e-15f, 0, 0, 0, 1e-15f, 0, 0, 0, 1});
    Mat3 dst;
    EXPECT_EQ(0, mat3Invert(&src, &dst));
    EXPECT_NEAR(1e15f, dst.m[0], 1e9f);
}

// The shapes' matrices keep a third row of (0, 0, 1) and many zeros, which
// hide the order of the sums; general matrices show it. One digest of
// seeded products, inverses and builders pins every rounding.
TEST(Mat3Golden, GeneralMatricesRoundInTheGivenOrder) {
    SplitMix rng(0x3a73);
    Fnv1a digest;
    for (int k = 0; k < 2000; ++k) {
        Mat3 x, y, out;
        for (float& v : x.m) v = rng.uniform(-4.0f, 4.0f);
        for (float& v : y.m) v = rng.uniform(-4.0f, 4.0f);
        mat3Multiply(&x, &y, &out);
        digest.value(out);
        digest.value(mat3Invert(&x, &out));
        digest.value(out);
        const float angle = rng.uniform(-400.0f, 400.0f);
        mat3RotateAbout(&x, angle, y.m[0] * 10, y.m[1] * 10, &out);
        digest.value(out);
        mat3SkewAbout(&x, angle, y.m[2] * 10, &out);
        digest.value(out);
    }
    std::printf("digest %016llx\n", static_cast<unsigned long long>(digest.state));
    EXPECT_EQ(0x0cdfdb8baf6169d7ull, digest.state);
}

} // namespace
