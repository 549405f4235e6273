// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the memory tests: standard-output capture and a thread
// that runs steps one at a time, so a scenario can act as several threads
// with stable thread ids.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#if defined(__SANITIZE_THREAD__)
constexpr bool UNDER_TSAN = true;
#else
constexpr bool UNDER_TSAN = false;
#endif
#if defined(__SANITIZE_ADDRESS__)
constexpr bool UNDER_ASAN = true;
#else
constexpr bool UNDER_ASAN = false;
#endif

// Runs `action` and returns what it printed on standard output.
template <typename Action>
std::string printedBy(Action action) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    action();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// A pointer the library must refuse, with its origin hidden from the
// optimiser. The library inlined into a test at -O3 shows gcc a free() of
// it in the pass-through branch, which arena mode never takes, and gcc
// warns (-Wfree-nonheap-object) about a call that cannot happen.
inline void* opaquePointer(void* p) {
    void* volatile hidden = p;
    return hidden;
}

inline std::string messageLine(int code) { return "KesMemory Error: " + std::to_string(code) + "\n"; }

// Bytes of address space the process has mapped (Linux; 0 elsewhere), for
// limits that leave room for a little more but not for a 128 MiB block.
inline uint64_t addressSpaceInUse() {
    long pages = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (f != nullptr) {
        if (fscanf(f, "%ld", &pages) != 1) pages = 0;
        fclose(f);
    }
    return static_cast<uint64_t>(pages) * 4096u;
}

class StepThread {
public:
    StepThread() : thread_([this] { loop(); }) {}
    ~StepThread() {
        run(nullptr);
        thread_.join();
    }
    StepThread(const StepThread&) = delete;
    StepThread& operator=(const StepThread&) = delete;

    // Runs the step on this thread and waits for it; an empty step ends it.
    void run(std::function<void()> step) {
        std::unique_lock<std::mutex> lock(mutex_);
        step_ = std::move(step);
        pending_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !pending_; });
    }
    template <typename T>
    T get(std::function<T()> step) {
        T value{};
        run([&] { value = step(); });
        return value;
    }

private:
    void loop() {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return pending_; });
            std::function<void()> step = std::move(step_);
            bool stop = !step;
            if (step) {
                lock.unlock();
                step();
                lock.lock();
            }
            pending_ = false;
            changed_.notify_all();
            if (stop) return;
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> step_;
    bool pending_ = false;
    std::thread thread_;
};
