// SPDX-License-Identifier: Apache-2.0
#include "json_reader.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace mvroi {

namespace {

std::string escapeToken(const std::string& key) {
    std::string out;
    for (char ch : key) {
        if (ch == '~') out += "~0";
        else if (ch == '/') out += "~1";
        else out += ch;
    }
    return out;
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
            out += level.array ? childPointer("", level.index) : childPointer("", level.key);
        return out;
    }
    void finishValue() {
        if (!levels.empty() && levels.back().array) ++levels.back().index;
    }
    bool operator()(Json::parse_event_t event, Json& parsed) {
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

// Line and column of a 1-based byte offset, for messages about the raw text.
void placeOf(const std::string& text, size_t byte, InputError* error) {
    size_t line = 1, column = 1;
    for (size_t k = 0; k + 1 < byte && k < text.size(); ++k) {
        if (text[k] == '\n') ++line, column = 1;
        else ++column;
    }
    error->line = line;
    error->column = column;
}

std::string afterPrefix(const std::string& what, const char* marker) {
    size_t at = what.find(marker);
    if (at == std::string::npos) return what;
    size_t colon = what.find(": ", at);
    return colon == std::string::npos ? what : what.substr(colon + 2);
}

} // namespace

std::string InputError::text() const {
    std::string out = file + ": ";
    if (line > 0) out += "line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
    else if (hasPointer) out += (pointer.empty() ? std::string("/") : pointer) + ": ";
    return out + message;
}

std::string childPointer(const std::string& pointer, const std::string& key) {
    return pointer + "/" + escapeToken(key);
}

std::string childPointer(const std::string& pointer, size_t index) { return pointer + "/" + std::to_string(index); }

std::string shortestText(float value) {
    char text[32];
#if defined(__EMSCRIPTEN__)
    // The WebAssembly toolchain's C++ library has no floating-point
    // to_chars: the fewest significant digits that read back as the value.
    for (int digits = 1;; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (digits == 9 || std::strtof(text, nullptr) == value) return text;
    }
#else
    char* end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
#endif
}

bool JsonReader::fail(const std::string& pointer, const std::string& message) const {
    *error = InputError{};
    error->file = file;
    error->hasPointer = true;
    error->pointer = pointer;
    error->message = message;
    return false;
}

// Unknown keys are refused: a misspelt optional field would otherwise be
// ignored without a word and its default drawn instead.
bool JsonReader::onlyKeys(const Json& object, const std::string& pointer,
                          std::initializer_list<const char*> allowed) const {
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool known = false;
        for (const char* name : allowed) known = known || it.key() == name;
        if (!known) {
            std::string list;
            for (const char* name : allowed) list += std::string(list.empty() ? "" : ", ") + name;
            return fail(childPointer(pointer, it.key()), "unknown field (expected one of: " + list + ")");
        }
    }
    return true;
}

bool JsonReader::requireObject(const Json& value, const std::string& pointer) const {
    return value.is_object() || fail(pointer, std::string("expected an object, found ") + value.type_name());
}

