// SPDX-License-Identifier: Apache-2.0
#include "chain.h"

#include <cmath>

namespace mvroi {

namespace {

// A rounding-sized negative discriminant still counts as a double root.
constexpr double DISCRIMINANT_SLACK = 1e-12;
// Coefficients this small against the others count as zero.
constexpr double NEGLIGIBLE_COEFFICIENT = 1e-15;

// The inverse of a frame's forward linear part s R(-angle) K, K = [[1, r sin(skew)], [0, r cos(skew)]].
ChainLinear frameToParent(const FrameEntry& f) {
    double s = f.scale, r = f.aspect;
    double angle = radiansOf(f.angleDegrees), skew = radiansOf(f.skewDegrees);
    double a = s * std::cos(angle), b = s * r * std::sin(angle + skew);
    double c = -s * std::sin(angle), d = s * r * std::cos(angle + skew);
    // The determinant works out to s * s * r * cos(skew), so the division below relies on scale,
    // aspect and cos(skew) all being above 0.
    double det = a * d - b * c;
    return {d / det, -b / det, -c / det, a / det};
}

} // namespace

float radiansOf(float degrees) { return static_cast<float>(static_cast<double>(degrees) / DEGREES_PER_RADIAN); }

Vec apply(const ChainLinear& m, Vec v) { return {m.a * v.x + m.b * v.y, m.c * v.x + m.d * v.y}; }

// The product applies q first and then p, so swapping the arguments changes the map.
ChainLinear multiply(const ChainLinear& p, const ChainLinear& q) {
    return {p.a * q.a + p.b * q.c, p.a * q.b + p.b * q.d, p.c * q.a + p.d * q.c, p.c * q.b + p.d * q.d};
}

ChainLinear rotation(double radians) {
    double c = std::cos(radians), s = std::sin(radians);
    return {c, -s, s, c};
}

// fmod keeps the sign and leaves a value strictly between -360 and 360, so one correction is
// enough. The result excludes -180 and includes 180: 270 gives -90, -180 gives 180.
double normalisedDegrees(double degrees) {
    double out = std::fmod(degrees, 360.0);
    if (out > 180.0) out -= 360.0;
    if (out <= -180.0) out += 360.0;
    return out;
}

int quadraticRoots(double qa, double qb, double qc, double roots[2]) {
    double size = std::fabs(qa) + std::fabs(qb) + std::fabs(qc);
    if (size == 0.0) {
        roots[0] = 0.0;
        return 1;
    }
    if (std::fabs(qa) <= NEGLIGIBLE_COEFFICIENT * size) {
        // Only a nonzero constant is left, which no t can satisfy.
        if (std::fabs(qb) <= NEGLIGIBLE_COEFFICIENT * size) return 0;
        roots[0] = -qc / qb;
        return 1;
    }
    double disc = qb * qb - 4.0 * qa * qc;
    if (disc < -DISCRIMINANT_SLACK * (qb * qb + std::fabs(4.0 * qa * qc))) return 0;
    // Giving the square root the sign of qb makes the two terms add, which avoids cancellation
    // when they are nearly equal. For t^2 - 3t + 2, disc is 1, q is 2, and the roots are 2 / 1 = 2
    // and 2 / 2 = 1.
    double q = -0.5 * (qb + std::copysign(std::sqrt(std::fmax(disc, 0.0)), qb));
    roots[0] = q / qa;
    // q is zero only when zero is a double root; returning here avoids dividing by it.
    if (q == 0.0) return 1;
    roots[1] = qc / q;
    return 2;
}

ChainLinear chainLinear(const Inspection& inspection, int frame) {
    ChainLinear out{1.0, 0.0, 0.0, 1.0};
    // Each ancestor's map is multiplied on the left, so the innermost frame acts first. A negative
    // frame index means the image itself and yields the identity.
    for (int at = frame; at >= 0; at = inspection.frames[static_cast<size_t>(at)].parent)
        out = multiply(frameToParent(inspection.frames[static_cast<size_t>(at)]), out);
    return out;
}

ChainSimilarity chainSimilarity(const ChainLinear& m) {
    // A similarity keeping orientation is [[p, -q], [q, p]].
    double scale = std::hypot(m.a, m.c);
    // Both differences are measured against scale, so the verdict doesn't depend on the size of
    // the units.
    bool exact = std::fabs(m.a - m.d) <= SIMILARITY_TOLERANCE * scale &&
                 std::fabs(m.b + m.c) <= SIMILARITY_TOLERANCE * scale;
    return {exact, scale, std::atan2(m.c, m.a) * DEGREES_PER_RADIAN};
}

} // namespace mvroi
