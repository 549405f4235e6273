// SPDX-License-Identifier: Apache-2.0
// Helpers for the region tests: a region handle, its runs as a vector, the
// run-list invariants, and the plain per-pixel computations on a mask that
// the region's operations are compared with.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mvsupport.h"

// Found by the standard containers' comparisons: IroiRun is a global name.
inline bool operator==(const IroiRun& a, const IroiRun& b) {
    return a.row == b.row && a.first == b.first && a.last == b.last;
}

namespace regiontest {

// Owns a region made by iroiRegionCreate.
class Region {
public:
    Region(int32_t width, int32_t height) {
        IroiSize size = {width, height};
        code_ = iroiRegionCreate(&region_, &size);
    }
    ~Region() {
        if (region_ != nullptr) iroiRegionRelease(region_);
    }
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    IroiRegion* get() const { return region_; }
    int32_t createCode() const { return code_; }

private:
    IroiRegion* region_ = nullptr;
    int32_t code_ = 0;
};

inline std::vector<IroiRun> runsOf(const IroiRegion* r) {
    const IroiRun* runs = nullptr;
    int32_t count = -1;
    if (iroiRegionRuns(r, &runs, &count) != 0 || runs == nullptr || count < 0) return {};
    return std::vector<IroiRun>(runs, runs + count);
}

// An empty string when the runs are sorted by row and column, inside the
// image, and apart within each row (neither overlapping nor touching).
inline std::string runFaults(const std::vector<IroiRun>& runs, int32_t width, int32_t height) {
    for (size_t k = 0; k < runs.size(); ++k) {
        const IroiRun& r = runs[k];
        if (r.row < 0 || r.row >= height || r.first < 0 || r.first > r.last || r.last >= width)
            return "run " + std::to_string(k) + " outside the image";
        if (k > 0) {
            const IroiRun& p = runs[k - 1];
            if (p.row > r.row || (p.row == r.row && p.last + 1 >= r.first))
                return "runs " + std::to_string(k - 1) + " and " + std::to_string(k) + " out of order or touching";
        }
    }
    return "";
}

// The region painted into a cleared W x H image (255 for its pixels).
inline std::vector<uint8_t> maskOf(const IroiRegion* r, int32_t width, int32_t height) {
    std::vector<uint8_t> image(static_cast<size_t>(width) * height, 0);
    iroiRegionPaint(r, image.data(), width, 255);
    return image;
}

// The COCO counts of a mask by a plain walk down its columns.
inline std::vector<uint32_t> cocoOfMask(const uint8_t* mask, int32_t width, int32_t height) {
    std::vector<uint32_t> counts;
    bool inside = false;
    uint32_t length = 0;
    for (int32_t c = 0; c < width; ++c)
        for (int32_t r = 0; r < height; ++r) {
            const bool set = mask[static_cast<size_t>(r) * width + c] != 0;
            if (set != inside) {
                counts.push_back(length);
                length = 0;
                inside = set;
            }
            ++length;
        }
    counts.push_back(length);
    return counts;
}

__extension__ typedef __int128 Wide;

// Moments of a mask from a sum over its pixels.
inline IroiMoments momentsOfMask(const uint8_t* mask, int32_t width, int32_t height) {
    Wide n = 0, sc = 0, sr = 0, scc = 0, srr = 0, src = 0;
    IroiMoments m;
    m.box = IroiBox{width, height, -1, -1};
    for (int32_t r = 0; r < height; ++r)
        for (int32_t c = 0; c < width; ++c) {
            if (mask[static_cast<size_t>(r) * width + c] == 0) continue;
            n += 1, sc += c, sr += r, scc += Wide{c} * c, srr += Wide{r} * r, src += Wide{r} * c;
            if (c < m.box.minCol) m.box.minCol = c;
            if (r < m.box.minRow) m.box.minRow = r;
            if (c > m.box.maxCol) m.box.maxCol = c;
            if (r > m.box.maxRow) m.box.maxRow = r;
        }
    m.area = static_cast<int64_t>(n);
    if (n == 0) {
        m.box = IroiBox{0, 0, -1, -1};
        m.centroidCol = m.centroidRow = m.mu20 = m.mu11 = m.mu02 = NAN;
        return m;
    }
    const double nn = static_cast<double>(n) * static_cast<double>(n);
    m.centroidCol = static_cast<double>(sc) / static_cast<double>(n);
    m.centroidRow = static_cast<double>(sr) / static_cast<double>(n);
    m.mu20 = static_cast<double>(n * scc - sc * sc) / nn;
    m.mu11 = static_cast<double>(n * src - sc * sr) / nn;
    m.mu02 = static_cast<double>(n * srr - sr * sr) / nn;
    return m;
}

// Bitwise equal, NaN included: the tests want the same bits.
inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool sameMoments(const IroiMoments& a, const IroiMoments& b) {
    return a.area == b.area && std::memcmp(&a.box, &b.box, sizeof a.box) == 0 && sameBits(a.centroidCol, b.centroidCol) &&
           sameBits(a.centroidRow, b.centroidRow) && sameBits(a.mu20, b.mu20) && sameBits(a.mu11, b.mu11) &&
           sameBits(a.mu02, b.mu02);
}

} // namespace regiontest
