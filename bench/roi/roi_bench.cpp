// SPDX-License-Identifier: Apache-2.0
// ROI masks at camera-frame sizes, every figure a ratio to a baseline
// measured in the same run:
// - the ordinary table: one shape of each kind, and a mixed list of five,
//   drawn through iroiProcess (image clear included), over a memset of the
//   image, over OpenCV drawing the same shape into an image it clears
//   first (when OpenCV was found), and the per-pixel reference
//   (tests/roi/oracle) over iroiProcess. Frames: 4096 x 3072 with the shape
//   covering most of it, 640 x 480 with the shape in a 32 x 32 window;
//   A third frame, 640 x 480 with the shape filling it, adds a mixed list
//   of six;
// - the worst-cases table (tests/roi/oracle/worst_cases.h) on 4096 x 3072,
//   over a full-frame memset, and on 64 x 48 in milliseconds;
// - axis-aligned rectangles: rotation 0, 90, 180 and 270, with and without
//   skew, over the same rectangle turned 10 degrees further, on masks from 64 x 48 to
//   4096 x 3072 and on masks two pixels wide or high;
// - masks 1 to 4 pixels wide or high: every kind over a memset of the mask
//   and over the per-pixel reference;
// - 8192 x 8192: every kind over a memset and over a streaming-store write;
// - a caller who wrote into the image before each call, hot, over the
//   same writes and a memset;
// - the clear alone: a shape outside the image, over a memset;
// - cold caches: the caches flushed before each call, iroiProcess over a
//   memset and over a streaming-store write of the image, also flushed; the
//   streaming write hot and cold over memset, which is how a streaming
//   clear would trade a cold caller against a hot one.
// Each line names its target.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "roi/oracle/oracle.h"
#include "roi/oracle/worst_cases.h"
#include "roi/roi_test_util.h"
#include "bench_frame.h"

#ifdef MV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

using namespace roitest;
using namespace roibench;

namespace {

const Frame& FILLED_SMALL = FRAMES[2];
const Frame HUGE = {"8192", 8192, 8192, 4096, 4096, 3000};
const Frame TINY = {"tiny", 64, 48, 32, 24, 20};

// The kinds drawn after a caller wrote into the image: the convex ones.
constexpr int SCRIBBLED_KINDS = 4;
// Larger than the last-level cache (32 MiB here) with room to spare.
constexpr size_t FLUSH_BYTES = size_t{96} << 20;

// Targets, as ratios.
constexpr double TARGET_KIND_MEMSETS = 1.5, TARGET_MIXED_MEMSETS = 2.0, TARGET_WORST_MEMSETS = 10.0;
constexpr double TARGET_OPENCV_FULL = 0.8, TARGET_OPENCV_SMALL = 0.5, TARGET_TINY_MS = 1.0;
constexpr double TARGET_OPENCV_FILLED_ROUND = 0.6, TARGET_FILLED_STAR_MEMSETS = 5.0, TARGET_FILLED_MIXED_MEMSETS = 4.0;
constexpr double TARGET_AXIS_RATIO = 1.2, TARGET_NARROW_MEMSETS = 10.0, TARGET_NARROW_REFERENCE = 1.0;

// A shape whose window misses the image: the call only clears it.
IroiShape outside(const Frame& f) { return circleShape(-1000, -1000, static_cast<float>(f.scale)); }


int kindsOf(const Frame& f) { return &f == &FILLED_SMALL ? MIXED_SIX + 1 : KIND_COUNT; }

// Masks of ordinary shape and masks two pixels across, for the rectangles
// turned by a multiple of 90 degrees.
const Frame AXIS_FRAMES[] = {{"64x48", 64, 48, 32, 24, 0},           {"320x240", 320, 240, 160, 120, 0},
                             {"640x480", 640, 480, 320, 240, 0},     {"4096x3072", 4096, 3072, 2048, 1536, 0},
                             {"2x1100000", 2, 1100000, 1, 550000, 0}, {"1100000x2", 1100000, 2, 550000, 1, 0}};
const int AXIS_ROTATIONS[] = {0, 90, 180, 270};
const int AXIS_SKEWS[] = {0, 5};
// The baseline of rotation r is the rectangle at r + BASE_TURN: off the
// axes, with the same footprint give or take the turn.
constexpr int BASE_TURN = 10;

// Of the same size at every rotation, and covering most of the mask's
// rows at each: 0.6 by 0.45 of the mask's longer side.
IroiShape axisRect(const Frame& f, int rotation, int skew) {
    const float longer = static_cast<float>(f.width > f.height ? f.width : f.height);
    return rectShape(static_cast<float>(f.cx), static_cast<float>(f.cy), longer * 0.6f, longer * 0.45f,
                     static_cast<float>(rotation), static_cast<float>(skew));
}

std::string axisName(const Frame& f, int rotation, int skew) {
    return "axis/" + std::to_string(rotation) + "/" + std::to_string(skew) + "/" + f.name;
}

// Masks 1, 2 and 4 pixels wide or high, 2.2 million pixels each; the
// shapes are scaled to the longer side and centred.
const Frame NARROW_FRAMES[] = {{"1x2200000", 1, 2200000, 0.5, 1100000, 990000},
                               {"2x1100000", 2, 1100000, 1, 550000, 495000},
                               {"4x550000", 4, 550000, 2, 275000, 247500},
                               {"2200000x1", 2200000, 1, 1100000, 0.5, 990000},
                               {"1100000x2", 1100000, 2, 550000, 1, 495000},
                               {"550000x4", 550000, 4, 275000, 2, 247500}};
const char* const NARROW_KINDS[] = {"rect", "rect0", "circle", "ellipse", "sector", "polygon", "mixed"};
constexpr int NARROW_KIND_COUNT = 7;

ShapeList narrowList(int kind, const Frame& f) {
    if (kind == 1)
        return ShapeList{rectShape(static_cast<float>(f.cx), static_cast<float>(f.cy),
                                   static_cast<float>(f.scale) * 2.5f, static_cast<float>(f.scale) * 1.85f, 0, 0)};
    return kindList(kind == 0 ? 0 : kind - 1, f);
}

void setPixels(benchmark::State& state, const Frame& f) {
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * f.width * f.height / 1e6,
                                                  benchmark::Counter::kIsRate);
}

