// SPDX-License-Identifier: Apache-2.0
// The library loaded into a process whose threads are already running: it
// cannot register the process barrier cheaply at load, so an owner works
// unlocked before any registration, and the first attachment makes it
// while the owner is in the middle of its pairs. The owner's pairs stay
// exact, the visitors' calls give their serial results, and a fork works
// afterwards. This program is not linked to the library: it loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "mvsupport.h"
#include "support.h"

namespace {

constexpr int SPINNERS = 4;
constexpr int VISITORS = 2;
constexpr int PAIRS = UNDER_TSAN ? 100000 : 1000000;

struct Family {
    void* (*memInit)(void*, int32_t);
    int32_t (*memRelease)();
    void* (*alloc)(int32_t);
    int32_t (*release)(void*);
    int32_t (*memSet)(void*);
    int32_t (*memUnset)(void*);
};

template <typename T>
void bind(void* library, const char* name, T* to) {
    *to = reinterpret_cast<T>(dlsym(library, name));
    ASSERT_NE(*to, nullptr) << name;
}

// Threads that keep running until the test ends.
class Spinners {
public:
    Spinners() {
        for (int k = 0; k < SPINNERS; ++k)
            threads_.emplace_back([this] {
                running_++;
                while (!stop_.load(std::memory_order_relaxed)) std::this_thread::yield();
            });
        while (running_.load() < SPINNERS) std::this_thread::yield();
    }
    ~Spinners() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> running_{0};
    std::vector<std::thread> threads_;
};

}  // namespace

TEST(LateLoad, FirstAttachmentMeetsAnOwnerWorkingUnlocked) {
    Spinners spinners;
    void* library = dlopen(MEMORY_TEST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    Family f{};
    bind(library, "kesMemInit", &f.memInit);
    bind(library, "kesMemRelease", &f.memRelease);
    bind(library, "kesMalloc", &f.alloc);
    bind(library, "kesFree", &f.release);
    bind(library, "kesMemSet", &f.memSet);
    bind(library, "kesMemUnset", &f.memUnset);

    void* handle = f.memInit(nullptr, KES_MODE_ARENA);
    ASSERT_NE(handle, nullptr);
    void* expected = f.alloc(64);
    ASSERT_EQ(f.release(expected), 0);

    std::atomic<bool> done{false};
    std::atomic<int> faults{0}, visitorsIn{0};
    int local = 0;
    std::vector<std::thread> visitors;
    for (int k = 0; k < VISITORS; ++k)
        visitors.emplace_back([&] {
            bool counted = false;
            while (!done.load()) {
                bool ok = f.memSet(handle) == 0 && f.release(&local) == ERR_FOREIGN_POINTER &&
                          f.memInit(nullptr, KES_MODE_ARENA) == handle && f.memRelease() == 0 &&
                          f.memUnset(handle) == 0;
                if (!ok) faults++;
                if (!counted) visitorsIn++;
                counted = true;
            }
        });
    int wrong = 0;
    for (int k = 0; k < PAIRS || visitorsIn.load() < VISITORS; ++k) {
        void* p = f.alloc(64);
        if (p != expected || f.release(p) != 0) wrong++;
    }
    done = true;
    for (auto& t : visitors) t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(faults.load(), 0);

    fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        void* p = f.memInit(nullptr, KES_MODE_ARENA) != nullptr ? f.alloc(16) : nullptr;
        _exit(p != nullptr && f.release(p) == 0 && f.memRelease() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(f.memRelease(), 0);
}
