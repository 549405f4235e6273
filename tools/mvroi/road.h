// SPDX-License-Identifier: Apache-2.0
// The road through the library's three families for one inspection: the
// frame pool and shape list from the thread's memory context, the frame
// tree, shapes carried to the image and checked against what the library
// can draw, and one mask.
//
// A thread runs roads inside a memory context it opened itself
// (MemoryContext) and keeps what they need from one inspection to the
// next (RoadStore): the two kesMalloc buffers, grown when an inspection
// needs more and given back newest first before the context is released,
// and a mask per image size it met lately. The library serialises every
// kesMalloc and kesFree of the process on one lock, so workers that
// allocated per inspection would wait on each other.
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

// What a thread keeps from one road to the next.
struct RoadStore {
    struct Entry {
        IroiSize size;
        IroiMask* mask;
    };
    std::vector<Entry> masks; // one per image size met lately, most recently used last
    void* framePool = nullptr; // kesMalloc'd first: room for poolFrames frames
    int32_t poolFrames = 0;
    IroiShapeList* shapeList = nullptr; // kesMalloc'd after the pool: room for listShapes shapes
    int32_t listShapes = 0;
    // Roads that need no image draw their shapes into this region, whose
    // runs cost what the shapes' rows cost, instead of a W x H mask.
    bool regionOnly = false;
    IroiRegion* region = nullptr; // of regionSize, made on the first region road
    IroiSize regionSize{};

    RoadStore() = default;
    ~RoadStore(); // releases the masks; the buffers must be given back before
    RoadStore(const RoadStore&) = delete;
    RoadStore& operator=(const RoadStore&) = delete;
    // Gives the buffers back newest first; false when kesFree refused one.
    bool giveBackBuffers();
    bool holdsMask(int width, int height) const;
    int64_t heldMaskBytes() const;
    // Releases every mask kept, but the one of width x height (if any).
    void releaseMasksExcept(int width, int height);
};

// The bytes of one mask of width x height: its rows and the library's margin.
int64_t maskBytesOf(int width, int height);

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
    const IroiRegion* region = nullptr; // instead of pixels on regionOnly roads; valid as pixels are
    int width = 0;
    int height = 0;
    int64_t pixelsSet = 0;
    std::vector<FrameOrigin> origins; // in the file's frame order after sorting parents first
    double milliseconds = 0.0; // the road, frame pool to the last buffer given back

    bool drawnSomewhere() const { return box.minCol <= box.maxCol && box.minRow <= box.maxRow; }
    std::string error() const { return problem.text(); }
};

// Runs the road on the calling thread, which holds an open MemoryContext.
void runRoad(const Inspection& inspection, RoadStore* store, RoadOutcome* out);

// Runs the road on a thread of its own with its own memory context.
RoadOutcome runRoadOnWorker(const Inspection& inspection, RoadStore* store);

// Nonzero bytes.
int64_t countSet(const uint8_t* pixels, size_t bytes);

} // namespace mvroi
