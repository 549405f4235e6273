// SPDX-License-Identifier: Apache-2.0
// Throughput of kesMalloc + kesFree pairs in arena mode, with the ratios
// against their targets printed from the same run:
//   own contexts   64-byte pairs, each thread in a context of its own, at
//                  1, 2, 4, 8 and 14 threads, against glibc malloc + free
//                  and, when libmimalloc.so.2 can be loaded, mi_malloc +
//                  mi_free on as many threads
//   other contexts one thread's 64-byte pair with 0 and with 255 other live
//                  contexts
//   attached       8 threads attached to one context against 1 thread in
//                  it; every request takes a whole block, so that each
//                  allocation is alone in its block and the threads' frees
//                  are in order however they interleave. Each of the 8
//                  holds a block while it waits to free it, so their walks
//                  pass up to 7 busy blocks: the one thread is measured with
//                  7 whole blocks held too, and with none
// Unless told otherwise it runs every benchmark 9 times, the repetitions of
// all of them in a random interleaving, so that a slow spell of the
// machine falls on kes and baseline runs alike; each figure printed is the
// median of its repetitions.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mvsupport.h"

namespace {

constexpr int SMALL = 64;
constexpr int OTHER_CONTEXTS = 255;
constexpr int ATTACHED_THREADS = 8;
const int OWN_THREADS[] = {1, 2, 4, 8, 14};

void* (*miMalloc)(size_t) = nullptr;
void (*miFree)(void*) = nullptr;

// Loaded privately, so that it does not replace the process's malloc.
bool loadMimalloc() {
    void* lib = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return false;
    miMalloc = reinterpret_cast<void* (*)(size_t)>(dlsym(lib, "mi_malloc"));
    miFree = reinterpret_cast<void (*)(void*)>(dlsym(lib, "mi_free"));
    return miMalloc != nullptr && miFree != nullptr;
}

void kesOwn(benchmark::State& state) {
    if (kesMemInit(nullptr, KES_MODE_ARENA) == nullptr) state.SkipWithError("no context");
    for (auto _ : state) {
        void* p = kesMalloc(SMALL);
        benchmark::DoNotOptimize(p);
        kesFree(p);
    }
    kesMemRelease();
}

void glibcOwn(benchmark::State& state) {
    for (auto _ : state) {
        void* p = malloc(SMALL);
        benchmark::DoNotOptimize(p);
        free(p);
    }
}

void mimallocOwn(benchmark::State& state) {
    for (auto _ : state) {
        void* p = miMalloc(SMALL);
        benchmark::DoNotOptimize(p);
        miFree(p);
    }
}

// Threads that each hold a context of their own until told to let go.
class ContextHolders {
public:
    explicit ContextHolders(int count) {
        for (int k = 0; k < count; ++k) threads_.emplace_back([this] { hold(); });
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return ready_ == count; });
    }
    ~ContextHolders() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (auto& t : threads_) t.join();
    }

private:
    void hold() {
        kesMemInit(nullptr, KES_MODE_ARENA);
        std::unique_lock<std::mutex> lock(mutex_);
        ++ready_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return stop_; });
        lock.unlock();
        kesMemRelease();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    int ready_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

void kesOthers(benchmark::State& state) {
    ContextHolders others(static_cast<int>(state.range(0)));
    kesOwn(state);
}

std::atomic<void*> sharedHandle{nullptr};
std::atomic<int> sharedDetached{0};

// Thread 0 owns the context; the others attach to it before the timing
// starts (the benchmark's threads start the loop together).
void kesAttached(benchmark::State& state) {
    std::vector<void*> held;
    void* handle = nullptr;
    if (state.thread_index() == 0) {
        sharedDetached = 0;
        handle = kesMemInit(nullptr, KES_MODE_ARENA);
        for (int64_t k = 0; k < state.range(0); ++k) held.push_back(kesMalloc(KES_MAX_ALLOC));
        sharedHandle = handle;
    } else {
        while ((handle = sharedHandle.load()) == nullptr) std::this_thread::yield();
        kesMemSet(handle);
    }
    for (auto _ : state) {
        void* p = kesMalloc(KES_MAX_ALLOC);
        benchmark::DoNotOptimize(p);
        if (p == nullptr || kesFree(p) != 0) {
            state.SkipWithError("a pair failed");
            break;
        }
    }
    if (state.thread_index() == 0) {
        while (sharedDetached.load() != state.threads() - 1) std::this_thread::yield();
        sharedHandle = nullptr;
        for (auto it = held.rbegin(); it != held.rend(); ++it) kesFree(*it);
        kesMemRelease();
    } else {
        kesMemUnset(handle);
        ++sharedDetached;
    }
}

void ownThreads(benchmark::internal::Benchmark* b) {
    for (int t : OWN_THREADS) b->Threads(t);
    b->UseRealTime();
}

BENCHMARK(kesOwn)->Apply(ownThreads);
BENCHMARK(glibcOwn)->Apply(ownThreads);
BENCHMARK(kesOthers)->Arg(0)->Arg(OTHER_CONTEXTS)->UseRealTime();
BENCHMARK(kesAttached)->Arg(0)->Threads(1)->UseRealTime();
BENCHMARK(kesAttached)->Arg(ATTACHED_THREADS - 1)->Threads(1)->UseRealTime();
BENCHMARK(kesAttached)->Arg(0)->Threads(ATTACHED_THREADS)->UseRealTime();

constexpr int DEFAULT_REPETITIONS = 9;