// Evicts the mask from every cache level: the caller of a cold call.
struct Flusher {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(FLUSH_BYTES, 1);
    void flush() {
        for (size_t k = 0; k < buffer.size(); k += 64) buffer[k] = static_cast<uint8_t>(buffer[k] + 1);
        benchmark::ClobberMemory();
    }
};

void streamZero(uint8_t* p, size_t bytes) {
#if defined(__SSE2__)
    size_t k = 0;
    for (; k < bytes && (reinterpret_cast<uintptr_t>(p + k) & 15) != 0; ++k) p[k] = 0;
    const __m128i zero = _mm_setzero_si128();
    for (; k + 16 <= bytes; k += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(p + k), zero);
    _mm_sfence();
    for (; k < bytes; ++k) p[k] = 0;
#else
    std::memset(p, 0, bytes);
#endif
}

// A caller who writes into the mask between calls: one byte in every
// SCRIBBLE_STRIDE (a cache line more than 4 KiB, so that the bytes move
// along the rows), so that no long stretch of the image is still clear.
constexpr size_t SCRIBBLE_STRIDE = 4096 + 64;

void scribble(uint8_t* pixels, size_t bytes) {
    for (size_t k = SCRIBBLE_STRIDE / 2; k < bytes; k += SCRIBBLE_STRIDE) pixels[k] = 1;
}

void scribble(IroiMask* mask) { scribble(mask->image.pixels, static_cast<size_t>(mask->width) * mask->height); }

template <bool STREAM, bool COLD, bool SCRIBBLED = false>
void clearImage(benchmark::State& state, const Frame& f) {
    std::vector<uint8_t> image(static_cast<size_t>(f.width) * f.height);
    Flusher flusher;
    for (auto _ : state) {
        if (COLD) {
            state.PauseTiming();
            flusher.flush();
            state.ResumeTiming();
        }
        if (SCRIBBLED) scribble(image.data(), image.size());
        if (STREAM) streamZero(image.data(), image.size());
        else std::memset(image.data(), 0, image.size());
        benchmark::DoNotOptimize(image.data());
        benchmark::ClobberMemory();
    }
    setPixels(state, f);
}


