// SPDX-License-Identifier: Apache-2.0
#include "rle.h"

#include <cstring>

namespace mvroi {

namespace {

constexpr size_t WORD = sizeof(uint64_t);

// Rows where column c differs from the row above, for every column, found
// row by row so the mask is read in memory order; equal 8-byte words
// (almost all of them) are skipped whole.
void columnChanges(const uint8_t* pixels, int width, int height, std::vector<std::vector<uint32_t>>* changes) {
    size_t w = static_cast<size_t>(width);
    changes->assign(w, {});
    for (int row = 1; row < height; ++row) {
        const uint8_t* above = pixels + static_cast<size_t>(row - 1) * w;
        const uint8_t* here = above + w;
        size_t col = 0;
        for (; col + WORD <= w; col += WORD) {
            uint64_t a, b;
            std::memcpy(&a, above + col, WORD);
            std::memcpy(&b, here + col, WORD);
            if (a == b) continue;
            for (size_t k = col; k < col + WORD; ++k)
                if ((above[k] != 0) != (here[k] != 0)) (*changes)[k].push_back(static_cast<uint32_t>(row));
        }
        for (; col < w; ++col)
            if ((above[col] != 0) != (here[col] != 0)) (*changes)[col].push_back(static_cast<uint32_t>(row));
    }
}

} // namespace

std::vector<uint32_t> cocoRunLengths(const uint8_t* pixels, int width, int height) {
    std::vector<std::vector<uint32_t>> changes;
    columnChanges(pixels, width, height, &changes);
    std::vector<uint32_t> counts;
    size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    // Flattened column-major index where the current run started, and its value.
    uint64_t runStart = 0;
    bool runSet = false;
    auto changeAt = [&](uint64_t index) {
        counts.push_back(static_cast<uint32_t>(index - runStart));
        runStart = index;
        runSet = !runSet;
    };
    for (size_t col = 0; col < w; ++col) {
        uint64_t columnStart = static_cast<uint64_t>(col) * h;
        // The column's first pixel continues the run of the previous column's last one.
        if ((pixels[col] != 0) != runSet) changeAt(columnStart);
        for (uint32_t row : changes[col]) changeAt(columnStart + row);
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
