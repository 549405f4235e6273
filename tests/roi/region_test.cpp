// SPDX-License-Identifier: Apache-2.0
// The region calls through the library as users make them: sizes, the
// codes of bad input (which leave the output as it was), painting only the
// region's bytes, small regions worked out by hand, empty and full ones,
// the COCO capacity, several readers at once and running out of memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "roi/region_support.h"
#include "roi/roi_test_util.h"

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Set where the last test can cap its own address space: it needs setrlimit and /proc, and the
// address and thread sanitizers reserve so much address space for themselves that such a cap would
// not work under them.
#define CAP_WITH_RLIMIT 1
#include <sys/resource.h>
#endif

using namespace roitest;
using namespace regiontest;

namespace {

// A region of the given runs (rows in order), made through a mask.
void setRuns(IroiRegion* region, int32_t width, int32_t height, const std::vector<PixelRun>& runs) {
    // Rows of the mask are packed, so the stride passed below is the width. Both ends of a
    // PixelRun are inclusive: {1, 8, 8} sets one pixel. The region finds its runs anew from the
    // pixels, so two given runs that touch come back as one.
    std::vector<uint8_t> mask(static_cast<size_t>(width) * height, 0);
    for (const PixelRun& r : runs)
        for (int32_t c = r.col0; c <= r.col1; ++c) mask[static_cast<size_t>(r.row) * width + c] = 1;
    // A failed ASSERT leaves only this helper, not the test that called it; the test then goes on
    // with the region as the failed call left it.
    ASSERT_EQ(0, iroiRegionFromMask(region, mask.data(), width));
}

TEST(IroiRegion, CreateFollowsTheMaskSizeRules) {
    // The handle starts as a recognisable non-null value, its own address, which the test compares
    // but never follows. That tells "left alone" from "set to null".
    IroiRegion* region = reinterpret_cast<IroiRegion*>(&region);
    IroiRegion* const untouched = region;
    EXPECT_EQ(ERR_NULL_ARGUMENT, iroiRegionCreate(&region, nullptr));
    // The two kinds of failure treat the handle differently: a null size leaves it as it was,
    // while a bad size (below) sets it to null.
    EXPECT_EQ(untouched, region);
    const IroiSize one = {1, 1};
    EXPECT_EQ(ERR_NULL_ARGUMENT, iroiRegionCreate(nullptr, &one));
    // The last pair has sides that are fine alone but too many pixels: 46341 x 46341 is
    // 2147488281, just past the int32 maximum of 2147483647. The accepted 46000 x 46000 below is
    // 2116000000, which fits.
    const IroiSize bad[] = {{0, 1}, {1, 0}, {-5, 10}, {10, -5}, {2147483647, 1}, {46341, 46341}};
    for (const IroiSize& size : bad) {
        // Put the marker back on each pass: the call before has set the handle to null, and the
        // null check would otherwise hold without this call doing anything.
        region = untouched;
        EXPECT_EQ(ERR_BAD_MASK_SIZE, iroiRegionCreate(&region, &size)) << size.width << " x " << size.height;
        EXPECT_EQ(nullptr, region);
    }
    // The largest sizes a mask may have are fine: nothing is allocated per pixel.
    const IroiSize largest[] = {{2147483647 - 8, 1}, {1, 2147483647 / 9}, {46000, 46000}};
    for (const IroiSize& size : largest) {
        ASSERT_EQ(0, iroiRegionCreate(&region, &size));
        EXPECT_TRUE(runsOf(region).empty());
        // These handles are raw, with no Region to own them, so each is released before the next
        // create overwrites the pointer.
        EXPECT_EQ(0, iroiRegionRelease(region));
    }
    // Releasing null is reported as an error, not passed over as free() would; the Region helper
    // therefore tests its pointer first.
    EXPECT_EQ(ERR_NULL_ARGUMENT, iroiRegionRelease(nullptr));
}

// Every bad call on a region holding a few runs: its code, and the region
// (and the caller's buffer) as it was.
TEST(IroiRegion, BadInputLeavesTheOutputAsItWas) {
    constexpr int32_t W = 20, H = 10;
    // One differs from the region only in width and the other only in height, so the combine cases
    // show that each dimension is checked by itself.
    Region region(W, H), other(W, H), smaller(W - 1, H), taller(W, H + 1);
    // A row with two runs, an empty row, a full row and a single pixel in the last row, so that
    // damage at either edge or between runs shows.
    setRuns(region.get(), W, H, {{1, 2, 5}, {1, 8, 8}, {4, 0, 19}, {9, 3, 3}});
    setRuns(other.get(), W, H, {{1, 4, 9}});
    // A copy, not the pointer iroiRegionRuns hands out: that one leads into the region's own
    // memory and would change along with it.
    const std::vector<IroiRun> before = runsOf(region.get());
    IroiRegion* r = region.get();
    ShapeList list{circleShape(10, 5, 4)};
    IroiBox box = {1, 2, 3, 4};
    const IroiRun* runs = nullptr;
    int32_t count = 7;
    IroiPoint tri[3] = {{1, 1}, {10, 1}, {5, 8}}, nanX[3] = {{1, 1}, {NAN, 1}, {5, 8}}, nanY[3] = {{1, 1}, {10, NAN}, {5, 8}};
    // Four bytes a pixel, enough for the widest pixel type of the cases, F32 with its 80 bytes a
    // row.
    std::vector<uint8_t> pixels(static_cast<size_t>(W) * H * 4, 0x33);
    const std::vector<uint8_t> pixelsBefore = pixels;
    IroiMoments moments;
    IroiStats stats;
    // W * H + 1 is the longest a count list without needless zeros can be: every pixel differing
    // from the one before, plus a leading 0 when the first pixel is set.
    std::vector<uint32_t> coco(W * H + 1, 0xabcdef);
    const std::vector<uint32_t> cocoBefore = coco;
    // The image has 200 pixels. The sums are 199, then 201, then 4294967295 + 201 = 4294967496,
    // which cut to 32 bits is exactly 200: a total kept in uint32_t would accept the last list.
    const uint32_t shortSum[] = {W * H - 1}, longSum[] = {W * H, 1}, wrapping[] = {0xffffffffu, W * H + 1};
    struct Case {
        const char* name;
        int32_t code;
        std::function<int32_t()> call;
    };
    // The calls capture by reference and run only in the loop below. Where r is the output of a
    // combine it is mostly an operand too, so a write made before the checks would show in its
    // runs. Strides are in bytes: a row of 20 pixels needs 20 for U8, 40 for U16 and 80 for F32,
    // and the cases give 19, 39 and 78.
    const Case cases[] = {
        {"process null region", ERR_NULL_ARGUMENT, [&] { return iroiRegionProcess(nullptr, list.get(), &box); }},
        {"process null list", ERR_NULL_ARGUMENT, [&] { return iroiRegionProcess(r, nullptr, &box); }},
        {"process null box", ERR_NULL_ARGUMENT, [&] { return iroiRegionProcess(r, list.get(), nullptr); }},
        {"runs null", ERR_NULL_ARGUMENT, [&] { return iroiRegionRuns(r, nullptr, &count); }},
        {"runs null count", ERR_NULL_ARGUMENT, [&] { return iroiRegionRuns(r, &runs, nullptr); }},
        {"combine null a", ERR_NULL_ARGUMENT, [&] { return iroiRegionCombine(r, nullptr, other.get(), IROI_UNION); }},
        {"combine null b", ERR_NULL_ARGUMENT, [&] { return iroiRegionCombine(r, r, nullptr, IROI_UNION); }},
        {"combine narrower", ERR_REGION_SIZE_MISMATCH, [&] { return iroiRegionCombine(r, r, smaller.get(), IROI_XOR); }},
        {"combine taller", ERR_REGION_SIZE_MISMATCH, [&] { return iroiRegionCombine(r, taller.get(), r, IROI_XOR); }},
        {"combine op 0", ERR_REGION_BAD_OP, [&] { return iroiRegionCombine(r, r, other.get(), 0); }},
        {"combine op 5", ERR_REGION_BAD_OP, [&] { return iroiRegionCombine(r, r, other.get(), 5); }},
        {"combine op -1", ERR_REGION_BAD_OP, [&] { return iroiRegionCombine(r, other.get(), r, -1); }},
        {"polygon null", ERR_NULL_ARGUMENT, [&] { return iroiRegionPolygon(r, nullptr, 3); }},
        {"polygon 2", ERR_REGION_BAD_POLYGON, [&] { return iroiRegionPolygon(r, tri, 2); }},
        {"polygon 0", ERR_REGION_BAD_POLYGON, [&] { return iroiRegionPolygon(r, tri, 0); }},
        {"polygon -3", ERR_REGION_BAD_POLYGON, [&] { return iroiRegionPolygon(r, tri, -3); }},
        {"polygon NaN x", ERR_REGION_BAD_POLYGON, [&] { return iroiRegionPolygon(r, nanX, 3); }},
        {"polygon NaN y", ERR_REGION_BAD_POLYGON, [&] { return iroiRegionPolygon(r, nanY, 3); }},
        {"from mask null", ERR_NULL_ARGUMENT, [&] { return iroiRegionFromMask(r, nullptr, W); }},
        {"from mask stride", ERR_REGION_BAD_STRIDE, [&] { return iroiRegionFromMask(r, pixels.data(), W - 1); }},
        {"from mask stride -W", ERR_REGION_BAD_STRIDE, [&] { return iroiRegionFromMask(r, pixels.data(), -W); }},
        {"paint null region", ERR_NULL_ARGUMENT, [&] { return iroiRegionPaint(nullptr, pixels.data(), W, 1); }},
        {"paint null pixels", ERR_NULL_ARGUMENT, [&] { return iroiRegionPaint(r, nullptr, W, 1); }},
        {"paint stride", ERR_REGION_BAD_STRIDE, [&] { return iroiRegionPaint(r, pixels.data(), W - 1, 1); }},
        {"moments null", ERR_NULL_ARGUMENT, [&] { return iroiRegionMoments(r, nullptr); }},
        {"moments null region", ERR_NULL_ARGUMENT, [&] { return iroiRegionMoments(nullptr, &moments); }},
        {"stats null pixels", ERR_NULL_ARGUMENT, [&] { return iroiRegionStats(r, nullptr, W, IROI_PIXEL_U8, &stats); }},
        {"stats null stats", ERR_NULL_ARGUMENT, [&] { return iroiRegionStats(r, pixels.data(), W, IROI_PIXEL_U8, nullptr); }},
        {"stats type 0", ERR_REGION_BAD_PIXEL_TYPE, [&] { return iroiRegionStats(r, pixels.data(), W, 0, &stats); }},
        {"stats type 4", ERR_REGION_BAD_PIXEL_TYPE, [&] { return iroiRegionStats(r, pixels.data(), W, 4, &stats); }},
        {"stats u8 stride", ERR_REGION_BAD_STRIDE, [&] { return iroiRegionStats(r, pixels.data(), W - 1, IROI_PIXEL_U8, &stats); }},
        {"stats u16 stride", ERR_REGION_BAD_STRIDE, [&] { return iroiRegionStats(r, pixels.data(), 2 * W - 1, IROI_PIXEL_U16, &stats); }},
        {"stats f32 stride", ERR_REGION_BAD_STRIDE, [&] { return iroiRegionStats(r, pixels.data(), 4 * W - 2, IROI_PIXEL_F32, &stats); }},
        {"coco null count", ERR_NULL_ARGUMENT, [&] { return iroiRegionCoco(r, coco.data(), W * H, nullptr); }},
        {"coco null counts", ERR_NULL_ARGUMENT, [&] { return iroiRegionCoco(r, nullptr, W * H, &count); }},
        {"from coco null", ERR_NULL_ARGUMENT, [&] { return iroiRegionFromCoco(r, nullptr, 1); }},
        {"from coco none", ERR_REGION_BAD_COCO, [&] { return iroiRegionFromCoco(r, shortSum, 0); }},
        {"from coco short", ERR_REGION_BAD_COCO, [&] { return iroiRegionFromCoco(r, shortSum, 1); }},
        {"from coco long", ERR_REGION_BAD_COCO, [&] { return iroiRegionFromCoco(r, longSum, 2); }},
        {"from coco wrapping", ERR_REGION_BAD_COCO, [&] { return iroiRegionFromCoco(r, wrapping, 2); }},
    };
    for (const Case& c : cases) {
        // Set again for each case, so that a count written by one call cannot be blamed on the
        // next.
        count = 7;
        EXPECT_EQ(c.code, c.call()) << c.name;
        EXPECT_TRUE(runsOf(r) == before) << c.name;
        EXPECT_TRUE(pixels == pixelsBefore) << c.name;
        EXPECT_TRUE(coco == cocoBefore) << c.name;
        EXPECT_EQ(1, box.minCol) << c.name;
        EXPECT_EQ(7, count) << c.name;
    }
}

TEST(IroiRegion, PaintWritesOnlyTheRegionsPixels) {
    // Each row has 4 bytes of padding after its 13 pixels.
    constexpr int32_t W = 13, H = 6, STRIDE = 17;
    Region a(W, H), b(W, H);
    // Runs at column 0, at the last column and across the whole row, where a fill that is one too
    // long would reach the padding. The two regions share no row and row 4 is in neither, so the
    // second paint must leave all of the first standing.
    setRuns(a.get(), W, H, {{0, 0, 0}, {0, 12, 12}, {2, 3, 9}, {5, 0, 12}});
    setRuns(b.get(), W, H, {{1, 4, 4}, {3, 0, 12}});
    // Three more bytes follow the last row, to catch a write past the end of the image.
    std::vector<uint8_t> image(STRIDE * H + 3, 0x77);
    ASSERT_EQ(0, iroiRegionPaint(a.get(), image.data(), STRIDE, 1));
    ASSERT_EQ(0, iroiRegionPaint(b.get(), image.data(), STRIDE, 2));
    std::string text;
    for (int32_t r = 0; r < H; ++r) {
        text += '\n';
        // Goes to STRIDE and not to W, so that the padding is drawn and compared as well. A byte
        // that is none of the three known values prints as '?'.
        for (int32_t c = 0; c < STRIDE; ++c) {
            const uint8_t v = image[r * STRIDE + c];
            text += v == 1 ? 'a' : v == 2 ? 'b' : v == 0x77 ? '.' : '?';
        }
    }
    EXPECT_EQ("\n"
              "a...........a...."
              "\n....b............"
              "\n...aaaaaaa......."
              "\nbbbbbbbbbbbbb...."
              "\n................."
              "\naaaaaaaaaaaaa....",
              text);
    for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(0x77, image[STRIDE * H + k]);
}

TEST(IroiRegion, SmallRegionsWorkedOutByHand) {
    // Columns 1..2 of rows 0..1 in a 4 x 3 image: column-major order
    // 0 0 0 | 1 1 0 | 1 1 0 | 0 0 0.
    Region square(4, 3);
    setRuns(square.get(), 4, 3, {{0, 1, 2}, {1, 1, 2}});
    uint32_t counts[8];
    int32_t count = 0;
    ASSERT_EQ(0, iroiRegionCoco(square.get(), counts, 8, &count));
    // Read off the columns above: three 0s, two 1s, one 0, two 1s, then the last 0 of column 2
    // together with the three of column 3, making 4. The counts add up to the 12 pixels.
    EXPECT_EQ((std::vector<uint32_t>{3, 2, 1, 2, 4}), std::vector<uint32_t>(counts, counts + count));
    IroiMoments m;
    ASSERT_EQ(0, iroiRegionMoments(square.get(), &m));
    EXPECT_EQ(4, m.area);
    EXPECT_EQ(boxText(box(1, 0, 2, 1)), boxText(m.box));
    EXPECT_EQ(1.5, m.centroidCol);
    EXPECT_EQ(0.5, m.centroidRow);
    // Mean of the squares less the square of the mean: (1 + 1 + 4 + 4) / 4 - 1.5 * 1.5 = 2.5 -
    // 2.25. These values are exact in binary, so plain equality will do.
    EXPECT_EQ(0.25, m.mu20);
    // The mean of row times column is (0 + 0 + 1 + 2) / 4 = 0.75, the same as 1.5 * 0.5, so
    // nothing is left.
    EXPECT_EQ(0.0, m.mu11);
    EXPECT_EQ(0.25, m.mu02);
    // A diagonal: mu11 is the covariance of the coordinates.
    Region diagonal(3, 3);
    setRuns(diagonal.get(), 3, 3, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}});
    ASSERT_EQ(0, iroiRegionMoments(diagonal.get(), &m));
    // (0 + 1 + 4) / 3 - 1 * 1 = 2/3, which a double cannot hold exactly, hence the comparison
    // within a few float steps.
    EXPECT_DOUBLE_EQ(2.0 / 3.0, m.mu11);
    // Pixel (0, 0) in: the counts start with no 0s.
    Region corner(2, 2);
    setRuns(corner.get(), 2, 2, {{0, 0, 0}, {1, 1, 1}});
    ASSERT_EQ(0, iroiRegionCoco(corner.get(), counts, 8, &count));
    // In column order the pixels are 1 0 | 0 1. The list must begin with a count of 0s, so a 0
    // comes first, and the two 0s on either side of the column break make one count.
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 1}), std::vector<uint32_t>(counts, counts + count));
    // A run reaching the last row joins the next column's from row 0.
    Region wrap(2, 2);
    setRuns(wrap.get(), 2, 2, {{0, 1, 1}, {1, 0, 0}});
    ASSERT_EQ(0, iroiRegionCoco(wrap.get(), counts, 8, &count));
    // In column order 0 1 | 1 0: the two set pixels lie in different rows and columns, yet form a
    // single count of 2.
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 1}), std::vector<uint32_t>(counts, counts + count));
}

