// SPDX-License-Identifier: Apache-2.0
// The road through the library's three families for one inspection: the
// frame pool and shape list from the thread's memory context, the frame
// tree, shapes carried to the image and checked against what the library
// can draw, one mask, and the buffers given back newest first.
//
// A thread runs roads inside a memory context it opened itself
// (MemoryContext); its mask is kept from one inspection to the next while
// the size stays the same.
#pragma once

#include "inspection.h"
#include "json_reader.h"

#include "mvsupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mvroi {

// The calling thread's memory context, from kesMemInit to kesMemRelease.
struct MemoryContext {
    bool open = false;
    MemoryContext();
    ~MemoryContext();
    MemoryContext(const MemoryContext&) = delete;
    MemoryContext& operator=(const MemoryContext&) = delete;
    // kesMemRelease's result; 0 when it was never opened.
    int32_t close();
};

// A thread's masks, one per image size it met lately, so inspections of
// a few sizes in turn reuse theirs instead of allocating one each time.
struct MaskStore {
    struct Entry {
        IroiSize size;
        IroiMask* mask;
    };
    std::vector<Entry> masks; // most recently used last
    MaskStore() = default;
    ~MaskStore();
    MaskStore(const MaskStore&) = delete;
    MaskStore& operator=(const MaskStore&) = delete;
};

struct FrameOrigin {
    std::string name;
    float x; // image coordinates of the frame's (0, 0)
    float y;
};

struct RoadOutcome {
    int exitCode = 0;          // 0, or the tool's exit code for the failure
    InputError problem;        // when exitCode is not 0
    IroiBox box{};
    const uint8_t* pixels = nullptr; // width * height bytes, 0 or 255; valid until the store's next road
    int width = 0;
    int height = 0;
    int64_t pixelsSet = 0;
    std::vector<FrameOrigin> origins; // in the file's frame order after sorting parents first
    double milliseconds = 0.0; // the road, frame pool to the last buffer given back

    bool drawnSomewhere() const { return box.minCol <= box.maxCol && box.minRow <= box.maxRow; }
    std::string error() const { return problem.text(); }
};

// Runs the road on the calling thread, which holds an open MemoryContext.
void runRoad(const Inspection& inspection, MaskStore* store, RoadOutcome* out);

// Runs the road on a thread of its own with its own memory context.
RoadOutcome runRoadOnWorker(const Inspection& inspection, MaskStore* store);

// Nonzero bytes, eight at a time.
int64_t countSet(const uint8_t* pixels, size_t bytes);

} // namespace mvroi
