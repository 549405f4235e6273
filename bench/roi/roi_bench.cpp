// SPDX-License-Identifier: Apache-2.0
// ROI masks at camera-frame sizes: one shape of each kind drawn through
// iroiProcess (image clear included), next to a memset of the image, the
// per-pixel reference (tests/roi/oracle) and, when OpenCV was found, the
// same shape drawn by OpenCV into an image cleared first. Two frames: a
// 4096 x 3072 mask with the shape covering most of it, and a 640 x 480 mask
// with the shape in a 32 x 32 window. The ratios are printed at the end,
// all measured in this run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "roi/oracle/oracle.h"
#include "roi/roi_test_util.h"

#ifdef MV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

using namespace roitest;

namespace {

const double kPi = 3.141592653589793;

struct Frame {
    const char* name;
    int32_t width, height;
    double cx, cy, scale; // centre and half extent of the shapes
};

const Frame kFrames[] = {{"full", 4096, 3072, 2048, 1536, 1500}, {"small", 640, 480, 320.5, 240.5, 16}};

const char* const kKinds[] = {"rect", "circle", "ellipse", "sector", "polygon"};
const int kKindCount = 5;
const int32_t kStarVertices = 156;

// The shapes, scaled to the frame: s = 1500 at full frame, 16 small.
IroiShape rect(const Frame& f) {
    const float s = static_cast<float>(f.scale);
    return rectShape(static_cast<float>(f.cx), static_cast<float>(f.cy), s * 2.5f, s * 1.85f, 10, 5);
}
IroiShape circle(const Frame& f) {
    return circleShape(static_cast<float>(f.cx), static_cast<float>(f.cy), static_cast<float>(f.scale));
}
IroiShape ellipse(const Frame& f) {
    const float s = static_cast<float>(f.scale);
    return ellipseShape(static_cast<float>(f.cx), static_cast<float>(f.cy), s * 1.33f, s * 0.95f, 15);
}
IroiShape sector(const Frame& f) {
    const float s = static_cast<float>(f.scale);
    return sectorShape(static_cast<float>(f.cx), static_cast<float>(f.cy), s * 0.2f, s, 20, 300);
}
// A concave star of 156 vertices, alternating between two radii.
std::vector<IroiPoint> starPoints(const Frame& f) {
    std::vector<IroiPoint> points;
    for (int32_t k = 0; k < kStarVertices; ++k) {
        const double t = 2 * kPi * k / kStarVertices;
        const double r = f.scale * ((k % 2 == 0) ? 1.0 : 0.8);
        points.push_back({static_cast<float>(f.cx + r * 1.3 * std::cos(t)), static_cast<float>(f.cy + r * std::sin(t))});
    }
    return points;
}
IroiShape polygon(const Frame& f) {
    IroiShape s = polygonShape({});
    const std::vector<IroiPoint> points = starPoints(f);
    s.params.polygon.vertexCount = static_cast<int32_t>(points.size());
    for (size_t k = 0; k < points.size(); ++k) s.params.polygon.vertices[k] = points[k];
    return s;
}

IroiShape shapeOf(int kind, const Frame& f) {
    switch (kind) {
        case 0: return rect(f);
        case 1: return circle(f);
        case 2: return ellipse(f);
        case 3: return sector(f);
        default: return polygon(f);
    }
}

void setPixels(benchmark::State& state, const Frame& f) {
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * f.width * f.height / 1e6,
                                                  benchmark::Counter::kIsRate);
}

void memsetImage(benchmark::State& state, const Frame& f) {
    std::vector<uint8_t> image(static_cast<size_t>(f.width) * f.height);
    for (auto _ : state) {
        std::memset(image.data(), 0, image.size());
        benchmark::DoNotOptimize(image.data());
        benchmark::ClobberMemory();
    }
    setPixels(state, f);
}

template <int32_t (*Process)(IroiMask*, IroiShapeList*, IroiResult*)>
void processShape(benchmark::State& state, const Frame& f, int kind) {
    Mask mask(f.width, f.height);
    ShapeList list{shapeOf(kind, f)};
    IroiResult result;
    for (auto _ : state) {
        Process(mask.get(), list.get(), &result);
        benchmark::DoNotOptimize(mask->image.pixels);
        benchmark::ClobberMemory();
    }
    setPixels(state, f);
}

#ifdef MV_HAVE_OPENCV
// The same shapes as OpenCV draws them: the rectangle as its four mapped
// corners, the sector as the polygon of its outline.
std::vector<cv::Point> rectCorners(const Frame& f) {
    const IroiRectParams p = rect(f).params.rect;
    const double th = p.rotation * kPi / 180, ph = p.skewAngle * kPi / 180;
    std::vector<cv::Point> corners;
    const double dr[4] = {-0.5, 0.5, 0.5, -0.5}, dc[4] = {-0.5, -0.5, 0.5, 0.5};
    for (int k = 0; k < 4; ++k) {
        const double r = dr[k] * p.rectHeight, c = dc[k] * p.rectWidth;
        const double e = std::cos(th) * r + std::sin(th) * c, g = -std::sin(th) * r + std::cos(th) * c;
        corners.emplace_back(cvRound(p.centerCol + g + std::sin(ph) * e), cvRound(p.centerRow + std::cos(ph) * e));
    }
    return corners;
}

