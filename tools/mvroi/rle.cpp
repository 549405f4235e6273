// SPDX-License-Identifier: Apache-2.0
#include "rle.h"

#include <algorithm>
#include <cstring>

namespace mvroi {

namespace {

constexpr size_t WORD = sizeof(uint64_t);
// Columns copied out together: reading the mask row by row stays in
// memory order, and each copied column is then scanned straight down.
constexpr size_t STRIP_COLUMNS = 64;
constexpr uint64_t ALL_CLEAR = 0;
constexpr uint64_t ALL_SET = ~uint64_t{0}; // the tool's masks hold 0 and 255

// Index of the first byte from `at` on whose set-ness differs from `set`, or end.
size_t nextChange(const uint8_t* column, size_t at, size_t end, bool set) {
    uint64_t same = set ? ALL_SET : ALL_CLEAR;
    for (; at + WORD <= end; at += WORD) {
        uint64_t word;
        std::memcpy(&word, column + at, WORD);
        if (word != same) break;
    }
    for (; at < end; ++at)
        if ((column[at] != 0) != set) return at;
    return end;
}

} // namespace

std::vector<uint32_t> cocoRunLengths(const uint8_t* pixels, int width, int height) {
    size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    std::vector<uint8_t> strip(STRIP_COLUMNS * h);
    std::vector<uint32_t> counts;
    // Flattened column-major index where the current run started, and its value.
    uint64_t runStart = 0;
    bool runSet = false;
    for (size_t first = 0; first < w; first += STRIP_COLUMNS) {
        size_t columns = std::min(STRIP_COLUMNS, w - first);
        for (size_t row = 0; row < h; ++row) {
            const uint8_t* source = pixels + row * w + first;
            for (size_t c = 0; c < columns; ++c) strip[c * h + row] = source[c];
        }
        for (size_t c = 0; c < columns; ++c) {
            const uint8_t* column = strip.data() + c * h;
            uint64_t columnStart = static_cast<uint64_t>(first + c) * h;
            // A column's first pixel continues the run of the previous column's last one.
            for (size_t at = nextChange(column, 0, h, runSet); at < h; at = nextChange(column, at, h, runSet)) {
                counts.push_back(static_cast<uint32_t>(columnStart + at - runStart));
                runStart = columnStart + at;
                runSet = !runSet;
            }
        }
    }
    counts.push_back(static_cast<uint32_t>(static_cast<uint64_t>(w) * h - runStart));
    return counts;
}

std::string cocoCountsText(const std::vector<uint32_t>& counts) {
    std::string out;
    for (size_t i = 0; i < counts.size(); ++i) {
        int64_t x = counts[i];
        if (i > 2) x -= counts[i - 2];
        for (bool more = true; more;) {
            int64_t chunk = x & 0x1f;
            x >>= 5; // arithmetic: negative values keep their sign
            more = (chunk & 0x10) != 0 ? x != -1 : x != 0;
            if (more) chunk |= 0x20;
            out += static_cast<char>(chunk + 48);
        }
    }
    return out;
}

} // namespace mvroi
