// Generators of the round kinds: circle, ellipse and annular sector.
#include <cmath>

#include "roi/oracle/generator.h"

namespace roigen {

namespace {

// The reference walks the ellipse's boundary one pixel at a time: keep
// radiusX where that walk is short, or at the values the window rules
// single out (2^24 and infinity take no sample at all).
float ellipseRadiusX(SplitMix& rng, const Area& a) {
    float rx = randomLength(rng, a.size * 0.3f);
    if (std::fabs(rx) > 20000.0f || std::isnan(rx)) {
        const float kept[] = {16777216.0f, INFINITY, -1.0f, NAN, -INFINITY};
        rx = kept[rng.below(5)];
    }
    return rx;
}

} // namespace

IroiShape randomCircle(SplitMix& rng, const Area& a) {
    return roitest::circleShape(randomCoord(rng, a.colLo, a.colHi), randomCoord(rng, a.rowLo, a.rowHi),
                                randomLength(rng, a.size * 0.3f), randomMode(rng));
}

IroiShape randomEllipse(SplitMix& rng, const Area& a) {
    const float cx = randomCoord(rng, a.colLo, a.colHi), cy = randomCoord(rng, a.rowLo, a.rowHi);
    const float rx = ellipseRadiusX(rng, a);
    const float ry = randomLength(rng, a.size * 0.3f);
    const float rot = rng.below(6) == 0 ? 0.0f : randomAngle(rng);
    return roitest::ellipseShape(cx, cy, rx, ry, rot, randomMode(rng));
}

IroiShape randomSector(SplitMix& rng, const Area& a) {
    const float cx = randomCoord(rng, a.colLo, a.colHi), cy = randomCoord(rng, a.rowLo, a.rowHi);
    const float outer = randomLength(rng, a.size * 0.3f);
    const float inner = rng.below(4) == 0 ? 0.0f : randomLength(rng, a.size * 0.1f);
    const float a1 = randomAngle(rng);
    const float a2 = rng.below(3) == 0 ? randomAngle(rng) : a1 + rng.uniform(-400.0f, 400.0f);
    return roitest::sectorShape(cx, cy, inner, outer, a1, a2, randomMode(rng));
}

} // namespace roigen
