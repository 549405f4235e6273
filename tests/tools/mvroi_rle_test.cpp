// SPDX-License-Identifier: Apache-2.0
// COCO run lengths and their compressed text against fixtures worked out
// by hand from the format's rules, the text read back by an independent
// decoder, and the word-wise pixel count against the byte-wise one.
#include "rle.h"
#include "road.h"

#include "support/hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace mvroi;

// The compressed text back to run lengths, written from the format's
// description: chunks of 5 bits least significant first, 0x20 continues,
// 0x10 in the last chunk is the sign; from the fourth count on each value
// is added to the count two before.
std::vector<uint32_t> decodeCounts(const std::string& text) {
    std::vector<int64_t> counts;
    for (size_t p = 0; p < text.size();) {
        int64_t x = 0;
        int shift = 0;
        bool more = true;
        while (more) {
            int64_t c = text[p++] - 48;
            x |= (c & 0x1f) << shift;
            more = (c & 0x20) != 0;
            shift += 5;
            if (!more && (c & 0x10) != 0) x |= -(int64_t{1} << shift);
        }
        if (counts.size() > 2) x += counts[counts.size() - 2];
        counts.push_back(x);
    }
    return std::vector<uint32_t>(counts.begin(), counts.end());
}

struct Fixture {
    const char* label;
    int width, height;
    std::vector<uint8_t> pixels; // row-major
    std::vector<uint32_t> counts;
    const char* text;
};

const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> cases = {
        {"all clear", 2, 2, {0, 0, 0, 0}, {4}, "4"},
        {"all set: the clear run first, 0 long", 2, 2, {255, 255, 255, 255}, {0, 4}, "04"},
        // columns 0..2 hold 0,1,0 and column 3 is clear
        {"a row segment, runs crossing columns", 4, 3, {0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0},
         {1, 1, 2, 1, 2, 1, 4}, "1120002"},
        // column-major 1,1 then 0,1: the fourth count is 1 - 2 = -1, one chunk 31 with its sign bit
        {"a negative difference", 2, 2, {255, 0, 255, 255}, {0, 2, 1, 1}, "021O"},
        // 5 clear, 3 set, 1 clear, 1 set: the fourth count is 1 - 3 = -2, chunk 30
        {"one column", 1, 10, {0, 0, 0, 0, 0, 9, 9, 9, 0, 1}, {5, 3, 1, 1}, "531N"},
        // 100 = 3 * 32 + 4: chunk 4 with the continuation bit, then 3
        {"a count of two chunks", 1, 100, std::vector<uint8_t>(100, 0), {100}, "T3"},
        // 16 has the sign bit set in its first chunk, so a 0 chunk must follow
        {"a count that looks negative", 1, 16, std::vector<uint8_t>(16, 0), {16}, "`0"},
    };
    return cases;
}

TEST(MvroiRle, FixturesGiveTheirCountsAndText) {
    for (const Fixture& f : fixtures()) {
        std::vector<uint32_t> counts = cocoRunLengths(f.pixels.data(), f.width, f.height);
        EXPECT_EQ(counts, f.counts) << f.label;
        EXPECT_EQ(cocoCountsText(counts), f.text) << f.label;
        EXPECT_EQ(decodeCounts(f.text), f.counts) << f.label;
    }
}

// Random masks of many widths (the word-wise scan has a tail) and densities.
TEST(MvroiRle, TextDecodesBackToTheMask) {
    SplitMix random(7);
    for (int trial = 0; trial < 200; ++trial) {
        int width = 1 + static_cast<int>(random.next() % 40), height = 1 + static_cast<int>(random.next() % 30);
        uint64_t density = random.next() % 5;
        std::vector<uint8_t> pixels(static_cast<size_t>(width * height));
        // Blocks of equal rows too, as real masks have.
        for (size_t k = 0; k < pixels.size(); ++k) {
            bool copyAbove = k >= static_cast<size_t>(width) && random.next() % 4 != 0;
            uint8_t fresh = random.next() % 5 < density ? 255 : 0;
            pixels[k] = copyAbove ? pixels[k - static_cast<size_t>(width)] : fresh;
        }
        std::vector<uint32_t> counts = decodeCounts(cocoCountsText(cocoRunLengths(pixels.data(), width, height)));
        std::vector<uint8_t> back;
        for (size_t k = 0; k < counts.size(); ++k) back.insert(back.end(), counts[k], k % 2 == 0 ? 0 : 255);
        ASSERT_EQ(back.size(), pixels.size());
        for (int col = 0; col < width; ++col)
            for (int row = 0; row < height; ++row)
                ASSERT_EQ(back[static_cast<size_t>(col * height + row)] != 0,
                          pixels[static_cast<size_t>(row * width + col)] != 0)
                    << trial << ": " << width << "x" << height << " at " << col << ", " << row;
    }
}

// Sparse random bytes, and all bytes set: a block counter that overflowed would show there.
TEST(MvroiRle, BlockCountEqualsByteCount) {
    SplitMix random(11);
    std::vector<uint8_t> sparse(1000), full(1000, 0xff);
    for (uint8_t& b : sparse) b = random.next() % 3 == 0 ? static_cast<uint8_t>(random.next()) : 0;
    for (const std::vector<uint8_t>* bytes : {&sparse, &full})
        for (size_t length : {0, 1, 7, 8, 9, 63, 64, 65, 239, 240, 241, 255, 256, 480, 481, 999, 1000}) {
            int64_t expected = 0;
            for (size_t k = 0; k < length; ++k) expected += (*bytes)[k] != 0;
            EXPECT_EQ(countSet(bytes->data(), length), expected) << length;
        }
}

} // namespace
