// SPDX-License-Identifier: Apache-2.0
// The road through the library's three families for one inspection: a
// memory context and its buffers, the frame tree, shapes carried to the
// image, one mask, and everything given back in reverse order.
#pragma once

#include "inspection.h"

#include "mvsupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mvroi {

struct FrameOrigin {
    std::string name;
    float x; // image coordinates of the frame's (0, 0)
    float y;
};

struct RoadOutcome {
    int exitCode = 0;              // 0, or the tool's exit code for the failure
    std::string error;             // one line when exitCode is not 0
    IroiBox box{};
    std::vector<uint8_t> mask;     // width * height bytes, 0 or 255
    int64_t pixelsSet = 0;
    std::vector<FrameOrigin> origins; // in the file's frame order after sorting parents first
    double milliseconds = 0.0;     // the whole road, memory context to release
};

// Runs the road on a worker thread of its own and waits for it.
RoadOutcome runRoadOnWorker(const Inspection& inspection);

} // namespace mvroi
