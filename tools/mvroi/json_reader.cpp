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
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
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

// Builds the document from the parser's events, in one pass and linear
// time (the parser's own callback form rescans a whole array after each of
// its objects), and on the way refuses what the parser would let through:
// it remembers where the first duplicate key stands (the parser keeps the
// last of two equal keys without a word), and it stops at the first value
// nested too deeply, before memory is spent on it.
struct DocumentBuilder : nlohmann::json_sax<Json> {
    Json root;
    std::vector<Json*> open;        // the objects and arrays being filled, outermost first
    std::vector<std::string> keys;  // per open level: the current key (objects)
    Json* slot = nullptr;           // where an object's next value goes
    std::string duplicate;          // JSON pointer of the first duplicate key, if any
    bool hasDuplicate = false;
    bool tooDeep = false;
    std::string deepPointer;
    // A parse error: its byte offset, and the parser's exception text and id.
    size_t errorByte = 0;
    std::string errorText;
    int errorId = 0;

    // The pointer of the value about to be added.
    std::string pointer() const {
        std::string out;
        for (size_t k = 0; k < open.size(); ++k) {
            // An open array's last element is the container being filled, unless it is the innermost level.
            size_t index = open[k]->size() - (k + 1 < open.size() ? 1 : 0);
            out = open[k]->is_array() ? childPointer(out, index) : childPointer(out, keys[k]);
        }
        return out;
    }
    Json* add(Json&& value) {
        if (open.empty()) {
            root = std::move(value);
            return &root;
        }
        if (open.back()->is_array()) {
            open.back()->push_back(std::move(value));
            return &open.back()->back();
        }
        *slot = std::move(value);
        return slot;
    }
    bool simple(Json&& value) {
        add(std::move(value));
        return true;
    }
    bool begin(Json&& empty) {
        if (open.size() >= MAX_JSON_DEPTH) {
            tooDeep = true;
            deepPointer = pointer();
            return false;
        }
        Json* container = add(std::move(empty));
        open.push_back(container);
        keys.emplace_back();
        return true;
    }
    bool end() {
        open.pop_back();
        keys.pop_back();
        return true;
    }

    bool null() override { return simple(Json(nullptr)); }
    bool boolean(bool value) override { return simple(Json(value)); }
    bool number_integer(number_integer_t value) override { return simple(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return simple(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return simple(Json(value)); }
    bool string(string_t& value) override { return simple(Json(std::move(value))); }
    bool binary(binary_t& value) override { return simple(Json::binary(std::move(value))); }
    bool start_object(std::size_t) override { return begin(Json::object()); }
    bool start_array(std::size_t) override { return begin(Json::array()); }
    bool end_object() override { return end(); }
    bool end_array() override { return end(); }
    bool key(string_t& name) override {
        keys.back() = name;
        auto found = open.back()->find(name);
        if (found != open.back()->end() && !hasDuplicate) {
            hasDuplicate = true;
            duplicate = pointer();
        }
        slot = &(*open.back())[name];
        return true;
    }
    bool parse_error(std::size_t byte, const std::string&, const nlohmann::detail::exception& e) override {
        errorByte = byte;
        errorText = e.what();
        errorId = e.id;
        return false;
    }
};

// The 1-based offset of the bracket that opens the first value nested
// below MAX_JSON_DEPTH levels; the text before it is well-formed, as the
// parser got there.
size_t tooDeepAt(const std::string& text) {
    size_t depth = 0;
    bool inString = false;
    for (size_t k = 0; k < text.size(); ++k) {
        char ch = text[k];
        if (inString) {
            if (ch == '\\') ++k;
            else if (ch == '"') inString = false;
        } else if (ch == '"') {
            inString = true;
        } else if (ch == '[' || ch == '{') {
            if (++depth > MAX_JSON_DEPTH) return k + 1;
        } else if (ch == ']' || ch == '}') {
            --depth;
        }
    }
    return text.size();
}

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
    if (hasPointer) out += (pointer.empty() ? std::string("/") : pointer) + ": ";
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
    DocumentBuilder builder;
    bool parsed = Json::sax_parse(text, &builder);
    *error = InputError{};
    error->file = file;
    if (builder.tooDeep) {
        placeOf(text, tooDeepAt(text), error);
        error->hasPointer = true;
        error->pointer = builder.deepPointer;
        error->message = "nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
        return false;
    }
    if (!parsed && builder.errorId >= 100 && builder.errorId < 200) { // a syntax error
        // No JSON text holds a raw NUL byte; the parser calls reaching one the end of the input.
        size_t nul = text.find('\0');
        bool atNul = nul != std::string::npos && builder.errorByte >= nul + 1;
        placeOf(text, atNul ? nul + 1 : builder.errorByte, error);
        error->message = atNul ? std::string("malformed JSON: a NUL byte")
                               : "malformed JSON: " + afterPrefix(builder.errorText, "column");
        return false;
    }
    if (!parsed) {
        // number overflow and the like carry no offset: point at the literal
        std::string what = builder.errorText;
        size_t tag = what.find("] ");
        if (tag != std::string::npos) what = what.substr(tag + 2);
        size_t quote = what.find('\'');
        size_t at = quote == std::string::npos ? std::string::npos
                                               : text.find(what.substr(quote + 1, what.rfind('\'') - quote - 1));
        if (at != std::string::npos) placeOf(text, at + 1, error);
        error->message = "malformed JSON: " + what;
        return false;
    }
    if (builder.hasDuplicate) return fail(builder.duplicate, "duplicate key");
    *out = std::move(builder.root);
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
    // A regular file is read in one go into a buffer a byte larger than its
    // size: a short read means the end; a full one that it grew meanwhile,
    // and reading goes on in steps. Other files are read in steps.
    struct stat info;
    size_t step = 65536;
    bool sized = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) <= maxBytes;
    if (sized) step = static_cast<size_t>(info.st_size) + 1;
    bool ok = true;
    std::string why;
    for (size_t have = 0;;) {
        text->resize(have + step);
        ssize_t got = read(fd, &(*text)[have], step);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ok = false;
            why = std::string("cannot read: ") + std::strerror(errno);
            break;
        }
        have += static_cast<size_t>(got);
        text->resize(have);
        if (have > maxBytes) {
            ok = false;
            why = "larger than " + std::to_string(maxBytes >> 20) + " MiB";
            break;
        }
        if (got == 0 || (sized && static_cast<size_t>(got) < step)) break;
        sized = false;
        step = 65536;
    }
    if (!standardInput) close(fd);
    return ok || refuse(why);
}

} // namespace mvroi
