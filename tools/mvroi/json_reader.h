// SPDX-License-Identifier: Apache-2.0
// A strict JSON reader for hand-written input files: duplicate keys,
// unknown fields and numbers beyond single precision are refused, and every
// refusal names the file and the JSON pointer (or line and column) of the
// offending value, so a user can find it in a large file.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <initializer_list>
#include <string>

namespace mvroi {

using Json = nlohmann::json;

// Objects and arrays nest at most this deep (an inspection needs four
// levels); a deeper value is refused where it opens, before the parser has
// spent memory on it.
constexpr size_t MAX_JSON_DEPTH = 64;

// Where and why an input was refused.
struct InputError {
    std::string file;
    size_t line = 0;        // 1-based place in the text, 0 when the pointer says where
    size_t column = 0;
    bool hasPointer = false;
    std::string pointer;    // JSON pointer; "" is the whole document
    std::string message;

    // "file: /shapes/2/radius: message" or "file: line L, column C: message"
    // (a place in the raw text with a pointer names both).
    std::string text() const;
};

// The pointer of an object member or an array element.
std::string childPointer(const std::string& pointer, const std::string& key);
std::string childPointer(const std::string& pointer, size_t index);

struct JsonReader {
    std::string file;
    InputError* error;

    // Records the refusal and returns false, so readers chain with &&.
    bool fail(const std::string& pointer, const std::string& message) const;
    bool onlyKeys(const Json& object, const std::string& pointer, std::initializer_list<const char*> allowed) const;
    bool requireObject(const Json& value, const std::string& pointer) const;
    bool numberAt(const Json& value, const std::string& pointer, float* out) const;
    bool number(const Json& object, const std::string& pointer, const char* name, float* out) const;
    bool optionalNumber(const Json& object, const std::string& pointer, const char* name, float fallback,
                        float* out) const;
    bool stringAt(const Json& value, const std::string& pointer, std::string* out) const;
    bool point(const Json& value, const std::string& pointer, float* x, float* y) const;
    // A whole number in least..most; fractions and numbers beyond it are told apart.
    bool integerAt(const Json& value, const std::string& pointer, long long least, long long most,
                   long long* out) const;
    bool atLeast(const std::string& pointer, float value, float least, const char* what) const;
    // Parses text into *out; malformed text, duplicate keys and deep nesting are refused.
    bool parse(const std::string& text, Json* out) const;
};

// The shortest decimal text that reads back as the same float32 (valid JSON
// for finite values).
std::string shortestText(float value);

// The member or null.
const Json* field(const Json& object, const char* name);

// Reads a whole file of at most maxBytes, stopping at the limit (an endless
// source such as /dev/zero is refused, not swallowed).
bool readTextFile(const std::string& path, size_t maxBytes, std::string* text, InputError* error);

} // namespace mvroi
