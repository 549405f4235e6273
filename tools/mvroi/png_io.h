// SPDX-License-Identifier: Apache-2.0
// PNG files in and out. Reading goes through libpng's simplified
// interface; writing through its row interface, which lets the tool pick
// zlib settings for speed and report progress on huge pictures.
#pragma once

#include "output_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mvroi {

struct Picture {
    int width = 0;
    int height = 0;
    int channels = 0;            // 1 (grey) or 3 (RGB)
    std::vector<uint8_t> pixels; // rows top to bottom, no padding
};

// Reads any PNG as 8-bit RGB (grey, palette, alpha and 16-bit are
// converted). The header's size is compared with the expected one before
// a byte of the picture is allocated. "-" reads standard input.
bool readPngRgb(const std::string& path, int width, int height, Picture* out, std::string* error);

struct PngSettings {
    int level;    // zlib 0..9
    int strategy; // zlib strategy
};

// Masks are long runs of 0 and 255: no row filter and run-length matching
// give a smaller file far faster than the defaults. The overlay is a photo:
// no filter and a low level, as libpng's own fast setting.
constexpr int MASK_PNG_LEVEL = 1;
constexpr int OVERLAY_PNG_LEVEL = 3;
// level -1: the kind's default.
PngSettings maskPngSettings(int level);
PngSettings overlayPngSettings(int level);

// Called every few thousand rows while a picture is encoded.
struct RowProgress {
    void (*report)(void* context, int rowsDone, int rows) = nullptr;
    void* context = nullptr;
};

// Writes rows of width * channels bytes (channels 1 or 3) as an 8-bit PNG.
bool writePng(const uint8_t* pixels, int width, int height, int channels, const PngSettings& settings,
              ByteSink* sink, std::string* error, RowProgress progress = RowProgress{});

} // namespace mvroi
