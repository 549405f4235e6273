// SPDX-License-Identifier: Apache-2.0
// The inspection schema: which fields each part of the file has, their
// defaults and the values they may take.
#include "inspection.h"

#include "frame_order.h"
#include "shape_kinds.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>

namespace mvroi {

namespace {

// An exclusive bound: at 90 degrees the cosine in the determinant reaches 0 and the two axes fall
// onto one line.
constexpr double MAX_SKEW_DEGREES = 90.0;
// The library inverts a frame only when scale^2 * aspect * cos(skew)
// reaches its threshold; a little margin keeps float rounding from landing
// just below it.
constexpr double MIN_FRAME_DETERMINANT = static_cast<double>(CORD_MIN_DETERMINANT) * 1.0001;
constexpr double RADIANS_PER_DEGREE = 3.14159265358979323846 / 180.0;
// The mask buffer is (W + 8) * H bytes with 32-bit offsets.
static_assert((int64_t{MAX_IMAGE_SIDE} + 8) * MAX_IMAGE_SIDE <= INT32_MAX, "mask offsets fit in int32");

// Reads the size into out->width and out->height. Unknown keys are refused before missing ones are
// looked for, so a misspelt "widht" is reported by its own name.
bool readImage(const JsonReader& r, const Json& root, Inspection* out) {
    const Json* image = field(root, "image");
    if (image == nullptr) return r.fail("/image", "missing object {\"width\": W, \"height\": H}");
    if (!r.requireObject(*image, "/image") || !r.onlyKeys(*image, "/image", {"width", "height"})) return false;
    int* targets[2] = {&out->width, &out->height};
    const char* names[2] = {"width", "height"};
    for (int k = 0; k < 2; ++k) {
        std::string pointer = childPointer("/image", names[k]);
        const Json* value = field(*image, names[k]);
        long long v = 0;
        if (value == nullptr) return r.fail(pointer, "missing integer");
        // The range check comes before the narrowing cast: v lies in 1..MAX_IMAGE_SIDE, which fits
        // an int and the mask size asserted above.
        if (!r.integerAt(*value, pointer, 1, MAX_IMAGE_SIDE, &v)) return false;
        *targets[k] = static_cast<int>(v);
    }
    return true;
}

// Shared by frames and rects. It returns true or the false of fail, so callers can chain it with
// &&; 89.5 passes, while 90 and -90 do not.
bool skewInRange(const JsonReader& r, const std::string& pointer, float degrees) {
    return std::fabs(degrees) < MAX_SKEW_DEGREES ||
           r.fail(pointer, "skew must lie strictly between -90 and 90 degrees");
}

// Checks one frame on its own and leaves entry.parent alone: the parent may be listed further
// down, so only its name is kept here and orderFrames turns it into an index.
bool readFrame(const JsonReader& r, const Json& value, const std::string& pointer, ListedFrame* out) {
    if (!r.requireObject(value, pointer) ||
        !r.onlyKeys(value, pointer, {"name", "parent", "origin", "scale", "angle", "aspect", "skew"}))
        return false;
    FrameEntry& f = out->entry;
    f.pointer = pointer;
    const Json* name = field(value, "name");
    if (name == nullptr) return r.fail(childPointer(pointer, "name"), "missing string");
    if (!r.stringAt(*name, childPointer(pointer, "name"), &f.name)) return false;
    if (f.name.empty() || f.name.size() > static_cast<size_t>(MAX_FRAME_NAME_LENGTH))
        return r.fail(childPointer(pointer, "name"),
                      "a frame name has 1 to " + std::to_string(MAX_FRAME_NAME_LENGTH) + " characters");
    // readShapeFrame takes this name as the image before it searches the list, so no shape could
    // ever refer to a listed frame called "image".
    if (f.name == IMAGE_FRAME)
        return r.fail(childPointer(pointer, "name"), "\"image\" is the root frame's name and cannot be redefined");
    // The default goes in before the optional field is read, so a frame without "parent" hangs
    // directly from the image.
    out->parentName = IMAGE_FRAME;
    out->parentPointer = childPointer(pointer, "parent");
    const Json* parent = field(value, "parent");
    if (parent != nullptr && !r.stringAt(*parent, out->parentPointer, &out->parentName)) return false;
    const Json* origin = field(value, "origin");
    if (origin == nullptr) return r.fail(childPointer(pointer, "origin"), "missing point [x, y]");
    // Only the origin is required. With the defaults, a frame that gives just a name and "origin":
    // [10, 20] is a plain shift by (10, 20).
    if (!r.point(*origin, childPointer(pointer, "origin"), &f.originX, &f.originY) ||
        !r.optionalNumber(value, pointer, "scale", 1.0f, &f.scale) ||
        !r.optionalNumber(value, pointer, "angle", 0.0f, &f.angleDegrees) ||
        !r.optionalNumber(value, pointer, "aspect", 1.0f, &f.aspect) ||
        !r.optionalNumber(value, pointer, "skew", 0.0f, &f.skewDegrees))
        return false;
    // The sign needs its own test because the determinant squares the scale: -2 would count as 4
    // there. The value is already a float, so a tiny 1e-60 has become 0 and is refused here too.
    if (!(f.scale > 0.0f)) return r.fail(childPointer(pointer, "scale"), "scale must be above 0");
    if (!(f.aspect > 0.0f)) return r.fail(childPointer(pointer, "aspect"), "aspect must be above 0");
    // This has to precede the determinant, since the cosine is periodic: a skew of 360 degrees
    // would give 1 and pass.
    if (!skewInRange(r, childPointer(pointer, "skew"), f.skewDegrees)) return false;
    double skew = static_cast<float>(f.skewDegrees * RADIANS_PER_DEGREE);
    // The first factor is cast so that the whole product runs in double; in float, a large scale
    // squared could overflow and a small one vanish. For example, scale 0.001, aspect 1 and skew
    // 60 give about 1e-6 * 0.5 = 5e-7, which is refused, while scale 0.01 gives about 5e-5 and
    // passes.
    double det = static_cast<double>(f.scale) * f.scale * f.aspect * std::cos(skew);
    if (det < MIN_FRAME_DETERMINANT)
        return r.fail(pointer, "degenerate frame: scale^2 * aspect * cos(skew) is below 1e-6");
    return true;
}

// Fills out->frames, and must run before readShapes, which looks frame names up there. A missing
// "frames" is the same as an empty array: shapes can then use only the image.
bool readFrames(const JsonReader& r, const Json& root, Inspection* out) {
    const Json* frames = field(root, "frames");
    std::vector<ListedFrame> listed;
    if (frames != nullptr) {
        if (!frames->is_array())
            return r.fail("/frames", std::string("expected an array, found ") + frames->type_name());
        // The count is checked before any room is made for the entries, so an oversized list is
        // refused without reading its frames.
        if (frames->size() > static_cast<size_t>(MAX_FRAMES))
            return r.fail("/frames", "more than " + std::to_string(MAX_FRAMES) + " frames");
        listed.resize(frames->size());
        for (size_t k = 0; k < frames->size(); ++k)
            if (!readFrame(r, (*frames)[k], childPointer("/frames", k), &listed[k])) return false;
    }
    // Sorting can move a frame away from its place in the file, so an index into out->frames is
    // not a file position. If /frames/0 names /frames/1 as its parent, the parent comes out first;
    // entry.pointer still tells where each one was listed.
    return orderFrames(r, listed, &out->frames);
}

// The mode has no default, and the comparison is exact: "Include" is refused like any other word.
bool readMode(const JsonReader& r, const Json& shape, const std::string& pointer, bool* include) {
    const Json* mode = field(shape, "mode");
    std::string text;
    if (mode == nullptr) return r.fail(childPointer(pointer, "mode"), "missing \"include\" or \"exclude\"");
    if (!r.stringAt(*mode, childPointer(pointer, "mode"), &text)) return false;
    if (text != "include" && text != "exclude")
        return r.fail(childPointer(pointer, "mode"), "expected \"include\" or \"exclude\", found \"" + text + "\"");
    *include = text == "include";
    return true;
}

// Turns the shape's frame name into an index into the sorted frames. -1 stands for the image, both
// when the field is absent and when it says "image".
bool readShapeFrame(const JsonReader& r, const Json& shape, const std::string& pointer,
                    const std::vector<FrameEntry>& frames, int* frame) {
    *frame = -1;
    const Json* name = field(shape, "frame");
    std::string text;
    if (name == nullptr) return true;
    if (!r.stringAt(*name, childPointer(pointer, "frame"), &text)) return false;
    if (text == IMAGE_FRAME) return true;
    // orderFrames has refused duplicate names, so the first match is the only one.
    for (size_t k = 0; k < frames.size(); ++k)
        if (frames[k].name == text) {
            *frame = static_cast<int>(k);
            return true;
        }
    return r.fail(childPointer(pointer, "frame"), "unknown frame \"" + text + "\"");
}

bool readCenter(const JsonReader& r, const Json& shape, const std::string& pointer, ShapeEntry* s) {
    const Json* center = field(shape, "center");
    if (center == nullptr) return r.fail(childPointer(pointer, "center"), "missing point [x, y]");
    return r.point(*center, childPointer(pointer, "center"), &s->centerX, &s->centerY);
}

// Reads what all kinds share, then hands over to the kind's own reader. Unknown keys are not
// refused here because the allowed set depends on the kind; the readers below begin with that
// check.
bool readShape(const JsonReader& r, const Json& value, const std::string& pointer,
               const std::vector<FrameEntry>& frames, ShapeEntry* s) {
    if (!r.requireObject(value, pointer)) return false;
    *s = ShapeEntry{};
    // Set after the reset above, which would clear it. The reset also leaves the fields of other
    // kinds at zero, so a circle has width 0 and no vertices.
    s->pointer = pointer;
    const Json* kind = field(value, "kind");
    std::string text;
    if (kind == nullptr) return r.fail(childPointer(pointer, "kind"), "missing shape kind");
    if (!r.stringAt(*kind, childPointer(pointer, "kind"), &text)) return false;
    const ShapeKindRules* rules = rulesNamed(text);
    if (rules == nullptr)
        return r.fail(childPointer(pointer, "kind"),
                      "unknown shape kind \"" + text + "\" (expected " + shapeKindNames() + ")");
    s->kind = rules->kind;
    const Json* name = field(value, "name");
    if (name != nullptr && !r.stringAt(*name, childPointer(pointer, "name"), &s->name)) return false;
    // The chain stops at the first failure, so the error describes that one and is not overwritten
    // by a later step.
    return readMode(r, value, pointer, &s->include) && readShapeFrame(r, value, pointer, frames, &s->frame) &&
           rules->read(r, value, pointer, s);
}

// Unlike "frames", the array must be present, though it may be empty. Shapes keep their order from
// the file.
bool readShapes(const JsonReader& r, const Json& root, Inspection* out) {
    const Json* shapes = field(root, "shapes");
    if (shapes == nullptr) return r.fail("/shapes", "missing array of shapes");
    if (!shapes->is_array())
        return r.fail("/shapes", std::string("expected an array, found ") + shapes->type_name());
    if (shapes->size() > static_cast<size_t>(MAX_SHAPES))
        return r.fail("/shapes", "more than " + std::to_string(MAX_SHAPES) + " shapes");
    out->shapes.resize(shapes->size());
    for (size_t k = 0; k < shapes->size(); ++k)
        if (!readShape(r, (*shapes)[k], childPointer("/shapes", k), out->frames, &out->shapes[k])) return false;
    return true;
}

} // namespace

// The key list repeats kind, mode, name and frame, which readShape has already read, because
// onlyKeys would otherwise refuse them. Ranges are checked once all fields are read; a width or
// height of 0 is accepted.
bool readRect(const JsonReader& r, const Json& v, const std::string& p, ShapeEntry* s) {
    return r.onlyKeys(v, p, {"kind", "mode", "name", "frame", "center", "width", "height", "rotation", "skew"}) &&
           readCenter(r, v, p, s) && r.number(v, p, "width", &s->width) && r.number(v, p, "height", &s->height) &&
           r.optionalNumber(v, p, "rotation", 0.0f, &s->rotation) && r.optionalNumber(v, p, "skew", 0.0f, &s->skew) &&
           r.atLeast(childPointer(p, "width"), s->width, 0.0f, "width") &&
           r.atLeast(childPointer(p, "height"), s->height, 0.0f, "height") &&
           skewInRange(r, childPointer(p, "skew"), s->skew);
}

bool readCircle(const JsonReader& r, const Json& v, const std::string& p, ShapeEntry* s) {
    return r.onlyKeys(v, p, {"kind", "mode", "name", "frame", "center", "radius"}) && readCenter(r, v, p, s) &&
           r.number(v, p, "radius", &s->radius) && r.atLeast(childPointer(p, "radius"), s->radius, 0.0f, "radius");
}

// The two radii are independent: either may be the larger, and 0 is accepted for both.
bool readEllipse(const JsonReader& r, const Json& v, const std::string& p, ShapeEntry* s) {
    return r.onlyKeys(v, p, {"kind", "mode", "name", "frame", "center", "radiusX", "radiusY", "rotation"}) &&
           readCenter(r, v, p, s) && r.number(v, p, "radiusX", &s->radiusX) &&
           r.number(v, p, "radiusY", &s->radiusY) && r.optionalNumber(v, p, "rotation", 0.0f, &s->rotation) &&
           r.atLeast(childPointer(p, "radiusX"), s->radiusX, 0.0f, "radiusX") &&
           r.atLeast(childPointer(p, "radiusY"), s->radiusY, 0.0f, "radiusY");
}

// The inner radius is the lower bound of the outer one: 5 and 5 pass, 5 and 3 fail with
// "outerRadius must be at least 5, found 3". Without innerRadius the bound is 0. The angles may be
// any finite numbers, in either order.
bool readSector(const JsonReader& r, const Json& v, const std::string& p, ShapeEntry* s) {
    return r.onlyKeys(v, p, {"kind", "mode", "name", "frame", "center", "innerRadius", "outerRadius", "angle1",
                             "angle2"}) &&
           readCenter(r, v, p, s) && r.optionalNumber(v, p, "innerRadius", 0.0f, &s->innerRadius) &&
           r.number(v, p, "outerRadius", &s->outerRadius) && r.number(v, p, "angle1", &s->angle1) &&
           r.number(v, p, "angle2", &s->angle2) &&
           r.atLeast(childPointer(p, "innerRadius"), s->innerRadius, 0.0f, "innerRadius") &&
           r.atLeast(childPointer(p, "outerRadius"), s->outerRadius, s->innerRadius, "outerRadius");
}

// A polygon has no center or rotation; giving either is an unknown field. Only the vertex count
// and the form of each point are checked here, so repeated points pass.
bool readPolygon(const JsonReader& r, const Json& v, const std::string& p, ShapeEntry* s) {
    if (!r.onlyKeys(v, p, {"kind", "mode", "name", "frame", "vertices"})) return false;
    const Json* vertices = field(v, "vertices");
    std::string at = childPointer(p, "vertices");
    if (vertices == nullptr) return r.fail(at, "missing array of points [[x, y], ...]");
    if (!vertices->is_array())
        return r.fail(at, std::string("expected an array of points, found ") + vertices->type_name());
    if (vertices->size() < static_cast<size_t>(MIN_POLYGON_VERTICES) ||
        vertices->size() > static_cast<size_t>(MAX_POLYGON_VERTICES))
        return r.fail(at, "a polygon has " + std::to_string(MIN_POLYGON_VERTICES) + " to " +
                              std::to_string(MAX_POLYGON_VERTICES) + " vertices, found " +
                              std::to_string(vertices->size()));
    s->vertices.resize(vertices->size());
    for (size_t k = 0; k < vertices->size(); ++k)
        if (!r.point((*vertices)[k], childPointer(at, k), &s->vertices[k].x, &s->vertices[k].y)) return false;
    return true;
}

bool usableMaskName(const std::string& name, std::string* why) {
    if (name.empty() || name.size() > MAX_MASK_NAME_BYTES)
        *why = "a name has 1 to " + std::to_string(MAX_MASK_NAME_BYTES) + " bytes";
    else if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        *why = "a name is a file name: no '/' or NUL";
    else if (name == "." || name == "..")
        *why = "a name is a file name: not \".\" or \"..\"";
    else
        return true;
    return false;
}

namespace {

// Both fields are optional. A name that is given but empty is refused, so an empty out->name
// afterwards means that none was given.
bool readInlineFields(const JsonReader& r, const Json& root, Inspection* out) {
    const Json* name = field(root, "name");
    std::string why;
    if (name != nullptr && !r.stringAt(*name, "/name", &out->name)) return false;
    if (name != nullptr && !usableMaskName(out->name, &why)) return r.fail("/name", why);
    const Json* id = field(root, "id");
    if (id != nullptr && !id->is_string() && !id->is_number())
        return r.fail("/id", std::string("expected a string or a number, found ") + id->type_name());
    // Kept as JSON text so that the type survives: the string "7" keeps its quotes and the number
    // 7 has none. The replace handler substitutes invalid UTF-8, where dump would throw by
    // default.
    if (id != nullptr) out->idJson = id->dump(-1, ' ', false, Json::error_handler_t::replace);
    return true;
}

} // namespace

// Stops at the first problem and returns false; *out may then be partly filled and should not be
// used.
bool readInspection(const std::string& file, const std::string& text, Inspection* out, InputError* error,
                    bool inlineRecord) {
    JsonReader r{file, error};
    Json root;
    *out = Inspection{};
    out->path = file;
    if (!r.parse(text, &root)) return false;
    if (!r.requireObject(root, "")) return false;
    // Each branch is true on failure. Outside an inline record, "name" and "id" are refused as
    // unknown fields rather than ignored.
    if (inlineRecord ? !r.onlyKeys(root, "", {"description", "image", "frames", "shapes", "name", "id"}) ||
                           !readInlineFields(r, root, out)
                     : !r.onlyKeys(root, "", {"description", "image", "frames", "shapes"}))
        return false;
    // The description is only checked to be a string; its text is dropped.
    const Json* description = field(root, "description");
    std::string ignored;
    if (description != nullptr && !r.stringAt(*description, "/description", &ignored)) return false;
    return readImage(r, root, out) && readFrames(r, root, out) && readShapes(r, root, out);
}

// Passes no inlineRecord, so a file of its own cannot carry "name" or "id". If reading the text
// fails, *out is left as it was.
bool loadInspection(const std::string& path, Inspection* out, InputError* error) {
    std::string text;
    return readTextFile(path, MAX_INSPECTION_BYTES, &text, error) && readInspection(path, text, out, error);
}

} // namespace mvroi
