// SPDX-License-Identifier: Apache-2.0
// A region keeps the space it has grown to: once a sequence of calls has
// run a few times, running it again allocates nothing (every list and the
// scratch keep their memory, only trading places).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "roi/region.h"
#include "roi/region_support.h"
#include "roi/roi_test_util.h"

using namespace roitest;
using namespace regiontest;

namespace {

// The region's memory: every list's and the scratch's, sorted.
std::vector<const void*> spaceOf(const IroiRegion* r) {
    std::vector<const void*> space = {r->held.runs,         r->work[0].runs,      r->work[1].runs,
                                      r->shape.runs,        r->scratch.runs.runs, r->scratch.bytes};
    std::sort(space.begin(), space.end());
    return space;
}

TEST(IroiRegionSpace, GrownRegionsAllocateNothing) {
    constexpr int32_t W = 640, H = 480;
    Region region(W, H), other(W, H);
    ShapeList list{sectorShape(320, 240, 30, 200, 15, 290), circleShape(200, 200, 80, IROI_EXCLUDE),
                   rectShape(400, 300, 300, 120, 25, 10)};
    std::vector<IroiPoint> contour;
    for (int32_t k = 0; k < 400; ++k) {
        const float t = 6.2831853f * static_cast<float>(k) / 400.0f, r = (k % 2 == 0) ? 200.0f : 150.0f;
        contour.push_back({320 + r * std::cos(t), 240 + r * std::sin(t)});
    }
    std::vector<uint8_t> mask(static_cast<size_t>(W) * H, 0);
    std::vector<uint32_t> counts(static_cast<size_t>(W) * H + 1);
    auto sequence = [&] {
        IroiBox box;
        ShapeList shapes = list;
        ASSERT_EQ(0, iroiRegionProcess(region.get(), shapes.get(), &box));
        ASSERT_EQ(0, iroiRegionPolygon(other.get(), contour.data(), static_cast<int32_t>(contour.size())));
        ASSERT_EQ(0, iroiRegionCombine(region.get(), region.get(), other.get(), IROI_XOR));
        int32_t count = 0;
        ASSERT_EQ(0, iroiRegionCoco(region.get(), counts.data(), static_cast<int32_t>(counts.size()), &count));
        ASSERT_EQ(0, iroiRegionFromCoco(other.get(), counts.data(), count));
        iroiRegionPaint(other.get(), mask.data(), W, 1);
        ASSERT_EQ(0, iroiRegionFromMask(region.get(), mask.data(), W));
    };
    for (int32_t warm = 0; warm < 6; ++warm) sequence();
    const std::vector<const void*> a = spaceOf(region.get()), b = spaceOf(other.get());
    for (int32_t again = 0; again < 4; ++again) {
        sequence();
        EXPECT_EQ(a, spaceOf(region.get())) << "pass " << again;
        EXPECT_EQ(b, spaceOf(other.get())) << "pass " << again;
    }
}

} // namespace
