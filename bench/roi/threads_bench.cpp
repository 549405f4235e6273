// SPDX-License-Identifier: Apache-2.0
// The C floor of python/bench/calls.py's thread table: N threads rendering
// their own mask with one shape list, through the shared library as Python
// reaches it, against one thread, in one run.
//
// usage: roi_threads_bench LIST_FILE WIDTH HEIGHT RENDERS REPEAT THREADS...
// LIST_FILE holds a shape list record (mvsupport.roi.shape_list). Prints one
// line per form and thread count: form, threads, microseconds per render
// (wall time over all renders), ratio over one thread; medians of REPEAT runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <condition_variable>
#include <thread>
#include <vector>

#include "mvsupport.h"

namespace {

struct Job {
    std::vector<char> list;
    IroiSize size;
    int renders;
    bool copyOut;  // each render into a buffer of its own, as a new numpy array is
};

// Threads start together; the time runs from the start to the last join.
class StartLine {
public:
    explicit StartLine(int waiting) : waiting_(waiting) {}
    void arrive() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--waiting_ == 0) ready_.notify_all();
        ready_.wait(lock, [this] { return waiting_ <= 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    int waiting_;
};

void renderLoop(const Job& job, StartLine* start) {
    IroiMask* mask = nullptr;
    if (iroiCreate(&mask, &job.size) != 0) std::abort();
    std::vector<char> list = job.list;  // the library closes polygon records in place
    IroiShapeList* shapes = reinterpret_cast<IroiShapeList*>(list.data());
    const size_t bytes = static_cast<size_t>(job.size.width) * job.size.height;
    IroiResult result;
    start->arrive();
    for (int k = 0; k < job.renders; ++k) {
        if (!job.copyOut) {
            iroiProcess(mask, shapes, &result);
            continue;
        }
        uint8_t* pixels = static_cast<uint8_t*>(std::malloc(bytes));
        iroiProcessInto(mask, shapes, &result, pixels, job.size.width);
        std::free(pixels);
    }
    iroiRelease(mask);
}

double secondsPerRender(const Job& job, int threads) {
    StartLine start(threads + 1);
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; ++k) pool.emplace_back(renderLoop, std::cref(job), &start);
    start.arrive();
    const auto began = std::chrono::steady_clock::now();
    for (std::thread& t : pool) t.join();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    return took.count() / (static_cast<double>(threads) * job.renders);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s LIST_FILE WIDTH HEIGHT RENDERS REPEAT THREADS...\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    Job job{std::vector<char>(std::istreambuf_iterator<char>(file), {}),
            {std::atoi(argv[2]), std::atoi(argv[3])}, std::atoi(argv[4]), false};
    const int repeat = std::atoi(argv[5]);
    std::vector<int> counts;
    for (int k = 6; k < argc; ++k) counts.push_back(std::atoi(argv[k]));
    for (bool copyOut : {false, true}) {
        job.copyOut = copyOut;
        std::vector<std::vector<double>> samples(counts.size());
        for (int rep = 0; rep < repeat; ++rep)  // thread counts interleaved, run by run
            for (size_t k = 0; k < counts.size(); ++k) samples[k].push_back(secondsPerRender(job, counts[k]));
        const double base = median(samples[0]);
        for (size_t k = 0; k < counts.size(); ++k) {
            const double value = median(samples[k]);
            std::printf("%s\t%d\t%.2f\t%.2f\n", copyOut ? "C iroiProcessInto, a new buffer each" : "C iroiProcess",
                        counts[k], value * 1e6, base / value);
        }
    }
    return 0;
}
