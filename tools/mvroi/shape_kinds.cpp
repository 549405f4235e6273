// SPDX-License-Identifier: Apache-2.0
#include "shape_kinds.h"

namespace mvroi {

namespace {

// The order of rows shows in messages, since shapeKindNames lists them as they stand here. It need
// not follow the enum, because lookups compare kind or name and do not index.
constexpr ShapeKindRules SHAPE_KINDS[] = {
    {SHAPE_RECT, "rect", IROI_SHAPE_RECT, readRect, carryRect, copyRect, rectDrawable},
    {SHAPE_CIRCLE, "circle", IROI_SHAPE_CIRCLE, readCircle, carryCircle, copyCircle, circleDrawable},
    {SHAPE_ELLIPSE, "ellipse", IROI_SHAPE_ELLIPSE, readEllipse, carryEllipse, copyEllipse, ellipseDrawable},
    {SHAPE_POLYGON, "polygon", IROI_SHAPE_POLYGON, readPolygon, carryPolygon, copyPolygon, polygonDrawable},
    {SHAPE_SECTOR, "sector", IROI_SHAPE_SECTOR, readSector, carrySector, copySector, sectorDrawable},
};

} // namespace

const ShapeKindRules& rulesOf(ShapeKind kind) {
    for (const ShapeKindRules& rules : SHAPE_KINDS)
        if (rules.kind == kind) return rules;
    return SHAPE_KINDS[0]; // every enumerator has a row
}

// The match is exact, so "Rect" finds nothing.
const ShapeKindRules* rulesNamed(const std::string& name) {
    for (const ShapeKindRules& rules : SHAPE_KINDS)
        if (name == rules.name) return &rules;
    return nullptr;
}

std::string shapeKindNames() {
    std::string out;
    constexpr size_t COUNT = sizeof SHAPE_KINDS / sizeof SHAPE_KINDS[0];
    // The first name gets no separator, the last gets " or " and those between get a comma, which
    // gives "rect, circle, ellipse, polygon or sector".
    for (size_t k = 0; k < COUNT; ++k)
        out += std::string(k == 0 ? "" : k + 1 == COUNT ? " or " : ", ") + SHAPE_KINDS[k].name;
    return out;
}

const char* shapeKindName(ShapeKind kind) { return rulesOf(kind).name; }

// A circle named pad at index 2 becomes: shape 2 ("pad", circle). Without a name it is: shape 2
// (circle).
std::string describeShape(const ShapeEntry& shape, size_t index) {
    std::string out = "shape " + std::to_string(index) + " (";
    if (!shape.name.empty()) out += "\"" + shape.name + "\", ";
    return out + shapeKindName(shape.kind) + ")";
}

} // namespace mvroi
