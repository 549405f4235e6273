// SPDX-License-Identifier: Apache-2.0
// What the ROI benchmarks share: the frames, the shapes of each kind scaled
// to a frame (the same shapes for masks and regions), and a reporter that
// keeps each benchmark's time so that ratios to baselines measured in the
// same run can be printed after it.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "roi/oracle/worst_cases.h"
#include "roi/roi_test_util.h"

namespace roibench {

using roitest::ShapeList;

constexpr double PI = 3.141592653589793;
constexpr int32_t STAR_VERTICES = 156;

struct Frame {
    const char* name;
    int32_t width, height;
    double cx, cy, scale; // centre and half extent of the shapes
};

inline const Frame FRAMES[] = {{"full", 4096, 3072, 2048, 1536, 1500},
                               {"small", 640, 480, 320.5, 240.5, 16},
                               {"frame", 640, 480, 320, 240, 234}};
inline const Frame& FULL = FRAMES[0];

inline const char* const KINDS[] = {"rect", "circle", "ellipse", "sector", "polygon", "mixed", "mixed6"};
constexpr int KIND_COUNT = 6;
constexpr int MIXED = 5;
// The mixed list and an axis-aligned rectangle (not among the KIND_COUNT).
constexpr int MIXED_SIX = 6;

// The shapes, scaled to the frame: s = 1500 at full frame, 16 small.
inline IroiShape rect(const Frame& f) {
    const float s = static_cast<float>(f.scale);
    return roitest::rectShape(static_cast<float>(f.cx), static_cast<float>(f.cy), s * 2.5f, s * 1.85f, 10, 5);
}
inline IroiShape circle(const Frame& f) {
    return roitest::circleShape(static_cast<float>(f.cx), static_cast<float>(f.cy), static_cast<float>(f.scale));
}
inline IroiShape ellipse(const Frame& f) {
    const float s = static_cast<float>(f.scale);
    return roitest::ellipseShape(static_cast<float>(f.cx), static_cast<float>(f.cy), s * 1.33f, s * 0.95f, 15);
}
inline IroiShape sector(const Frame& f) {
    const float s = static_cast<float>(f.scale);
    return roitest::sectorShape(static_cast<float>(f.cx), static_cast<float>(f.cy), s * 0.2f, s, 20, 300);
}
// A concave star of 156 vertices, alternating between two radii.
inline std::vector<IroiPoint> starPoints(const Frame& f) {
    std::vector<IroiPoint> points;
    for (int32_t k = 0; k < STAR_VERTICES; ++k) {
        const double t = 2 * PI * k / STAR_VERTICES;
        const double r = f.scale * ((k % 2 == 0) ? 1.0 : 0.8);
        points.push_back({static_cast<float>(f.cx + r * 1.3 * std::cos(t)), static_cast<float>(f.cy + r * std::sin(t))});
    }
    return points;
}
inline IroiShape polygon(const Frame& f) {
    IroiShape s = roitest::polygonShape({});
    const std::vector<IroiPoint> points = starPoints(f);
    s.params.polygon.vertexCount = static_cast<int32_t>(points.size());
    for (size_t k = 0; k < points.size(); ++k) s.params.polygon.vertices[k] = points[k];
    return s;
}

inline ShapeList listOf(const std::vector<IroiShape>& shapes) {
    ShapeList list;
    for (const IroiShape& s : shapes) list.add(s);
    return list;
}

inline ShapeList kindList(int kind, const Frame& f) {
    switch (kind) {
        case 0: return ShapeList{rect(f)};
        case 1: return ShapeList{circle(f)};
        case 2: return ShapeList{ellipse(f)};
        case 3: return ShapeList{sector(f)};
        case 4: return ShapeList{polygon(f)};
        case MIXED: return listOf(roiworst::mixedList(f.width, f.height));
        default: {
            std::vector<IroiShape> shapes = roiworst::mixedList(f.width, f.height);
            shapes.push_back(roitest::rectShape(static_cast<float>(f.cx), static_cast<float>(f.cy), f.width * 0.3f,
                                                f.height * 0.3f, 0, 0, IROI_INCLUDE));
            return listOf(shapes);
        }
    }
}

// Keeps each run's time per iteration by name; with repetitions, the median.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration) times[name] = run.GetAdjustedRealTime();
            else if (run.aggregate_name == "median") medians[name] = run.GetAdjustedRealTime();
        }
    }
    // Microseconds; 0 when the benchmark did not run.
    double time(const std::string& name) const {
        auto median = medians.find(name);
        if (median != medians.end()) return median->second;
        auto it = times.find(name);
        return it == times.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> times, medians;
};

} // namespace roibench
