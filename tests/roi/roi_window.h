// SPDX-License-Identifier: Apache-2.0
// Direct access to the rasterisers, for tests that pin a shape's window:
// the box is set to a sentinel that any fold replaces, so afterwards it
// holds exactly the clipped window the shape folded (or the sentinel when
// the shape folded nothing).
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "roi/roi.h"
#include "roi/roi_test_util.h"

namespace roitest {

inline constexpr IroiBox NO_FOLD = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};

struct Drawn {
    IroiBox window;
    int32_t code; // the rectangle's result; 0 for the others
};

// Clears the image, draws one shape with its kind's rasteriser, and returns
// the window it folded; work, when given, counts what the shape did.
inline Drawn drawDirect(const Mask& mask, IroiShape* shape, IroiWork* work = nullptr) {
    IroiMask* m = mask.get();
    std::memset(m->image.pixels, 0, static_cast<size_t>(m->width) * m->height);
    m->box = NO_FOLD;
    int32_t code = 0;
    switch (shape->kind) {
        case IROI_SHAPE_RECT: code = iroiDrawRect(m, shape, false, work); break;
        case IROI_SHAPE_CIRCLE: iroiDrawCircle(m, shape, false, work); break;
        case IROI_SHAPE_ELLIPSE: iroiDrawEllipse(m, shape, false, work); break;
        case IROI_SHAPE_POLYGON: iroiDrawPolygon(m, shape, false, work); break;
        case IROI_SHAPE_SECTOR: iroiDrawSector(m, shape, false, work); break;
        default: break;
    }
    return Drawn{m->box, code};
}

// One shape pinned by the pixels it sets on a cleared mask and the window
// it folds.
struct ShapeCase {
    const char* name;
    int32_t width, height;
    IroiShape shape;
    std::vector<PixelRun> pixels;
    IroiBox window;
};

// Draws every case on a mask of its own and compares pixels and window; no
// case is singular, so every rasteriser reports 0.
template <size_t N>
void expectShapeCases(const ShapeCase (&cases)[N]) {
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Mask mask(c.width, c.height);
        IroiShape shape = c.shape;
        const Drawn d = drawDirect(mask, &shape);
        EXPECT_EQ(runsText(c.width, c.height, c.pixels), maskText(mask.get()));
        EXPECT_EQ(boxText(c.window), boxText(d.window));
        EXPECT_EQ(0, d.code);
    }
}

} // namespace roitest
