// SPDX-License-Identifier: Apache-2.0
// The mask object, the processing loop and the box rule, through the
// exported functions.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "roi/roi_test_util.h"

using namespace roitest;

namespace {

TEST(IroiCreate, LaysOutTheObjectAndClearsTheImage) {
    Mask mask(12, 8);
    ASSERT_EQ(0, mask.createCode());
    ASSERT_NE(nullptr, mask.get());
    EXPECT_EQ(12, mask->width);
    EXPECT_EQ(8, mask->height);
    EXPECT_EQ("(11, 7, 0, 0)", boxText(mask->box));
    EXPECT_EQ(mask->image.pixels + 96, mask->spare);
    for (int k = 0; k < 96; ++k) EXPECT_EQ(0, mask->image.pixels[k]) << k;
    // The 8 * H spare bytes belong to the buffer (the sanitizer build
    // catches a shorter one).
    std::memset(mask->spare, 0xA5, 64);
}

TEST(IroiCreate, RefusesBadSizesWithoutAMask) {
    struct Case {
        int32_t width, height;
    } cases[] = {
        {0, 8}, {12, 0}, {-1, 8}, {12, -5}, {INT32_MIN, INT32_MIN},
        {INT32_MAX, 1},       // W + 8 does not fit in int32
        {1, 238609295},       // 9 * H = 2147483655
        {65528, 32768},       // (W + 8) * H = 2^31
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        IroiSize size = {c.width, c.height};
        IroiMask* mask = reinterpret_cast<IroiMask*>(&size); // any non-null value
        EXPECT_EQ(ERR_BAD_MASK_SIZE, iroiCreate(&mask, &size));
        EXPECT_EQ(nullptr, mask);
    }
}

TEST(IroiExports, NullArgumentsChangeNothing) {
    IroiSize size = {4, 4};
    // A null size leaves the caller's handle exactly as it was, here a
    // live mask that must not be replaced or freed.
    Mask live(4, 4);
    IroiMask* out = live.get();
    EXPECT_EQ(ERR_NULL_ARGUMENT, iroiCreate(nullptr, &size));
    EXPECT_EQ(ERR_NULL_ARGUMENT, iroiCreate(&out, nullptr));
    EXPECT_EQ(live.get(), out);

    Mask mask(4, 4);
    ShapeList list{rectShape(1, 1, 2, 2)};
    IroiResult result;
    std::memset(&result, 0x5A, sizeof result);
    const IroiResult before = result;
    EXPECT_EQ(ERR_NULL_ARGUMENT, iroiProcess(nullptr, list.get(), &result));
    EXPECT_EQ(ERR_NULL_ARGUMENT, iroiProcess(mask.get(), nullptr, &result));
    EXPECT_EQ(ERR_NULL_ARGUMENT, iroiProcess(mask.get(), list.get(), nullptr));
    EXPECT_EQ(0, std::memcmp(&before, &result, sizeof result));
    EXPECT_EQ(runsText(4, 4, {}), maskText(mask.get()));
    EXPECT_EQ("(3, 3, 0, 0)", boxText(mask->box));
    EXPECT_EQ(ERR_NULL_ARGUMENT, iroiRelease(nullptr));
}

TEST(IroiProcess, EmptyListClearsAndDescribes) {
    Mask mask(4, 10);
    for (int32_t count : {0, -3}) {
        SCOPED_TRACE(count);
        std::memset(mask->image.pixels, 7, 40);
        ShapeList list;
        list.setCount(count);
        IroiResult result;
        std::memset(&result, 0, sizeof result);
        EXPECT_EQ(0, iroiProcess(mask.get(), list.get(), &result));
        EXPECT_EQ(runsText(4, 10, {}), maskText(mask.get()));
        EXPECT_EQ(1, result.filled);
        ASSERT_EQ(&mask->box, result.box);
        ASSERT_EQ(&mask->image, result.image);
        EXPECT_EQ("(3, 9, 0, 0)", boxText(*result.box));
        EXPECT_EQ(4, result.image->width);
        EXPECT_EQ(10, result.image->height);
        EXPECT_EQ("(0, 0, 3, 9)", boxText(result.image->region));
        EXPECT_EQ(mask->image.pixels, result.image->pixels);
    }
}

TEST(IroiProcess, LaterShapesOverwriteAndUnknownKindsAreSkipped) {
    Mask mask(12, 8);
    IroiShape unknown = rectShape(5, 3, 100, 100);
    unknown.kind = 7;
    ShapeList list{rectShape(5, 3, 6, 4), rectShape(5, 3, 2, 0, 0, 0, IROI_EXCLUDE), unknown};
    IroiResult result;
    EXPECT_EQ(0, iroiProcess(mask.get(), list.get(), &result));
    std::vector<PixelRun> runs = join({block(1, 2, 2, 8), {{3, 2, 3}, {3, 7, 8}}, block(4, 5, 2, 8)});
    EXPECT_EQ(runsText(12, 8, runs), maskText(mask.get()));
    EXPECT_EQ("(2, 1, 8, 5)", boxText(*result.box));

    // An include after the exclude fills the hole again.
    list.add(rectShape(5, 3, 0, 0));
    iroiProcess(mask.get(), list.get(), &result);
    runs = join({block(1, 2, 2, 8), {{3, 2, 3}, {3, 5, 5}, {3, 7, 8}}, block(4, 5, 2, 8)});
    EXPECT_EQ(runsText(12, 8, runs), maskText(mask.get()));
}

TEST(IroiProcess, BoxIsTheUnionOfClippedWindowsOfBothModes) {
    Mask mask(12, 8);
    // An exclude alone writes nothing but widens the box.
    EXPECT_EQ("(3, 2, 7, 4)", boxText(processOne(mask, rectShape(5, 3, 4, 2, 0, 0, IROI_EXCLUDE))));
    EXPECT_EQ(runsText(12, 8, {}), maskText(mask.get()));

    // Wholly right of the image: maxCol rises to W - 1, nothing is written.
    EXPECT_EQ("(11, 2, 11, 4)", boxText(processOne(mask, rectShape(30, 3, 4, 2))));
    EXPECT_EQ(runsText(12, 8, {}), maskText(mask.get()));
    // Wholly below: maxRow rises to H - 1.
    EXPECT_EQ("(3, 7, 7, 7)", boxText(processOne(mask, rectShape(5, 30, 4, 2))));
    // Wholly above and to the left: minCol and minRow drop to 0.
    EXPECT_EQ("(0, 0, 0, 0)", boxText(processOne(mask, circleShape(-20, -20, 3))));
    EXPECT_EQ(runsText(12, 8, {}), maskText(mask.get()));
}

TEST(IroiProcess, OtherFillModesWrite255) {
    Mask mask(12, 8);
    for (int32_t mode : {2, -1, INT32_MIN}) {
        SCOPED_TRACE(mode);
        ShapeList list{rectShape(5, 3, 40, 20), rectShape(5, 3, 4, 2, 0, 0, IROI_EXCLUDE),
                       circleShape(5, 3, 1, mode)};
        IroiResult result;
        iroiProcess(mask.get(), list.get(), &result);
        std::vector<PixelRun> runs = join({block(0, 1, 0, 11), {{2, 0, 2}, {2, 5, 5}, {2, 8, 11}},
                                      {{3, 0, 2}, {3, 4, 6}, {3, 8, 11}},
                                      {{4, 0, 2}, {4, 5, 5}, {4, 8, 11}}, block(5, 7, 0, 11)});
        EXPECT_EQ(runsText(12, 8, runs), maskText(mask.get()));
    }
}

TEST(IroiProcess, RepeatedCallsGiveTheSameResult) {
    Mask mask(20, 12);
    ShapeList list{polygonShape({{10, 1}, {15, 6}, {10, 11}, {5, 6}}),
                   sectorShape(10, 6, 1, 4, 30, 200, IROI_EXCLUDE), ellipseShape(3, 3, 4, 2, 20)};
    IroiResult first, second;
    iroiProcess(mask.get(), list.get(), &first);
    const std::string image = maskText(mask.get());
    const IroiBox box = *first.box;
    iroiProcess(mask.get(), list.get(), &second);
    EXPECT_EQ(image, maskText(mask.get()));
    EXPECT_EQ(boxText(box), boxText(*second.box));
    EXPECT_EQ(first.box, second.box);
    EXPECT_EQ(first.image, second.image);
}

// The caller's copy holds the mask's rows at its stride; the bytes between
// rows and the rows' spare bytes stay as they were.
TEST(IroiProcessInto, CopiesTheImageAtTheCallersStride) {
    const int32_t w = 13, h = 9;
    ShapeList list{polygonShape({{6, 0}, {12, 4}, {6, 8}, {0, 4}}), circleShape(6, 4, 2, IROI_EXCLUDE)};
    for (int32_t stride : {w, w + 1, 64}) {
        SCOPED_TRACE(stride);
        Mask mask(w, h), reference(w, h);
        IroiResult result, expected;
        ASSERT_EQ(0, iroiProcess(reference.get(), list.get(), &expected));
        std::vector<uint8_t> pixels(static_cast<size_t>(stride) * h + 8, 0xA5);
        const std::string before = maskText(mask.get());
        ASSERT_EQ(0, iroiProcessInto(mask.get(), list.get(), &result, pixels.data(), stride));
        // Drawn in place of the image at its own stride, which keeps its pixels.
        EXPECT_EQ(stride == w ? before : maskText(reference.get()), maskText(mask.get()));
        EXPECT_EQ(boxText(*expected.box), boxText(*result.box));
        EXPECT_EQ(&mask->box, result.box);
        EXPECT_EQ(&mask->image, result.image);
        for (int32_t i = 0; i < h; ++i) {
            const uint8_t* row = pixels.data() + static_cast<size_t>(i) * stride;
            EXPECT_EQ(0, std::memcmp(row, reference->image.pixels + static_cast<size_t>(i) * w, w)) << i;
            for (int32_t c = w; c < stride && i + 1 < h; ++c) ASSERT_EQ(0xA5, row[c]) << i << " " << c;
        }
        for (size_t k = static_cast<size_t>(h - 1) * stride + w; k < pixels.size(); ++k) ASSERT_EQ(0xA5, pixels[k]);
    }
}

// At the image's own stride the caller's buffer is drawn in place of the
// image: a buffer of exactly W * H bytes (nothing read or written past
// it, which the address sanitizer sees), holding anything beforehand, of
// an image drawn in bands of rows, ends up as the image would.
TEST(IroiProcessInto, DrawsInPlaceOfTheImageAtItsOwnStride) {
    const int32_t w = 1500, h = 1500;
    ShapeList list{circleShape(700, 800, 600), rectShape(750, 750, 300, 1400, 20, 0, IROI_EXCLUDE),
                   polygonShape({{10, 10}, {1490, 40}, {800, 1490}})};
    Mask mask(w, h), reference(w, h);
    IroiResult result, expected;
    ASSERT_EQ(0, iroiProcess(reference.get(), list.get(), &expected));
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h);
    for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<uint8_t>(k * 2654435761u >> 13);
    ASSERT_EQ(0, iroiProcessInto(mask.get(), list.get(), &result, pixels.data(), w));
    EXPECT_EQ(0, std::memcmp(pixels.data(), reference->image.pixels, pixels.size()));
    EXPECT_EQ(boxText(*expected.box), boxText(*result.box));
}