TEST(IroiRegion, EmptyAndFullRegions) {
    constexpr int32_t W = 7, H = 5;
    Region region(W, H);
    const IroiRun* runs = nullptr;
    int32_t count = -1;
    ASSERT_EQ(0, iroiRegionRuns(region.get(), &runs, &count));
    // An empty region still hands out a non-null pointer, so callers have to go by the count to
    // tell that there are no runs.
    EXPECT_NE(nullptr, runs);
    EXPECT_EQ(0, count);
    IroiMoments m;
    ASSERT_EQ(0, iroiRegionMoments(region.get(), &m));
    EXPECT_EQ(0, m.area);
    // The empty box has its maximum below its minimum, so max - min + 1 gives 0 in both
    // directions.
    EXPECT_EQ(boxText(box(0, 0, -1, -1)), boxText(m.box));
    EXPECT_TRUE(std::isnan(m.centroidCol) && std::isnan(m.centroidRow) && std::isnan(m.mu20) && std::isnan(m.mu11) &&
                std::isnan(m.mu02));
    const std::vector<float> image(W * H, 1.0f);
    IroiStats st;
    ASSERT_EQ(0, iroiRegionStats(region.get(), image.data(), 4 * W, IROI_PIXEL_F32, &st));
    EXPECT_EQ(0, st.count);
    EXPECT_EQ(0, st.nanCount);
    // The sum over no pixels is a plain 0, while whatever has no value without a pixel (the
    // extremes, mean and variance) is NaN.
    EXPECT_EQ(0.0, st.sum);
    EXPECT_TRUE(std::isnan(st.min) && std::isnan(st.max) && std::isnan(st.mean) && std::isnan(st.variance));
    uint32_t counts[4];
    ASSERT_EQ(0, iroiRegionCoco(region.get(), counts, 4, &count));
    EXPECT_EQ((std::vector<uint32_t>{W * H}), std::vector<uint32_t>(counts, counts + count));
    // Every pixel: no 0s first, then all of them.
    const std::vector<uint8_t> ones(W * H, 9);
    // The mask holds 9s: any value but 0 puts a pixel in the region.
    ASSERT_EQ(0, iroiRegionFromMask(region.get(), ones.data(), W));
    // A run never goes on into the next row, so a full image is one run a row and not a single
    // long one.
    EXPECT_EQ(H, static_cast<int32_t>(runsOf(region.get()).size()));
    ASSERT_EQ(0, iroiRegionCoco(region.get(), counts, 4, &count));
    EXPECT_EQ((std::vector<uint32_t>{0, W * H}), std::vector<uint32_t>(counts, counts + count));
    // Counts of 0 anywhere read back, and the empty region from one count.
    const uint32_t withZeros[] = {0, 3, 0, 2, 0, 0, W * H - 5};
    // Even places count 0s and odd places 1s: 3 and 2 set pixels with no 0s between, then none,
    // then the remaining 30 unset. The 5 set pixels fill column 0 from top to bottom, which makes
    // one run of one pixel in each row.
    ASSERT_EQ(0, iroiRegionFromCoco(region.get(), withZeros, 7));
    EXPECT_EQ((std::vector<IroiRun>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}), runsOf(region.get()));
    const uint32_t none[] = {W * H};
    ASSERT_EQ(0, iroiRegionFromCoco(region.get(), none, 1));
    EXPECT_TRUE(runsOf(region.get()).empty());
}

