// SPDX-License-Identifier: Apache-2.0
// Helpers for the ROI tests: shape builders, a shape list in properly laid
// out memory, a mask handle, masks rendered as rows of text ('#' for 255,
// '.' for 0, '?' for anything else) and expected masks built from runs.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "mvsupport.h"

namespace roitest {

// A test's size or seed from the environment, for longer runs by hand.
inline uint64_t envNumber(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    return std::strtoull(text, nullptr, 0);
}

inline IroiShape blankShape(int32_t kind, int32_t mode) {
    IroiShape s;
    std::memset(&s, 0, sizeof s);
    s.kind = kind;
    s.mode = mode;
    return s;
}

inline IroiShape rectShape(float centerCol, float centerRow, float width, float height,
                           float rotation = 0.0f, float skew = 0.0f, int32_t mode = IROI_INCLUDE) {
    IroiShape s = blankShape(IROI_SHAPE_RECT, mode);
    s.params.rect = {centerCol, centerRow, width, height, rotation, skew};
    return s;
}

inline IroiShape circleShape(float centerCol, float centerRow, float radius,
                             int32_t mode = IROI_INCLUDE) {
    IroiShape s = blankShape(IROI_SHAPE_CIRCLE, mode);
    s.params.circle = {centerCol, centerRow, radius};
    return s;
}

inline IroiShape ellipseShape(float centerCol, float centerRow, float radiusX, float radiusY,
                              float rotation = 0.0f, int32_t mode = IROI_INCLUDE) {
    IroiShape s = blankShape(IROI_SHAPE_ELLIPSE, mode);
    s.params.ellipse = {centerCol, centerRow, radiusX, radiusY, rotation};
    return s;
}

inline IroiShape sectorShape(float centerCol, float centerRow, float inner, float outer,
                             float angle1, float angle2, int32_t mode = IROI_INCLUDE) {
    IroiShape s = blankShape(IROI_SHAPE_SECTOR, mode);
    s.params.sector = {centerCol, centerRow, inner, outer, angle1, angle2};
    return s;
}

// vertexCount is the number of points given, unless a count of 0 or more
// overrides it (set the field directly for a negative one).
inline IroiShape polygonShape(std::initializer_list<IroiPoint> points, int32_t mode = IROI_INCLUDE,
                              int32_t count = -1) {
    IroiShape s = blankShape(IROI_SHAPE_POLYGON, mode);
    int32_t n = 0;
    for (const IroiPoint& p : points) s.params.polygon.vertices[n++] = p;
    s.params.polygon.vertexCount = count >= 0 ? count : n;
    return s;
}

// A shape list laid out as the library reads it: count, then the records.
class ShapeList {
public:
    explicit ShapeList(std::initializer_list<IroiShape> shapes = {}) {
        for (const IroiShape& s : shapes) add(s);
        if (shapes.size() == 0) resize(0);
    }
    void add(const IroiShape& s) {
        const int32_t n = count();
        resize(n + 1);
        std::memcpy(&at(n), &s, sizeof s);
    }
    int32_t count() const { return words_.empty() ? 0 : static_cast<int32_t>(words_[0]); }
    void setCount(int32_t n) { words_[0] = static_cast<uint32_t>(n); }
    IroiShape& at(int32_t k) { return *(&get()->shapes[0] + k); }
    IroiShapeList* get() { return reinterpret_cast<IroiShapeList*>(words_.data()); }
    size_t bytes() const { return IROI_SHAPE_LIST_BYTES(count()); }

private:
    void resize(int32_t n) {
        // Words, so the records sit 4-aligned as the format promises.
        const size_t size = IROI_SHAPE_LIST_BYTES(n < 1 ? 1 : n);
        words_.resize((size + 3) / 4, 0);
        words_[0] = static_cast<uint32_t>(n);
    }
    std::vector<uint32_t> words_;
};

// Owns a mask made by iroiCreate.
class Mask {
public:
    Mask(int32_t width, int32_t height) {
        IroiSize size = {width, height};
        code_ = iroiCreate(&mask_, &size);
    }
    ~Mask() {
        if (mask_ != nullptr) iroiRelease(mask_);
    }
    Mask(const Mask&) = delete;
    Mask& operator=(const Mask&) = delete;
    IroiMask* get() const { return mask_; }
    IroiMask* operator->() const { return mask_; }
    int32_t createCode() const { return code_; }
    uint8_t pixel(int32_t row, int32_t col) const {
        return mask_->image.pixels[static_cast<size_t>(row) * mask_->width + col];
    }

private:
    IroiMask* mask_ = nullptr;
    int32_t code_ = 0;
};

inline std::string maskText(const IroiMask* m) {
    std::string text;
    for (int32_t i = 0; i < m->height; ++i) {
        text += '\n';
        for (int32_t j = 0; j < m->width; ++j) {
            const uint8_t v = m->image.pixels[static_cast<size_t>(i) * m->width + j];
            text += v == 255 ? '#' : v == 0 ? '.' : '?';
        }
    }
    return text;
}

// An inclusive run of set pixels in one row.
struct PixelRun {
    int32_t row, col0, col1;
};

inline std::string runsText(int32_t width, int32_t height, const std::vector<PixelRun>& runs) {
    std::vector<std::string> rows(height, std::string(width, '.'));
    for (const PixelRun& r : runs)
        for (int32_t j = r.col0; j <= r.col1; ++j) rows[r.row][j] = '#';
    std::string text;
    for (const std::string& row : rows) text += '\n' + row;
    return text;
}

// The same run for every row from row0 to row1.
inline std::vector<PixelRun> block(int32_t row0, int32_t row1, int32_t col0, int32_t col1) {
    std::vector<PixelRun> runs;
    for (int32_t i = row0; i <= row1; ++i) runs.push_back({i, col0, col1});
    return runs;
}

inline std::vector<PixelRun> join(std::initializer_list<std::vector<PixelRun>> parts) {
    std::vector<PixelRun> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

inline std::string boxText(const IroiBox& b) {
    return "(" + std::to_string(b.minCol) + ", " + std::to_string(b.minRow) + ", " +
           std::to_string(b.maxCol) + ", " + std::to_string(b.maxRow) + ")";
}

inline IroiBox box(int32_t minCol, int32_t minRow, int32_t maxCol, int32_t maxRow) {
    return IroiBox{minCol, minRow, maxCol, maxRow};
}

// Draws one shape through iroiProcess; returns the box of the processing.
inline IroiBox processOne(const Mask& mask, const IroiShape& shape) {
    ShapeList list{shape};
    IroiResult result;
    std::memset(&result, 0, sizeof result);
    iroiProcess(mask.get(), list.get(), &result);
    return *result.box;
}

// Columns of the set pixels in one row, as "c0-c1" runs separated by spaces.
inline std::string rowRuns(const Mask& mask, int32_t row) {
    std::string out;
    int32_t j = 0;
    const int32_t w = mask->width;
    while (j < w) {
        if (mask.pixel(row, j) != 255) {
            ++j;
            continue;
        }
        int32_t k = j;
        while (k + 1 < w && mask.pixel(row, k + 1) == 255) ++k;
        if (!out.empty()) out += ' ';
        out += std::to_string(j) + "-" + std::to_string(k);
        j = k + 1;
    }
    return out;
}

} // namespace roitest
