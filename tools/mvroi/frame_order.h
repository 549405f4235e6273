// SPDX-License-Identifier: Apache-2.0
// Frames may be listed in any order; the library's frame pool hands
// records out in order and a parent must exist before its children. This
// sorts the frames parents first and refuses duplicate names, unknown
// parents and cycles.
#pragma once

#include "inspection.h"
#include "json_reader.h"

#include <string>
#include <vector>

namespace mvroi {

// A frame as listed in the file, its parent still a name.
struct ListedFrame {
    FrameEntry entry;
    std::string parentName;    // IMAGE_FRAME for the root
    std::string parentPointer; // for messages
};

// Fills *out parents first, entry.parent an index into *out (or -1).
bool orderFrames(const JsonReader& r, const std::vector<ListedFrame>& listed, std::vector<FrameEntry>* out);

} // namespace mvroi