TEST(IroiRegion, StatisticsOfExtremeAndNanPixels) {
    // The largest u16 values over many pixels: the sum stays exact and the
    // variance is exactly 0.
    constexpr int32_t W = 3000, H = 2000;
    Region region(W, H);
    // Centred on the image and larger than it on every side, so that clipping leaves the full 3000
    // x 2000.
    ShapeList all{rectShape(1500, 1000, 4000, 3000)};
    IroiBox box;
    ASSERT_EQ(0, iroiRegionProcess(region.get(), all.get(), &box));
    std::vector<uint16_t> high(static_cast<size_t>(W) * H, 65535);
    IroiStats st;
    ASSERT_EQ(0, iroiRegionStats(region.get(), high.data(), 2 * W, IROI_PIXEL_U16, &st));
    EXPECT_EQ(int64_t{W} * H, st.count);
    // Starting with a double keeps the product out of int, which could not hold it: 65535 *
    // 6000000 is 393210000000, still exact in a double.
    EXPECT_EQ(65535.0 * W * H, st.sum);
    EXPECT_EQ(65535.0, st.mean);
    // The squares add up to 25769017350000000, beyond 2^53, where doubles no longer hold every
    // integer. Sums rounded on the way could leave a small remainder here instead of 0.
    EXPECT_EQ(0.0, st.variance);
    EXPECT_EQ(65535.0, st.min);
    EXPECT_EQ(65535.0, st.max);
    // The largest u8 values in rows long enough that the byte lanes'
    // squares are gathered in 64 bits on the way.
    constexpr int32_t LONG = 300000;
    Region wide(LONG, 3);
    // Reaches from column -5 to 300005 and from row -0.25 to 2.25, so it covers all three rows in
    // full. The squares of one row alone come to 65025 * 300000 = 19507500000, more than 32 bits
    // hold.
    ShapeList band{rectShape(LONG / 2.0f, 1, LONG + 10.0f, 2.5f)};
    ASSERT_EQ(0, iroiRegionProcess(wide.get(), band.get(), &box));
    const std::vector<uint8_t> bright(static_cast<size_t>(LONG) * 3, 255);
    ASSERT_EQ(0, iroiRegionStats(wide.get(), bright.data(), LONG, IROI_PIXEL_U8, &st));
    EXPECT_EQ(int64_t{LONG} * 3, st.count);
    EXPECT_EQ(255.0 * LONG * 3, st.sum);
    EXPECT_EQ(0.0, st.variance);
    EXPECT_EQ(255.0, st.min);
    // NaN pixels are counted apart and left out.
    Region small(4, 1);
    setRuns(small.get(), 4, 1, {{0, 0, 3}});
    const float values[4] = {NAN, 2.0f, 4.0f, NAN};
    // The stride of 16 is the row's 4 floats in bytes.
    ASSERT_EQ(0, iroiRegionStats(small.get(), values, 16, IROI_PIXEL_F32, &st));
    EXPECT_EQ(2, st.count);
    EXPECT_EQ(2, st.nanCount);
    EXPECT_EQ(6.0, st.sum);
    EXPECT_EQ(3.0, st.mean);
    // Divided by the number of pixels, not by one less: ((2 - 3)^2 + (4 - 3)^2) / 2 = 1, where the
    // sample variance would be 2.
    EXPECT_EQ(1.0, st.variance);
    EXPECT_EQ(2.0, st.min);
    EXPECT_EQ(4.0, st.max);
}

