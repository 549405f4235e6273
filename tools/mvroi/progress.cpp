// SPDX-License-Identifier: Apache-2.0
#include "progress.h"

#include <cstdio>

#include <unistd.h>

namespace mvroi {

namespace {

// Keeps one live status line on stderr. StageTicker runs a thread that wakes every tick and draws
// the stage and fraction last set through stage() and fraction(); its destructor stops and joins
// that thread before erasing the line.
constexpr auto TICK = std::chrono::milliseconds(250);
constexpr double QUIET_SECONDS = 1.0; // a stage shorter than this shows nothing

} // namespace

bool progressWanted(bool quiet) { return !quiet && isatty(2) == 1; }

void ProgressLine::show(const std::string& text) {
    if (!enabled) return;
    // \r to the line's start, the text, then erase what an older, longer text left.
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
    shown = true;
}

void ProgressLine::clear() {
    if (!shown) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown = false;
}

// Clearing shown makes the finished line permanent: a later clear() leaves it alone.
void ProgressLine::finish(const std::string& text) {
    if (!enabled) return;
    show(text);
    std::fputc('\n', stderr);
    shown = false;
}

std::string batchProgressText(size_t done, size_t total, double seconds) {
    char text[160];
    double rate = seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;
    // 50 of 200 in 2 s gives 25/s and an ETA of 150 / 25 = 6.0 s. A zero rate would divide by
    // zero.
    if (rate > 0.0 && done < total)
        std::snprintf(text, sizeof text, "mvroi: %zu/%zu inspections, %.0f/s, ETA %.1f s", done, total, rate,
                      static_cast<double>(total - done) / rate);
    else
        std::snprintf(text, sizeof text, "mvroi: %zu/%zu inspections, %.0f/s", done, total, rate);
    return text;
}

StageTicker::StageTicker(bool enabled) {
    line_.enabled = enabled;
    if (enabled) thread_ = std::thread(&StageTicker::run, this);
}

StageTicker::~StageTicker() {
    if (!thread_.joinable()) return;
    {
        // Set under the mutex so run() cannot test stop_, miss the notify and sleep another tick.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    line_.clear();
}

void StageTicker::stage(const char* name) {
    // Reset before the name changes, so a new stage is not shown with the old one's percentage.
    permille_ = -1;
    stage_ = name;
}

void StageTicker::fraction(int rowsDone, int rows) {
    // Widened before multiplying, as rowsDone * 1000 overflows an int above about 2.1 million
    // rows; 512 of 2048 gives 250, shown as 25%.
    if (rows > 0) permille_ = static_cast<int>(static_cast<long long>(rowsDone) * 1000 / rows);
}

void StageTicker::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    // A timeout yields false and draws; stop_ yields true and ends the loop.
    while (!wake_.wait_for(lock, TICK, [this] { return stop_; })) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        const char* name = stage_;
        if (seconds < QUIET_SECONDS || name == nullptr) continue;
        char text[160];
        int permille = permille_;
        if (permille >= 0)
            std::snprintf(text, sizeof text, "mvroi: %s %d%%, %.1f s", name, permille / 10, seconds);
        else
            std::snprintf(text, sizeof text, "mvroi: %s, %.1f s", name, seconds);
        line_.show(text);
    }
}

} // namespace mvroi
