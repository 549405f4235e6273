// SPDX-License-Identifier: Apache-2.0
// The inputs that cost the rasterisers most, scaled to a mask: shared by
// the work-bound test and the benchmark, so that both look at the same
// shapes. Each case is a shape list (one shape, or the mixed list).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "roi/roi_test_util.h"

namespace roiworst {

struct WorstCase {
    std::string name;
    std::vector<IroiShape> shapes;
};

// Ellipses of radiusX 1.6e7 (flat, level and tilted so that the rows of
// its window hold a few pixels each), an ellipse of radii 1e6 covering the
// mask, circles and a sector of radius 1e6, a 156-vertex comb whose edges
// all cross every row, the same comb with its vertices shuffled, a
// 156-vertex star, a sector ray a hair off the rows, a nearly flat skewed
// rectangle, rectangles turned by right angles with and without skew, and
// a mixed list of five shapes of both modes.
std::vector<WorstCase> worstCases(int32_t width, int32_t height);

// The mixed list alone: five shapes, include and exclude, covering most of
// the mask.
std::vector<IroiShape> mixedList(int32_t width, int32_t height);

} // namespace roiworst