TEST(IroiRegion, CocoCapacityAsksForTheLength) {
    Region region(8, 8);
    ShapeList list{circleShape(4, 4, 3)};
    IroiBox box;
    ASSERT_EQ(0, iroiRegionProcess(region.get(), list.get(), &box));
    int32_t needed = 0;
    // With a capacity of 0 a null buffer is allowed, which makes this the way to ask for the
    // length. With a positive capacity null is an error, as among the bad calls above.
    ASSERT_EQ(ERR_REGION_CAPACITY, iroiRegionCoco(region.get(), nullptr, 0, &needed));
    ASSERT_GT(needed, 2);
    std::vector<uint32_t> counts(needed, 0x1234);
    int32_t count = 0;
    // One place too few: the call still reports the full length but writes no part of the list, as
    // the untouched fill shows.
    EXPECT_EQ(ERR_REGION_CAPACITY, iroiRegionCoco(region.get(), counts.data(), needed - 1, &count));
    EXPECT_EQ(needed, count);
    EXPECT_TRUE(std::all_of(counts.begin(), counts.end(), [](uint32_t v) { return v == 0x1234; }));
    EXPECT_EQ(0, iroiRegionCoco(region.get(), counts.data(), needed, &count));
    uint64_t sum = 0;
    for (uint32_t v : counts) sum += v;
    // The counts cover every pixel of the 8 x 8 image, set or not.
    EXPECT_EQ(64u, sum);
}

