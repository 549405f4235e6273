// SPDX-License-Identifier: Apache-2.0
#include "summary.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace mvroi {

namespace {

// The shortest decimal that reads back as the same float, so summaries
// show 187.9385 rather than the float's full double expansion.
double shortestDecimal(float value) {
    char text[32];
    auto end = std::to_chars(text, text + sizeof text - 1, value).ptr;
    *end = '\0';
    return std::strtod(text, nullptr);
}

} // namespace

std::string summaryJson(const RoadOutcome& outcome) {
    nlohmann::ordered_json out;
    out["box"] = {{"minCol", outcome.box.minCol},
                  {"minRow", outcome.box.minRow},
                  {"maxCol", outcome.box.maxCol},
                  {"maxRow", outcome.box.maxRow}};
    out["pixelsSet"] = outcome.pixelsSet;
    out["timeMs"] = std::round(outcome.milliseconds * 1000.0) / 1000.0;
    nlohmann::ordered_json frames = nlohmann::ordered_json::object();
    for (const FrameOrigin& f : outcome.origins)
        frames[f.name] = {shortestDecimal(f.x), shortestDecimal(f.y)};
    out["frames"] = frames;
    // One line per field: short enough to read, still plain JSON.
    std::string text = "{\n";
    for (auto it = out.begin(); it != out.end(); ++it)
        text += "  " + nlohmann::json(it.key()).dump() + ": " + it.value().dump() +
                (std::next(it) == out.end() ? "\n" : ",\n");
    return text + "}\n";
}

} // namespace mvroi
