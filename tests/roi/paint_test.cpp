// SPDX-License-Identifier: Apache-2.0
// The row writer of a first shape, which clears its rows and writes their
// runs in one pass, against the plain writes: zeros over the rows, then
// each run. Rows of every width from one byte, stretches starting at every
// offset from a vector boundary, and runs that touch, span or miss whole
// rows, so that the stretch's changes of value come a byte apart, a vector
// apart and across row ends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "roi/paint.h"
#include "support/hash.h"

namespace {

constexpr uint8_t FILL = 255;
constexpr size_t GUARD = 64;
constexpr uint8_t GUARD_BYTE = 0xa5;

IroiSpan randomRun(SplitMix& rng, int32_t width) {
    const int32_t a = static_cast<int32_t>(rng.next() % width), b = static_cast<int32_t>(rng.next() % width);
    switch (rng.next() % 8) {
        case 0: return IroiSpan{a, a - 1};                        // none
        case 1: return IroiSpan{0, width - 1};                    // the whole row
        case 2: return IroiSpan{0, a};                            // from the row's start
        case 3: return IroiSpan{a, width - 1};                    // to the row's end
        case 4: return IroiSpan{a, a};                            // one pixel
        default: return a <= b ? IroiSpan{a, b} : IroiSpan{b, a}; // anywhere
    }
}

TEST(IroiPaint, RowRunsOfAFirstShapeMatchPlainWrites) {
    SplitMix rng(0x9a1e7ull);
    for (int32_t c = 0; c < 4000; ++c) {
        const int32_t width = 1 + static_cast<int32_t>(rng.next() % (c % 4 == 0 ? 8 : 300));
        const int32_t rows = 1 + static_cast<int32_t>(rng.next() % 150);
        const size_t offset = rng.next() % 64, bytes = static_cast<size_t>(width) * rows;
        std::vector<uint8_t> got(offset + bytes + GUARD), want;
        for (uint8_t& v : got) v = static_cast<uint8_t>(rng.next());
        std::memset(got.data(), GUARD_BYTE, offset);
        std::memset(got.data() + offset + bytes, GUARD_BYTE, GUARD);
        want = got;
        std::vector<IroiSpan> runs(rows);
        // Rows alike, mostly covered, or covering a share of a quarter or less.
        const IroiSpan same = randomRun(rng, width);
        const bool alike = rng.next() % 4 == 0;
        for (IroiSpan& r : runs) r = alike ? same : randomRun(rng, width);

        std::memset(want.data() + offset, 0, bytes);
        for (int32_t k = 0; k < rows; ++k)
            for (int32_t j = runs[k].first; j <= runs[k].last; ++j) want[offset + static_cast<size_t>(k) * width + j] = FILL;

        IroiMask mask;
        std::memset(&mask, 0, sizeof mask);
        mask.width = width;
        mask.height = rows;
        mask.image.pixels = got.data() + offset;
        const IroiPaint paint = {&mask, FILL, true, false, nullptr, nullptr};
        iroiPaintRowRuns(&paint, 0, runs.data(), rows);
        ASSERT_EQ(0, std::memcmp(got.data(), want.data(), got.size()))
            << "case " << c << ": " << rows << " rows of " << width << " at offset " << offset;
    }
}

// A row given by its changes of parity, against the bytes written one by
// one: windows of every width up to past the run-by-run limit, starting at
// every offset from a cache line, changes from none to one per column, and
// bits past the window set as a caller may leave them; first shapes that
// clear the row, later ones that keep what lies outside their pixels.
TEST(IroiPaint, RowChangesMatchBytesWrittenOneByOne) {
    SplitMix rng(0xc4a96e5ull);
    for (int32_t c = 0; c < 20000; ++c) {
        const int32_t width = 1 + static_cast<int32_t>(rng.next() % (c % 3 == 0 ? 100 : 2200));
        const int32_t c0 = static_cast<int32_t>(rng.next() % width);
        const int32_t c1 = c0 + static_cast<int32_t>(rng.next() % (width - c0));
        const int32_t n = c1 - c0 + 1;
        const size_t offset = rng.next() % 64;
        const bool clear = rng.next() % 2 == 0;
        const uint8_t fill = rng.next() % 4 == 0 ? 0 : FILL;
        // The words the call may use as scratch, and a guard after them.
        std::vector<uint64_t> changes(static_cast<size_t>(n) / 64 + 3);
        constexpr uint64_t GUARD_WORD = 0x5a5a5a5a5a5a5a5aull;
        changes.back() = GUARD_WORD;
        const uint64_t density = 1 + rng.next() % (c % 5 == 0 ? 2 : 80);
        for (int32_t k = 0; k < n && k < IROI_PARITY_ROW_CROSSINGS * 4; ++k)
            if (rng.next() % density == 0) changes[k / 64] ^= uint64_t{1} << (k % 64);
        // At most IROI_PARITY_ROW_CROSSINGS set: the first ones kept.
        int32_t set = 0;
        for (int32_t k = 0; k < n; ++k) {
            const uint64_t bit = uint64_t{1} << (k % 64);
            if ((changes[k / 64] & bit) != 0 && ++set > IROI_PARITY_ROW_CROSSINGS) changes[k / 64] &= ~bit;
        }
        // Ignored bits past the window.
        const int32_t words = static_cast<int32_t>(changes.size()) - 1;
        for (int32_t k = n; k < words * 64; ++k)
            if (rng.next() % 3 == 0) changes[k / 64] ^= uint64_t{1} << (k % 64);

        std::vector<uint8_t> got(offset + width + GUARD), want;
        for (uint8_t& v : got) v = static_cast<uint8_t>(rng.next());
        std::memset(got.data(), GUARD_BYTE, offset);
        std::memset(got.data() + offset + width, GUARD_BYTE, GUARD);
        want = got;
        bool odd = false;
        for (int32_t j = 0; j < width; ++j) {
            const bool inside = c0 <= j && j <= c1;
            if (inside) odd ^= ((changes[(j - c0) / 64] >> ((j - c0) % 64)) & 1) != 0;
            uint8_t& b = want[offset + j];
            if (inside && odd) b = fill;
            else if (clear) b = 0;
        }

        IroiMask mask;
        std::memset(&mask, 0, sizeof mask);
        mask.width = width;
        mask.height = 1;
        mask.image.pixels = got.data() + offset;
        const IroiPaint paint = {&mask, fill, clear, false, nullptr, nullptr};
        iroiPaintRowChanges(&paint, 0, c0, c1, changes.data());
        ASSERT_EQ(0, std::memcmp(got.data(), want.data(), got.size()))
            << "case " << c << ": columns " << c0 << ".." << c1 << " of " << width << " at offset " << offset
            << (clear ? ", clearing" : "") << ", fill " << int{fill};
        ASSERT_EQ(GUARD_WORD, changes.back()) << "case " << c << ": a word past the scratch written";
    }
}

} // namespace
