// SPDX-License-Identifier: Apache-2.0
// Reading an inspection file. Every refusal names the file and the JSON
// pointer of the offending value, so a user can find it in a large file.
#include "inspection.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <sys/stat.h>

namespace mvroi {

const char* const kImageFrame = "image";

namespace {

using Json = nlohmann::json;

constexpr double kMaxSkewDegrees = 90.0;
// The library inverts a frame only when scale^2 * aspect * cos(skew) reaches
// 1e-6; a little margin keeps float rounding from landing just below it.
constexpr double kMinFrameDeterminant = 1.0001e-6;
constexpr double kDegreesToRadians = 3.14159265358979323846 / 180.0;
constexpr size_t kMaxFileBytes = 64u << 20;
// The mask buffer is (W + 8) * H bytes with 32-bit offsets.
static_assert((int64_t{kMaxImageSide} + 8) * kMaxImageSide <= INT32_MAX, "mask offsets fit in int32");

struct Reader {
    std::string path;
    std::string* error;
};

std::string escapeToken(const std::string& key) {
    std::string out;
    for (char ch : key) {
        if (ch == '~') out += "~0";
        else if (ch == '/') out += "~1";
        else out += ch;
    }
    return out;
}

std::string child(const std::string& pointer, const std::string& key) {
    return pointer + "/" + escapeToken(key);
}

std::string child(const std::string& pointer, size_t index) {
    return pointer + "/" + std::to_string(index);
}

bool fail(const Reader& r, const std::string& pointer, const std::string& what) {
    *r.error = r.path + ": " + (pointer.empty() ? std::string("/") : pointer) + ": " + what;
    return false;
}

// Unknown keys are refused: a misspelt optional field would otherwise be
// ignored without a word and its default drawn instead.
bool onlyKeys(const Reader& r, const Json& object, const std::string& pointer,
              std::initializer_list<const char*> allowed) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool known = false;
        for (const char* name : allowed) known = known || it.key() == name;
        if (!known) {
            std::string list;
            for (const char* name : allowed) list += std::string(list.empty() ? "" : ", ") + name;
            return fail(r, child(pointer, it.key()), "unknown field (expected one of: " + list + ")");
        }
    }
    return true;
}

bool requireObject(const Reader& r, const Json& value, const std::string& pointer) {
    return value.is_object() || fail(r, pointer, std::string("expected an object, found ") + value.type_name());
}

