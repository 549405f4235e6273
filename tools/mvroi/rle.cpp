// SPDX-License-Identifier: Apache-2.0
#include "rle.h"

#include <algorithm>
#include <cstring>

namespace mvroi {

namespace {

constexpr size_t WORD = sizeof(uint64_t);

// A pixel whose set-ness differs from the pixel above it.
struct Change {
    uint32_t col;
    uint32_t row;
};

// The changes down every column, found row by row so the mask is read in
// memory order; equal 8-byte words (almost all of them) are skipped whole.
void rowChanges(const uint8_t* pixels, size_t w, size_t h, std::vector<Change>* changes) {
    size_t whole = w / WORD * WORD;
    auto compare = [changes](const uint8_t* above, const uint8_t* here, size_t from, size_t to, size_t row) {
        for (size_t k = from; k < to; ++k)
            if ((above[k] != 0) != (here[k] != 0))
                changes->push_back({static_cast<uint32_t>(k), static_cast<uint32_t>(row)});
    };
    for (size_t row = 1; row < h; ++row) {
        const uint8_t* above = pixels + (row - 1) * w;
        const uint8_t* here = above + w;
        if (std::memcmp(above, here, w) == 0) continue;
        for (size_t col = 0; col < whole; col += WORD) {
            uint64_t a, b;
            std::memcpy(&a, above + col, WORD);
            std::memcpy(&b, here + col, WORD);
            if (a != b) compare(above, here, col, col + WORD, row);
        }
        compare(above, here, whole, w, row);
    }
}

} // namespace

std::vector<uint32_t> cocoRunLengths(const uint8_t* pixels, int width, int height) {
    size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    std::vector<Change> changes;
    // Room for a few boundaries down every column and along every row: what
    // masks of a handful of shapes have, so the vector rarely grows.
    changes.reserve(4 * (w + h));
    rowChanges(pixels, w, h, &changes);
    // The changes column by column (rows stay in order within a column).
    std::vector<uint32_t> start(w + 1, 0), rows(changes.size());
    for (const Change& c : changes) ++start[c.col + 1];
    for (size_t col = 0; col < w; ++col) start[col + 1] += start[col];
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (const Change& c : changes) rows[fill[c.col]++] = c.row;

    std::vector<uint32_t> counts;
    // A count per change, per column start and the last: never more.
    counts.reserve(changes.size() + w + 1);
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
        // A column's first pixel continues the run of the previous column's last one.
        if ((pixels[col] != 0) != runSet) changeAt(columnStart);
        for (uint32_t k = start[col]; k < start[col + 1]; ++k) changeAt(columnStart + rows[k]);
    }
    counts.push_back(static_cast<uint32_t>(static_cast<uint64_t>(w) * h - runStart));
    return counts;
}

namespace {

bool countsText(const uint32_t* counts, int32_t count, std::string* text) {
    // 7 characters hold any count's value.
    text->resize(static_cast<size_t>(count) * 7);
    int32_t length = 0;
    if (iroiCocoToText(counts, count, &(*text)[0], static_cast<int32_t>(text->size()), &length) != 0) return false;
    text->resize(static_cast<size_t>(length));
    return true;
}

} // namespace

std::string cocoCountsText(const std::vector<uint32_t>& counts) {
    std::string text;
    countsText(counts.data(), static_cast<int32_t>(counts.size()), &text);
    return text;
}

bool regionCountsText(const IroiRegion* region, std::string* text) {
    // Kept from one inspection to the next: a worker's counts stop growing.
    thread_local std::vector<uint32_t> counts(1);
    int32_t count = 0;
    int32_t code = iroiRegionCoco(region, counts.data(), static_cast<int32_t>(counts.size()), &count);
    if (code == ERR_REGION_CAPACITY) {
        counts.resize(static_cast<size_t>(count));
        code = iroiRegionCoco(region, counts.data(), count, &count);
    }
    return code == 0 && countsText(counts.data(), count, text);
}

} // namespace mvroi