template <int32_t (*Process)(IroiMask*, IroiShapeList*, IroiResult*), bool COLD, bool SCRIBBLED = false>
void processList(benchmark::State& state, const Frame& f, const ShapeList& shapes) {
    Mask mask(f.width, f.height);
    ShapeList list = shapes;
    IroiResult result;
    Flusher* flusher = COLD ? new Flusher : nullptr;
    for (auto _ : state) {
        if (COLD) {
            state.PauseTiming();
            flusher->flush();
            state.ResumeTiming();
        }
        if (SCRIBBLED) scribble(mask.get());
        Process(mask.get(), list.get(), &result);
        benchmark::DoNotOptimize(mask->image.pixels);
        benchmark::ClobberMemory();
    }
    delete flusher;
    setPixels(state, f);
}

#ifdef MV_HAVE_OPENCV
// The same shapes as OpenCV draws them: the rectangle as its four mapped
// corners, the sector as the polygon of its outline.
std::vector<cv::Point> rectCorners(const Frame& f) {
    const IroiRectParams p = rect(f).params.rect;
    const double th = p.rotation * PI / 180, ph = p.skewAngle * PI / 180;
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


std::string nameOf(const std::string& what, const std::string& kind, const Frame& f) {
    return what + "/" + kind + "/" + f.name;
}

// Benchmarks keep the lists they draw alive for the whole run.
std::deque<ShapeList>& keptLists() {
    static std::deque<ShapeList> lists;
    return lists;
}

template <typename F>
void add(const std::string& name, F body, double minTime = 0) {
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name.c_str(), body);
    b->Unit(benchmark::kMicrosecond);
    if (minTime > 0) b->MinTime(minTime);
}

void registerAll() {
    for (const Frame& f : FRAMES) {
        add("memset/" + std::string(f.name), [&f](benchmark::State& s) { clearImage<false, false>(s, f); });
        for (int k = 0; k < kindsOf(f); ++k) {
            keptLists().push_back(kindList(k, f));
            const ShapeList& list = keptLists().back();
            add(nameOf("iroiProcess", KINDS[k], f),
                [&f, &list](benchmark::State& s) { processList<iroiProcess, false>(s, f, list); });
            add(nameOf("perPixel", KINDS[k], f),
                [&f, &list](benchmark::State& s) { processList<oracleProcess, false>(s, f, list); }, 0.05);
#ifdef MV_HAVE_OPENCV
            if (k < MIXED)
                add(nameOf("opencv", KINDS[k], f), [&f, k](benchmark::State& s) { opencvShape(s, f, k); });
#endif
        }
    }
    for (const Frame* f : {&FULL, &TINY}) {
        for (const roiworst::WorstCase& c : roiworst::worstCases(f->width, f->height)) {
            keptLists().push_back(listOf(c.shapes));
            const ShapeList& list = keptLists().back();
            add(nameOf("worst", c.name, *f),
                [f, &list](benchmark::State& s) { processList<iroiProcess, false>(s, *f, list); });
        }
    }
    for (const Frame& f : AXIS_FRAMES) {
        add("memset/" + std::string(f.name), [&f](benchmark::State& s) { clearImage<false, false>(s, f); }, 0.1);
        for (int skew : AXIS_SKEWS)
            for (int rotation : {0, 90, 180, 270, BASE_TURN, 90 + BASE_TURN, 180 + BASE_TURN, 270 + BASE_TURN}) {
                keptLists().push_back(ShapeList{axisRect(f, rotation, skew)});
                const ShapeList& list = keptLists().back();
                add(axisName(f, rotation, skew),
                    [&f, &list](benchmark::State& s) { processList<iroiProcess, false>(s, f, list); }, 0.1);
            }
    }
    for (const Frame& f : NARROW_FRAMES) {
        add("memset/" + std::string(f.name), [&f](benchmark::State& s) { clearImage<false, false>(s, f); }, 0.1);
        for (int k = 0; k < NARROW_KIND_COUNT; ++k) {
            keptLists().push_back(narrowList(k, f));
            const ShapeList& list = keptLists().back();
            add(nameOf("narrow", NARROW_KINDS[k], f),
                [&f, &list](benchmark::State& s) { processList<iroiProcess, false>(s, f, list); }, 0.1);
            add(nameOf("narrowPerPixel", NARROW_KINDS[k], f),
                [&f, &list](benchmark::State& s) { processList<oracleProcess, false>(s, f, list); }, 0.05);
        }
    }
    add("memset/" + std::string(HUGE.name), [](benchmark::State& s) { clearImage<false, false>(s, HUGE); });
    add("stream/" + std::string(HUGE.name), [](benchmark::State& s) { clearImage<true, false>(s, HUGE); });
    for (int k = 0; k < KIND_COUNT; ++k) {
        keptLists().push_back(kindList(k, HUGE));
        const ShapeList& list = keptLists().back();
        add(nameOf("iroiProcess", KINDS[k], HUGE),
            [&list](benchmark::State& s) { processList<iroiProcess, false>(s, HUGE, list); });
    }
    for (const Frame& f : FRAMES) {
        if (&f == &FILLED_SMALL) continue;
        add("scribbled/memset/" + std::string(f.name),
            [&f](benchmark::State& s) { clearImage<false, false, true>(s, f); });
        for (int k = 0; k < SCRIBBLED_KINDS; ++k) {
            keptLists().push_back(kindList(k, f));
            const ShapeList& list = keptLists().back();
            add(nameOf("scribbled", KINDS[k], f),
                [&f, &list](benchmark::State& s) { processList<iroiProcess, false, true>(s, f, list); });
        }
    }
    for (const Frame& f : FRAMES) {
        keptLists().push_back(ShapeList{outside(f)});
        const ShapeList& list = keptLists().back();
        add("outside/" + std::string(f.name),
            [&f, &list](benchmark::State& s) { processList<iroiProcess, false>(s, f, list); });
    }
    add("memset/full/cold", [](benchmark::State& s) { clearImage<false, true>(s, FULL); });
    add("stream/full/hot", [](benchmark::State& s) { clearImage<true, false>(s, FULL); });
    add("stream/full/cold", [](benchmark::State& s) { clearImage<true, true>(s, FULL); });
    for (int k = 0; k < KIND_COUNT; ++k) {
        keptLists().push_back(kindList(k, FULL));
        const ShapeList& list = keptLists().back();
        add(nameOf("cold", KINDS[k], FULL),
            [&list](benchmark::State& s) { processList<iroiProcess, true>(s, FULL, list); });
    }
}

