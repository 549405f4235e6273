// SPDX-License-Identifier: Apache-2.0
// cordLookImage and cordInvLookImage through chains of 1, 4 and 16 frames
// under the root, against a hand-written loop that applies the same
// matrices inline. Prints ns per point and the ratio library / inline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "mvsupport.h"
#include "support/hash.h"

namespace {

const int kDepths[] = {1, 4, 16};
const int kPoints = 1024;
const uint64_t kSeed = 77;

// A root that is placed too, and `depth` frames each under the previous.
struct Chain {
    void* block = nullptr;
    CordFrame* root = nullptr;
    CordFrame* leaf = nullptr;
    std::vector<CordMatrix> forwardRootFirst;
    std::vector<CordMatrix> inverseLeafFirst;
    std::vector<float> points;

    explicit Chain(int depth) {
        SplitMix rng(kSeed + static_cast<uint64_t>(depth));
        cordCreate(&block, depth + 1, &root);
        leaf = root;
        cordUpdate(5, -3, 1.1f, 1, 0.2f, 0, root);
        for (int k = 0; k < depth; ++k) {
            leaf = cordChild(leaf);
            cordUpdate(rng.uniform(-50, 50), rng.uniform(-50, 50), rng.uniform(0.8f, 1.25f), rng.uniform(0.9f, 1.1f),
                       rng.uniform(-7, 7), rng.uniform(-0.3f, 0.3f), leaf);
        }
        for (const CordFrame* f = leaf; f != nullptr; f = f->parent) {
            forwardRootFirst.insert(forwardRootFirst.begin(), f->forward);
            inverseLeafFirst.push_back(f->inverse);
        }
        for (int k = 0; k < 2 * kPoints; ++k) points.push_back(rng.uniform(-100, 100));
    }
    ~Chain() { cordRelease(block); }
};

inline void applyInline(const CordMatrix& m, float& x, float& y) {
    const float nx = ((m.a * x) + (m.b * y)) + m.tx;
    const float ny = ((m.c * x) + (m.d * y)) + m.ty;
    x = nx;
    y = ny;
}

using Mapping = int32_t (*)(const float*, const CordFrame*, float*);

void runLibrary(benchmark::State& state, int depth, Mapping map) {
    Chain chain(depth);
    std::vector<float> out(2 * kPoints);
    for (auto _ : state) {
        for (int k = 0; k < kPoints; ++k) map(&chain.points[2 * k], chain.leaf, &out[2 * k]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void runInline(benchmark::State& state, int depth, bool forward) {
    Chain chain(depth);
    const std::vector<CordMatrix>& matrices = forward ? chain.forwardRootFirst : chain.inverseLeafFirst;
    const CordMatrix* m = matrices.data();
    const size_t count = matrices.size();
    std::vector<float> out(2 * kPoints);
    for (auto _ : state) {
        for (int k = 0; k < kPoints; ++k) {
            float x = chain.points[2 * k];
            float y = chain.points[2 * k + 1];
            for (size_t j = 0; j < count; ++j) applyInline(m[j], x, y);
            out[2 * k] = x;
            out[2 * k + 1] = y;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

std::string name(const char* what, const char* how, int depth) {
    return std::string(what) + "/" + how + "/depth:" + std::to_string(depth);
}

// Keeps ns per point of every finished run for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nsPerPoint;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                nsPerPoint[r.benchmark_name()] = r.GetAdjustedRealTime() / kPoints;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    for (int depth : kDepths) {
        benchmark::RegisterBenchmark(name("lookImage", "library", depth).c_str(),
                                     [depth](benchmark::State& s) { runLibrary(s, depth, cordLookImage); })
            ->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark(name("lookImage", "inline", depth).c_str(),
                                     [depth](benchmark::State& s) { runInline(s, depth, true); })
            ->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark(name("invLookImage", "library", depth).c_str(),
                                     [depth](benchmark::State& s) { runLibrary(s, depth, cordInvLookImage); })
            ->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark(name("invLookImage", "inline", depth).c_str(),
                                     [depth](benchmark::State& s) { runInline(s, depth, false); })
            ->Unit(benchmark::kNanosecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-14s %6s %10s %10s %8s\n", "mapping", "depth", "library", "inline", "ratio");
    for (const char* what : {"lookImage", "invLookImage"}) {
        for (int depth : kDepths) {
            auto lib = reporter.nsPerPoint.find(name(what, "library", depth));
            auto bare = reporter.nsPerPoint.find(name(what, "inline", depth));
            if (lib == reporter.nsPerPoint.end() || bare == reporter.nsPerPoint.end()) continue;
            std::printf("%-14s %6d %8.2fns %8.2fns %7.2fx\n", what, depth, lib->second, bare->second,
                        lib->second / bare->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