std::vector<cv::Point> sectorOutline(const Frame& f) {
    const IroiSectorParams p = sector(f).params.sector;
    std::vector<cv::Point> outer, inner;
    const cv::Point centre(cvRound(p.centerCol), cvRound(p.centerRow));
    cv::ellipse2Poly(centre, cv::Size(cvRound(p.outerRadius), cvRound(p.outerRadius)), 0, cvRound(p.angle1),
                     cvRound(p.angle2), 1, outer);
    cv::ellipse2Poly(centre, cv::Size(cvRound(p.innerRadius), cvRound(p.innerRadius)), 0, cvRound(p.angle1),
                     cvRound(p.angle2), 1, inner);
    outer.insert(outer.end(), inner.rbegin(), inner.rend());
    return outer;
}

void opencvShape(benchmark::State& state, const Frame& f, int kind) {
    cv::Mat image(f.height, f.width, CV_8U);
    const cv::Scalar fill(255);
    const cv::Point centre(cvRound(f.cx), cvRound(f.cy));
    std::vector<cv::Point> points;
    if (kind == 0) points = rectCorners(f);
    if (kind == 3) points = sectorOutline(f);
    if (kind == 4)
        for (const IroiPoint& v : starPoints(f)) points.emplace_back(cvRound(v.x), cvRound(v.y));
    const IroiEllipseParams e = ellipse(f).params.ellipse;
    for (auto _ : state) {
        image.setTo(cv::Scalar(0));
        switch (kind) {
            case 0: cv::fillConvexPoly(image, points, fill); break;
            case 1: cv::circle(image, centre, cvRound(f.scale), fill, cv::FILLED); break;
            case 2:
                cv::ellipse(image, centre, cv::Size(cvRound(e.radiusX), cvRound(e.radiusY)), e.rotation, 0, 360, fill,
                            cv::FILLED);
                break;
            default: {
                const cv::Point* polys[1] = {points.data()};
                const int counts[1] = {static_cast<int>(points.size())};
                cv::fillPoly(image, polys, counts, 1, fill);
                break;
            }
        }
        benchmark::DoNotOptimize(image.data);
        benchmark::ClobberMemory();
    }
    setPixels(state, f);
}
#endif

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
    double time(const std::string& name) const {
        auto median = medians.find(name);
        if (median != medians.end()) return median->second;
        auto it = times.find(name);
        return it == times.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> times, medians;
};

std::string nameOf(const char* what, const char* kind, const Frame& f) {
    return std::string(what) + "/" + kind + "/" + f.name;
}

void registerAll() {
    for (const Frame& f : kFrames) {
        benchmark::RegisterBenchmark(("memset/" + std::string(f.name)).c_str(),
                                     [&f](benchmark::State& s) { memsetImage(s, f); })
            ->Unit(benchmark::kMicrosecond);
        for (int k = 0; k < kKindCount; ++k) {
            benchmark::RegisterBenchmark(nameOf("iroiProcess", kKinds[k], f).c_str(),
                                         [&f, k](benchmark::State& s) { processShape<iroiProcess>(s, f, k); })
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(nameOf("perPixel", kKinds[k], f).c_str(),
                                         [&f, k](benchmark::State& s) { processShape<oracleProcess>(s, f, k); })
                ->Unit(benchmark::kMicrosecond)
                ->MinTime(0.05);
#ifdef MV_HAVE_OPENCV
            benchmark::RegisterBenchmark(nameOf("opencv", kKinds[k], f).c_str(),
                                         [&f, k](benchmark::State& s) { opencvShape(s, f, k); })
                ->Unit(benchmark::kMicrosecond);
#endif
        }
    }
}

void printRatios(const RatioReporter& r) {
    std::printf("\nROI shapes, time ratios measured in this run (iroiProcess over each baseline)\n");
    std::printf("%-8s %-6s %14s %14s %18s\n", "kind", "frame", "vs memset", "vs OpenCV", "per-pixel speed-up");
    for (const Frame& f : kFrames) {
        const double clear = r.time("memset/" + std::string(f.name));
        for (int k = 0; k < kKindCount; ++k) {
            const double ours = r.time(nameOf("iroiProcess", kKinds[k], f));
            const double cv = r.time(nameOf("opencv", kKinds[k], f));
            const double slow = r.time(nameOf("perPixel", kKinds[k], f));
            if (ours <= 0) continue;
            char vsClear[32] = "-", vsCv[32] = "skipped", speedUp[32] = "-";
            if (clear > 0) std::snprintf(vsClear, sizeof vsClear, "%.2f", ours / clear);
            if (cv > 0) std::snprintf(vsCv, sizeof vsCv, "%.2fx", ours / cv);
            if (slow > 0) std::snprintf(speedUp, sizeof speedUp, "%.0fx", slow / ours);
            std::printf("%-8s %-6s %14s %14s %18s\n", kKinds[k], f.name, vsClear, vsCv, speedUp);
        }
    }
#ifndef MV_HAVE_OPENCV
    std::printf("OpenCV was not found when this benchmark was built: its rows are skipped\n");
#endif
    std::printf("targets: full frame <= 3 memsets (polygon, 156 vertices: <= 4); <= 1.0x OpenCV at full frame,\n"
                "<= 1.5x for the 32 x 32 window in 640 x 480\n");
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    registerAll();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