TEST(IroiProcessInto, RefusesNullsAndShortStridesBeforeDrawing) {
    Mask mask(4, 4);
    ShapeList list{rectShape(1, 1, 2, 2)};
    uint8_t pixels[64];
    std::memset(pixels, 7, sizeof pixels);
    IroiResult result;
    std::memset(&result, 0x5A, sizeof result);
    const IroiResult before = result;
    struct Case {
        IroiMask* mask;
        IroiShapeList* list;
        IroiResult* result;
        uint8_t* pixels;
        int32_t stride, code;
    } cases[] = {
        {nullptr, list.get(), &result, pixels, 4, ERR_NULL_ARGUMENT},
        {mask.get(), nullptr, &result, pixels, 4, ERR_NULL_ARGUMENT},
        {mask.get(), list.get(), nullptr, pixels, 4, ERR_NULL_ARGUMENT},
        {mask.get(), list.get(), &result, nullptr, 4, ERR_NULL_ARGUMENT},
        {mask.get(), list.get(), &result, pixels, 3, ERR_REGION_BAD_STRIDE},
        {mask.get(), list.get(), &result, pixels, INT32_MIN, ERR_REGION_BAD_STRIDE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, iroiProcessInto(c.mask, c.list, c.result, c.pixels, c.stride));
        EXPECT_EQ(0, std::memcmp(&before, &result, sizeof result));
        EXPECT_EQ(runsText(4, 4, {}), maskText(mask.get()));
        for (uint8_t p : pixels) ASSERT_EQ(7, p);
    }
}

