// Baseline of the per-pixel rasterisers: one shape of each kind covering
// most of a 4096 x 3072 mask, drawn through iroiProcess (which also clears
// the image), next to a plain memset of the image in the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "roi/roi_test_util.h"

using namespace roitest;

namespace {

const int32_t kWidth = 4096, kHeight = 3072;

void reportPixels(benchmark::State& state) {
    state.counters["Mpix/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6, benchmark::Counter::kIsRate);
}

void BM_Memset(benchmark::State& state) {
    std::vector<uint8_t> image(static_cast<size_t>(kWidth) * kHeight);
    for (auto _ : state) {
        std::memset(image.data(), 0, image.size());
        benchmark::DoNotOptimize(image.data());
        benchmark::ClobberMemory();
    }
    reportPixels(state);
}
BENCHMARK(BM_Memset)->Unit(benchmark::kMillisecond);

void runShape(benchmark::State& state, const IroiShape& shape) {
    Mask mask(kWidth, kHeight);
    ShapeList list{shape};
    IroiResult result;
    for (auto _ : state) {
        iroiProcess(mask.get(), list.get(), &result);
        benchmark::DoNotOptimize(mask->image.pixels);
        benchmark::ClobberMemory();
    }
    reportPixels(state);
}

void BM_EmptyList(benchmark::State& state) {
    Mask mask(kWidth, kHeight);
    ShapeList list;
    IroiResult result;
    for (auto _ : state) {
        iroiProcess(mask.get(), list.get(), &result);
        benchmark::ClobberMemory();
    }
    reportPixels(state);
}
BENCHMARK(BM_EmptyList)->Unit(benchmark::kMillisecond);

void BM_Rect(benchmark::State& state) { runShape(state, rectShape(2048, 1536, 3800, 2800, 10, 5)); }
BENCHMARK(BM_Rect)->Unit(benchmark::kMillisecond);

void BM_Circle(benchmark::State& state) { runShape(state, circleShape(2048, 1536, 1500)); }
BENCHMARK(BM_Circle)->Unit(benchmark::kMillisecond);

void BM_Ellipse(benchmark::State& state) {
    runShape(state, ellipseShape(2048, 1536, 2000, 1450, 15));
}
BENCHMARK(BM_Ellipse)->Unit(benchmark::kMillisecond);

void BM_Sector(benchmark::State& state) {
    runShape(state, sectorShape(2048, 1536, 300, 1500, 20, 300));
}
BENCHMARK(BM_Sector)->Unit(benchmark::kMillisecond);

// A polygon's pixel test visits every edge: 8 and 64 vertices.
IroiShape starPolygon(int32_t n) {
    IroiShape s = polygonShape({});
    s.params.polygon.vertexCount = n;
    for (int32_t k = 0; k < n; ++k) {
        const double t = 2 * 3.141592653589793 * k / n;
        const double r = (k % 2 == 0) ? 1500 : 1200;
        s.params.polygon.vertices[k] = {static_cast<float>(2048 + r * 1.3 * std::cos(t)),
                                        static_cast<float>(1536 + r * std::sin(t))};
    }
    return s;
}

void BM_Polygon(benchmark::State& state) { runShape(state, starPolygon(static_cast<int32_t>(state.range(0)))); }
BENCHMARK(BM_Polygon)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
