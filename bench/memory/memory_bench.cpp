// SPDX-License-Identifier: Apache-2.0
// Throughput of kesMalloc + kesFree pairs in arena mode, with the ratios
// against their targets printed from the same run:
//   own contexts   64-byte pairs, each thread in a context of its own, at
//                  1, 2, 4, 8 and 14 threads, against glibc malloc + free
//                  and, when libmimalloc.so.2 can be loaded, mi_malloc +
//                  mi_free on as many threads
//   shared library the same pairs through libmvsupport.so, loaded beside
//                  the static archive and called from this program as any
//                  other module calls it, against glibc and, loaded the
//                  same way, tcmalloc (libtcmalloc_minimal.so.4)
//   other contexts one thread's 64-byte pair with 0 and with 255 other live
//                  contexts
//   attached       8 threads attached to one context against 1 thread in
//                  it; every request takes a whole block, so that each
//                  allocation is alone in its block and the threads' frees
//                  are in order however they interleave. Each of the 8
//                  holds a block while it waits to free it, so their walks
//                  pass up to 7 busy blocks: the one thread is measured with
//                  7 whole blocks held too, and with none
//   first init     in processes of their own, with 8 threads running: the
//                  shared library loaded and its first kesMemInit, against
//                  the same with the barrier registered beforehand; and a
//                  single mvroi run of examples/rotated_part.json (when
//                  mvroi stands beside this program), against the same run
//                  with the registration preloaded
// Unless told otherwise it runs every benchmark 9 times, the repetitions of
// all of them in a random interleaving, so that a slow spell of the
// machine falls on kes and baseline runs alike; each figure printed is the
// median of its repetitions.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

constexpr int SHARED_THREADS[] = {1, 4};

struct HeapCalls {
    void* (*alloc)(size_t) = nullptr;
    void (*release)(void*) = nullptr;
};
HeapCalls mimalloc, tcmalloc;

struct KesCalls {
    void* (*memInit)(void*, int32_t) = nullptr;
    int32_t (*memRelease)() = nullptr;
    void* (*alloc)(int32_t) = nullptr;
    int32_t (*release)(void*) = nullptr;
};
KesCalls sharedKes;

template <typename T>
bool bind(void* lib, const char* name, T* to) {
    *to = lib != nullptr ? reinterpret_cast<T>(dlsym(lib, name)) : nullptr;
    return *to != nullptr;
}

// Loaded privately, so that it does not replace the process's malloc.
bool loadHeap(const char* file, const char* allocName, const char* releaseName, HeapCalls* calls) {
    void* lib = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    bool a = bind(lib, allocName, &calls->alloc);
    bool r = bind(lib, releaseName, &calls->release);
    return a && r;
}

