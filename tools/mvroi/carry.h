// SPDX-License-Identifier: Apache-2.0
// Carrying a shape from the coordinates of its frame to image coordinates.
//
// Positions (centres, polygon vertices) go through the library's own
// frame-to-image mapping. Lengths and angles follow the linear part of the
// chain's map, worked out here in double precision from the frame
// parameters, because the ROI shapes take lengths and angles, not points.
#pragma once

#include "inspection.h"

#include "mvsupport.h"

#include <string>

namespace mvroi {

// Linear part of the map from a frame's coordinates to the image's:
// (x, y) -> (a x + b y, c x + d y).
struct ChainLinear {
    double a, b, c, d;
};

// What a frame's chain does to shapes: for a similarity (rotation and
// uniform scale only), its scale and its clockwise rotation in degrees.
struct ChainSimilarity {
    bool exact;     // the chain is a similarity to within kSimilarityTolerance
    double scale;   // image length of one frame unit
    double degrees; // rotation, clockwise on the displayed image
};

// Relative departure from a similarity that still counts as one: well
// below what single-precision parameters can express.
constexpr double kSimilarityTolerance = 1e-6;

// The library's radians for an angle given in degrees in the file.
float radiansOf(float degrees);

ChainLinear chainLinear(const Inspection& inspection, int frame);
ChainSimilarity chainSimilarity(const ChainLinear& linear);

enum CarryResult {
    CARRY_OK = 0,
    CARRY_NOT_EXACT, // the chain would turn the shape into something its kind cannot describe
    CARRY_OUT_OF_RANGE // the carried values leave what the library accepts
};

// Fills *out (kind, mode and image-coordinate parameters). frame is the
// library's record of the shape's frame, already placed. On failure leaves
// the reason in *error.
CarryResult carryShape(const Inspection& inspection, size_t index, const CordFrame* frame,
                       IroiShape* out, std::string* error);

} // namespace mvroi
