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
// A JSON string; bytes that are not UTF-8 become U+FFFD.
std::string jsonString(const std::string& text);
bool isUtf8(const std::string& text);
// The bytes as a JSON array of numbers, for names that are not UTF-8.
std::string bytesJson(const std::string& bytes);
// The text as jsonString shows it: bytes that are not UTF-8 as U+FFFD.
std::string readableText(const std::string& text);
// Milliseconds to the microsecond.
std::string millisecondsJson(double milliseconds);

// One field per line: {"box": ..., "pixelsSet": N, ["timeMs": T,] "frames": {...}}
std::string summaryJson(const RoadOutcome& outcome, bool timing);

} // namespace mvroi