const Json* field(const Json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

bool JsonReader::numberAt(const Json& value, const std::string& pointer, float* out) const {
    if (!value.is_number()) return fail(pointer, std::string("expected a number, found ") + value.type_name());
    double v = value.get<double>();
    if (!std::isfinite(v) || std::fabs(v) > FLT_MAX) return fail(pointer, "number out of range of single precision");
    *out = static_cast<float>(v);
    return true;
}

bool JsonReader::number(const Json& object, const std::string& pointer, const char* name, float* out) const {
    const Json* value = field(object, name);
    if (value == nullptr) return fail(childPointer(pointer, name), "missing number");
    return numberAt(*value, childPointer(pointer, name), out);
}

bool JsonReader::optionalNumber(const Json& object, const std::string& pointer, const char* name, float fallback,
                                float* out) const {
    *out = fallback;
    const Json* value = field(object, name);
    return value == nullptr || numberAt(*value, childPointer(pointer, name), out);
}

bool JsonReader::stringAt(const Json& value, const std::string& pointer, std::string* out) const {
    if (!value.is_string()) return fail(pointer, std::string("expected a string, found ") + value.type_name());
    *out = value.get<std::string>();
    return true;
}

bool JsonReader::point(const Json& value, const std::string& pointer, float* x, float* y) const {
    if (!value.is_array() || value.size() != 2) return fail(pointer, "expected a point [x, y]");
    return numberAt(value[0], childPointer(pointer, 0), x) && numberAt(value[1], childPointer(pointer, 1), y);
}

bool JsonReader::integerAt(const Json& value, const std::string& pointer, long long least, long long most,
                           long long* out) const {
    std::string range = "out of range " + std::to_string(least) + ".." + std::to_string(most);
    if (!value.is_number())
        return fail(pointer, std::string("expected an integer, found ") + value.type_name());
    // Integers beyond 64 bits arrive as floating point, above 2^63 as unsigned.
    if (value.is_number_float()) {
        double v = value.get<double>();
        if (v != std::floor(v)) return fail(pointer, "expected an integer, found a fraction");
        return fail(pointer, range + ": " + value.dump());
    }
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
        return fail(pointer, range + ": " + value.dump());
    long long v = value.get<long long>();
    if (v < least || v > most) return fail(pointer, range + ": " + std::to_string(v));
    *out = v;
    return true;
}

bool JsonReader::atLeast(const std::string& pointer, float value, float least, const char* what) const {
    if (value >= least) return true;
    char text[96];
    std::snprintf(text, sizeof text, "%s must be at least %g, found %g", what, static_cast<double>(least),
                  static_cast<double>(value));
    return fail(pointer, text);
}

bool JsonReader::parse(const std::string& text, Json* out) const {
    DuplicateWatch watch;
    try {
        *out = Json::parse(text, [&watch](int, Json::parse_event_t event, Json& parsed) {
            return watch(event, parsed);
        });
    } catch (const Json::parse_error& e) {
        *error = InputError{};
        error->file = file;
        placeOf(text, e.byte, error);
        error->message = "malformed JSON: " + afterPrefix(e.what(), "column");
        return false;
    } catch (const Json::exception& e) {
        // number overflow and the like carry no offset: point at the literal
        std::string what = e.what();
        size_t tag = what.find("] ");
        if (tag != std::string::npos) what = what.substr(tag + 2);
        size_t quote = what.find('\'');
        size_t at = quote == std::string::npos ? std::string::npos
                                               : text.find(what.substr(quote + 1, what.rfind('\'') - quote - 1));
        *error = InputError{};
        error->file = file;
        if (at != std::string::npos) placeOf(text, at + 1, error);
        error->message = "malformed JSON: " + what;
        return false;
    }
    if (!watch.duplicate.empty()) return fail(watch.duplicate, "duplicate key");
    return true;
}

bool readTextFile(const std::string& path, size_t maxBytes, std::string* text, InputError* error) {
    auto refuse = [&](const std::string& message) {
        *error = InputError{};
        error->file = path;
        error->message = message;
        return false;
    };
    bool standardInput = path == "-";
    int fd = standardInput ? 0 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return refuse(std::string("cannot open: ") + std::strerror(errno));
    text->clear();
    char buffer[65536];
    bool ok = true;
    std::string why;
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ok = false;
            why = std::string("cannot read: ") + std::strerror(errno);
            break;
        }
        if (got == 0) break;
        if (text->size() + static_cast<size_t>(got) > maxBytes) {
            ok = false;
            why = "larger than " + std::to_string(maxBytes >> 20) + " MiB";
            break;
        }
        text->append(buffer, static_cast<size_t>(got));
    }
    if (!standardInput) close(fd);
    return ok || refuse(why);
}

} // namespace mvroi
