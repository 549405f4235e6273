// SPDX-License-Identifier: Apache-2.0
// ROI regions at 4096 x 3072, every figure a ratio to a baseline measured
// in the same run, most of them over a memset of the 12 MiB mask:
// - iroiRegionProcess of each kind, with the shapes of the mask benchmark
//   (bench_frame.h), beside iroiProcess of the same list;
// - a radius-50 circle, whose cost follows the shape, not the image;
// - a 400-point contour through iroiRegionPolygon (no target);
// - a region and the statistics of a u8 image over a circle of about 10% of
//   the frame, against cv::mean(image, mask) with the mask already made
//   (when OpenCV was found);
// - the COCO counts of the 156-vertex star;
// - the union of two star regions, beside or-ing their two masks.
// Each line names its target.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "bench_frame.h"
#include "roi/roi_test_util.h"

#ifdef MV_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

using namespace roitest;
using namespace roibench;

namespace {

// Targets, as ratios.
constexpr double TARGET_KIND = 0.2, TARGET_STAR = 0.3, TARGET_SMALL_CIRCLE = 0.01, TARGET_STATS_VS_OPENCV = 0.05;
constexpr double TARGET_COCO = 0.5, TARGET_UNION = 0.3;
// A circle of about a tenth of the frame: pi * 633^2 = 1.26 Mpixels.
constexpr float TENTH_RADIUS = 633.0f;
constexpr int32_t CONTOUR_POINTS = 400;
// The second star of the union, moved right by this many columns.
constexpr float STAR_SHIFT = 200.0f;

class OwnedRegion {
public:
    explicit OwnedRegion(const Frame& f) {
        IroiSize size = {f.width, f.height};
        iroiRegionCreate(&region_, &size);
    }
    ~OwnedRegion() { iroiRegionRelease(region_); }
    OwnedRegion(const OwnedRegion&) = delete;
    OwnedRegion& operator=(const OwnedRegion&) = delete;
    IroiRegion* get() const { return region_; }

private:
    IroiRegion* region_ = nullptr;
};

ShapeList shiftedStar(const Frame& f) {
    Frame moved = f;
    moved.cx += STAR_SHIFT;
    return ShapeList{polygon(moved)};
}

void regionOf(IroiRegion* region, const ShapeList& shapes) {
    ShapeList list = shapes;
    IroiBox box;
    iroiRegionProcess(region, list.get(), &box);
}

void memsetMask(benchmark::State& state, const Frame& f) {
    std::vector<uint8_t> image(static_cast<size_t>(f.width) * f.height);
    for (auto _ : state) {
        std::memset(image.data(), 0, image.size());
        benchmark::DoNotOptimize(image.data());
        benchmark::ClobberMemory();
    }
}

void maskProcess(benchmark::State& state, const Frame& f, const ShapeList& shapes) {
    Mask mask(f.width, f.height);
    ShapeList list = shapes;
    IroiResult result;
    for (auto _ : state) {
        iroiProcess(mask.get(), list.get(), &result);
        benchmark::DoNotOptimize(mask->image.pixels);
        benchmark::ClobberMemory();
    }
}

// The region is kept from one call to the next, as a caller keeps it.
void regionProcess(benchmark::State& state, const Frame& f, const ShapeList& shapes) {
    OwnedRegion region(f);
    ShapeList list = shapes;
    IroiBox box;
    for (auto _ : state) {
        iroiRegionProcess(region.get(), list.get(), &box);
        benchmark::DoNotOptimize(box);
        benchmark::ClobberMemory();
    }
}

std::vector<uint8_t> randomImage(const Frame& f) {
    std::vector<uint8_t> image(static_cast<size_t>(f.width) * f.height);
    uint32_t x = 12345;
    for (uint8_t& v : image) v = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    return image;
}

void regionStats(benchmark::State& state, const Frame& f) {
    OwnedRegion region(f);
    const std::vector<uint8_t> image = randomImage(f);
    ShapeList list{circleShape(static_cast<float>(f.cx), static_cast<float>(f.cy), TENTH_RADIUS)};
    IroiBox box;
    IroiStats stats;
    for (auto _ : state) {
        iroiRegionProcess(region.get(), list.get(), &box);
        iroiRegionStats(region.get(), image.data(), f.width, IROI_PIXEL_U8, &stats);
        benchmark::DoNotOptimize(stats);
    }
}

#ifdef MV_HAVE_OPENCV
void opencvMean(benchmark::State& state, const Frame& f) {
    const std::vector<uint8_t> pixels = randomImage(f);
    const cv::Mat image(f.height, f.width, CV_8U, const_cast<uint8_t*>(pixels.data()));
    Mask mask(f.width, f.height);
    ShapeList list{circleShape(static_cast<float>(f.cx), static_cast<float>(f.cy), TENTH_RADIUS)};
    IroiResult result;
    iroiProcess(mask.get(), list.get(), &result);
    const cv::Mat m(f.height, f.width, CV_8U, mask->image.pixels);
    for (auto _ : state) {
        cv::Scalar mean = cv::mean(image, m);
        benchmark::DoNotOptimize(mean);
    }
}
#endif

// A contour of more vertices than a polygon record holds, as findContours
// gives one: 400 points round a wavy blob over most of the frame.
void regionContour(benchmark::State& state, const Frame& f) {
    OwnedRegion region(f);
    std::vector<IroiPoint> contour;
    for (int32_t k = 0; k < CONTOUR_POINTS; ++k) {
        const double t = 2 * PI * k / CONTOUR_POINTS, r = f.scale * (0.93 + 0.04 * std::sin(13 * t));
        contour.push_back({static_cast<float>(f.cx + 1.3 * r * std::cos(t)), static_cast<float>(f.cy + r * std::sin(t))});
    }
    for (auto _ : state) {
        iroiRegionPolygon(region.get(), contour.data(), CONTOUR_POINTS);
        benchmark::ClobberMemory();
    }
}

void regionCoco(benchmark::State& state, const Frame& f) {
    OwnedRegion region(f);
    regionOf(region.get(), ShapeList{polygon(f)});
    int32_t count = 0;
    iroiRegionCoco(region.get(), nullptr, 0, &count);
    std::vector<uint32_t> counts(count);
    for (auto _ : state) {
        iroiRegionCoco(region.get(), counts.data(), count, &count);
        benchmark::DoNotOptimize(counts.data());
        benchmark::ClobberMemory();
    }
    state.counters["counts"] = count;
}

void regionUnion(benchmark::State& state, const Frame& f) {
    OwnedRegion a(f), b(f), out(f);
    regionOf(a.get(), ShapeList{polygon(f)});
    regionOf(b.get(), shiftedStar(f));
    for (auto _ : state) {
        iroiRegionCombine(out.get(), a.get(), b.get(), IROI_UNION);
        benchmark::ClobberMemory();
    }
    const IroiRun* runs;
    int32_t count;
    iroiRegionRuns(out.get(), &runs, &count);
    state.counters["runs"] = count;
}

// Or-ing two masks into a third, byte by byte (the compiler's vectors).
void maskUnion(benchmark::State& state, const Frame& f) {
    Mask a(f.width, f.height), b(f.width, f.height);
    ShapeList one{polygon(f)}, two = shiftedStar(f);
    IroiResult result;
    iroiProcess(a.get(), one.get(), &result);
    iroiProcess(b.get(), two.get(), &result);
    const size_t n = static_cast<size_t>(f.width) * f.height;
    std::vector<uint8_t> out(n);
    for (auto _ : state) {
        const uint8_t* p = a->image.pixels;
        const uint8_t* q = b->image.pixels;
        for (size_t k = 0; k < n; ++k) out[k] = p[k] | q[k];
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

std::deque<ShapeList>& keptLists() {
    static std::deque<ShapeList> lists;
    return lists;
}

template <typename F> void add(const std::string& name, F body) {
    benchmark::RegisterBenchmark(name.c_str(), body)->Unit(benchmark::kMicrosecond);
}

void registerAll() {
    const Frame& f = FULL;
    add("memset", [&f](benchmark::State& s) { memsetMask(s, f); });
    for (int k = 0; k < KIND_COUNT; ++k) {
        keptLists().push_back(kindList(k, f));
        const ShapeList& list = keptLists().back();
        add(std::string("region/") + KINDS[k], [&f, &list](benchmark::State& s) { regionProcess(s, f, list); });
        add(std::string("mask/") + KINDS[k], [&f, &list](benchmark::State& s) { maskProcess(s, f, list); });
    }
    keptLists().push_back(ShapeList{circleShape(static_cast<float>(f.cx), static_cast<float>(f.cy), 50)});
    const ShapeList& small = keptLists().back();
    add("region/circle50", [&f, &small](benchmark::State& s) { regionProcess(s, f, small); });
    add("regionStats", [&f](benchmark::State& s) { regionStats(s, f); });
#ifdef MV_HAVE_OPENCV
    add("opencvMean", [&f](benchmark::State& s) { opencvMean(s, f); });
#endif
    add("region/contour400", [&f](benchmark::State& s) { regionContour(s, f); });
    add("coco/star", [&f](benchmark::State& s) { regionCoco(s, f); });
    add("union/regions", [&f](benchmark::State& s) { regionUnion(s, f); });
    add("union/masks", [&f](benchmark::State& s) { maskUnion(s, f); });
}

const char* verdict(double ratio, double target) { return ratio <= target ? "met" : "MISSED"; }

void line(const char* what, double ratio, double target) {
    if (ratio > 0) std::printf("%-34s %10.4f %8.2f %s\n", what, ratio, target, verdict(ratio, target));
}

void printTable(const RatioReporter& r) {
    const double clear = r.time("memset");
    if (clear <= 0) return;
    std::printf("\nROI regions, 4096 x 3072, hot, over a memset of the mask (%.0f us) unless named\n", clear);
    std::printf("%-34s %10s %8s\n", "", "ratio", "target");
    for (int k = 0; k < KIND_COUNT; ++k) {
        const double region = r.time(std::string("region/") + KINDS[k]), mask = r.time(std::string("mask/") + KINDS[k]);
        const std::string what = std::string("iroiRegionProcess ") + KINDS[k];
        if (k == MIXED) std::printf("%-34s %10.4f %8s\n", what.c_str(), region / clear, "-");
        else line(what.c_str(), region / clear, k == 4 ? TARGET_STAR : TARGET_KIND);
        if (mask > 0) std::printf("%-34s %10.4f\n", ("  (iroiProcess " + std::string(KINDS[k]) + ")").c_str(), mask / clear);
    }
    line("iroiRegionProcess circle r=50", r.time("region/circle50") / clear, TARGET_SMALL_CIRCLE);
    const double contour = r.time("region/contour400");
    if (contour > 0) std::printf("%-34s %10.4f %8s\n", "iroiRegionPolygon 400-point contour", contour / clear, "-");
    const double stats = r.time("regionStats"), cv = r.time("opencvMean");
    if (cv > 0) line("region + stats u8, 10% circle / cv::mean", stats / cv, TARGET_STATS_VS_OPENCV);
    else std::printf("%-34s %10.4f (cv::mean skipped: no OpenCV)\n", "region + stats u8, 10% circle", stats / clear);
    line("iroiRegionCoco star", r.time("coco/star") / clear, TARGET_COCO);
    line("iroiRegionCombine union of stars", r.time("union/regions") / clear, TARGET_UNION);
    const double masks = r.time("union/masks");
    if (masks > 0) std::printf("%-34s %10.4f\n", "  (or of the two star masks)", masks / clear);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    registerAll();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTable(reporter);
    benchmark::Shutdown();
    return 0;
}
