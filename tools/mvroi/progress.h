// SPDX-License-Identifier: Apache-2.0
// A line of progress on standard error, redrawn in place. Shown only when
// standard error is a terminal and not asked to be quiet, so logs and
// pipes never see it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace mvroi {

bool progressWanted(bool quiet);

struct ProgressLine {
    bool enabled = false;
    bool shown = false;

    void show(const std::string& text);
    // Clears the line, so what follows starts on a clean one.
    void clear();
    // Leaves text as the line's last state, and a new line after it.
    void finish(const std::string& text);
};

// "345/1000 inspections, 812/s, ETA 0.8 s"
std::string batchProgressText(size_t done, size_t total, double seconds);

// For one long inspection: once a stage has run for a second, the stage,
// its share done when known and the time so far, redrawn a few times a
// second by a thread of its own.
struct StageTicker {
    explicit StageTicker(bool enabled);
    ~StageTicker();
    StageTicker(const StageTicker&) = delete;
    StageTicker& operator=(const StageTicker&) = delete;

    void stage(const char* name);       // a string literal
    void fraction(int rowsDone, int rows);

private:
    void run();
    ProgressLine line_;
    std::atomic<const char*> stage_{nullptr};
    std::atomic<int> permille_{-1};
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace mvroi
