// SPDX-License-Identifier: Apache-2.0
// Affine matrices of the coordinate frames: built from a frame's six
// parameters, inverted with one reciprocal, composed and applied to points.
// Every product and sum is rounded to float on its own, in the order written,
// so that every platform produces the same bits.
#pragma once

#include "mvsupport.h"

// CORD_MIN_DETERMINANT (public header): the test is on the signed value, so
// mirroring maps are refused like singular ones; NaN passes.

// Forward map (parent -> frame) of the parameters. The entries of this and
// of the inverse below that are NaN are written as cordOneNan's.
void cordMatrixFromParams(const CordParams* params, CordMatrix* forward);

// Writes the inverse of m to dst, or leaves dst untouched when the
// determinant is below CORD_MIN_DETERMINANT (the frame keeps the inverse of
// an earlier placement).
void cordMatrixInvert(const CordMatrix* m, CordMatrix* dst);

// The map "first outer, then inner": inner's linear part times outer's, with
// outer's translation carried through inner's linear part.
CordMatrix cordMatrixCompose(const CordMatrix* inner, const CordMatrix* outer);

// The one NaN this family writes, into points and matrix entries alike:
// the positive quiet NaN with no payload (0x7fc00000, C's NAN). Which NaN
// arithmetic leaves depends on the instruction set and on the order a
// compiler gives the operands, so every result that is NaN is written as
// this one; every other value is left as it is.
constexpr uint32_t CORD_NAN_BITS = 0x7fc00000u;
static inline float cordOneNan(float v) { return v != v ? __builtin_nanf("") : v; }

// (x, y) -> ((a*x + b*y) + tx, (c*x + d*y) + ty). Both source coordinates are
// read before dst is written, so src and dst may be the same point. A NaN
// stays NaN through every later map, so a chain of maps writes cordOneNan
// only into the point it hands out (cordPointOut).
static inline void cordMatrixApply(const CordMatrix* m, const float* src, float* dst) {
    const float x = src[0];
    const float y = src[1];
    dst[0] = ((m->a * x) + (m->b * y)) + m->tx;
    dst[1] = ((m->c * x) + (m->d * y)) + m->ty;
}

// Writes a finished point to the caller's dst.
static inline void cordPointOut(const float* v, float* dst) {
    dst[0] = cordOneNan(v[0]);
    dst[1] = cordOneNan(v[1]);
}