const char* verdict(double ratio, double target) { return ratio <= target ? "met" : "MISSED"; }

// The memset and OpenCV targets of a kind on a frame; 0 where none is set.
double memsetTarget(const Frame& f, int kind) {
    if (&f == &FULL) return kind == MIXED ? TARGET_MIXED_MEMSETS : TARGET_KIND_MEMSETS;
    if (&f == &FILLED_SMALL)
        return kind == 4 ? TARGET_FILLED_STAR_MEMSETS : kind == MIXED_SIX ? TARGET_FILLED_MIXED_MEMSETS : 0;
    return 0;
}
double opencvTarget(const Frame& f, int kind) {
    if (&f == &FULL) return TARGET_OPENCV_FULL;
    if (&f == &FILLED_SMALL) return kind == 1 || kind == 2 ? TARGET_OPENCV_FILLED_ROUND : 0;
    return TARGET_OPENCV_SMALL;
}

void printOrdinary(const RatioReporter& r) {
    std::printf("\nROI shapes, hot, ratios measured in this run (iroiProcess over each baseline)\n"
                "frames: full 4096 x 3072 and frame 640 x 480 with the shape filling it,"
                " small a 32 x 32 shape in 640 x 480\n");
    std::printf("%-8s %-6s %10s %8s %10s %8s %18s\n", "kind", "frame", "memsets", "target", "vs OpenCV", "target",
                "per-pixel speed-up");
    for (const Frame& f : FRAMES) {
        const double clear = r.time("memset/" + std::string(f.name));
        for (int k = 0; k < kindsOf(f); ++k) {
            const double ours = r.time(nameOf("iroiProcess", KINDS[k], f));
            const double cv = r.time(nameOf("opencv", KINDS[k], f));
            const double slow = r.time(nameOf("perPixel", KINDS[k], f));
            if (ours <= 0) continue;
            char vsClear[32] = "-", clearTarget[32] = "-", vsCv[32] = "-", cvTarget[32] = "-", speedUp[32] = "-";
            if (clear > 0) std::snprintf(vsClear, sizeof vsClear, "%.2f", ours / clear);
            const double target = memsetTarget(f, k);
            if (target > 0 && clear > 0)
                std::snprintf(clearTarget, sizeof clearTarget, "%.1f %s", target, verdict(ours / clear, target));
            if (cv > 0) {
                const double cvGoal = opencvTarget(f, k);
                std::snprintf(vsCv, sizeof vsCv, "%.2fx", ours / cv);
                if (cvGoal > 0)
                    std::snprintf(cvTarget, sizeof cvTarget, "%.1f %s", cvGoal, verdict(ours / cv, cvGoal));
            } else if (k < MIXED) {
                std::snprintf(vsCv, sizeof vsCv, "skipped");
            }
            if (slow > 0) std::snprintf(speedUp, sizeof speedUp, "%.0fx", slow / ours);
            std::printf("%-8s %-6s %10s %8s %10s %8s %18s\n", KINDS[k], f.name, vsClear, clearTarget, vsCv, cvTarget,
                        speedUp);
        }
    }
#ifndef MV_HAVE_OPENCV
    std::printf("OpenCV was not found when this benchmark was built: its columns are skipped\n");
#endif
}

