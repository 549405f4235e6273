// SPDX-License-Identifier: Apache-2.0
// An inspection as read from its JSON file: the image size, a tree of named
// frames and a list of shapes, each shape given in one frame's coordinates.
// Everything here is validated; the road never sees a value it must refuse.
#pragma once

#include "json_reader.h"

#include "mvsupport.h"

#include <string>
#include <vector>

namespace mvroi {

// The root frame's reserved name: image coordinates, column x, row y.
constexpr const char* IMAGE_FRAME = "image";

struct FrameEntry {
    std::string name;
    int parent;          // index into Inspection::frames, or -1 for the image
    float originX;       // in the parent's coordinates
    float originY;
    float scale;         // frame units per parent unit
    float angleDegrees;  // clockwise on the displayed image (rows grow down)
    float aspect;
    float skewDegrees;
    std::string pointer; // JSON pointer of the frame, for messages
};

enum ShapeKind { SHAPE_RECT, SHAPE_CIRCLE, SHAPE_ELLIPSE, SHAPE_POLYGON, SHAPE_SECTOR };

struct Vertex {
    float x;
    float y;
};

struct ShapeEntry {
    ShapeKind kind;
    bool include;
    std::string name;    // optional; empty when the file gives none
    int frame;           // index into Inspection::frames, or -1 for the image
    float centerX;       // rect, circle, ellipse, sector
    float centerY;
    float width;         // rect
    float height;
    float rotation;      // rect, ellipse: degrees, clockwise on the display
    float skew;          // rect: degrees
    float radius;        // circle
    float radiusX;       // ellipse
    float radiusY;
    float innerRadius;   // sector
    float outerRadius;
    float angle1;        // sector: degrees, clockwise from +x
    float angle2;
    std::vector<Vertex> vertices; // polygon
    std::string pointer; // JSON pointer of the shape, for messages
};

struct Inspection {
    std::string path;
    // An inspection given inline in a batch's list may carry these, echoed in its record.
    std::string name;   // the record's and the mask's name, empty when not given
    std::string idJson; // "id" as JSON text (a string or a number), empty when not given
    int width = 0;
    int height = 0;
    std::vector<FrameEntry> frames; // parents always come before their children
    std::vector<ShapeEntry> shapes;
};

// Limits of what an inspection may ask for.
constexpr int MAX_IMAGE_SIDE = 32768;
constexpr int MAX_FRAMES = 4096;
constexpr int MAX_SHAPES = 10000;
constexpr int MIN_POLYGON_VERTICES = 3;
constexpr int MAX_POLYGON_VERTICES = IROI_MAX_POLYGON_VERTICES;
constexpr int MAX_FRAME_NAME_LENGTH = 64;
constexpr size_t MAX_INSPECTION_BYTES = size_t{64} << 20;
constexpr size_t MAX_MASK_NAME_BYTES = 251; // NAME.png in 255 bytes

// Reads and validates the file ("-": standard input). On failure returns
// false and says in *error which file and which place in it.
bool loadInspection(const std::string& path, Inspection* out, InputError* error);
// The same for an inspection already in memory; file names it in messages.
// An inline one (a line of a batch's list) may also carry "name" and "id".
bool readInspection(const std::string& file, const std::string& text, Inspection* out, InputError* error,
                    bool inlineRecord = false);

// Whether a name can be a mask's file name (NAME.png): 1 to 251 bytes, no
// '/' or NUL, not "." or "..". Says why not in *why.
bool usableMaskName(const std::string& name, std::string* why);

const char* shapeKindName(ShapeKind kind);

// "shape 3 (\"keep-out\", polygon)": how messages name a shape.
std::string describeShape(const ShapeEntry& shape, size_t index);

} // namespace mvroi
