// Direct access to the rasterisers, for tests that pin a shape's window:
// the box is set to a sentinel that any fold replaces, so afterwards it
// holds exactly the clipped window the shape folded (or the sentinel when
// the shape folded nothing).
#pragma once

#include <climits>
#include <cstring>

#include "roi/roi.h"
#include "roi/roi_test_util.h"

namespace roitest {

inline const IroiBox kNoFold = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};

struct Drawn {
    IroiBox window;
    int32_t code; // the rectangle's result; 0 for the others
};

// Clears the image, draws one shape with its kind's rasteriser, and returns
// the window it folded.
inline Drawn drawDirect(const Mask& mask, IroiShape* shape) {
    IroiMask* m = mask.get();
    std::memset(m->image.pixels, 0, static_cast<size_t>(m->width) * m->height);
    m->box = kNoFold;
    int32_t code = 0;
    switch (shape->kind) {
        case IROI_SHAPE_RECT: code = iroiDrawRect(m, shape, false); break;
        case IROI_SHAPE_CIRCLE: iroiDrawCircle(m, shape, false); break;
        case IROI_SHAPE_ELLIPSE: iroiDrawEllipse(m, shape, false); break;
        case IROI_SHAPE_POLYGON: iroiDrawPolygon(m, shape, false); break;
        case IROI_SHAPE_SECTOR: iroiDrawSector(m, shape, false); break;
        default: break;
    }
    return Drawn{m->box, code};
}

} // namespace roitest
