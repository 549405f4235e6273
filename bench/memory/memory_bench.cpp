// SPDX-License-Identifier: Apache-2.0
// Cost of a kesMalloc + kesFree pair in arena mode, against a heap pair of
// the same size and against two bare lock/unlock pairs of the registry's
// mutex, alone and with 2, 4 and 8 threads each in its own context. The
// ratios are printed from the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "mvsupport.h"
#include "platform/platform.h"

namespace {

const int kSmall = 64;
const int kLarge = 64 * 1024;

void kesPair(benchmark::State& state) {
    int32_t size = static_cast<int32_t>(state.range(0));
    if (kesMemInit(nullptr, KES_MODE_ARENA) == nullptr) state.SkipWithError("no context");
    for (auto _ : state) {
        void* p = kesMalloc(size);
        benchmark::DoNotOptimize(p);
        kesFree(p);
    }
    kesMemRelease();
}

void heapPair(benchmark::State& state) {
    size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* p = malloc(size);
        benchmark::DoNotOptimize(p);
        free(p);
    }
}

PlatformLock benchLock = {};

void twoLockPairs(benchmark::State& state) {
    for (auto _ : state) {
        platformLockAcquire(&benchLock);
        platformLockRelease(&benchLock);
        platformLockAcquire(&benchLock);
        platformLockRelease(&benchLock);
        benchmark::ClobberMemory();
    }
}

void withThreads(benchmark::internal::Benchmark* b) { b->ThreadRange(1, 8)->UseRealTime(); }

BENCHMARK(kesPair)->Arg(kSmall)->Arg(kLarge)->Apply(withThreads);
BENCHMARK(heapPair)->Arg(kSmall)->Arg(kLarge)->Apply(withThreads);
BENCHMARK(twoLockPairs)->Arg(0)->Apply(withThreads);

// Keeps every run's time per iteration, keyed by name, argument and threads.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            std::string key = run.run_name.function_name + "/" + run.run_name.args + "/" +
                              std::to_string(run.threads);
            // With --benchmark_repetitions the median stands for the run.
            if (run.run_type == Run::RT_Iteration)
                times[key] = run.GetAdjustedRealTime();
            else if (run.aggregate_name == "median")
                medians[key] = run.GetAdjustedRealTime();
        }
    }
    double time(const std::string& name, int arg, int threads) const {
        std::string key = name + "/" + std::to_string(arg) + "/" + std::to_string(threads);
        auto median = medians.find(key);
        if (median != medians.end()) return median->second;
        auto it = times.find(key);
        return it == times.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> times, medians;
};

void printRatios(const RatioReporter& r) {
    printf("\nkesMalloc+kesFree pair, time ratios measured in this run\n");
    printf("%-8s %-8s %20s %20s\n", "size", "threads", "vs 2 lock pairs", "vs malloc+free");
    for (int size : {kSmall, kLarge}) {
        for (int threads : {1, 2, 4, 8}) {
            double kes = r.time("kesPair", size, threads);
            double locks = r.time("twoLockPairs", 0, threads);
            double heap = r.time("heapPair", size, threads);
            if (kes <= 0 || locks <= 0 || heap <= 0) continue;
            printf("%-8d %-8d %19.2fx %19.2fx\n", size, threads, kes / locks, kes / heap);
        }
    }
    printf("targets, one thread: <= 1.50x two lock pairs; below 1.00x malloc+free at %d bytes\n", kLarge);
}

}  // namespace

int main(int argc, char** argv) {
    // Fix arena mode before any benchmark thread asks for a context.
    if (kesMemInit(nullptr, KES_MODE_ARENA) == nullptr) return 1;
    kesMemRelease();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
