// SPDX-License-Identifier: Apache-2.0
// The COCO text codec and measure through the library: texts worked out by
// hand both ways, random counts against a plain encoder (extremes and
// negative differences included), the refusals and the short capacities,
// and area and box against the pixels the counts paint.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mvsupport.h"

namespace {

using Counts = std::vector<uint32_t>;

// The format written out as plainly as it reads.
std::string plainText(const Counts& counts) {
    std::string out;
    for (size_t k = 0; k < counts.size(); ++k) {
        // The first three counts are written as they are. From the fourth on, the count two places
        // back is subtracted, in 64 bits so that the difference can go negative: in {1, 50, 1, 2}
        // the fourth becomes 2 - 50 = -48.
        int64_t x = static_cast<int64_t>(counts[k]) - (k > 2 ? static_cast<int64_t>(counts[k - 2]) : 0);
        for (;;) {
            // Five bits at a time, lowest first. For -48 the group is 16 and x becomes -2, giving
            // 48 + 16 + 32 = '`'; then the group is 30 and x becomes -1, giving 48 + 30 = 'N'.
            const int64_t group = x & 0x1f;
            x >>= 5;
            // A reader takes bit 0x10 of the last group as the sign, so writing stops only when
            // the rest agrees with it. 999 gives groups 7 and 31; after the 31 x is 0 but the bit
            // is set, so a third group of 0 follows: "Wo0".
            const bool last = (group & 0x10) != 0 ? x == -1 : x == 0;
            out += static_cast<char>(48 + group + (last ? 0 : 0x20));
            if (last) break;
        }
    }
    return out;
}

std::string toText(const Counts& counts) {
    // A difference of two 32-bit counts needs at most 33 bits with its sign, which fits 7 groups
    // of 5. The extra byte holds a '#' that must survive behind the longest text.
    std::string text(7 * counts.size() + 1, '#');
    int32_t length = -1;
    EXPECT_EQ(0, iroiCocoToText(counts.data(), static_cast<int32_t>(counts.size()), text.data(),
                                static_cast<int32_t>(text.size()), &length));
    EXPECT_EQ('#', text[static_cast<size_t>(length)]) << "a byte past the text was written";
    text.resize(static_cast<size_t>(length));
    return text;
}

int32_t fromText(const std::string& text, Counts* counts) {
    // Each count takes at least one character, so the text length bounds the number of counts.
    counts->assign(text.size() + 1, 0xdeadbeef);
    int32_t count = -1;
    const int32_t code = iroiCocoFromText(text.data(), static_cast<int32_t>(text.size()), counts->data(),
                                          static_cast<int32_t>(counts->size()), &count);
    // On a refusal the filler stays at full length, so callers check the code before they use the
    // counts.
    if (code == 0) counts->resize(static_cast<size_t>(count));
    return code;
}

TEST(IroiCocoText, HandWorkedTextsBothWays) {
    const struct {
        Counts counts;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{2, 3, 1}, "231"},               // the third count as it is
        {{0, 4}, "04"},
        {{96}, "P3"},                     // two groups
        {{1, 1, 5, 2, 1}, "1151L"},       // from the fourth on: differences
        {{999, 1}, "Wo01"},               // a positive value with the 0x10 bit takes a sign group
        {{1, 50, 1, 2}, "1b11`N"},        // a negative difference over two groups
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, toText(c.counts));
        Counts back;
        ASSERT_EQ(0, fromText(c.text, &back)) << c.text;
        EXPECT_EQ(c.counts, back) << c.text;
    }
}

TEST(IroiCocoText, RandomCountsRoundTripAndMatchThePlainEncoder) {
    std::mt19937 rng(20);
    // 15 and 511 are the largest values that fit one and two groups; 16 and 512 set the sign bit
    // of the top group and need one more.
    const uint32_t extremes[] = {0, 1, 15, 16, 31, 32, 511, 512, 0x7fffffff, 0x80000000u, 0xffffffffu};
    for (int trial = 0; trial < 400; ++trial) {
        // Lengths run from 0 to 39, so empty lists and lists too short for a difference occur too.
        Counts counts(rng() % 40);
        for (uint32_t& c : counts) {
            switch (rng() % 4) {
            case 0: c = extremes[rng() % (sizeof extremes / sizeof *extremes)]; break;
            case 1: c = rng() % 64; break;
            case 2: c = rng() % 100000; break;
            default: c = static_cast<uint32_t>(rng()); break;
            }
        }
        const std::string text = toText(counts);
        // A round trip alone would pass if encoder and decoder shared a mistake; the plain encoder
        // pins the text itself.
        ASSERT_EQ(plainText(counts), text);
        Counts back;
        ASSERT_EQ(0, fromText(text, &back));
        ASSERT_EQ(counts, back);
    }
}

