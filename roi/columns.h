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
void iroiPaintColumnRuns(const IroiPaint* paint, const IroiWindow* w, const IroiRun* columnRuns);