// Keeps every repetition's real time per iteration (all threads' iterations
// together), keyed by name, argument and threads; the median of each key's
// repetitions stands for it.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            std::string key = run.run_name.function_name + "/" + run.run_name.args + "/" +
                              std::to_string(run.threads);
            times[key].push_back(run.GetAdjustedRealTime());
        }
    }
    // Nanoseconds per pair, the median repetition; 0 when the run is missing.
    double time(const std::string& name, const std::string& arg, int threads) const {
        auto it = times.find(name + "/" + arg + "/" + std::to_string(threads));
        if (it == times.end()) return 0.0;
        std::vector<double> sorted = it->second;
        std::sort(sorted.begin(), sorted.end());
        size_t n = sorted.size();
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    std::map<std::string, std::vector<double>> times;
};

bool hasFlag(int argc, char** argv, const char* flag) {
    for (int k = 1; k < argc; ++k)
        if (strncmp(argv[k], flag, strlen(flag)) == 0) return true;
    return false;
}

double millionsPerSecond(double nanoseconds) { return nanoseconds > 0 ? 1e3 / nanoseconds : 0.0; }

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// A ratio line only for runs that were measured (a filter may skip some).
bool measured(std::initializer_list<double> times) {
    for (double t : times)
        if (t <= 0) return false;
    return true;
}

void printOwnContexts(const RatioReporter& r, bool withMimalloc) {
    if (!measured({r.time("kesOwn", "", 1)})) return;
    printf("\n64 B pairs, each thread in its own context: total million pairs per second\n");
    printf("%-8s %10s %10s %10s", "threads", "kes", "glibc", "kes/glibc");
    if (withMimalloc) printf(" %10s %12s", "mimalloc", "kes/mimalloc");
    printf("\n");
    for (int threads : OWN_THREADS) {
        if (!measured({r.time("kesOwn", "", threads)})) continue;
        double kes = millionsPerSecond(r.time("kesOwn", "", threads));
        double glibc = millionsPerSecond(r.time("glibcOwn", "", threads));
        printf("%-8d %10.1f %10.1f %9.2fx", threads, kes, glibc, glibc > 0 ? kes / glibc : 0.0);
        if (withMimalloc) {
            double mi = millionsPerSecond(r.time("mimallocOwn", "", threads));
            printf(" %10.1f %11.2fx", mi, mi > 0 ? kes / mi : 0.0);
        }
        printf("\n");
    }
    double kes1 = r.time("kesOwn", "", 1), glibc1 = r.time("glibcOwn", "", 1);
    double kes8 = r.time("kesOwn", "", 8), glibc8 = r.time("glibcOwn", "", 8);
    if (measured({kes8, glibc8}))
        printf("target: 8 threads >= 1.00x glibc's total: %.2fx, %s\n", glibc8 / kes8, verdict(kes8 <= glibc8));
    if (measured({kes1, glibc1}))
        printf("target: 1 thread's pair <= 1.00x glibc's time: %.2fx, %s\n", kes1 / glibc1, verdict(kes1 <= glibc1));
}

void printOtherContexts(const RatioReporter& r) {
    double none = r.time("kesOthers", "0", 1);
    double many = r.time("kesOthers", std::to_string(OTHER_CONTEXTS), 1);
    if (!measured({none, many})) return;
    printf("\none thread's 64 B pair: %.1f ns with 0 other live contexts, %.1f ns with %d\n", none, many,
           OTHER_CONTEXTS);
    printf("target: %d others <= 1.20x none: %.2fx, %s\n", OTHER_CONTEXTS, many / none,
           verdict(many <= 1.2 * none));
}

void printAttached(const RatioReporter& r) {
    double empty = millionsPerSecond(r.time("kesAttached", "0", 1));
    double one = millionsPerSecond(r.time("kesAttached", std::to_string(ATTACHED_THREADS - 1), 1));
    double many = millionsPerSecond(r.time("kesAttached", "0", ATTACHED_THREADS));
    if (!measured({empty, one, many})) return;
    printf("\none context, whole-block pairs, million pairs per second: 1 thread %.1f (%.1f with %d blocks held),"
           " %d attached threads %.1f\n",
           empty, one, ATTACHED_THREADS - 1, ATTACHED_THREADS, many);
    printf("target: %d attached >= 0.50x one thread's rate over as many busy blocks: %.2fx, %s"
           " (%.2fx the empty chain)\n",
           ATTACHED_THREADS, many / one, verdict(many >= 0.5 * one), many / empty);
}

}  // namespace

int main(int argc, char** argv) {
    // Fix arena mode before any benchmark thread asks for a context.
    if (kesMemInit(nullptr, KES_MODE_ARENA) == nullptr) return 1;
    kesMemRelease();
    bool withMimalloc = loadMimalloc();
    if (withMimalloc) benchmark::RegisterBenchmark("mimallocOwn", mimallocOwn)->Apply(ownThreads);
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=" + std::to_string(DEFAULT_REPETITIONS);
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    if (!hasFlag(argc, argv, "--benchmark_repetitions")) args.push_back(&repetitions[0]);
    if (!hasFlag(argc, argv, "--benchmark_enable_random_interleaving")) args.push_back(&interleaving[0]);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printOwnContexts(reporter, withMimalloc);
    printOtherContexts(reporter);
    printAttached(reporter);
    if (!withMimalloc) printf("\n(mimalloc not measured: libmimalloc.so.2 not found)\n");
    benchmark::Shutdown();
    return 0;
}
