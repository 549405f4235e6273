// SPDX-License-Identifier: Apache-2.0
// How the rasterisers write pixels: per row of their window, a sorted list
// of disjoint runs of passing columns, filled with memset.
//
// The first shape drawn by a processing also clears the image (paint.clear):
// the rows it touches are then written once, zeros and runs together, and
// the rows outside its window are zeroed in one stretch. A rasteriser given
// a clearing paint calls iroiPaintBegin once with its clipped row window and
// then iroiPaintRow exactly once for every row of that window, also for rows
// without runs and whatever its parameters are; a rasteriser that draws
// nothing at all calls iroiPaintNothing instead.
#pragma once

#include <stdint.h>

#include "mvsupport.h"

struct IroiRun {
    int32_t first; // inclusive columns, 0 <= first <= last <= W - 1
    int32_t last;
};

struct IroiPaint {
    IroiMask* mask;
    uint8_t fill;
    bool clear; // the image still holds the previous processing's pixels
};

void iroiPaintBegin(const IroiPaint* paint, int32_t r0, int32_t r1);
void iroiPaintRow(const IroiPaint* paint, int32_t row, const IroiRun* runs, int32_t count);
void iroiPaintNothing(const IroiPaint* paint);