const Json* field(const Json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

bool readNumberAt(const Reader& r, const Json& value, const std::string& pointer, float* out) {
    if (!value.is_number())
        return fail(r, pointer, std::string("expected a number, found ") + value.type_name());
    double v = value.get<double>();
    if (!std::isfinite(v) || std::fabs(v) > FLT_MAX)
        return fail(r, pointer, "number out of range of single precision");
    *out = static_cast<float>(v);
    return true;
}

bool readNumber(const Reader& r, const Json& object, const std::string& pointer, const char* name,
                float* out) {
    const Json* value = field(object, name);
    if (value == nullptr) return fail(r, child(pointer, name), "missing number");
    return readNumberAt(r, *value, child(pointer, name), out);
}

bool readOptionalNumber(const Reader& r, const Json& object, const std::string& pointer,
                        const char* name, float fallback, float* out) {
    *out = fallback;
    const Json* value = field(object, name);
    return value == nullptr || readNumberAt(r, *value, child(pointer, name), out);
}

bool readString(const Reader& r, const Json& value, const std::string& pointer, std::string* out) {
    if (!value.is_string())
        return fail(r, pointer, std::string("expected a string, found ") + value.type_name());
    *out = value.get<std::string>();
    return true;
}

bool readPoint(const Reader& r, const Json& value, const std::string& pointer, float* x, float* y) {
    if (!value.is_array() || value.size() != 2)
        return fail(r, pointer, "expected a point [x, y]");
    return readNumberAt(r, value[0], child(pointer, 0), x) &&
           readNumberAt(r, value[1], child(pointer, 1), y);
}

bool atLeast(const Reader& r, const std::string& pointer, float value, float least, const char* what) {
    if (value >= least) return true;
    std::ostringstream message;
    message << what << " must be at least " << least << ", found " << value;
    return fail(r, pointer, message.str());
}

bool readImage(const Reader& r, const Json& root, Inspection* out) {
    const Json* image = field(root, "image");
    if (image == nullptr) return fail(r, "/image", "missing object {\"width\": W, \"height\": H}");
    if (!requireObject(r, *image, "/image") || !onlyKeys(r, *image, "/image", {"width", "height"}))
        return false;
    int* targets[2] = {&out->width, &out->height};
    const char* names[2] = {"width", "height"};
    for (int k = 0; k < 2; ++k) {
        std::string pointer = child("/image", names[k]);
        const Json* value = field(*image, names[k]);
        if (value == nullptr) return fail(r, pointer, "missing integer");
        if (!value->is_number_integer())
            return fail(r, pointer, std::string("expected an integer, found ") +
                                        (value->is_number() ? "a fraction" : value->type_name()));
        int64_t v = value->get<int64_t>();
        if (v < 1 || v > kMaxImageSide)
            return fail(r, pointer, "out of range 1.." + std::to_string(kMaxImageSide) + ": " +
                                        std::to_string(v));
        *targets[k] = static_cast<int>(v);
    }
    return true;
}

struct RawFrame {
    FrameEntry entry;
    std::string parentName;
    std::string parentPointer;
};

bool readFrame(const Reader& r, const Json& value, const std::string& pointer, RawFrame* out) {
    if (!requireObject(r, value, pointer) ||
        !onlyKeys(r, value, pointer, {"name", "parent", "origin", "scale", "angle", "aspect", "skew"}))
        return false;
    FrameEntry& f = out->entry;
    f.pointer = pointer;
    const Json* name = field(value, "name");
    if (name == nullptr) return fail(r, child(pointer, "name"), "missing string");
    if (!readString(r, *name, child(pointer, "name"), &f.name)) return false;
    if (f.name.empty() || f.name.size() > static_cast<size_t>(kMaxFrameNameLength))
        return fail(r, child(pointer, "name"),
                    "a frame name has 1 to " + std::to_string(kMaxFrameNameLength) + " characters");
    if (f.name == kImageFrame)
        return fail(r, child(pointer, "name"), "\"image\" is the root frame's name and cannot be redefined");
    out->parentName = kImageFrame;
    out->parentPointer = child(pointer, "parent");
    const Json* parent = field(value, "parent");
    if (parent != nullptr && !readString(r, *parent, out->parentPointer, &out->parentName)) return false;
    const Json* origin = field(value, "origin");
    if (origin == nullptr) return fail(r, child(pointer, "origin"), "missing point [x, y]");
    if (!readPoint(r, *origin, child(pointer, "origin"), &f.originX, &f.originY) ||
        !readOptionalNumber(r, value, pointer, "scale", 1.0f, &f.scale) ||
        !readOptionalNumber(r, value, pointer, "angle", 0.0f, &f.angleDegrees) ||
        !readOptionalNumber(r, value, pointer, "aspect", 1.0f, &f.aspect) ||
        !readOptionalNumber(r, value, pointer, "skew", 0.0f, &f.skewDegrees))
        return false;
    if (!(f.scale > 0.0f)) return fail(r, child(pointer, "scale"), "scale must be above 0");
    if (!(f.aspect > 0.0f)) return fail(r, child(pointer, "aspect"), "aspect must be above 0");
    if (!(std::fabs(f.skewDegrees) < kMaxSkewDegrees))
        return fail(r, child(pointer, "skew"), "skew must lie strictly between -90 and 90 degrees");
    double skew = static_cast<float>(f.skewDegrees * kDegreesToRadians);
    double det = static_cast<double>(f.scale) * f.scale * f.aspect * std::cos(skew);
    if (det < kMinFrameDeterminant)
        return fail(r, pointer, "degenerate frame: scale^2 * aspect * cos(skew) is below 1e-6");
    return true;
}

// Puts parents before children (the frame pool hands records out in order
// and a parent must already exist) and refuses unknown parents and cycles.
bool orderFrames(const Reader& r, std::vector<RawFrame>& raw, std::vector<FrameEntry>* out) {
    std::map<std::string, size_t> byName;
    for (size_t k = 0; k < raw.size(); ++k) {
        auto [it, fresh] = byName.emplace(raw[k].entry.name, k);
        if (!fresh)
            return fail(r, child(raw[k].entry.pointer, "name"),
                        "duplicate frame name \"" + raw[k].entry.name + "\" (first at " +
                            raw[it->second].entry.pointer + ")");
    }
    std::vector<int> parentOf(raw.size(), -1);
    for (size_t k = 0; k < raw.size(); ++k) {
        if (raw[k].parentName == kImageFrame) continue;
        auto it = byName.find(raw[k].parentName);
        if (it == byName.end())
            return fail(r, raw[k].parentPointer, "unknown frame \"" + raw[k].parentName + "\"");
        parentOf[k] = static_cast<int>(it->second);
    }
    // Walk each chain up to the image; coming back to the start is a cycle.
    for (size_t k = 0; k < raw.size(); ++k) {
        std::string chain = raw[k].entry.name;
        int at = parentOf[k];
        for (size_t steps = 0; at >= 0; ++steps) {
            chain += " -> " + raw[static_cast<size_t>(at)].entry.name;
            if (static_cast<size_t>(at) == k || steps > raw.size())
                return fail(r, raw[k].parentPointer, "frame cycle: " + chain);
            at = parentOf[static_cast<size_t>(at)];
        }
    }
    std::vector<int> newIndex(raw.size(), -1);
    while (out->size() < raw.size()) {
        for (size_t k = 0; k < raw.size(); ++k) {
            if (newIndex[k] >= 0) continue;
            int p = parentOf[k];
            if (p >= 0 && newIndex[static_cast<size_t>(p)] < 0) continue;
            newIndex[k] = static_cast<int>(out->size());
            out->push_back(raw[k].entry);
            out->back().parent = p < 0 ? -1 : newIndex[static_cast<size_t>(p)];
        }
    }
    return true;
}

bool readFrames(const Reader& r, const Json& root, Inspection* out) {
    const Json* frames = field(root, "frames");
    std::vector<RawFrame> raw;
    if (frames != nullptr) {
        if (!frames->is_array())
            return fail(r, "/frames", std::string("expected an array, found ") + frames->type_name());
        if (frames->size() > static_cast<size_t>(kMaxFrames))
            return fail(r, "/frames", "more than " + std::to_string(kMaxFrames) + " frames");
        raw.resize(frames->size());
        for (size_t k = 0; k < frames->size(); ++k)
            if (!readFrame(r, (*frames)[k], child("/frames", k), &raw[k])) return false;
    }
    return orderFrames(r, raw, &out->frames);
}

bool readMode(const Reader& r, const Json& shape, const std::string& pointer, bool* include) {
    const Json* mode = field(shape, "mode");
    std::string text;
    if (mode == nullptr) return fail(r, child(pointer, "mode"), "missing \"include\" or \"exclude\"");
    if (!readString(r, *mode, child(pointer, "mode"), &text)) return false;
    if (text != "include" && text != "exclude")
        return fail(r, child(pointer, "mode"), "expected \"include\" or \"exclude\", found \"" + text + "\"");
    *include = text == "include";
    return true;
}

bool readShapeFrame(const Reader& r, const Json& shape, const std::string& pointer,
                    const std::vector<FrameEntry>& frames, int* frame) {
    *frame = -1;
    const Json* name = field(shape, "frame");
    std::string text;
    if (name == nullptr) return true;
    if (!readString(r, *name, child(pointer, "frame"), &text)) return false;
    if (text == kImageFrame) return true;
    for (size_t k = 0; k < frames.size(); ++k)
        if (frames[k].name == text) {
            *frame = static_cast<int>(k);
            return true;
        }
    return fail(r, child(pointer, "frame"), "unknown frame \"" + text + "\"");
}

bool readCenter(const Reader& r, const Json& shape, const std::string& pointer, ShapeEntry* s) {
    const Json* center = field(shape, "center");
    if (center == nullptr) return fail(r, child(pointer, "center"), "missing point [x, y]");
    return readPoint(r, *center, child(pointer, "center"), &s->centerX, &s->centerY);
}

bool readRect(const Reader& r, const Json& v, const std::string& p, ShapeEntry* s) {
    return onlyKeys(r, v, p, {"kind", "mode", "name", "frame", "center", "width", "height", "rotation", "skew"}) &&
           readCenter(r, v, p, s) && readNumber(r, v, p, "width", &s->width) &&
           readNumber(r, v, p, "height", &s->height) &&
           readOptionalNumber(r, v, p, "rotation", 0.0f, &s->rotation) &&
           readOptionalNumber(r, v, p, "skew", 0.0f, &s->skew) &&
           atLeast(r, child(p, "width"), s->width, 0.0f, "width") &&
           atLeast(r, child(p, "height"), s->height, 0.0f, "height") &&
           (std::fabs(s->skew) < kMaxSkewDegrees ||
            fail(r, child(p, "skew"), "skew must lie strictly between -90 and 90 degrees"));
}

bool readCircle(const Reader& r, const Json& v, const std::string& p, ShapeEntry* s) {
    return onlyKeys(r, v, p, {"kind", "mode", "name", "frame", "center", "radius"}) &&
           readCenter(r, v, p, s) && readNumber(r, v, p, "radius", &s->radius) &&
           atLeast(r, child(p, "radius"), s->radius, 0.0f, "radius");
}

bool readEllipse(const Reader& r, const Json& v, const std::string& p, ShapeEntry* s) {
    return onlyKeys(r, v, p, {"kind", "mode", "name", "frame", "center", "radiusX", "radiusY", "rotation"}) &&
           readCenter(r, v, p, s) && readNumber(r, v, p, "radiusX", &s->radiusX) &&
           readNumber(r, v, p, "radiusY", &s->radiusY) &&
           readOptionalNumber(r, v, p, "rotation", 0.0f, &s->rotation) &&
           atLeast(r, child(p, "radiusX"), s->radiusX, 0.0f, "radiusX") &&
           atLeast(r, child(p, "radiusY"), s->radiusY, 0.0f, "radiusY");
}

bool readSector(const Reader& r, const Json& v, const std::string& p, ShapeEntry* s) {
    return onlyKeys(r, v, p, {"kind", "mode", "name", "frame", "center", "innerRadius", "outerRadius",
                              "angle1", "angle2"}) &&
           readCenter(r, v, p, s) && readOptionalNumber(r, v, p, "innerRadius", 0.0f, &s->innerRadius) &&
           readNumber(r, v, p, "outerRadius", &s->outerRadius) &&
           readNumber(r, v, p, "angle1", &s->angle1) && readNumber(r, v, p, "angle2", &s->angle2) &&
           atLeast(r, child(p, "innerRadius"), s->innerRadius, 0.0f, "innerRadius") &&
           atLeast(r, child(p, "outerRadius"), s->outerRadius, s->innerRadius, "outerRadius");
}

bool readPolygon(const Reader& r, const Json& v, const std::string& p, ShapeEntry* s) {
    if (!onlyKeys(r, v, p, {"kind", "mode", "name", "frame", "vertices"})) return false;
    const Json* vertices = field(v, "vertices");
    std::string at = child(p, "vertices");
    if (vertices == nullptr) return fail(r, at, "missing array of points [[x, y], ...]");
    if (!vertices->is_array())
        return fail(r, at, std::string("expected an array of points, found ") + vertices->type_name());
    if (vertices->size() < static_cast<size_t>(kMinPolygonVertices) ||
        vertices->size() > static_cast<size_t>(kMaxPolygonVertices))
        return fail(r, at, "a polygon has " + std::to_string(kMinPolygonVertices) + " to " +
                               std::to_string(kMaxPolygonVertices) + " vertices, found " +
                               std::to_string(vertices->size()));
    s->vertices.resize(vertices->size());
    for (size_t k = 0; k < vertices->size(); ++k)
        if (!readPoint(r, (*vertices)[k], child(at, k), &s->vertices[k].x, &s->vertices[k].y)) return false;
    return true;
}

bool readShape(const Reader& r, const Json& value, const std::string& pointer,
               const std::vector<FrameEntry>& frames, ShapeEntry* s) {
    if (!requireObject(r, value, pointer)) return false;
    *s = ShapeEntry{};
    s->pointer = pointer;
    const Json* kind = field(value, "kind");
    std::string text;
    if (kind == nullptr) return fail(r, child(pointer, "kind"), "missing shape kind");
    if (!readString(r, *kind, child(pointer, "kind"), &text)) return false;
    static const struct {
        const char* name;
        ShapeKind kind;
        bool (*read)(const Reader&, const Json&, const std::string&, ShapeEntry*);
    } kinds[] = {{"rect", SHAPE_RECT, readRect},          {"circle", SHAPE_CIRCLE, readCircle},
                 {"ellipse", SHAPE_ELLIPSE, readEllipse}, {"polygon", SHAPE_POLYGON, readPolygon},
                 {"sector", SHAPE_SECTOR, readSector}};
    for (const auto& k : kinds) {
        if (text != k.name) continue;
        s->kind = k.kind;
        const Json* name = field(value, "name");
        if (name != nullptr && !readString(r, *name, child(pointer, "name"), &s->name)) return false;
        return readMode(r, value, pointer, &s->include) &&
               readShapeFrame(r, value, pointer, frames, &s->frame) && k.read(r, value, pointer, s);
    }
    return fail(r, child(pointer, "kind"),
                "unknown shape kind \"" + text + "\" (expected rect, circle, ellipse, polygon or sector)");
}

bool readShapes(const Reader& r, const Json& root, Inspection* out) {
    const Json* shapes = field(root, "shapes");
    if (shapes == nullptr) return fail(r, "/shapes", "missing array of shapes");
    if (!shapes->is_array())
        return fail(r, "/shapes", std::string("expected an array, found ") + shapes->type_name());
    if (shapes->size() > static_cast<size_t>(kMaxShapes))
        return fail(r, "/shapes", "more than " + std::to_string(kMaxShapes) + " shapes");
    out->shapes.resize(shapes->size());
    for (size_t k = 0; k < shapes->size(); ++k)
        if (!readShape(r, (*shapes)[k], child("/shapes", k), out->frames, &out->shapes[k])) return false;
    return true;
}

// The parser keeps the last of two equal keys without a word; this watches
// the parse and remembers where the first duplicate stands.
struct DuplicateWatch {
    struct Level {
        bool array;
        size_t index;
        std::string key;
        std::set<std::string> keys;
    };
    std::vector<Level> levels;
    std::string duplicate; // JSON pointer of the first duplicate key, if any

    std::string pointer() const {
        std::string out;
        for (const Level& level : levels)
            out += level.array ? child("", level.index) : child("", level.key);
        return out;
    }
    void finishValue() {
        if (!levels.empty() && levels.back().array) ++levels.back().index;
    }
    bool operator()(int depth, Json::parse_event_t event, Json& parsed) {
        (void)depth;
        switch (event) {
        case Json::parse_event_t::object_start: levels.push_back({false, 0, "", {}}); break;
        case Json::parse_event_t::array_start: levels.push_back({true, 0, "", {}}); break;
        case Json::parse_event_t::key: {
            Level& level = levels.back();
            level.key = parsed.get<std::string>();
            if (!level.keys.insert(level.key).second && duplicate.empty()) duplicate = pointer();
            break;
        }
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            levels.pop_back();
            finishValue();
            break;
        case Json::parse_event_t::value: finishValue(); break;
        }
        return true;
    }
};

// "line L, column C" of a byte offset, for messages about the raw text.
std::string placeOf(const std::string& text, size_t byte) {
    size_t line = 1, column = 1;
    for (size_t k = 0; k + 1 < byte && k < text.size(); ++k) {
        if (text[k] == '\n') ++line, column = 1;
        else ++column;
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::string afterPrefix(const std::string& what, const char* marker) {
    size_t at = what.find(marker);
    if (at == std::string::npos) return what;
    size_t colon = what.find(": ", at);
    return colon == std::string::npos ? what : what.substr(colon + 2);
}

bool parseText(const Reader& r, const std::string& text, Json* out) {
    DuplicateWatch watch;
    try {
        *out = Json::parse(text, [&watch](int depth, Json::parse_event_t event, Json& parsed) {
            return watch(depth, event, parsed);
        });
    } catch (const Json::parse_error& e) {
        *r.error = r.path + ": " + placeOf(text, e.byte) + ": malformed JSON: " + afterPrefix(e.what(), "column");
        return false;
    } catch (const Json::exception& e) {
        // number overflow and the like carry no offset: point at the literal
        std::string what = e.what();
        size_t tag = what.find("] ");
        if (tag != std::string::npos) what = what.substr(tag + 2);
        size_t quote = what.find('\'');
        size_t at = quote == std::string::npos ? std::string::npos
                                               : text.find(what.substr(quote + 1, what.rfind('\'') - quote - 1));
        *r.error = r.path + ": " + (at == std::string::npos ? std::string() : placeOf(text, at + 1) + ": ") +
                   "malformed JSON: " + what;
        return false;
    }
    if (!watch.duplicate.empty()) return fail(r, watch.duplicate, "duplicate key");
    return true;
}

bool readFile(const Reader& r, std::string* text) {
    struct stat info;
    if (stat(r.path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        *r.error = r.path + ": cannot read: " + std::strerror(EISDIR);
        return false;
    }
    std::ifstream in(r.path, std::ios::binary);
    if (!in) {
        *r.error = r.path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        *r.error = r.path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    *text = content.str();
    if (text->size() > kMaxFileBytes) {
        *r.error = r.path + ": larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
        return false;
    }
    return true;
}

} // namespace

bool loadInspection(const std::string& path, Inspection* out, std::string* error) {
    Reader r{path, error};
    std::string text;
    Json root;
    *out = Inspection{};
    out->path = path;
    if (!readFile(r, &text) || !parseText(r, text, &root)) return false;
    if (!requireObject(r, root, "") || !onlyKeys(r, root, "", {"description", "image", "frames", "shapes"}))
        return false;
    const Json* description = field(root, "description");
    std::string ignored;
    if (description != nullptr && !readString(r, *description, "/description", &ignored)) return false;
    return readImage(r, root, out) && readFrames(r, root, out) && readShapes(r, root, out);
}

const char* shapeKindName(ShapeKind kind) {
    switch (kind) {
    case SHAPE_RECT: return "rect";
    case SHAPE_CIRCLE: return "circle";
    case SHAPE_ELLIPSE: return "ellipse";
    case SHAPE_POLYGON: return "polygon";
    case SHAPE_SECTOR: return "sector";
    }
    return "shape";
}

std::string describeShape(const ShapeEntry& shape, size_t index) {
    std::string out = "shape " + std::to_string(index) + " (";
    if (!shape.name.empty()) out += "\"" + shape.name + "\", ";
    return out + shapeKindName(shape.kind) + ")";
}

} // namespace mvroi
