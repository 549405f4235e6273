// SPDX-License-Identifier: Apache-2.0
// The per-pixel definition of the five ROI shapes, kept as the reference the
// library's rasterisers are compared against: every pixel of a shape's
// window is tested on its own, exactly as the shape is defined, and the
// processing clears the whole image before drawing.
#pragma once

#include <stdint.h>

#include "mvsupport.h"

int32_t oracleDrawRect(IroiMask* mask, IroiShape* shape);
void oracleDrawCircle(IroiMask* mask, IroiShape* shape);
void oracleDrawEllipse(IroiMask* mask, IroiShape* shape);
void oracleDrawPolygon(IroiMask* mask, IroiShape* shape);
void oracleDrawSector(IroiMask* mask, IroiShape* shape);
// The polygon's pixel test for any number of vertices (count >= 1), drawn
// with 255; vertices has room for the two closing copies it receives.
void oracleDrawPolygonPoints(IroiMask* mask, IroiPoint* vertices, int32_t count);

// iroiProcess with the reference rasterisers: same checks, box reset,
// separate clear of the W * H image, records in list order, result fill.
int32_t oracleProcess(IroiMask* mask, IroiShapeList* list, IroiResult* result);
