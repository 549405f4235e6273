// SPDX-License-Identifier: Apache-2.0
// One measurement of memory_bench's first-init row, in a process of its
// own, since the barrier's registration is made once per process: with
// PROBE_THREADS threads running, the shared library is loaded and its first
// kesMemInit timed, then a pair in the new context, then the first
// attachment of another thread to it (the first withdrawal of a bias).
// usage: memory_first_init_probe LIBRARY REGISTERED
//   REGISTERED 1: the barrier is registered before any thread starts, the
//   state the library itself reaches when loaded into a process that has
//   never had a second thread.
// Prints "load_us init_us attach_us".
#include <dlfcn.h>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int PROBE_THREADS = 8;

using Clock = std::chrono::steady_clock;

double microsecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

template <typename T>
T symbol(void* library, const char* name) {
    void* address = dlsym(library, name);
    if (address == nullptr) {
        fprintf(stderr, "%s: %s\n", name, dlerror());
        exit(1);
    }
    return reinterpret_cast<T>(address);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s LIBRARY REGISTERED\n", argv[0]);
        return 2;
    }
    if (atoi(argv[2]) != 0) syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0);

    std::atomic<bool> stop{false};
    std::atomic<int> running{0};
    std::vector<std::thread> spinners;
    for (int k = 0; k < PROBE_THREADS; ++k)
        spinners.emplace_back([&] {
            running++;
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    while (running.load() < PROBE_THREADS) std::this_thread::yield();

    Clock::time_point start = Clock::now();
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    double loadUs = microsecondsSince(start);
    if (library == nullptr) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto memInit = symbol<void* (*)(void*, int32_t)>(library, "kesMemInit");
    auto memSet = symbol<int32_t (*)(void*)>(library, "kesMemSet");
    auto memUnset = symbol<int32_t (*)(void*)>(library, "kesMemUnset");
    auto memAlloc = symbol<void* (*)(int32_t)>(library, "kesMalloc");
    auto memFree = symbol<int32_t (*)(void*)>(library, "kesFree");
    auto memRelease = symbol<int32_t (*)()>(library, "kesMemRelease");

    start = Clock::now();
    void* handle = memInit(nullptr, 0);
    double initUs = microsecondsSince(start);
    bool ok = handle != nullptr && memFree(memAlloc(64)) == 0;

    double attachUs = 0;
    std::thread visitor([&] {
        Clock::time_point attachStart = Clock::now();
        ok = ok && memSet(handle) == 0;
        attachUs = microsecondsSince(attachStart);
        memUnset(handle);
    });
    visitor.join();
    ok = ok && memRelease() == 0;

    stop = true;
    for (auto& t : spinners) t.join();
    if (!ok) return 1;
    printf("%.2f %.2f %.2f\n", loadUs, initUs, attachUs);
    return 0;
}
