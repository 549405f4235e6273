// SPDX-License-Identifier: Apache-2.0
// Internal operations of the ROI family: the five rasterisers that the
// processing loop calls, and the float-to-int truncation, widening and
// clipping every window is built from. A rasteriser writes only through
// the paint layer (roi/paint.h), and calls nothing back in mask.cpp.
#pragma once

#include <stdint.h>

#include "mvsupport.h"
#include "roi/paint.h"

// Bounds of int32 as float32: -2^31 is exact, 2^31 is the first value above.
constexpr float INT32_LOWEST_F = -2147483648.0f;
constexpr float INT32_LIMIT_F = 2147483648.0f;

// Truncation toward zero; NaN and values outside int32 give -2147483648.
// The explicit range test keeps the conversion defined for every input.
inline int32_t iroiTruncate(float v) {
    if (v >= INT32_LOWEST_F && v < INT32_LIMIT_F) return static_cast<int32_t>(v);
    return INT32_MIN;
}

// Widening of a running window by one more value: lo and hi move to the
// value's truncation when it lies below or above them, compared in float32
// against the bound converted back (a NaN moves nothing).
inline void iroiWidenBounds(float v, int32_t* lo, int32_t* hi) {
    if (v < static_cast<float>(*lo)) *lo = iroiTruncate(v);
    if (v > static_cast<float>(*hi)) *hi = iroiTruncate(v);
}

// Clipping of a window to the mask: each bound is clipped on one side only.
inline void iroiClipWindow(const IroiMask* mask, IroiWindow* w) {
    if (w->c0 < 0) w->c0 = 0;
    if (w->r0 < 0) w->r0 = 0;
    if (w->c1 > mask->width - 1) w->c1 = mask->width - 1;
    if (w->r1 > mask->height - 1) w->r1 = mask->height - 1;
}

// The rasterisers. With clearImage the shape is the first drawn by the
// processing and also clears the whole image (rows it writes in the same
// pass); otherwise it writes only the pixels that pass its test. The
// rectangle returns the code of its matrix inversion (0 or
// ERR_SINGULAR_MATRIX), which the processing ignores. work, when given,
// counts what the shape does besides writing runs (roi/paint.h).
int32_t iroiDrawRect(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work = nullptr);
void iroiDrawCircle(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work = nullptr);
void iroiDrawEllipse(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work = nullptr);
void iroiDrawPolygon(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work = nullptr);
void iroiDrawSector(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work = nullptr);

// Sector angle normalisation, exposed for its tests: the smaller angle
// brought into 0..360 exactly as repeated float32 subtraction or addition
// of 360 would bring it (see sector.cpp).
float iroiSectorReduceAngle(float lo);