TEST(IroiCocoText, RefusesMalformedTexts) {
    // Valid characters run from '0' (48) to 'o' (48 + 63): five value bits plus 0x20 when another
    // group follows. 'P' is a group of 0 that continues.
    const struct {
        const char* why;
        std::string text;
    } bad[] = {
        {"a character below '0'", "4 "},
        {"a character above 'o'", "1p"},
        {"a byte above 127", std::string("1") + static_cast<char>(0xc3)},
        {"the text ends inside a value", "P"},
        {"a value of 8 groups", "PPPPPPP0"},
        {"a negative first count", "O"},          // -1
        {"a negative count from a difference", "111N"},  // the fourth: 1 + (-2)
        {"a count above UINT32_MAX", "0oooooo4"},        // 2^32 + 2^30 - 1 ("0oooooo3" is UINT32_MAX)
    };
    for (const auto& b : bad) {
        Counts counts(b.text.size() + 1, 7);
        int32_t count = -5;
        EXPECT_EQ(ERR_REGION_BAD_COCO, iroiCocoFromText(b.text.data(), static_cast<int32_t>(b.text.size()),
                                                        counts.data(), static_cast<int32_t>(counts.size()), &count))
            << b.why;
        // A refused text leaves the caller's count as it was.
        EXPECT_EQ(-5, count) << b.why;
    }
    uint32_t one = 0;
    int32_t n = 0;
    EXPECT_EQ(ERR_REGION_BAD_COCO, iroiCocoFromText("1", -1, &one, 1, &n));
    EXPECT_EQ(ERR_REGION_BAD_COCO, iroiCocoToText(&one, -1, nullptr, 0, &n));
    EXPECT_EQ(ERR_NULL_ARGUMENT, iroiCocoFromText(nullptr, 1, &one, 1, &n));
    EXPECT_EQ(ERR_NULL_ARGUMENT, iroiCocoFromText("1", 1, &one, 1, nullptr));
    EXPECT_EQ(ERR_NULL_ARGUMENT, iroiCocoToText(nullptr, 1, nullptr, 0, &n));
    Counts largest;
    EXPECT_EQ(0, fromText("0oooooo3", &largest));
    EXPECT_EQ((Counts{0, 0xffffffffu}), largest);
    // A null buffer is refused when it comes with a capacity; with capacity 0 it asks for the
    // length, as the next test does.
    EXPECT_EQ(ERR_NULL_ARGUMENT, iroiCocoToText(&one, 1, nullptr, 7, &n));
}

TEST(IroiCocoText, ShortCapacitiesTellWhatIsNeeded) {
    const Counts counts = {1, 1, 5, 2, 1};
    // The comparison below ends at the array's own terminator, so it also shows that the codec
    // appends none.
    char text[8] = "#######";
    int32_t length = -1;
    EXPECT_EQ(ERR_REGION_CAPACITY, iroiCocoToText(counts.data(), 5, text, 4, &length));
    EXPECT_EQ(5, length);
    EXPECT_STREQ("1151###", text) << "the values that fit are written, no more";
    std::string long_text(30, '#');
    const Counts wide = {0, 0xffffffffu, 3, 0};  // 1 + 7 + 1 characters, then 7 of 0 - (2^32 - 1)
    EXPECT_EQ(ERR_REGION_CAPACITY, iroiCocoToText(wide.data(), 4, long_text.data(), 10, &length));
    EXPECT_EQ(16, length);
    // After 9 characters one place is left, too few for the 7 of the last value, so 30 - 9 = 21
    // fillers remain.
    EXPECT_EQ(toText({0, 0xffffffffu, 3}) + std::string(21, '#'), long_text)
        << "a value that does not fit whole is not begun";
    EXPECT_EQ(ERR_REGION_CAPACITY, iroiCocoToText(counts.data(), 5, nullptr, 0, &length));
    EXPECT_EQ(5, length);

    Counts back(5, 0);
    int32_t count = -1;
    EXPECT_EQ(ERR_REGION_CAPACITY, iroiCocoFromText("1151L", 5, back.data(), 2, &count));
    // The count covers the whole text, not just the two that were stored, so a caller can size a
    // second call from it.
    EXPECT_EQ(5, count);
    EXPECT_EQ((Counts{1, 1, 0, 0, 0}), back) << "the first counts that fit are written, no more";
    EXPECT_EQ(ERR_REGION_CAPACITY, iroiCocoFromText("1151L", 5, nullptr, 0, &count));
    EXPECT_EQ(5, count);
}