// A second copy of the family, with state of its own: the one users link.
bool loadSharedKes() {
#if defined(MEMORY_BENCH_SHARED_LIBRARY)
    void* lib = dlopen(MEMORY_BENCH_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    bool i = bind(lib, "kesMemInit", &sharedKes.memInit);
    bool r = bind(lib, "kesMemRelease", &sharedKes.memRelease);
    bool a = bind(lib, "kesMalloc", &sharedKes.alloc);
    bool f = bind(lib, "kesFree", &sharedKes.release);
    return i && r && a && f && sharedKes.memInit(nullptr, KES_MODE_ARENA) != nullptr && sharedKes.memRelease() == 0;
#else
    return false;
#endif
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

void heapPairs(benchmark::State& state, const HeapCalls& heap) {
    for (auto _ : state) {
        void* p = heap.alloc(SMALL);
        benchmark::DoNotOptimize(p);
        heap.release(p);
    }
}

void mimallocOwn(benchmark::State& state) { heapPairs(state, mimalloc); }

void tcmallocOwn(benchmark::State& state) { heapPairs(state, tcmalloc); }

void kesSharedOwn(benchmark::State& state) {
    if (sharedKes.memInit(nullptr, KES_MODE_ARENA) == nullptr) state.SkipWithError("no context");
    for (auto _ : state) {
        void* p = sharedKes.alloc(SMALL);
        benchmark::DoNotOptimize(p);
        sharedKes.release(p);
    }
    sharedKes.memRelease();
}

void sharedThreads(benchmark::internal::Benchmark* b) {
    for (int t : SHARED_THREADS) b->Threads(t);
    b->UseRealTime();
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

void printShared(const RatioReporter& r, bool withTcmalloc) {
    if (!measured({r.time("kesSharedOwn", "", 1)})) return;
    printf("\n64 B pairs through libmvsupport.so, called from this program: total million pairs per second\n");
    printf("%-8s %10s %10s %10s %10s %10s %12s\n", "threads", "kes .so", "kes static", "glibc", "tcmalloc",
           ".so/glibc", ".so/tcmalloc");
    bool allMet = withTcmalloc;
    for (int threads : SHARED_THREADS) {
        double shared = millionsPerSecond(r.time("kesSharedOwn", "", threads));
        double statically = millionsPerSecond(r.time("kesOwn", "", threads));
        double glibc = millionsPerSecond(r.time("glibcOwn", "", threads));
        double tc = millionsPerSecond(r.time("tcmallocOwn", "", threads));
        printf("%-8d %10.1f %10.1f %10.1f %10.1f %9.2fx %11.2fx\n", threads, shared, statically, glibc, tc,
               glibc > 0 ? shared / glibc : 0.0, tc > 0 ? shared / tc : 0.0);
        allMet = allMet && tc > 0 && shared >= tc;
    }
    if (withTcmalloc)
        printf("target: the .so >= 1.00x tcmalloc on 1 and 4 threads: %s\n", verdict(allMet));
    else
        printf("(tcmalloc not measured: libtcmalloc_minimal.so.4 not found)\n");
}

// ---- first init, in processes of their own --------------------------------

constexpr int PROCESS_REPETITIONS = 9;

std::string besideThisProgram(const char* name) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + name;
}

// Runs the program to its end with the extra environment entry, if any;
// its standard output, or "" when it failed.
std::string runProcess(const std::vector<std::string>& argv, const std::string& extraEnv, double* milliseconds) {
    int out[2];
    if (pipe(out) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    if (!extraEnv.empty()) env.push_back(const_cast<char*>(extraEnv.c_str()));
    env.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t got = 0;
    while (spawned == 0 && (got = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    close(out[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "";
    *milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return text.empty() ? " " : text;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct ProbeTimes {
    std::vector<double> load, init, attach;
};

bool probe(bool registered, ProbeTimes* times) {
#if defined(MEMORY_BENCH_PROBE)
    double ms = 0;
    std::string out = runProcess({MEMORY_BENCH_PROBE, MEMORY_BENCH_SHARED_LIBRARY, registered ? "1" : "0"}, "", &ms);
    double load = 0, init = 0, attach = 0;
    if (sscanf(out.c_str(), "%lf %lf %lf", &load, &init, &attach) != 3) return false;
    times->load.push_back(load / 1e3);
    times->init.push_back(init / 1e3);
    times->attach.push_back(attach / 1e3);
    return true;
#else
    (void)registered;
    (void)times;
    return false;
#endif
}

void printFirstInit() {
    ProbeTimes late, early;
    for (int k = 0; k < PROCESS_REPETITIONS; ++k)
        if (!probe(false, &late) || !probe(true, &early)) return;
    double init = median(late.init), initEarly = median(early.init);
    printf("\nfirst kesMemInit with 8 threads running, the library loaded meanwhile (ms, median of %d processes):\n",
           PROCESS_REPETITIONS);
    printf("  init %.3f, load %.3f, first attachment %.3f; with the barrier registered beforehand: init %.3f,"
           " load %.3f, first attachment %.3f\n",
           init, median(late.load), median(late.attach), initEarly, median(early.load), median(early.attach));
    printf("target: first kesMemInit <= 0.200 ms: %.3f ms, %s\n", init, verdict(init <= 0.2));
}

void printMvroiRun() {
#if defined(MEMORY_BENCH_PRELOAD)
    std::string mvroi = besideThisProgram("mvroi");
    if (access(mvroi.c_str(), X_OK) != 0) {
        printf("\n(mvroi not measured: it is not built beside this program)\n");
        return;
    }
    char folder[] = "/tmp/memory_bench_XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    std::string mask = std::string(folder) + "/mask.png";
    std::vector<std::string> argv = {mvroi, MEMORY_BENCH_EXAMPLE, "--mask", mask};
    std::string preload = std::string("LD_PRELOAD=") + MEMORY_BENCH_PRELOAD;
    std::vector<double> plain, registered;
    for (int k = 0; k < 2 * PROCESS_REPETITIONS + 1; ++k) {
        double a = 0, b = 0;
        if (runProcess(argv, "", &a).empty() || runProcess(argv, preload, &b).empty()) break;
        if (k == 0) continue;  // the first pair warms the page cache
        plain.push_back(a);
        registered.push_back(b);
    }
    unlink(mask.c_str());
    rmdir(folder);
    if (plain.empty()) return;
    double run = median(plain), baseline = median(registered);
    printf("\nmvroi examples/rotated_part.json, one run (ms, median of %zu): %.2f; with the barrier registered"
           " beforehand: %.2f\n",
           plain.size(), run, baseline);
    printf("target: a run <= 1.30x the run with the registration done beforehand: %.2fx, %s\n", run / baseline,
           verdict(run <= 1.3 * baseline));
#endif
}

}  // namespace

int main(int argc, char** argv) {
    // Fix arena mode before any benchmark thread asks for a context.
    if (kesMemInit(nullptr, KES_MODE_ARENA) == nullptr) return 1;
    kesMemRelease();
    bool withMimalloc = loadHeap("libmimalloc.so.2", "mi_malloc", "mi_free", &mimalloc);
    if (withMimalloc) benchmark::RegisterBenchmark("mimallocOwn", mimallocOwn)->Apply(ownThreads);
    bool withShared = loadSharedKes();
    bool withTcmalloc = withShared && loadHeap("libtcmalloc_minimal.so.4", "tc_malloc", "tc_free", &tcmalloc);
    if (withShared) benchmark::RegisterBenchmark("kesSharedOwn", kesSharedOwn)->Apply(sharedThreads);
    if (withTcmalloc) benchmark::RegisterBenchmark("tcmallocOwn", tcmallocOwn)->Apply(sharedThreads);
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
    printShared(reporter, withTcmalloc);
    printOtherContexts(reporter);
    printAttached(reporter);
    if (!hasFlag(argc, argv, "--benchmark_filter")) {
        printFirstInit();
        printMvroiRun();
    }
    if (!withMimalloc) printf("\n(mimalloc not measured: libmimalloc.so.2 not found)\n");
    benchmark::Shutdown();
    return 0;
}
