// SPDX-License-Identifier: Apache-2.0
// COCO run lengths, which go down the columns, from and to a region's runs,
// which go along the rows, without visiting the W x H pixels: a region
// turned through a right angle is found from the places where membership
// changes from one line to the next. Those lie where two neighbouring
// lines differ, found from their runs; bucketed by position along the
// lines, in line order, they pair up into the turned region's runs.
#include <string.h>

#include "roi/region.h"

namespace {

// The crossings of line k (where it differs from line k - 1) appended to
// the scratch list as runs of row k. `line` and `before` are the runs of
// the two lines, either possibly empty.
bool addCrossings(const IroiRun* line, int32_t n, const IroiRun* before, int32_t nb, int32_t k, IroiRunList* out) {
    if (!iroiRunsReserve(out, static_cast<int64_t>(out->count) + n + nb, INT32_MAX)) return false;
    out->count += iroiRowsXor(line, n, before, nb, k, out->runs + out->count);
    return true;
}

// The crossings of every line 0..lines, line by line, from the lines that
// hold runs and the empty ones around them.
bool lineCrossings(const IroiRun* runs, int32_t count, IroiRunList* out) {
    out->count = 0;
    int32_t prevLine = -2, prevAt = 0, prevCount = 0;
    for (int32_t k = 0; k < count;) {
        const int32_t line = runs[k].row;
        int32_t end = k;
        while (end < count && runs[end].row == line) ++end;
        if (prevLine == line - 1) {
            if (!addCrossings(runs + k, end - k, runs + prevAt, prevCount, line, out)) return false;
        } else {
            // An empty line between: the last line ends, this one starts.
            if (prevLine >= 0 && !addCrossings(runs + prevAt, prevCount, nullptr, 0, prevLine + 1, out)) return false;
            if (!addCrossings(runs + k, end - k, nullptr, 0, line, out)) return false;
        }
        prevLine = line, prevAt = k, prevCount = end - k;
        k = end;
    }
    return prevLine < 0 || addCrossings(runs + prevAt, prevCount, nullptr, 0, prevLine + 1, out);
}

} // namespace

bool iroiTurnRuns(const IroiRun* runs, int32_t count, int32_t length, IroiRegionScratch* scratch, IroiTurned* turned) {
    IroiRunList* cross = &scratch->runs;
    if (!lineCrossings(runs, count, cross)) return false;
    // Every crossing lies on one of W * (H + 1) <= 2^32 - 2 places: its
    // number and every index fit 32 bits, which keeps the starts of a
    // frame's positions in the first-level cache.
    uint32_t total = 0;
    for (int32_t k = 0; k < cross->count; ++k) total += static_cast<uint32_t>(cross->runs[k].last - cross->runs[k].first + 1);
    const size_t startBytes = (static_cast<size_t>(length) + 1) * sizeof(uint32_t);
    const size_t crossingsAt = (startBytes + 15) / 16 * 16;
    unsigned char* bytes =
        static_cast<unsigned char*>(iroiScratchBytes(scratch, crossingsAt + static_cast<size_t>(total) * sizeof(int32_t)));
    if (bytes == nullptr) return false;
    uint32_t* start = reinterpret_cast<uint32_t*>(bytes);
    int32_t* crossings = reinterpret_cast<int32_t*>(bytes + crossingsAt);
    // Counts per position as differences, then each position's start.
    memset(start, 0, startBytes);
    for (int32_t k = 0; k < cross->count; ++k) {
        start[cross->runs[k].first] += 1;
        start[cross->runs[k].last + 1] -= 1;
    }
    uint32_t running = 0, at = 0;
    for (int32_t m = 0; m < length; ++m) {
        running += start[m];
        start[m] = at;
        at += running;
    }
    start[length] = at;
    // Placed in line order, so that each position's crossings are sorted;
    // each start moves to the next position's on the way.
    for (int32_t k = 0; k < cross->count; ++k) {
        const int32_t line = cross->runs[k].row, last = cross->runs[k].last;
        for (int32_t m = cross->runs[k].first; m <= last; ++m) crossings[start[m]++] = line;
    }
    for (int32_t m = length; m > 0; --m) start[m] = start[m - 1];
    start[0] = 0;
    turned->start = start;
    turned->crossings = crossings;
    return true;
}

namespace {

// The 1s of the column-major pixel order, each column's runs joined to the
// next column's where one reaches the last row and the next starts at row
// 0; `emit` receives each stretch [from, to) and returns nothing.
template <typename Emit> void columnStretches(const IroiTurned* t, int32_t width, int32_t height, Emit emit) {
    bool open = false;
    int64_t from = 0, to = 0;
    for (int32_t c = 0; c < width; ++c) {
        const int64_t base = static_cast<int64_t>(c) * height;
        for (uint32_t k = t->start[c]; k < t->start[c + 1]; k += 2) {
            const int64_t on = base + t->crossings[k], off = base + t->crossings[k + 1];
            if (open && on == to) {
                to = off;
                continue;
            }
            if (open) emit(from, to);
            open = true, from = on, to = off;
        }
    }
    if (open) emit(from, to);
}

} // namespace

