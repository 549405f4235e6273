// SPDX-License-Identifier: Apache-2.0
// Rules for carrying each shape kind to image coordinates.
//
// Frames are affine: a point x of a frame lands at A x + t in the image,
// with A the chain's linear part. Orientation is always kept (every frame
// has scale, aspect and cos(skew) above 0), so no carried shape is mirrored.
//
// - polygon: every vertex is mapped; exact under any chain.
// - ellipse: the image of an ellipse under any affine map is an ellipse; its
//   axes come from the eigen-decomposition of E E^T, E = A R(rotation)
//   diag(radiusX, radiusY). Exact under any chain.
// - rect: the library draws centre + S(skew) R(rotation) [-w/2, w/2] x
//   [-h/2, h/2] with S = [[1, sin], [0, cos]] (x = column, y = row). The
//   carried parallelogram has edges P, Q = A S R e1, A S R e2; it is again
//   such a rect when some skew makes S^-1 P and S^-1 Q perpendicular, a
//   quadratic in tan(skew). Not every parallelogram has a real root: then
//   the rect cannot be carried exactly.
// - circle, sector: exact only when the chain is a similarity; radii scale
//   by the chain's scale, sector angles turn by its rotation.
#include "carry.h"

#include <cfloat>
#include <cmath>

namespace mvroi {

namespace {

// Window bounds are truncated to int32 by the library, and anything
// beyond it draws nothing: every bound of a shape must stay within this,
// the largest float32 below 2^31 less a margin for the rounding of the
// library's own float32 sums.
constexpr double MAX_WINDOW_COORDINATE = 2147483392.0;

bool withinWindow(double centre, double reach) {
    return std::fabs(centre) + reach <= MAX_WINDOW_COORDINATE;
}

std::string windowLimitText() {
    return "beyond the library's drawing range (window bounds within +-" +
           std::to_string(static_cast<long long>(MAX_WINDOW_COORDINATE)) + ")";
}

bool toFloat(double value, float* out) {
    if (!std::isfinite(value) || std::fabs(value) > FLT_MAX) return false;
    *out = static_cast<float>(value);
    return true;
}

} // namespace

struct Carrier {
    const Inspection& inspection;
    const ShapeEntry& shape;
    size_t index;
    const CordFrame* frame;
    ChainLinear linear;
    ChainSimilarity similarity;
    InputError* error;

