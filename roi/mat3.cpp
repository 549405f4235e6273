// SPDX-License-Identifier: Apache-2.0
// 3x3 products, rotation and skew builders, and the inverse, in float32
// with every product and sum rounded on its own in a fixed order, so that
// given the same sine and cosine the results agree bit for bit.
#include "roi/mat3.h"

#include "mvsupport.h"
#include "platform/platform.h"

// The exact pi of the transforms (the sector has its own stand-in).
constexpr double EXACT_PI = 3.141592653589793;
constexpr double DEG_PER_HALF_TURN = 180.0;

Mat3 mat3Identity() {
    Mat3 id = {{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}};
    return id;
}

// Row r of x times column c of y: the three products, then their sum
// from the left.
static inline float rowTimesColumn(const Mat3* x, const Mat3* y, int r, int c) {
    const float p0 = x->m[3 * r + 0] * y->m[0 + c];
    const float p1 = x->m[3 * r + 1] * y->m[3 + c];
    const float p2 = x->m[3 * r + 2] * y->m[6 + c];
    return (p0 + p1) + p2;
}

void mat3Multiply(const Mat3* x, const Mat3* y, Mat3* out) {
    // The inputs are copied and the product formed whole before it is
    // stored, so an output that aliases an input reads the input as it
    // was. (Formed straight from the pointers, clang 14's WebAssembly SIMD
    // build stored part of an aliased product before reading the rest.)
    const Mat3 a = *x, b = *y;
    const Mat3 product = {{rowTimesColumn(&a, &b, 0, 0), rowTimesColumn(&a, &b, 0, 1), rowTimesColumn(&a, &b, 0, 2),
                           rowTimesColumn(&a, &b, 1, 0), rowTimesColumn(&a, &b, 1, 1), rowTimesColumn(&a, &b, 1, 2),
                           rowTimesColumn(&a, &b, 2, 0), rowTimesColumn(&a, &b, 2, 1), rowTimesColumn(&a, &b, 2, 2)}};
    *out = product;
}

// The degree conversion is the one step done in double precision.
static float degreesToRadiansExactPi(float degrees) {
    return static_cast<float>((static_cast<double>(degrees) * EXACT_PI) / DEG_PER_HALF_TURN);
}

// P = (T * X) * U, then out = P * m: the move to the pivot, the turn or
// skew, the move back, in front of m.
static void applyAboutPivot(const Mat3* t, const Mat3* x, const Mat3* u, const Mat3* m, Mat3* out) {
    Mat3 p;
    mat3Multiply(t, x, &p);
    mat3Multiply(&p, u, &p);
    mat3Multiply(&p, m, out);
}

void mat3RotateAbout(const Mat3* m, float degrees, float a, float b, Mat3* out) {
    float theta = degreesToRadiansExactPi(degrees);
    float c = platformCosf(theta);
    float s = platformSinf(theta);
    Mat3 t = {{1.0f, 0.0f, a, 0.0f, 1.0f, b, 0.0f, 0.0f, 1.0f}};
    Mat3 r = {{c, -s, 0.0f, s, c, 0.0f, 0.0f, 0.0f, 1.0f}};
    Mat3 u = {{1.0f, 0.0f, -a, 0.0f, 1.0f, -b, 0.0f, 0.0f, 1.0f}};
    applyAboutPivot(&t, &r, &u, m, out);
}

void mat3SkewAbout(const Mat3* m, float degrees, float a, Mat3* out) {
    float theta = degreesToRadiansExactPi(degrees);
    float c = platformCosf(theta);
    float s = platformSinf(theta);
    Mat3 t = {{1.0f, 0.0f, a, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}};
    Mat3 k = {{c, 0.0f, 0.0f, s, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}};
    Mat3 u = {{1.0f, 0.0f, -a, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}};
    applyAboutPivot(&t, &k, &u, m, out);
}

int32_t mat3Invert(const Mat3* src, Mat3* dst) {
    // All nine values are read before anything is written: in place is fine.
    const float m0 = src->m[0], m1 = src->m[1], m2 = src->m[2];
    const float m3 = src->m[3], m4 = src->m[4], m5 = src->m[5];
    const float m6 = src->m[6], m7 = src->m[7], m8 = src->m[8];

    float d = (m0 * m4) * m8;
    d = d + (m1 * m5) * m6;
    d = d + (m2 * m3) * m7;
    d = d - (m2 * m4) * m6;
    d = d - (m1 * m3) * m8;
    d = d - (m0 * m5) * m7;
    // No tolerance: only an exact zero is refused; a NaN goes on.
    if (d == 0.0f) return ERR_SINGULAR_MATRIX;

    const float k = 1.0f / d;
    dst->m[0] = (m4 * m8 - m5 * m7) * k;
    dst->m[1] = (m2 * m7 - m1 * m8) * k;
    dst->m[2] = (m1 * m5 - m2 * m4) * k;
    dst->m[3] = (m5 * m6 - m3 * m8) * k;
    dst->m[4] = (m0 * m8 - m2 * m6) * k;
    dst->m[5] = (m2 * m3 - m0 * m5) * k;
    dst->m[6] = (m3 * m7 - m4 * m6) * k;
    dst->m[7] = (m1 * m6 - m0 * m7) * k;
    dst->m[8] = (m0 * m4 - m1 * m3) * k;
    return 0;
}