// Each rotation over the same rectangle turned 10 degrees further, with the
// same skew.
void printAxis(const RatioReporter& r) {
    std::printf("\nRectangles turned by a multiple of 90 degrees, over the same rectangle turned %d degrees further"
                " (target %.1f)\n",
                BASE_TURN, TARGET_AXIS_RATIO);
    std::printf("%-10s %5s %10s", "mask", "skew", "memsets@10");
    for (int rotation : AXIS_ROTATIONS) std::printf(" %8d", rotation);
    std::printf(" %8s\n", "");
    for (const Frame& f : AXIS_FRAMES) {
        const double clear = r.time("memset/" + std::string(f.name));
        for (int skew : AXIS_SKEWS) {
            const double first = r.time(axisName(f, BASE_TURN, skew));
            if (first <= 0 || clear <= 0) continue;
            double worst = 0;
            std::printf("%-10s %5d %10.2f", f.name, skew, first / clear);
            for (int rotation : AXIS_ROTATIONS) {
                const double base = r.time(axisName(f, rotation + BASE_TURN, skew));
                const double ratio = base > 0 ? r.time(axisName(f, rotation, skew)) / base : 0;
                worst = ratio > worst ? ratio : worst;
                std::printf(" %8.2f", ratio);
            }
            std::printf(" %8s\n", verdict(worst, TARGET_AXIS_RATIO));
        }
    }
}

// Each kind over a memset of the mask / over the per-pixel reference.
void printNarrow(const RatioReporter& r) {
    std::printf("\nMasks 1 to 4 pixels across: memsets of the mask (target %.0f) / over the per-pixel reference "
                "(target %.1f)\n",
                TARGET_NARROW_MEMSETS, TARGET_NARROW_REFERENCE);
    std::printf("%-10s", "mask");
    for (const char* kind : NARROW_KINDS) std::printf(" %13s", kind);
    std::printf(" %8s\n", "");
    for (const Frame& f : NARROW_FRAMES) {
        const double clear = r.time("memset/" + std::string(f.name));
        if (clear <= 0) continue;
        bool met = true;
        std::printf("%-10s", f.name);
        for (const char* kind : NARROW_KINDS) {
            const double ours = r.time(nameOf("narrow", kind, f)), slow = r.time(nameOf("narrowPerPixel", kind, f));
            if (ours <= 0 || slow <= 0) {
                std::printf(" %13s", "-");
                continue;
            }
            met = met && ours / clear <= TARGET_NARROW_MEMSETS && ours / slow <= TARGET_NARROW_REFERENCE;
            char cell[32];
            std::snprintf(cell, sizeof cell, "%.2f/%.3f", ours / clear, ours / slow);
            std::printf(" %13s", cell);
        }
        std::printf(" %8s\n", met ? "met" : "MISSED");
    }
}

// Report only: an image larger than every cache.
void printHuge(const RatioReporter& r) {
    const double clear = r.time("memset/" + std::string(HUGE.name));
    const double stream = r.time("stream/" + std::string(HUGE.name));
    if (clear <= 0 || stream <= 0) return;
    std::printf("\n%d x %d, hot: memset %.0f us, streaming-store write %.2f memsets\n", HUGE.width, HUGE.height, clear,
                stream / clear);
    std::printf("%-8s %10s %14s\n", "kind", "memsets", "stream writes");
    for (int k = 0; k < KIND_COUNT; ++k) {
        const double ours = r.time(nameOf("iroiProcess", KINDS[k], HUGE));
        if (ours > 0) std::printf("%-8s %10.2f %14.2f\n", KINDS[k], ours / clear, ours / stream);
    }
}

