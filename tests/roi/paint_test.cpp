// SPDX-License-Identifier: Apache-2.0
// The row writer of a first shape, which clears its rows and writes their
// runs in one pass, against the plain writes: zeros over the rows, then
// each run. Rows of every width from one byte, stretches starting at every
// offset from a vector boundary, and runs that touch, span or miss whole
// rows, so that the stretch's changes of value come a byte apart, a vector
// apart and across row ends.
#include <gtest/gtest.h>

#include <algorithm>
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

// A mask of `rows` rows of `width` bytes over the caller's bytes.
IroiMask maskOver(uint8_t* pixels, int32_t width, int32_t rows) {
    IroiMask mask;
    std::memset(&mask, 0, sizeof mask);
    mask.width = width;
    mask.height = rows;
    mask.image.pixels = pixels;
    return mask;
}

// An image of `bytes` random bytes at `offset` in a buffer, between guard
// bytes; fillFree: none of them is 0 or 255, the values a shape writes.
std::vector<uint8_t> guardedImage(SplitMix& rng, size_t offset, size_t bytes, bool fillFree = false) {
    std::vector<uint8_t> got(offset + bytes + GUARD);
    for (uint8_t& v : got) v = static_cast<uint8_t>(fillFree ? 1 + rng.next() % 254 : rng.next());
    std::memset(got.data(), GUARD_BYTE, offset);
    std::memset(got.data() + offset + bytes, GUARD_BYTE, GUARD);
    return got;
}

TEST(IroiPaint, RowRunsOfAFirstShapeMatchPlainWrites) {
    SplitMix rng(0x9a1e7ull);
    for (int32_t c = 0; c < 4000; ++c) {
        const int32_t width = 1 + static_cast<int32_t>(rng.next() % (c % 4 == 0 ? 8 : 300));
        const int32_t rows = 1 + static_cast<int32_t>(rng.next() % 150);
        const size_t offset = rng.next() % 64, bytes = static_cast<size_t>(width) * rows;
        std::vector<uint8_t> got = guardedImage(rng, offset, bytes), want = got;
        std::vector<IroiSpan> runs(rows);
        // Rows alike, mostly covered, or covering a share of a quarter or less.
        const IroiSpan same = randomRun(rng, width);
        const bool alike = rng.next() % 4 == 0;
        for (IroiSpan& r : runs) r = alike ? same : randomRun(rng, width);

        std::memset(want.data() + offset, 0, bytes);
        for (int32_t k = 0; k < rows; ++k)
            for (int32_t j = runs[k].first; j <= runs[k].last; ++j) want[offset + static_cast<size_t>(k) * width + j] = FILL;

        IroiMask mask = maskOver(got.data() + offset, width, rows);
        const IroiPaint paint = {&mask, FILL, true, false, nullptr, nullptr};
        iroiPaintRowRuns(&paint, 0, runs.data(), rows);
        ASSERT_EQ(0, std::memcmp(got.data(), want.data(), got.size()))
            << "case " << c << ": " << rows << " rows of " << width << " at offset " << offset;
    }
}

// The changes of one row of n columns for iroiPaintRowChanges: from none
// to one per column, at most IROI_PARITY_ROW_CROSSINGS, and the words'
// bits past the window set as a caller may leave them.
void randomChanges(SplitMix& rng, int32_t n, uint64_t density, uint64_t* changes, int32_t words) {
    int32_t set = 0;
    for (int32_t k = 0; k < n; ++k)
        if (rng.next() % density == 0 && ++set <= IROI_PARITY_ROW_CROSSINGS) changes[k / 64] ^= uint64_t{1} << (k % 64);
    for (int32_t k = n; k < words * 64; ++k)
        if (rng.next() % 3 == 0) changes[k / 64] ^= uint64_t{1} << (k % 64);
}