int32_t iroiRegionCoco(const IroiRegion* region, uint32_t* counts, int32_t capacity, int32_t* count) {
    if (region == nullptr || count == nullptr) return ERR_NULL_ARGUMENT;
    IroiRegionScratch* scratch = iroiScratchBorrow(region);
    IroiTurned turned;
    if (scratch == nullptr ||
        !iroiTurnRuns(region->held.runs, region->held.count, region->width, scratch, &turned)) {
        iroiScratchReturn(region, scratch);
        return ERR_REGION_NO_MEMORY;
    }
    const int64_t pixels = static_cast<int64_t>(region->width) * region->height;
    int64_t stretches = 0, end = 0;
    columnStretches(&turned, region->width, region->height, [&](int64_t, int64_t to) { ++stretches, end = to; });
    // A 0s count before each stretch, its 1s, and the 0s after the last.
    const int64_t needed = 2 * stretches + (end < pixels ? 1 : 0);
    int32_t code = 0;
    if (needed > capacity) {
        code = ERR_REGION_CAPACITY;
    } else if (counts == nullptr) {
        code = ERR_NULL_ARGUMENT;
    } else {
        int64_t k = 0, at = 0;
        columnStretches(&turned, region->width, region->height, [&](int64_t from, int64_t to) {
            counts[k++] = static_cast<uint32_t>(from - at);
            counts[k++] = static_cast<uint32_t>(to - from);
            at = to;
        });
        if (at < pixels) counts[k++] = static_cast<uint32_t>(pixels - at);
    }
    iroiScratchReturn(region, scratch);
    // *count stays as it was on every failure but the short capacity.
    if (code == 0 || code == ERR_REGION_CAPACITY) *count = static_cast<int32_t>(needed);
    return code;
}

namespace {

// The 1s of COCO counts as runs of each column (row field: the column),
// joined where they touch.
bool columnRuns(const uint32_t* counts, int32_t count, int32_t height, IroiRunList* out, int64_t limit) {
    out->count = 0;
    int64_t at = 0;
    for (int32_t i = 0; i < count; ++i) {
        int64_t left = counts[i];
        if (i % 2 == 0) {
            at += left;
            continue;
        }
        while (left > 0) {
            const int32_t c = static_cast<int32_t>(at / height), r = static_cast<int32_t>(at % height);
            const int64_t take = left < height - r ? left : height - r;
            const int32_t last = static_cast<int32_t>(r + take - 1);
            IroiRun* tail = out->count > 0 ? &out->runs[out->count - 1] : nullptr;
            if (tail != nullptr && tail->row == c && tail->last + 1 == r) {
                tail->last = last;
            } else {
                if (!iroiRunsReserve(out, static_cast<int64_t>(out->count) + 1, limit)) return false;
                out->runs[out->count++] = IroiRun{c, r, last};
            }
            at += take;
            left -= take;
        }
    }
    return true;
}

// The rows' runs from the turned columns: each row's crossings pair up.
bool rowRunsOf(const IroiTurned* t, int32_t height, IroiRunList* out, int64_t limit) {
    out->count = 0;
    if (!iroiRunsReserve(out, t->start[height] / 2, limit)) return false;
    for (int32_t r = 0; r < height; ++r)
        for (uint32_t k = t->start[r]; k < t->start[r + 1]; k += 2)
            out->runs[out->count++] = IroiRun{r, t->crossings[k], t->crossings[k + 1] - 1};
    return true;
}

} // namespace

int32_t iroiRegionFromCoco(IroiRegion* region, const uint32_t* counts, int32_t count) {
    if (region == nullptr || counts == nullptr) return ERR_NULL_ARGUMENT;
    if (count < 1) return ERR_REGION_BAD_COCO;
    uint64_t sum = 0;
    for (int32_t i = 0; i < count; ++i) sum += counts[i];
    if (sum != static_cast<uint64_t>(region->width) * static_cast<uint64_t>(region->height)) return ERR_REGION_BAD_COCO;
    // Columns hold at most (H + 1) / 2 runs each.
    const int64_t columnLimit = (static_cast<int64_t>(region->height) + 1) / 2 * region->width;
    IroiRunList* columns = &region->work[1];
    IroiRunList* rows = &region->work[0];
    IroiRegionScratch* scratch = iroiScratchBorrow(region);
    IroiTurned turned;
    const bool made = scratch != nullptr && columnRuns(counts, count, region->height, columns, columnLimit) &&
                      iroiTurnRuns(columns->runs, columns->count, region->height, scratch, &turned) &&
                      rowRunsOf(&turned, region->height, rows, region->maxRuns);
    iroiScratchReturn(region, scratch);
    if (!made) return ERR_REGION_NO_MEMORY;
    iroiRunsSwap(&region->held, rows);
    return 0;
}
