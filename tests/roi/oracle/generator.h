// SPDX-License-Identifier: Apache-2.0
// Random shape lists for the differential test of the ROI rasterisers:
// mostly ordinary shapes on small masks, with a steady share of the values
// where an exact rasteriser is easiest to get wrong (pixel-aligned and
// half-pixel positions, zero, negative, tiny, huge and non-finite sizes,
// axis and 30-degree angles, shapes across the borders, polygon rows
// through vertices and along edges), and now and then a big, a very wide or
// a wide and short mask.
#pragma once

#include <cstdint>

#include "roi/roi_test_util.h"
#include "support/hash.h"

namespace roigen {

struct MaskSize {
    int32_t width, height;
};

// Where the shapes of a list are placed, and their typical extent.
struct Area {
    int32_t width, height;
    float colLo, colHi, rowLo, rowHi; // range of positions
    float size;                       // scale of lengths
    bool big; // the per-pixel reference is slow here: fewer polygon edges
};

MaskSize randomMaskSize(SplitMix& rng);
// The whole mask, except on masks wider than 2^24, where shapes gather
// about column 2^24 (columns there convert to float32 inexactly).
Area areaOf(MaskSize size);
// A list of 1 to 3 records (now and then none, or one of an unknown kind).
void randomShapeList(SplitMix& rng, const Area& area, roitest::ShapeList* list);
// A list of 1 to 3 polygons, a quarter of them combs and stars.
void randomPolygonList(SplitMix& rng, const Area& area, roitest::ShapeList* list);
IroiShape randomShape(SplitMix& rng, const Area& area);

// One generator per kind; generator.cpp holds the rectangle and polygon,
// generator_round.cpp the circle, ellipse and sector.
IroiShape randomRect(SplitMix& rng, const Area& area);
IroiShape randomPolygon(SplitMix& rng, const Area& area);
IroiShape randomCircle(SplitMix& rng, const Area& area);
IroiShape randomEllipse(SplitMix& rng, const Area& area);
IroiShape randomSector(SplitMix& rng, const Area& area);
// Circles, ellipses and sectors of radius 1e5 up to 2^24, centred inside
// the mask, far outside it or about a radius away (the reference walks such
// an ellipse's boundary for up to 2^25 samples: keep them rare).
IroiShape randomHugeRound(SplitMix& rng, const Area& area);
// Combs and stars of many vertices: most rows cross most edges.
IroiShape randomComb(SplitMix& rng, const Area& area);

// Values shared by the kinds.
// The n points in a random order (Fisher-Yates).
void shufflePoints(SplitMix& rng, IroiPoint* v, int32_t n);
int32_t randomMode(SplitMix& rng);
// A coordinate around the range lo..hi (shapes cross the borders), often
// on a whole or half pixel or one float step beside one, now and then
// extreme or not finite.
float randomCoord(SplitMix& rng, float lo, float hi);
// A length of about `typical`, also zero, negative, tiny, huge, NaN, inf.
float randomLength(SplitMix& rng, float typical);
// An angle in degrees: multiples of 30 and 90 (and one step beside them),
// anything in -720..720, now and then huge or not finite.
float randomAngle(SplitMix& rng);

} // namespace roigen
