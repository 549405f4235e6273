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

#include <cstdint>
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

// Paints columns c0..c1 of rows r0..r1 of the last mask into rgba (one
// 32-bit RGBA word per pixel, row stride the mask's width): `tint` where the
// mask is set, 0 (transparent) elsewhere. Returns 0, or -1 without a mask.
EMSCRIPTEN_KEEPALIVE int32_t webTint(uint32_t* rgba, int32_t c0, int32_t r0, int32_t c1, int32_t r1, uint32_t tint) {
    const RoadOutcome& o = pageRoad().outcome;
    if (o.exitCode != 0 || o.pixels == nullptr) return -1;
    const size_t stride = static_cast<size_t>(o.width);
    for (int32_t r = r0; r <= r1; ++r) {
        const uint8_t* in = o.pixels + static_cast<size_t>(r) * stride;
        uint32_t* out = rgba + static_cast<size_t>(r) * stride;
        // A branch-free select the compiler turns into vector code.
        for (int32_t c = c0; c <= c1; ++c) out[c] = tint & -static_cast<uint32_t>(in[c] >> 7);
    }
    return 0;
}

} // extern "C"
