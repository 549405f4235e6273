// SPDX-License-Identifier: Apache-2.0
// The point-array functions against a loop of their one-point calls, for a
// million points through frames 1, 4 and 16 below the root. Prints ns per
// point of both, the speed-up, and the speed-up asked for where there is one.
// On a busy machine: --benchmark_repetitions=5 takes each median.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "coord/point_calls.h"
#include "mvsupport.h"
#include "support/hash.h"

namespace {

constexpr int DEPTHS[] = {1, 4, 16};
constexpr int32_t POINTS = 1000000;
constexpr uint64_t SEED = 77;
// Untimed running first, so that caches, pages and clock speed have
// settled before the first measured run as before every other.
constexpr double WARM_UP_SECONDS = 0.1;

// A placed root and two chains of `depth` frames under it: `from` and `to`
// are their ends.
struct Chains {
    void* block = nullptr;
    CordFrame* root = nullptr;
    CordFrame* from = nullptr;
    CordFrame* to = nullptr;
    std::vector<float> points;

    explicit Chains(int depth) {
        SplitMix rng(SEED + static_cast<uint64_t>(depth));
        cordCreate(&block, 2 * depth + 1, &root);
        cordUpdate(5, -3, 1.1f, 1, 0.2f, 0, root);
        from = chain(rng, depth);
        to = chain(rng, depth);
        points.resize(2 * static_cast<size_t>(POINTS));
        for (float& v : points) v = rng.uniform(-100, 100);
    }
    ~Chains() { cordRelease(block); }
    Chains(const Chains&) = delete;
    Chains& operator=(const Chains&) = delete;

    CordFrame* chain(SplitMix& rng, int depth) {
        CordFrame* leaf = root;
        for (int k = 0; k < depth; ++k) {
            leaf = cordChild(leaf);
            cordUpdate(rng.uniform(-50, 50), rng.uniform(-50, 50), rng.uniform(0.8f, 1.25f), rng.uniform(0.9f, 1.1f),
                       rng.uniform(-7, 7), rng.uniform(-0.3f, 0.3f), leaf);
        }
        return leaf;
    }
};

// Speed-ups asked for, at depth 1 and at depth 16 (0: none), in the order
// of POINT_CALLS.
constexpr double TARGETS[][2] = {{5, 20}, {0, 4}, {5, 20}, {0, 4}, {0, 8}};
static_assert(sizeof TARGETS / sizeof TARGETS[0] == sizeof POINT_CALLS / sizeof POINT_CALLS[0],
              "one target row per mapping");

void runOnePoint(benchmark::State& state, const PointCalls& m, int depth) {
    Chains chains(depth);
    std::vector<float> out(chains.points.size());
    const float* src = chains.points.data();
    for (auto _ : state) {
        for (size_t k = 0; k < static_cast<size_t>(POINTS); ++k) m.one(src + 2 * k, chains.from, chains.to, &out[2 * k]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * POINTS);
}

void runBatch(benchmark::State& state, const PointCalls& m, int depth) {
    Chains chains(depth);
    std::vector<float> out(chains.points.size());
    for (auto _ : state) {
        if (m.array(chains.points.data(), POINTS, chains.from, chains.to, out.data()) != 0) {
            state.SkipWithError("the point-array call failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * POINTS);
}

std::string name(const PointCalls& m, const char* how, int depth) {
    return std::string(m.name) + "/" + how + "/depth:" + std::to_string(depth);
}

// Keeps ns per point of every finished run for the ratio table: the median
// when the run is repeated (--benchmark_repetitions=N), else the one run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nsPerPoint;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type == Run::RT_Iteration || median) {
                nsPerPoint[r.run_name.function_name] = r.real_accumulated_time * 1e9 / static_cast<double>(r.iterations) / POINTS;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void printTable(const RatioReporter& reporter) {
    std::printf("\n%-23s %5s %11s %11s %9s %8s\n", "mapping", "depth", "one-point", "array", "speed-up", "target");
    for (size_t i = 0; i < sizeof POINT_CALLS / sizeof POINT_CALLS[0]; ++i) {
        const PointCalls& m = POINT_CALLS[i];
        for (int depth : DEPTHS) {
            auto one = reporter.nsPerPoint.find(name(m, "one-point", depth));
            auto array = reporter.nsPerPoint.find(name(m, "array", depth));
            if (one == reporter.nsPerPoint.end() || array == reporter.nsPerPoint.end()) continue;
            const double speedUp = one->second / array->second;
            const double target = depth == 1 ? TARGETS[i][0] : depth == 16 ? TARGETS[i][1] : 0;
            char wanted[32] = "";
            if (target > 0) std::snprintf(wanted, sizeof wanted, ">=%gx %s", target, speedUp >= target ? "met" : "MISSED");
            std::printf("%-23s %5d %9.2fns %9.2fns %8.1fx %s\n", m.name, depth, one->second, array->second, speedUp,
                        wanted);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (const PointCalls& m : POINT_CALLS) {
        for (int depth : DEPTHS) {
            const PointCalls* mp = &m;
            benchmark::RegisterBenchmark(name(m, "one-point", depth).c_str(),
                                         [mp, depth](benchmark::State& s) { runOnePoint(s, *mp, depth); })
                ->Unit(benchmark::kMillisecond)
                ->MinWarmUpTime(WARM_UP_SECONDS);
            benchmark::RegisterBenchmark(name(m, "array", depth).c_str(),
                                         [mp, depth](benchmark::State& s) { runBatch(s, *mp, depth); })
                ->Unit(benchmark::kMillisecond)
                ->MinWarmUpTime(WARM_UP_SECONDS);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTable(reporter);
    benchmark::Shutdown();
    return 0;
}
