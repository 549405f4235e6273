// SPDX-License-Identifier: Apache-2.0
// Rows of a narrow window painted from the runs of its columns (columns.h).
#include "roi/columns.h"

void iroiPaintColumnRuns(const IroiPaint* paint, const IroiWindow* w, const IroiRun* columnRuns) {
    const int32_t columns = w->c1 - w->c0 + 1;
    for (int32_t i = w->r0; i <= w->r1;) {
        // The run of row i, and the first row after it where a column
        // enters or leaves: the rows up to there have the same run.
        int32_t next = w->r1, first = w->c1 + 1, last = w->c0 - 1;
        for (int32_t k = 0; k < columns; ++k) {
            const IroiRun& c = columnRuns[k];
            if (c.first > c.last || c.last < i) continue;
            if (c.first > i) {
                if (c.first - 1 < next) next = c.first - 1;
                continue;
            }
            if (first > w->c0 + k) first = w->c0 + k;
            last = w->c0 + k;
            if (c.last < next) next = c.last;
        }
        iroiPaintRowsAlike(paint, i, next, IroiRun{first, last});
        if (next == w->r1) break;
        i = next + 1;
    }
}