    std::string frameName() const {
        return shape.frame < 0 ? std::string(IMAGE_FRAME) : inspection.frames[static_cast<size_t>(shape.frame)].name;
    }
    CarryResult refuse(CarryResult why, const std::string& message) const {
        JsonReader{inspection.path, error}.fail(shape.pointer, describeShape(shape, index) + message);
        return why;
    }
    CarryResult notExact(const std::string& why) const {
        return refuse(CARRY_NOT_EXACT, " cannot be carried exactly through frame \"" + frameName() + "\": " + why);
    }
    CarryResult outOfRange(const std::string& what) const {
        return refuse(CARRY_OUT_OF_RANGE,
                      ": " + what + " out of range once carried to the image through frame \"" + frameName() + "\"");
    }
    bool point(float x, float y, float* outX, float* outY) const {
        float src[2] = {x, y}, dst[2] = {0.0f, 0.0f};
        if (cordInvLookImage(src, frame, dst) != 0) return false;
        *outX = dst[0];
        *outY = dst[1];
        return std::isfinite(dst[0]) && std::isfinite(dst[1]);
    }
    bool center(float* outX, float* outY) const { return point(shape.centerX, shape.centerY, outX, outY); }
};

CarryResult carryPolygon(const Carrier& k, IroiShape* out) {
    IroiPolygonParams& p = out->params.polygon;
    p.vertexCount = static_cast<int32_t>(k.shape.vertices.size());
    for (size_t v = 0; v < k.shape.vertices.size(); ++v)
        if (!k.point(k.shape.vertices[v].x, k.shape.vertices[v].y, &p.vertices[v].x, &p.vertices[v].y))
            return k.outOfRange("vertex " + std::to_string(v));
    return CARRY_OK;
}

CarryResult carryCircle(const Carrier& k, IroiShape* out) {
    if (!k.similarity.exact)
        return k.notExact("the chain's aspect or skew turns a circle into an ellipse; give it as an ellipse");
    IroiCircleParams& p = out->params.circle;
    if (!k.center(&p.centerCol, &p.centerRow)) return k.outOfRange("centre");
    if (!toFloat(k.shape.radius * k.similarity.scale, &p.radius)) return k.outOfRange("radius");
    return CARRY_OK;
}

CarryResult carrySector(const Carrier& k, IroiShape* out) {
    if (!k.similarity.exact)
        return k.notExact("the chain's aspect or skew would stretch the ring and its angles; "
                          "give its outline as a polygon");
    IroiSectorParams& p = out->params.sector;
    double scale = k.similarity.scale, turn = k.similarity.degrees;
    if (!k.center(&p.centerCol, &p.centerRow)) return k.outOfRange("centre");
    if (!toFloat(k.shape.innerRadius * scale, &p.innerRadius) || !toFloat(k.shape.outerRadius * scale, &p.outerRadius))
        return k.outOfRange("radius");
    if (!toFloat(k.shape.angle1 + turn, &p.angle1) || !toFloat(k.shape.angle2 + turn, &p.angle2))
        return k.outOfRange("angle");
    return CARRY_OK;
}

CarryResult carryEllipse(const Carrier& k, IroiShape* out) {
    IroiEllipseParams& p = out->params.ellipse;
    if (!k.center(&p.centerCol, &p.centerRow)) return k.outOfRange("centre");
    double rx, ry, degrees;
    if (k.similarity.exact) {
        rx = k.shape.radiusX * k.similarity.scale;
        ry = k.shape.radiusY * k.similarity.scale;
        degrees = k.shape.rotation + k.similarity.degrees;
    } else {
        ChainLinear e = multiply(k.linear, rotation(k.shape.rotation / DEGREES_PER_RADIAN));
        e = multiply(e, ChainLinear{k.shape.radiusX, 0.0, 0.0, k.shape.radiusY});
        double m00 = e.a * e.a + e.b * e.b, m01 = e.a * e.c + e.b * e.d, m11 = e.c * e.c + e.d * e.d;
        double major = std::atan2(2.0 * m01, m00 - m11) / 2.0;
        double longest = std::sqrt((m00 + m11) / 2.0 + std::hypot((m00 - m11) / 2.0, m01));
        double shortest = longest > 0.0 ? std::fabs(e.a * e.d - e.b * e.c) / longest : 0.0;
        // Keep radiusX on the axis nearest to where the shape's own x axis went.
        double carriedX = std::atan2(e.c, e.a);
        double apart = std::fabs(std::remainder(carriedX - major, PI));
        rx = apart <= PI / 4 ? longest : shortest;
        ry = apart <= PI / 4 ? shortest : longest;
        degrees = (apart <= PI / 4 ? major : major + PI / 2) * DEGREES_PER_RADIAN;
    }
    if (!toFloat(rx, &p.radiusX) || !toFloat(ry, &p.radiusY)) return k.outOfRange("radiusX or radiusY");
    if (!toFloat(normalisedDegrees(degrees), &p.rotation)) return k.outOfRange("rotation");
    return CARRY_OK;
}

CarryResult carryRect(const Carrier& k, IroiShape* out) {
    IroiRectParams& p = out->params.rect;
    if (!k.center(&p.centerCol, &p.centerRow)) return k.outOfRange("centre");
    double w, h, degrees, skewDegrees;
    if (k.similarity.exact && k.shape.skew == 0.0f) {
        w = k.shape.width * k.similarity.scale;
        h = k.shape.height * k.similarity.scale;
        degrees = k.shape.rotation + k.similarity.degrees;
        skewDegrees = 0.0;
    } else {
        double skew = k.shape.skew / DEGREES_PER_RADIAN;
        ChainLinear g = multiply(k.linear, ChainLinear{1.0, std::sin(skew), 0.0, std::cos(skew)});
        g = multiply(g, rotation(k.shape.rotation / DEGREES_PER_RADIAN));
        Vec pe = apply(g, {1.0, 0.0}), qe = apply(g, {0.0, 1.0});
        double roots[2];
        int count =
            quadraticRoots(2.0 * pe.y * qe.y, -(pe.x * qe.y + pe.y * qe.x), pe.x * qe.x + pe.y * qe.y, roots);
        if (count == 0)
            return k.notExact("the chain's aspect or skew makes a parallelogram that no rotated, "
                              "skewed rect describes; give its corners as a polygon");
        // Of two equivalent descriptions, the one whose skew is nearest the given one.
        double wanted = std::tan(skew);
        double t = count == 2 && std::fabs(roots[1] - wanted) < std::fabs(roots[0] - wanted) ? roots[1] : roots[0];
        double secant = std::sqrt(1.0 + t * t);
        Vec c1{pe.x - t * pe.y, pe.y * secant}, c2{qe.x - t * qe.y, qe.y * secant};
        w = k.shape.width * std::hypot(c1.x, c1.y);
        h = k.shape.height * std::hypot(c2.x, c2.y);
        degrees = std::atan2(c1.y, c1.x) * DEGREES_PER_RADIAN;
        skewDegrees = std::atan(t) * DEGREES_PER_RADIAN;
    }
    if (!toFloat(w, &p.rectWidth) || !toFloat(h, &p.rectHeight)) return k.outOfRange("width or height");
    if (!toFloat(normalisedDegrees(degrees), &p.rotation) || !toFloat(skewDegrees, &p.skewAngle))
        return k.outOfRange("rotation or skew");
    return CARRY_OK;
}

void copyRect(const ShapeEntry& s, IroiShape* out) {
    out->params.rect = {s.centerX, s.centerY, s.width, s.height, s.rotation, s.skew};
}

void copyCircle(const ShapeEntry& s, IroiShape* out) { out->params.circle = {s.centerX, s.centerY, s.radius}; }

void copyEllipse(const ShapeEntry& s, IroiShape* out) {
    out->params.ellipse = {s.centerX, s.centerY, s.radiusX, s.radiusY, s.rotation};
}

void copySector(const ShapeEntry& s, IroiShape* out) {
    out->params.sector = {s.centerX, s.centerY, s.innerRadius, s.outerRadius, s.angle1, s.angle2};
}

void copyPolygon(const ShapeEntry& s, IroiShape* out) {
    out->params.polygon.vertexCount = static_cast<int32_t>(s.vertices.size());
    for (size_t v = 0; v < s.vertices.size(); ++v) out->params.polygon.vertices[v] = {s.vertices[v].x, s.vertices[v].y};
}

// A shape whose window reaches `reach` around its centre; what names the
// reaching value in the message.
bool reachDrawable(float centerCol, float centerRow, double reach, const std::string& what, std::string* why) {
    if (withinWindow(centerCol, reach) && withinWindow(centerRow, reach)) return true;
    *why = what + " " + windowLimitText();
    return false;
}

bool rectDrawable(const IroiShape& s, std::string* why) {
    const IroiRectParams& p = s.params.rect;
    // The corners lie within the half-diagonal of the centre before the
    // skew, which moves them along the rows by less than that again.
    double reach = 2.0 * std::hypot(p.rectWidth / 2.0, p.rectHeight / 2.0);
    return reachDrawable(p.centerCol, p.centerRow, reach, "its corners lie", why);
}

bool circleDrawable(const IroiShape& s, std::string* why) {
    const IroiCircleParams& p = s.params.circle;
    return reachDrawable(p.centerCol, p.centerRow, p.radius, "radius " + shortestText(p.radius) + " reaches", why);
}

bool ellipseDrawable(const IroiShape& s, std::string* why) {
    const IroiEllipseParams& p = s.params.ellipse;
    if (!(p.radiusX < IROI_MAX_ELLIPSE_RADIUS_X)) {
        *why = "radiusX " + shortestText(p.radiusX) + " is not below the library's limit " +
               std::to_string(static_cast<long long>(IROI_MAX_ELLIPSE_RADIUS_X));
        return false;
    }
    return reachDrawable(p.centerCol, p.centerRow, std::fmax(p.radiusX, p.radiusY), "its radii reach", why);
}

bool sectorDrawable(const IroiShape& s, std::string* why) {
    const IroiSectorParams& p = s.params.sector;
    return reachDrawable(p.centerCol, p.centerRow, p.outerRadius,
                         "outerRadius " + shortestText(p.outerRadius) + " reaches", why);
}

bool polygonDrawable(const IroiShape& s, std::string* why) {
    const IroiPolygonParams& p = s.params.polygon;
    for (int32_t v = 0; v < p.vertexCount; ++v)
        if (!withinWindow(p.vertices[v].x, 0.0) || !withinWindow(p.vertices[v].y, 0.0)) {
            *why = "vertex " + std::to_string(v) + " lies " + windowLimitText();
            return false;
        }
    return true;
}

CarryResult carryShape(const Inspection& inspection, size_t index, const CordFrame* frame, IroiShape* out,
                       InputError* error) {
    const ShapeEntry& shape = inspection.shapes[index];
    const ShapeKindRules& rules = rulesOf(shape.kind);
    out->kind = rules.libraryKind;
    out->mode = shape.include ? IROI_INCLUDE : IROI_EXCLUDE;
    ChainLinear linear = chainLinear(inspection, shape.frame);
    Carrier k{inspection, shape, index, frame, linear, chainSimilarity(linear), error};
    CarryResult result = CARRY_OK;
    if (shape.frame < 0) rules.copy(shape, out);
    else result = rules.carry(k, out);
    std::string why;
    if (result == CARRY_OK && !rules.drawable(*out, &why))
        return k.refuse(CARRY_OUT_OF_RANGE, ": " + why + (shape.frame < 0 ? "" : " once carried to the image through frame \"" + k.frameName() + "\""));
    return result;
}

} // namespace mvroi
