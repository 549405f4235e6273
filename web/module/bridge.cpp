// SPDX-License-Identifier: Apache-2.0
// What the page asks of mvroi: read an inspection exactly as the tool reads
// it, run the tool's road (frames placed, shapes carried, one iroiProcess),
// and hand back the mask, its summary, its COCO RLE and a tinted picture of
// it. The page thus sees the mask, and the messages, the tool would give
// for the same text.
#include "exit_codes.h"
#include "inspection.h"
#include "rle.h"
#include "road.h"
#include "summary.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using namespace mvroi;

// The page's one thread keeps its memory context open for the page's life.
struct PageRoad {
    MemoryContext context;
    RoadStore store;
    Inspection inspection;
    RoadOutcome outcome;
    std::string json;
    std::string rle;
};

PageRoad& pageRoad() {
    static PageRoad* road = new PageRoad;
    return *road;
}

std::string errorJson(const InputError& e, int exitCode) {
    return "{\"ok\":false,\"exit\":" + std::to_string(exitCode) + ",\"file\":" + jsonString(e.file) +
           ",\"line\":" + std::to_string(e.line) + ",\"column\":" + std::to_string(e.column) +
           ",\"pointer\":" + (e.hasPointer ? jsonString(e.pointer) : std::string("null")) +
           ",\"message\":" + jsonString(e.message) + ",\"text\":" + jsonString(e.text()) + "}";
}

std::string outcomeJson(const RoadOutcome& o) {
    return "{\"ok\":true,\"width\":" + std::to_string(o.width) + ",\"height\":" + std::to_string(o.height) +
           ",\"box\":" + boxJson(o) + ",\"pixelsSet\":" + std::to_string(o.pixelsSet) +
           ",\"frames\":" + framesJson(o) + "}";
}

// Output column x shows mask column (2x + 1) * W / (2 * outWidth), rounded
// down: the mask pixel under the output pixel's centre.
struct TintScale {
    int64_t maskWidth;
    int64_t outWidth;
    int32_t columnOf(int32_t x) const { return static_cast<int32_t>((2 * int64_t{x} + 1) * maskWidth / (2 * outWidth)); }
    // The first output column that shows mask column c or one after it.
    int32_t firstShowing(int32_t c) const {
        const int64_t num = 2 * int64_t{c} * outWidth - maskWidth;
        return num <= 0 ? 0 : static_cast<int32_t>((num + 2 * maskWidth - 1) / (2 * maskWidth));
    }
};

// The end of the run of bytes equal to row[c] that starts at c, eight at a time.
int32_t runEnd(const uint8_t* row, int32_t c, int32_t width) {
    const uint8_t v = row[c];
    const uint64_t same = 0x0101010101010101ull * v;
    int32_t j = c + 1;
    for (uint64_t word; j + 8 <= width; j += 8) {
        std::memcpy(&word, row + j, 8);
        if (word != same) break;
    }
    while (j < width && row[j] == v) ++j;
    return j;
}

// Columns x0..x1 of one output row from one mask row, a run at a time: a
// mask row is a few runs, and each becomes one fill of the output.
void tintRow(const uint8_t* row, const TintScale& scale, int32_t x0, int32_t x1, uint32_t tint, uint32_t* out) {
    const int32_t width = static_cast<int32_t>(scale.maskWidth);
    for (int32_t x = x0; x <= x1;) {
        const int32_t c = scale.columnOf(x);
        const int32_t end = std::min(scale.firstShowing(runEnd(row, c, width)), x1 + 1);
        std::fill(out + x, out + end, (row[c] & 0x80) != 0 ? tint : 0u);
        x = end;
    }
}

} // namespace

extern "C" {

// Reads the inspection text (file names it in messages) and draws its mask.
// Returns mvroi's exit code: 0, 2 for bad input, 3 for a shape that cannot be
// carried exactly, 1 when the library failed.
EMSCRIPTEN_KEEPALIVE int32_t webRender(const char* file, const char* text, int32_t length) {
    PageRoad& road = pageRoad();
    road.outcome = RoadOutcome{};
    road.rle.clear();
    InputError error;
    if (!road.context.open) {
        error.file = file;
        error.message = "kesMemInit failed";
        road.json = errorJson(error, EXIT_FAILED);
        return EXIT_FAILED;
    }
    if (!readInspection(file, std::string(text, static_cast<size_t>(length)), &road.inspection, &error)) {
        road.json = errorJson(error, EXIT_BAD_INPUT);
        return EXIT_BAD_INPUT;
    }
    runRoad(road.inspection, &road.store, &road.outcome);
    road.json = road.outcome.exitCode == 0 ? outcomeJson(road.outcome)
                                           : errorJson(road.outcome.problem, road.outcome.exitCode);
    return road.outcome.exitCode;
}

// The last render's summary, or its error with file, line, column, pointer and message.
EMSCRIPTEN_KEEPALIVE const char* webOutcomeJson() { return pageRoad().json.c_str(); }

// The last successful render's mask (width x height bytes, 0 or 255), or null.
EMSCRIPTEN_KEEPALIVE const uint8_t* webMaskPixels() {
    const RoadOutcome& o = pageRoad().outcome;
    return o.exitCode == 0 ? o.pixels : nullptr;
}

// {"size": [h, w], "counts": "..."} of the last mask, as mvroi batch writes it.
EMSCRIPTEN_KEEPALIVE const char* webCocoRle() {
    PageRoad& road = pageRoad();
    const RoadOutcome& o = road.outcome;
    if (o.exitCode != 0 || o.pixels == nullptr) return "null";
    road.rle = "{\"size\":[" + std::to_string(o.height) + "," + std::to_string(o.width) + "],\"counts\":" +
               jsonString(cocoCountsText(cocoRunLengths(o.pixels, o.width, o.height))) + "}";
    return road.rle.c_str();
}

// Paints the last mask, seen at outWidth x outHeight (each output pixel
// shows the mask pixel under its centre), into rgba (one 32-bit RGBA word
// per output pixel, row stride outWidth): `tint` where the mask is set, 0
// (transparent) elsewhere; only columns x0..x1 of rows y0..y1. The page
// holds its overlay at the screen's resolution and repaints only the part
// the mask's box changed. Returns 0, or -1 without a mask.
EMSCRIPTEN_KEEPALIVE int32_t webTint(uint32_t* rgba, int32_t outWidth, int32_t outHeight, int32_t x0, int32_t y0,
                                     int32_t x1, int32_t y1, uint32_t tint) {
    const RoadOutcome& o = pageRoad().outcome;
    if (o.exitCode != 0 || o.pixels == nullptr || outWidth < 1 || outHeight < 1) return -1;
    const TintScale scale{o.width, outWidth};
    for (int32_t y = y0; y <= y1; ++y) {
        const int64_t row = (2 * int64_t{y} + 1) * o.height / (2 * int64_t{outHeight});
        tintRow(o.pixels + static_cast<size_t>(row) * static_cast<size_t>(o.width), scale, x0, x1, tint,
                rgba + static_cast<size_t>(y) * static_cast<size_t>(outWidth));
    }
    return 0;
}

} // extern "C"