// Readers of one region at once, COCO counts (which borrow the region's
// scratch) among them, all get what one reader gets.
TEST(IroiRegion, ReadersAtOnceAgree) {
    Region region(640, 480);
    ShapeList list{sectorShape(320, 240, 40, 230, 10, 300), circleShape(300, 200, 30, IROI_EXCLUDE)};
    IroiBox box;
    ASSERT_EQ(0, iroiRegionProcess(region.get(), list.get(), &box));
    int32_t count = 0;
    // This call only asks for the length and is expected to fail for want of capacity, so its code
    // is not looked at; the one below, with a buffer of that length, must succeed.
    iroiRegionCoco(region.get(), nullptr, 0, &count);
    std::vector<uint32_t> want(count);
    ASSERT_EQ(0, iroiRegionCoco(region.get(), want.data(), count, &count));
    IroiMoments wantMoments;
    iroiRegionMoments(region.get(), &wantMoments);
    // One slot for each thread, written by that thread alone and read only after the joins, so the
    // counting needs no lock.
    std::vector<int32_t> faults(4, 0);
    std::vector<std::thread> readers;
    // The thread number is captured by value: by reference, the threads would see it change as the
    // loop goes on, and use it after it is gone.
    for (int32_t t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            // Each reader has its own buffer, so the region is the only thing they share.
            std::vector<uint32_t> got(want.size());
            for (int32_t k = 0; k < 200; ++k) {
                int32_t n = 0;
                IroiMoments m;
                // The lists are compared only if the call succeeded; the moments below must agree
                // to the last bit.
                if (iroiRegionCoco(region.get(), got.data(), static_cast<int32_t>(got.size()), &n) != 0 || got != want)
                    ++faults[t];
                if (iroiRegionMoments(region.get(), &m) != 0 || !sameMoments(m, wantMoments)) ++faults[t];
            }
        });
    for (std::thread& t : readers) t.join();
    EXPECT_EQ((std::vector<int32_t>{0, 0, 0, 0}), faults);
}

