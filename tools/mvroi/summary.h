// SPDX-License-Identifier: Apache-2.0
// The JSON the tool prints: the summary after a single run, and the parts
// of it that batch records share. The text depends on the inspection only
// (the time appears only when asked for), so runs can be diffed.
#pragma once

#include "road.h"

#include <string>

namespace mvroi {

// {"minCol": ..., ...}, or null when no shape had a window in the image.
std::string boxJson(const RoadOutcome& outcome);
// {"name": [x, y], ...}, each number the shortest text of its float32.
std::string framesJson(const RoadOutcome& outcome);
std::string jsonString(const std::string& text);
// Milliseconds to the microsecond.
std::string millisecondsJson(double milliseconds);

// One field per line: {"box": ..., "pixelsSet": N, ["timeMs": T,] "frames": {...}}
std::string summaryJson(const RoadOutcome& outcome, bool timing);

} // namespace mvroi
