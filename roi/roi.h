// SPDX-License-Identifier: Apache-2.0
// Internal operations of the ROI family: the five rasterisers, the fill
// value and the box fold shared by them, and the float-to-int truncation
// every window uses.
#pragma once

#include <stdint.h>

#include "mvsupport.h"

// Value written into the pixels that pass a shape's test.
static const uint8_t IROI_FILL_EXCLUDE = 0;
static const uint8_t IROI_FILL_INCLUDE = 255;

// Bounds of int32 as float32: -2^31 is exact, 2^31 is the first value above.
static const float IROI_INT32_LOWEST_F = -2147483648.0f;
static const float IROI_INT32_LIMIT_F = 2147483648.0f;

// Truncation toward zero; NaN and values outside int32 give -2147483648.
// The explicit range test keeps the conversion defined for every input.
static inline int32_t iroiTruncate(float v) {
    if (v >= IROI_INT32_LOWEST_F && v < IROI_INT32_LIMIT_F) return static_cast<int32_t>(v);
    return INT32_MIN;
}

// Widening of a running window by one more value: lo and hi move to the
// value's truncation when it lies below or above them, compared in float32
// against the bound converted back (a NaN moves nothing).
static inline void iroiWidenBounds(float v, int32_t* lo, int32_t* hi) {
    if (v < static_cast<float>(*lo)) *lo = iroiTruncate(v);
    if (v > static_cast<float>(*hi)) *hi = iroiTruncate(v);
}

// Clipping of a window to the mask: each bound is clipped on one side only.
static inline void iroiClipWindow(const IroiMask* mask, int32_t* c0, int32_t* r0, int32_t* c1,
                                  int32_t* r1) {
    if (*c0 < 0) *c0 = 0;
    if (*r0 < 0) *r0 = 0;
    if (*c1 > mask->width - 1) *c1 = mask->width - 1;
    if (*r1 > mask->height - 1) *r1 = mask->height - 1;
}

// Byte of pixel (row, col); the window was clipped, so it lies in the image.
static inline uint8_t* iroiPixel(IroiMask* mask, int32_t row, int32_t col) {
    return mask->image.pixels + static_cast<ptrdiff_t>(row) * mask->width + col;
}

uint8_t iroiFillValue(const IroiShape* shape);
void iroiExtendBox(IroiMask* mask, int32_t c0, int32_t r0, int32_t c1, int32_t r1);

// The rasterisers. With clearImage the shape is the first drawn by the
// processing and also clears the whole image (rows it writes in the same
// pass); otherwise it writes only the pixels that pass its test.
int32_t iroiDrawRect(IroiMask* mask, IroiShape* shape, bool clearImage);
void iroiDrawCircle(IroiMask* mask, IroiShape* shape, bool clearImage);
void iroiDrawEllipse(IroiMask* mask, IroiShape* shape, bool clearImage);
void iroiDrawPolygon(IroiMask* mask, IroiShape* shape, bool clearImage);
void iroiDrawSector(IroiMask* mask, IroiShape* shape, bool clearImage);

// Sector angle normalisation, exposed for its tests: the smaller angle
// brought into 0..360 exactly as repeated float32 subtraction or addition
// of 360 would bring it (see sector.cpp).
float iroiSectorReduceAngle(float lo);
