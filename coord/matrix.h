// SPDX-License-Identifier: Apache-2.0
// Affine matrices of the coordinate frames: built from a frame's six
// parameters, inverted with one reciprocal, composed and applied to points.
// Every product and sum is rounded to float on its own, in the order written,
// so that every platform produces the same bits.
#pragma once

#include "mvsupport.h"

// CORD_MIN_DETERMINANT (public header): the test is on the signed value, so
// mirroring maps are refused like singular ones; NaN passes.

// Forward map (parent -> frame) of the parameters.
void cordMatrixFromParams(const CordParams* params, CordMatrix* forward);

// Writes the inverse of m to dst, or leaves dst untouched when the
// determinant is below CORD_MIN_DETERMINANT (the frame keeps the inverse of
// an earlier placement).
void cordMatrixInvert(const CordMatrix* m, CordMatrix* dst);

// The map "first outer, then inner": inner's linear part times outer's, with
// outer's translation carried through inner's linear part.
CordMatrix cordMatrixCompose(const CordMatrix* inner, const CordMatrix* outer);

// (x, y) -> ((a*x + b*y) + tx, (c*x + d*y) + ty). Both source coordinates are
// read before dst is written, so src and dst may be the same point.
static inline void cordMatrixApply(const CordMatrix* m, const float* src, float* dst) {
    const float x = src[0];
    const float y = src[1];
    dst[0] = ((m->a * x) + (m->b * y)) + m->tx;
    dst[1] = ((m->c * x) + (m->d * y)) + m->ty;
}