void printWorst(const RatioReporter& r) {
    const double clear = r.time("memset/full");
    std::printf("\nWorst cases: 4096 x 3072 over one full-frame memset (target %.0f), and 64 x 48 in ms (target %.1f)\n",
                TARGET_WORST_MEMSETS, TARGET_TINY_MS);
    std::printf("%-40s %10s %8s %12s %8s\n", "case", "memsets", "", "64x48 ms", "");
    const std::vector<roiworst::WorstCase> full = roiworst::worstCases(FULL.width, FULL.height);
    for (const roiworst::WorstCase& c : full) {
        const double big = r.time(nameOf("worst", c.name, FULL)), tiny = r.time(nameOf("worst", c.name, TINY));
        if (big <= 0 || clear <= 0) continue;
        std::printf("%-40s %10.2f %8s %12.4f %8s\n", c.name.c_str(), big / clear,
                    verdict(big / clear, TARGET_WORST_MEMSETS), tiny / 1000, verdict(tiny / 1000, TARGET_TINY_MS));
    }
}

void printScribbled(const RatioReporter& r) {
    std::printf("\nA caller wrote a byte in every %zu of the image before each call, hot: over the same\n"
                "writes and a memset (clean: the same shape without the writes, over a memset)\n",
                SCRIBBLE_STRIDE);
    std::printf("%-8s %10s %10s %10s %10s\n", "kind", "full", "clean", "small", "clean");
    for (int k = 0; k < SCRIBBLED_KINDS; ++k) {
        double cells[4] = {0, 0, 0, 0};
        for (int f = 0; f < 2; ++f) {
            const std::string frame = FRAMES[f].name;
            const double clear = r.time("memset/" + frame), scribbledClear = r.time("scribbled/memset/" + frame);
            if (clear <= 0 || scribbledClear <= 0) continue;
            cells[2 * f] = r.time(nameOf("scribbled", KINDS[k], FRAMES[f])) / scribbledClear;
            cells[2 * f + 1] = r.time(nameOf("iroiProcess", KINDS[k], FRAMES[f])) / clear;
        }
        if (cells[0] <= 0 && cells[2] <= 0) continue;
        std::printf("%-8s %10.2f %10.2f %10.2f %10.2f\n", KINDS[k], cells[0], cells[1], cells[2], cells[3]);
    }
}

// What every call pays before its shape's rows: the clear of an image
// (read before it is written in the small one), with a shape outside it.
void printClearOnly(const RatioReporter& r) {
    std::printf("\nThe clear alone (a shape outside the image), over a memset:");
    for (const Frame& f : FRAMES) {
        const double ours = r.time("outside/" + std::string(f.name)), clear = r.time("memset/" + std::string(f.name));
        if (ours > 0 && clear > 0) std::printf(" %s %.2f", f.name, ours / clear);
    }
    std::printf("\n");
}

void printCold(const RatioReporter& r) {
    const double hot = r.time("memset/full"), cold = r.time("memset/full/cold");
    const double streamHot = r.time("stream/full/hot"), streamCold = r.time("stream/full/cold");
    if (hot <= 0 || cold <= 0 || streamHot <= 0 || streamCold <= 0) return;
    std::printf("\nCold caches, 4096 x 3072 (caches flushed before each call)\n");
    std::printf("memset cold %.0f us, hot %.0f us; streaming-store write cold %.2f, hot %.2f memsets of the same state\n",
                cold, hot, streamCold / cold, streamHot / hot);
    std::printf("%-8s %18s %22s\n", "kind", "over cold memset", "over cold stream write");
    for (int k = 0; k < KIND_COUNT; ++k) {
        const double ours = r.time(nameOf("cold", KINDS[k], FULL));
        if (ours > 0) std::printf("%-8s %18.2f %22.2f\n", KINDS[k], ours / cold, ours / streamCold);
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    registerAll();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printOrdinary(reporter);
    printWorst(reporter);
    printAxis(reporter);
    printNarrow(reporter);
    printHuge(reporter);
    printScribbled(reporter);
    printClearOnly(reporter);
    printCold(reporter);
    benchmark::Shutdown();
    return 0;
}
