// SPDX-License-Identifier: Apache-2.0
// The linear part of a frame chain's map to the image, in double
// precision from the frame parameters, and the small 2x2 algebra the
// carrying rules need. Positions never come from here: they go through
// the library's own frame mapping.
#pragma once

#include "inspection.h"

namespace mvroi {

constexpr double PI = 3.14159265358979323846;
constexpr double DEGREES_PER_RADIAN = 180.0 / PI;

// Linear part of the map from a frame's coordinates to the image's:
// (x, y) -> (a x + b y, c x + d y).
struct ChainLinear {
    double a, b, c, d;
};

struct Vec {
    double x, y;
};

// What a frame's chain does to shapes: for a similarity (rotation and
// uniform scale only), its scale and its clockwise rotation in degrees.
struct ChainSimilarity {
    bool exact;     // the chain is a similarity to within SIMILARITY_TOLERANCE
    double scale;   // image length of one frame unit
    double degrees; // rotation, clockwise on the displayed image
};

// Relative departure from a similarity that still counts as one: well
// below what single-precision parameters can express.
constexpr double SIMILARITY_TOLERANCE = 1e-6;

// The library's radians for an angle given in degrees in the file.
float radiansOf(float degrees);

ChainLinear chainLinear(const Inspection& inspection, int frame);
ChainSimilarity chainSimilarity(const ChainLinear& linear);

Vec apply(const ChainLinear& m, Vec v);
ChainLinear multiply(const ChainLinear& p, const ChainLinear& q);
ChainLinear rotation(double radians);
// Into -180..180.
double normalisedDegrees(double degrees);
// Real roots of qa t^2 + qb t + qc = 0; returns how many (0, 1 or 2).
int quadraticRoots(double qa, double qb, double qc, double roots[2]);

} // namespace mvroi