// Every shape kind pushed against and past the border, with huge and NaN
// values: nothing outside the W x H image changes, the spare bytes included.
TEST(IroiProcess, SpareBytesAndImageBorderAreNeverTouched) {
    const int32_t w = 13, h = 9;
    Mask mask(w, h);
    const size_t spareBytes = 8 * static_cast<size_t>(h);
    std::memset(mask->spare, 0xA5, spareBytes);
    ShapeList list{
        rectShape(6, 4, 1000, 1000), rectShape(12.9f, 8.9f, 3, 3, 45, 10),
        rectShape(6, 4, 1e30f, 1e30f, 33, 44), rectShape(NAN, 4, 3, 3),
        circleShape(12, 8, 5), circleShape(6, 4, 3e9f), circleShape(6, 4, INFINITY),
        ellipseShape(12, 8, 30, 20, 15), ellipseShape(6, 4, 16777216.0f, 3),
        ellipseShape(6, 4, INFINITY, 3), ellipseShape(6, 4, 1e6f, 1e6f, 7),
        sectorShape(12, 8, 0, 50, 0, 360), sectorShape(6, 4, -5, 1e20f, -1e20f, 1e20f),
        sectorShape(6, 4, 0, 5, INFINITY, INFINITY), sectorShape(6, 4, 0, 5, -INFINITY, 3),
        sectorShape(6, 4, 0, 5, 1e12f, 1e12f), sectorShape(6, 4, 0, 5, NAN, 3),
        polygonShape({{-100, -100}, {200, -50}, {150, 300}, {-40, 100}}),
        polygonShape({{1e20f, 0}, {-1e20f, 5}, {3, 1e20f}}),
    };
    IroiResult result;
    for (int32_t mode : {IROI_INCLUDE, IROI_EXCLUDE}) {
        for (int32_t k = 0; k < list.count(); ++k) list.at(k).mode = mode;
        EXPECT_EQ(0, iroiProcess(mask.get(), list.get(), &result));
        for (size_t k = 0; k < spareBytes; ++k) ASSERT_EQ(0xA5, mask->spare[k]) << k;
        const IroiBox& b = *result.box;
        EXPECT_TRUE(b.minCol >= 0 && b.minRow >= 0 && b.maxCol <= w - 1 && b.maxRow <= h - 1)
            << boxText(b);
    }
}

} // namespace