// A region that cannot grow: ERR_REGION_NO_MEMORY, and the region as it
// was. The growth is made to fail by capping the address space.
TEST(IroiRegion, NoMemoryLeavesTheRegionAsItWas) {
#if !defined(CAP_WITH_RLIMIT)
    GTEST_SKIP() << "no way to make the allocation fail on this build";
#else
    constexpr int32_t W = 4096, H = 3072, TALL = 46000;
    Region region(W, H), tall(W, TALL);
    ShapeList list{circleShape(100, 100, 50)};
    IroiBox box;
    // Both regions start with the same small circle, well inside either of them, so there are runs
    // to lose and one copy of them serves to check both.
    ASSERT_EQ(0, iroiRegionProcess(region.get(), list.get(), &box));
    ASSERT_EQ(0, iroiRegionProcess(tall.get(), list.get(), &box));
    const std::vector<IroiRun> before = runsOf(region.get());
    // Every other pixel: 6 million runs, 72 MiB of them.
    std::vector<uint8_t> stripes(static_cast<size_t>(W) * H);
    // The width is even, so every row starts with a set pixel and has W / 2 = 2048 runs of one
    // pixel: 2048 * 3072 = 6291456 runs of 12 bytes. The mask itself is allocated here, before the
    // cap.
    for (size_t k = 0; k < stripes.size(); k += 2) stripes[k] = 1;
    // Teeth across every row of the tall region: 78 runs a row, 40 MiB.
    ShapeList comb;
    IroiShape teeth = polygonShape({});
    teeth.params.polygon.vertexCount = IROI_MAX_POLYGON_VERTICES;
    // The vertices step 26 columns to the right and lie by turns 10 above the image and 10 below
    // it, so each edge between neighbours crosses all the rows.
    for (int32_t k = 0; k < IROI_MAX_POLYGON_VERTICES; ++k)
        teeth.params.polygon.vertices[k] = {static_cast<float>(k * 26), k % 2 == 0 ? -10.0f : TALL + 10.0f};
    comb.add(teeth);
    comb.add(circleShape(2000, 1500, 1000, IROI_EXCLUDE));
    rlimit saved;
    // The old limit is kept so that it can be put back; the cap holds for the whole process and
    // would fail later tests too.
    ASSERT_EQ(0, getrlimit(RLIMIT_AS, &saved));
    long long pages = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    ASSERT_NE(nullptr, f);
    // The first number in statm is the size of the whole address space in pages, the same quantity
    // RLIMIT_AS limits.
    ASSERT_EQ(1, std::fscanf(f, "%lld", &pages));
    std::fclose(f);
    rlimit capped = saved;
    // Room for 8 MiB more than is in use now, a page taken as 4096 bytes: far below the 72 and 40
    // MiB the two calls need. Only the soft limit is lowered, so the process may raise it again
    // without privileges.
    capped.rlim_cur = static_cast<rlim_t>(pages * 4096 + (8ll << 20));
    ASSERT_EQ(0, setrlimit(RLIMIT_AS, &capped));
    // While the cap is on, the codes are only stored. Checking them here could allocate for a
    // message, and an ASSERT that failed would leave the test with the cap still in place.
    const int32_t fromMask = iroiRegionFromMask(region.get(), stripes.data(), W);
    const int32_t process = iroiRegionProcess(tall.get(), comb.get(), &box);
    ASSERT_EQ(0, setrlimit(RLIMIT_AS, &saved));
    EXPECT_EQ(ERR_REGION_NO_MEMORY, fromMask);
    EXPECT_EQ(ERR_REGION_NO_MEMORY, process);
    // Copying the runs out allocates as well, so this too waits until the limit is back.
    EXPECT_TRUE(runsOf(region.get()) == before);
    EXPECT_TRUE(runsOf(tall.get()) == before);
    // With the memory back, the same calls succeed.
    EXPECT_EQ(0, iroiRegionFromMask(region.get(), stripes.data(), W));
    EXPECT_EQ(static_cast<size_t>(W / 2) * H, runsOf(region.get()).size());
#endif
}

} // namespace
