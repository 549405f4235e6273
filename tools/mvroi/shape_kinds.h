// SPDX-License-Identifier: Apache-2.0
// One row per shape kind: its name in files and messages, the library's
// kind, and the rules that read, carry and hand it over. The reader, the
// carrier and the messages all look a kind up here, so a new kind is one
// row and its three functions.
#pragma once

#include "inspection.h"
#include "json_reader.h"

#include "mvsupport.h"

#include <cstdint>
#include <string>

namespace mvroi {

enum CarryResult {
    CARRY_OK = 0,
    CARRY_NOT_EXACT,   // the chain would turn the shape into something its kind cannot describe
    CARRY_OUT_OF_RANGE // the carried values leave what the library accepts
};

struct Carrier; // one shape on its way through its frame chain (carry.cpp)

struct ShapeKindRules {
    ShapeKind kind;
    const char* name;
    int32_t libraryKind;
    // The kind's own fields (the common ones are read before).
    bool (*read)(const JsonReader& r, const Json& value, const std::string& pointer, ShapeEntry* out);
    // Image-coordinate parameters through a frame chain.
    CarryResult (*carry)(const Carrier& k, IroiShape* out);
    // A shape given in the image itself is handed over exactly as written.
    void (*copy)(const ShapeEntry& s, IroiShape* out);
    // Whether the library draws the image-coordinate shape as described;
    // if not, says which value leaves its limits.
    bool (*drawable)(const IroiShape& s, std::string* why);
};

const ShapeKindRules& rulesOf(ShapeKind kind);
// Null for a name no kind has.
const ShapeKindRules* rulesNamed(const std::string& name);
// "rect, circle, ellipse, polygon or sector"
std::string shapeKindNames();

// The per-kind readers (inspection.cpp) and carriers (carry.cpp).
bool readRect(const JsonReader& r, const Json& v, const std::string& p, ShapeEntry* s);
bool readCircle(const JsonReader& r, const Json& v, const std::string& p, ShapeEntry* s);
bool readEllipse(const JsonReader& r, const Json& v, const std::string& p, ShapeEntry* s);
bool readPolygon(const JsonReader& r, const Json& v, const std::string& p, ShapeEntry* s);
bool readSector(const JsonReader& r, const Json& v, const std::string& p, ShapeEntry* s);
CarryResult carryRect(const Carrier& k, IroiShape* out);
CarryResult carryCircle(const Carrier& k, IroiShape* out);
CarryResult carryEllipse(const Carrier& k, IroiShape* out);
CarryResult carryPolygon(const Carrier& k, IroiShape* out);
CarryResult carrySector(const Carrier& k, IroiShape* out);
void copyRect(const ShapeEntry& s, IroiShape* out);
void copyCircle(const ShapeEntry& s, IroiShape* out);
void copyEllipse(const ShapeEntry& s, IroiShape* out);
void copyPolygon(const ShapeEntry& s, IroiShape* out);
void copySector(const ShapeEntry& s, IroiShape* out);
bool rectDrawable(const IroiShape& s, std::string* why);
bool circleDrawable(const IroiShape& s, std::string* why);
bool ellipseDrawable(const IroiShape& s, std::string* why);
bool polygonDrawable(const IroiShape& s, std::string* why);
bool sectorDrawable(const IroiShape& s, std::string* why);

} // namespace mvroi