// Area and box of counts, from the pixels they set in a column-major image.
void plainMeasure(const Counts& counts, int32_t height, int64_t* area, IroiBox* box) {
    *area = 0;
    *box = IroiBox{0, 0, -1, -1};
    // Index of the pixel down the columns. With height 3, counts {4, 2} set pixels 4 and 5: column
    // 1, rows 1 and 2.
    int64_t at = 0;
    bool first = true;
    for (size_t k = 0; k < counts.size(); ++k)
        for (uint32_t p = 0; p < counts[k]; ++p, ++at) {
            // Counts at even places are unset runs; the loop header still moves the position past
            // them.
            if (k % 2 == 0) continue;
            const int32_t col = static_cast<int32_t>(at / height), row = static_cast<int32_t>(at % height);
            ++*area;
            // The empty box starts at column and row 0, which would hold the minima there, so the
            // first set pixel replaces it.
            if (first) *box = IroiBox{col, row, col, row};
            first = false;
            box->minCol = std::min(box->minCol, col), box->maxCol = std::max(box->maxCol, col);
            box->minRow = std::min(box->minRow, row), box->maxRow = std::max(box->maxRow, row);
        }
}

TEST(IroiCocoMeasure, AgreesWithThePixelsTheCountsSet) {
    std::mt19937 rng(21);
    for (int trial = 0; trial < 3000; ++trial) {
        const int32_t height = 1 + static_cast<int32_t>(rng() % 9), width = 1 + static_cast<int32_t>(rng() % 9);
        // Counts of random lengths (0 anywhere) that cover the image.
        Counts counts;
        int64_t left = int64_t{width} * height;
        while (left > 0) {
            // Runs of up to 29 pixels in every third trial can span several columns, while the
            // others stay below 5. Capping at what is left makes the counts add up to exactly the
            // image.
            const uint32_t c = static_cast<uint32_t>(std::min<int64_t>(left, rng() % (trial % 3 == 0 ? 30 : 5)));
            counts.push_back(c);
            left -= c;
        }
        int64_t area = -1, wantArea = -1;
        // Coordinates in these images end at 8, so a field left at 9 cannot match.
        IroiBox box{9, 9, 9, 9}, want;
        ASSERT_EQ(0, iroiCocoMeasure(counts.data(), static_cast<int32_t>(counts.size()), height, &area, &box));
        plainMeasure(counts, height, &wantArea, &want);
        ASSERT_EQ(wantArea, area) << trial;
        ASSERT_EQ(want.minCol, box.minCol) << trial;
        ASSERT_EQ(want.minRow, box.minRow) << trial;
        ASSERT_EQ(want.maxCol, box.maxCol) << trial;
        ASSERT_EQ(want.maxRow, box.maxRow) << trial;
    }
    int64_t area;
    IroiBox box;
    const uint32_t one = 1;
    EXPECT_EQ(ERR_REGION_BAD_COCO, iroiCocoMeasure(&one, 1, 0, &area, &box));
    EXPECT_EQ(ERR_REGION_BAD_COCO, iroiCocoMeasure(&one, -1, 1, &area, &box));
    EXPECT_EQ(ERR_NULL_ARGUMENT, iroiCocoMeasure(&one, 1, 1, nullptr, &box));
    // No counts at all is valid input, even with a null pointer, and gives the empty box.
    EXPECT_EQ(0, iroiCocoMeasure(nullptr, 0, 1, &area, &box));
    EXPECT_EQ(0, area);
    EXPECT_EQ(-1, box.maxCol);
}

} // namespace
