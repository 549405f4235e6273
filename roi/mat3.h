// SPDX-License-Identifier: Apache-2.0
// Planar 3x3 float32 transforms for the rotated shapes. Matrices act on
// column vectors (p, q, 1), p the row and q the column of the pixel grid.
#pragma once

#include <stdint.h>

// Nine values, row-major: element (r, c) is m[3r + c].
typedef struct Mat3 {
    float m[9];
} Mat3;

// out = x * y; out may be x, y or both.
void mat3Multiply(const Mat3* x, const Mat3* y, Mat3* out);
// out = X * m, X turning the plane by `degrees` about (a, b); out may be m.
void mat3RotateAbout(const Mat3* m, float degrees, float a, float b, Mat3* out);
// out = X * m, X skewing the plane by `degrees` about the line p = a.
void mat3SkewAbout(const Mat3* m, float degrees, float a, Mat3* out);
// dst = inverse of src (may be the same matrix); ERR_SINGULAR_MATRIX with
// dst untouched when the determinant is exactly zero.
int32_t mat3Invert(const Mat3* src, Mat3* dst);

// The identity matrix.
Mat3 mat3Identity();