// Rows given by their changes of parity, one at a time and in bands,
// against the bytes written one by one: windows of every width up to past
// the run-by-run limit, rows starting at every offset from a cache line
// (a band's rows each at another), first shapes that clear the rows and
// later ones that keep what lies outside their pixels. The call may use
// the words as scratch, and no more of them.
TEST(IroiPaint, RowChangesMatchBytesWrittenOneByOne) {
    SplitMix rng(0xc4a96e5ull);
    constexpr uint64_t GUARD_WORD = 0x5a5a5a5a5a5a5a5aull;
    for (int32_t c = 0; c < 20000; ++c) {
        int32_t width = 1 + static_cast<int32_t>(rng.next() % (c % 3 == 0 ? 100 : 2200));
        // Rows a whole number of 16-byte steps apart, which lie alike.
        if (c % 4 == 1) width = (width + 15) / 16 * 16;
        const int32_t rows = c % 2 == 0 ? 1 : 1 + static_cast<int32_t>(rng.next() % 3);
        const int32_t c0 = static_cast<int32_t>(rng.next() % width);
        const int32_t c1 = c0 + static_cast<int32_t>(rng.next() % (width - c0));
        const int32_t n = c1 - c0 + 1;
        const size_t offset = rng.next() % 64, bytes = static_cast<size_t>(width) * rows;
        const bool clear = rng.next() % 2 == 0;
        const uint8_t fill = rng.next() % 4 == 0 ? 0 : FILL;
        // Each row's scratch words, then a guard word.
        const int32_t words = n / 64 + 2, stride = words + 1;
        std::vector<uint64_t> changes(static_cast<size_t>(stride) * rows, GUARD_WORD);
        const uint64_t density = 1 + rng.next() % (c % 5 == 0 ? 2 : 80);
        for (int32_t r = 0; r < rows; ++r) {
            uint64_t* row = changes.data() + static_cast<size_t>(r) * stride;
            std::fill(row, row + words, 0);
            randomChanges(rng, n, density, row, words);
        }

        std::vector<uint8_t> got = guardedImage(rng, offset, bytes), want = got;
        for (int32_t r = 0; r < rows; ++r) {
            const uint64_t* row = changes.data() + static_cast<size_t>(r) * stride;
            bool odd = false;
            for (int32_t j = 0; j < width; ++j) {
                const bool inside = c0 <= j && j <= c1;
                if (inside) odd ^= ((row[(j - c0) / 64] >> ((j - c0) % 64)) & 1) != 0;
                uint8_t& b = want[offset + static_cast<size_t>(r) * width + j];
                if (inside && odd) b = fill;
                else if (clear) b = 0;
            }
        }

        IroiMask mask = maskOver(got.data() + offset, width, rows);
        const IroiPaint paint = {&mask, fill, clear, false, nullptr, nullptr};
        if (c % 2 == 0) iroiPaintRowChanges(&paint, 0, c0, c1, changes.data());
        else iroiPaintRowsChanges(&paint, 0, rows - 1, c0, c1, changes.data(), stride);
        ASSERT_EQ(0, std::memcmp(got.data(), want.data(), got.size()))
            << "case " << c << ": " << rows << " rows, columns " << c0 << ".." << c1 << " of " << width
            << " at offset " << offset << (clear ? ", clearing" : "") << ", fill " << int{fill};
        for (int32_t r = 0; r < rows; ++r)
            ASSERT_EQ(GUARD_WORD, changes[static_cast<size_t>(r) * stride + words])
                << "case " << c << ": a word past row " << r << "'s scratch written";
    }
}

// A later shape's rows keep every byte outside their runs: one run a row
// (iroiPaintRowRuns) and several (iroiPaintRow, some rows of a first shape
// among them, which zero the rest), against bytes written one by one.
// Runs of every length from one byte to past a few vectors start at
// every offset from a vector boundary; the bytes around them never hold
// the fill, so that any store outside a run shows, and rows whose runs
// stay off the row's ends keep guard columns on both sides of each row.
TEST(IroiPaint, RunsOverKeptBytesMatchBytesWrittenOneByOne) {
    SplitMix rng(0x7b3e1c9ull);
    for (int32_t c = 0; c < 6000; ++c) {
        const int32_t width = 1 + static_cast<int32_t>(rng.next() % (c % 3 == 0 ? 80 : 700));
        const int32_t rows = 1 + static_cast<int32_t>(rng.next() % 70);
        const size_t offset = rng.next() % 64, bytes = static_cast<size_t>(width) * rows;
        const uint8_t fill = rng.next() % 4 == 0 ? 0 : FILL;
        const bool several = c % 2 == 1;
        // A first shape's rows given one by one: zeros around the runs.
        const bool clear = several && rng.next() % 4 == 0;
        // Guard columns at each end of every row when the row is wide enough.
        const int32_t margin = rng.next() % 2 == 0 && width > 8 ? 1 + static_cast<int32_t>(rng.next() % 4) : 0;
        std::vector<uint8_t> got = guardedImage(rng, offset, bytes, true), want = got;

        if (clear) std::memset(want.data() + offset, 0, bytes);
        const int32_t inner = width - 2 * margin;
        std::vector<std::vector<IroiSpan>> rowRuns(rows);
        for (int32_t k = 0; k < rows; ++k) {
            const int32_t count = several ? static_cast<int32_t>(rng.next() % 5) : 1;
            // A first shape's runs come in order, apart: pairs of sorted distinct columns.
            std::vector<int32_t> ends;
            for (int32_t r = 0; clear && r < 2 * count; ++r) ends.push_back(static_cast<int32_t>(rng.next() % inner));
            std::sort(ends.begin(), ends.end());
            ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
            for (int32_t r = 0; r < count; ++r) {
                if (clear && 2 * r + 1 >= static_cast<int32_t>(ends.size())) break;
                IroiSpan run = clear ? IroiSpan{ends[2 * r], ends[2 * r + 1]} : randomRun(rng, inner);
                run.first += margin;
                run.last += margin;
                rowRuns[k].push_back(run);
                for (int32_t j = run.first; j <= run.last; ++j) want[offset + static_cast<size_t>(k) * width + j] = fill;
            }
        }

        IroiMask mask = maskOver(got.data() + offset, width, rows);
        const IroiPaint paint = {&mask, fill, clear, false, nullptr, nullptr};
        if (several) {
            for (int32_t k = 0; k < rows; ++k)
                iroiPaintRow(&paint, k, rowRuns[k].data(), static_cast<int32_t>(rowRuns[k].size()));
        } else {
            std::vector<IroiSpan> runs(rows);
            for (int32_t k = 0; k < rows; ++k) runs[k] = rowRuns[k][0];
            iroiPaintRowRuns(&paint, 0, runs.data(), rows);
        }
        ASSERT_EQ(0, std::memcmp(got.data(), want.data(), got.size()))
            << "case " << c << ": " << rows << " rows of " << width << " at offset " << offset << ", margin "
            << margin << (several ? ", several runs" : "") << (clear ? ", clearing" : "") << ", fill " << int{fill};
    }
}

} // namespace
