// SPDX-License-Identifier: Apache-2.0
#include "summary.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

namespace mvroi {

// Invalid UTF-8 is replaced by U+FFFD here, where the default handler would throw, so any bytes
// can be put in the output.
std::string jsonString(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// dump() with its default strict handler throws type_error on invalid UTF-8, and that serves as
// the test.
bool isUtf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

// Reading as unsigned char keeps high bytes positive: the bytes 0x41 0xFF give [65,255], and an
// empty string gives [].
std::string bytesJson(const std::string& bytes) {
    std::string out = "[";
    for (unsigned char byte : bytes) out += (out.size() > 1 ? "," : "") + std::to_string(byte);
    return out + "]";
}

// Invalid text takes a round trip: jsonString writes it with replacements, and parsing that
// removes the quotes and escapes again.
std::string readableText(const std::string& text) {
    return isUtf8(text) ? text : nlohmann::json::parse(jsonString(text)).get<std::string>();
}

namespace {

// JSON has no way to write NaN or infinity, so both become null.
std::string numberJson(float value) { return std::isfinite(value) ? shortestText(value) : "null"; }

} // namespace

std::string boxJson(const RoadOutcome& outcome) {
    if (!outcome.drawnSomewhere()) return "null";
    const IroiBox& b = outcome.box;
    return "{\"minCol\":" + std::to_string(b.minCol) + ",\"minRow\":" + std::to_string(b.minRow) +
           ",\"maxCol\":" + std::to_string(b.maxCol) + ",\"maxRow\":" + std::to_string(b.maxRow) + "}";
}

std::string framesJson(const RoadOutcome& outcome) {
    std::string out = "{";
    for (const FrameOrigin& f : outcome.origins)
        out += (out.size() > 1 ? "," : "") + jsonString(f.name) + ":[" + numberJson(f.x) + "," + numberJson(f.y) + "]";
    return out + "}";
}

// Three decimals, rounded: 12.3456 becomes 12.346.
std::string millisecondsJson(double milliseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", milliseconds);
    return text;
}

std::string summaryJson(const RoadOutcome& outcome, bool timing) {
    std::string text = "{\n  \"box\": " + boxJson(outcome) + ",\n  \"pixelsSet\": " +
                       std::to_string(outcome.pixelsSet) + ",\n";
    // Without timing the key is left out altogether, not written as null.
    if (timing) text += "  \"timeMs\": " + millisecondsJson(outcome.milliseconds) + ",\n";
    return text + "  \"frames\": " + framesJson(outcome) + "\n}\n";
}

} // namespace mvroi
