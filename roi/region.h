// SPDX-License-Identifier: Apache-2.0
// Internal layout of a region and the run lists its operations build.
// Every operation builds its result in one of the region's work lists and
// swaps it with the held runs only once it is complete, so that a failure
// (out of memory) leaves the region as it was.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "mvsupport.h"

// A growable list of runs, owned by a region.
struct IroiRunList {
    IroiRun* runs;
    int32_t count;
    int32_t capacity;
};

// Space a reading call borrows from the region (a transposition's columns
// and crossings); a second reader at the same time gets its own, freed
// when it is done.
struct IroiRegionScratch {
    IroiRunList runs;
    void* bytes;
    size_t size;
};

struct IroiRegion {
    int32_t width, height;
    int32_t maxRuns; // what the size can hold: H rows of (W + 1) / 2 runs
    IroiRunList held;
    IroiRunList work[2];
    IroiRunList shape; // one shape's runs as its rasteriser gives them
    IroiRegionScratch scratch;
    std::atomic<bool> scratchBusy;
};

// Room for `need` runs in all (need <= limit); grows by half again at least.
// False, with the list unchanged, when the memory could not be had.
bool iroiRunsReserve(IroiRunList* list, int64_t need, int64_t limit);
void iroiRunsSwap(IroiRunList* a, IroiRunList* b);

// The scratch of a region for one call, and its return.
IroiRegionScratch* iroiScratchBorrow(const IroiRegion* region);
void iroiScratchReturn(const IroiRegion* region, IroiRegionScratch* scratch);
// At least `size` bytes in the scratch (16-byte aligned); null when the
// memory could not be had.
void* iroiScratchBytes(IroiRegionScratch* scratch, size_t size);

// out = a op b over whole run lists (op checked by the caller), with room
// reserved first (up to limit); false when the memory could not be had.
bool iroiCombineRuns(const IroiRun* a, int32_t na, const IroiRun* b, int32_t nb, int32_t op, IroiRunList* out,
                     int64_t limit);

// The columns where row a and row b differ (runs of one row each, in
// order and apart), as runs of row `row` in out (room for na + nb).
int32_t iroiRowsXor(const IroiRun* a, int32_t na, const IroiRun* b, int32_t nb, int32_t row, IroiRun* out);

// Runs of lines (a run's row field is its line) turned through a right
// angle: for every position m of 0..length - 1 along the lines, the sorted
// lines k where membership changes between line k - 1 and line k (lines
// before the first and after the last hold nothing), in
// crossings[start[m]..start[m + 1]). False when the memory could not be had.
struct IroiTurned {
    const uint32_t* start;   // length + 1 entries
    const int32_t* crossings;
};
bool iroiTurnRuns(const IroiRun* runs, int32_t count, int32_t length, IroiRegionScratch* scratch, IroiTurned* turned);

// Whether two regions have the same size.
inline bool iroiRegionSameSize(const IroiRegion* a, const IroiRegion* b) {
    return a->width == b->width && a->height == b->height;
}
