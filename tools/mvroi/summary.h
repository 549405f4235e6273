// SPDX-License-Identifier: Apache-2.0
// The JSON summary printed on standard output after a successful run.
#pragma once

#include "road.h"

#include <string>

namespace mvroi {

// {"box": {...}, "pixelsSet": N, "timeMs": T, "frames": {"name": [x, y], ...}}
std::string summaryJson(const RoadOutcome& outcome);

} // namespace mvroi
