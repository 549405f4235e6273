// SPDX-License-Identifier: Apache-2.0
// Windows a few columns wide and many rows high, settled column by column.
//
// Where a shape's test along a column holds on one run of rows (as it does
// along a row), each column's run is found by searching down the column
// with the per-pixel test, and a row's run is then the columns whose runs
// hold that row. Rows between two column-run ends have the same run, so
// they are written together: the cost follows the columns, not the rows.
#pragma once

#include <stdint.h>

#include "roi/paint.h"

// Windows up to this many columns wide are settled column by column.
constexpr int32_t IROI_COLUMN_WINDOW_COLUMNS = 8;

// Paints rows w->r0..w->r1 of the window from the runs of its columns:
// columnRuns[j - w->c0] holds the rows of column j that pass (first > last
// when none does). The passing columns of each row must form one run.
void iroiPaintColumnRuns(const IroiPaint* paint, const IroiWindow* w, const IroiSpan* columnRuns);

// The most rows of a window whose passing columns iroiPaintColumnBits
// takes at once.
constexpr int32_t IROI_COLUMN_BITS_ROWS = 256;
// Paints rows w->r0..w->r1 (at most IROI_COLUMN_BITS_ROWS) of a window up
// to IROI_COLUMN_WINDOW_COLUMNS wide from each row's passing columns: bit k
// of rowBits[i - w->r0] is set when column w->c0 + k passes. Rows with the
// same columns are written together; the columns of a row need not form
// one run.
void iroiPaintColumnBits(const IroiPaint* paint, const IroiWindow* w, const uint8_t* rowBits);

// Paints rows top..bottom of a window up to IROI_COLUMN_WINDOW_COLUMNS wide
// whose passing columns are the same on every row: bit k of `bits` set
// when column w->c0 + k passes.
void iroiPaintColumnBitsAlike(const IroiPaint* paint, const IroiWindow* w, int32_t top, int32_t bottom, uint32_t bits);
