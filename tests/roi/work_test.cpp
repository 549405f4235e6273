// SPDX-License-Identifier: Apache-2.0
// The time a caller can bound: on the most expensive inputs we know for
// each kind, the work a rasteriser does besides writing runs (boundary
// samples of the ellipse's window search, pixels tested one by one,
// moves of the polygon's crossing sort) stays within a small multiple of
// the clipped window's size. Counted, not timed. The sampling walk this
// replaced took up to 2^25 samples for one ellipse whatever the mask.
#include <gtest/gtest.h>

#include <string>

#include "roi/oracle/worst_cases.h"
#include "roi/roi_window.h"

using namespace roitest;

namespace {

struct Size {
    int32_t width, height;
};

// Work per row and column of the clipped window (a thin window of one row
// or column may be tested in full), a share of its pixels (a pixel tested
// alone costs some ten to forty times its share of a memset, so a few
// percent of the window at most), and a few thousand for the levels of the
// window search and the first sort of a polygon's edges.
constexpr int64_t PER_LINE = 32, PIXELS_PER_UNIT = 32, FIXED = 8192;

int64_t windowSize(const IroiBox& w) {
    if (w.minCol > w.maxCol || w.minRow > w.maxRow) return 0;
    const int64_t cols = static_cast<int64_t>(w.maxCol) - w.minCol + 1, rows = static_cast<int64_t>(w.maxRow) - w.minRow + 1;
    return cols * rows / PIXELS_PER_UNIT + PER_LINE * (cols + rows);
}

TEST(IroiWork, WorstInputsStayWithinTheirWindow) {
    const Size sizes[] = {{64, 48}, {640, 480}, {4096, 3072}, {3, 2000}, {2000, 3}};
    for (const Size& size : sizes) {
        Mask mask(size.width, size.height);
        for (const roiworst::WorstCase& c : roiworst::worstCases(size.width, size.height)) {
            for (const IroiShape& original : c.shapes) {
                SCOPED_TRACE(c.name + " on " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                             ", kind " + std::to_string(original.kind));
                IroiShape shape = original;
                IroiWork work = {0, 0, 0};
                const Drawn d = drawDirect(mask, &shape, &work);
                const int64_t bound = windowSize(d.window) + FIXED;
                EXPECT_LE(work.samples + work.tested + work.sorted, bound)
                    << "samples " << work.samples << ", tested " << work.tested << ", sorted " << work.sorted;
            }
        }
    }
}

// An ordinary ellipse inside the mask, 128 to 730 pixels long and turned
// any way, takes a couple of dozen boundary samples for its window (its
// ends, its extremes and the samples about them), not one per pixel of
// its length: the window is proven from them for nearly every shape.
TEST(IroiWork, OrdinaryEllipsesTakeAFewSamples) {
    constexpr int32_t SHAPES = 400;
    constexpr int64_t FEW_SAMPLES = 24;
    Mask mask(1024, 768);
    int32_t few = 0;
    for (int32_t k = 0; k < SHAPES; ++k) {
        const float rx = 64.0f + static_cast<float>((k * 7919) % 300) + 0.37f * static_cast<float>(k % 3);
        const float ry = rx * (0.2f + 0.002f * static_cast<float>(k % 500));
        const float rotation = static_cast<float>(k % 4 == 0 ? 90 * (k % 8 / 2) : (k * 37) % 360 - 180) + 0.25f;
        IroiShape shape = ellipseShape(512.3f + static_cast<float>(k % 11), 384.6f - static_cast<float>(k % 7), rx,
                                       ry, rotation, IROI_INCLUDE);
        IroiWork work = {0, 0, 0};
        drawDirect(mask, &shape, &work);
        few += work.samples <= FEW_SAMPLES;
    }
    EXPECT_GE(few, SHAPES * 97 / 100) << few;
}

} // namespace
