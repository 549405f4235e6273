// SPDX-License-Identifier: Apache-2.0
// Thin platform layer: the only place that talks to the operating system or
// to the C runtime's transcendental functions. Each subsystem calls these
// and nothing platform-specific of its own.
// Invariants: a thread's id is non-zero and constant for its life, and
// unique among live threads; a PlatformLock whose bytes are all zero is
// unlocked, and a lock is never copied or moved while in use.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

// Calling thread's id: unique among live threads, constant for a thread's life.
uint32_t platformThreadId();

// One cached value per thread with a tag saying which state of the caller's
// data it was computed from, and a mark that only the thread itself writes
// and other threads may read. All are zero in a new thread and, once
// platformThreadId has been called in the process, in a forked child.
struct PlatformThreadCache {
    uint64_t tag;
    void* value;
    std::atomic<void*> mark;
};
#if defined(_WIN32) || defined(__EMSCRIPTEN__)
PlatformThreadCache* platformThreadCache();
#else
// In static thread-local storage (initial-exec): reaching it costs one load
// of its offset, also in the shared library loaded at run time.
extern __thread PlatformThreadCache platformThreadCacheStorage __attribute__((tls_model("initial-exec")));
inline PlatformThreadCache* platformThreadCache() { return &platformThreadCacheStorage; }
#endif

// Has `atEnd` called with the calling thread's cache when the thread ends,
// while its cache still exists; the same function for every thread, and a
// thread may ask again at no harm. False when the system cannot do it.
// Not on Windows, whose threads never ask (no process barrier there).
bool platformWatchThreadEnd(void (*atEnd)(PlatformThreadCache*));

// A memory barrier in every running thread of the process: each thread's
// stores before that point are visible to the caller afterwards, and each
// thread's loads after it see the caller's stores made before the call.
// Only to be called once platformProcessBarrierAvailable has said yes; the
// answer is the same for the life of the process. The first call may take
// tens of milliseconds (Linux: when the library was loaded into a process
// that already had threads, the barrier's registration is made then);
// every later one takes microseconds. Windows: never available, since the
// call that would serve is a no-op under wine and no test here can show
// that it holds.
bool platformProcessBarrierAvailable();
void platformProcessBarrier();

// Gives up the processor for a moment.
void platformYield();

// A non-recursive mutual-exclusion lock that stays fast when contended:
// waiters spin a while, then sleep until woken.
#if defined(_WIN32)
struct PlatformLock {
    void* srw;  // an SRWLOCK
};
#else
struct PlatformLock {
    uint32_t word;  // futex word: held bit, waking bit, count of sleeping waiters
};
#endif
void platformLockAcquire(PlatformLock* lock);
void platformLockRelease(PlatformLock* lock);
// Back to unlocked whatever its state: only for a forked child, whose other
// threads are gone.
void platformLockReset(PlatformLock* lock);

// Runs `run` once per process: the first caller runs it, and any caller
// that comes meanwhile waits until it has returned. All zero: not run yet.
// Made by hand rather than as a function-local static, whose guard would
// tie the static archive to the C++ runtime.
struct PlatformOnce {
    std::atomic<int> state;  // 0: not yet, 1: running, 2: done
};
inline void platformOnce(PlatformOnce* once, void (*run)()) {
    if (once->state.load(std::memory_order_acquire) == 2) return;
    int expected = 0;
    if (once->state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        run();
        once->state.store(2, std::memory_order_release);
        return;
    }
    while (once->state.load(std::memory_order_acquire) != 2) {
    }
}

// Holds off cancellation of the calling thread (POSIX deferred
// cancellation) until platformCancelRestore with the value returned; a
// cancel that arrives meanwhile acts at the thread's next cancellation
// point after that. Nothing on Windows, which has no cancellation.
int platformCancelHold();
void platformCancelRestore(int previous);

// Calls `prepare` in the forking thread before fork(), `parent` in it after,
// and `child` in the child's only thread (POSIX; Windows has no fork).
void platformAtFork(void (*prepare)(), void (*parent)(), void (*child)());

// float32 trigonometry, computed in double and rounded once, so that every
// runtime gives the same bits.
float platformCosf(float x);
float platformSinf(float x);
float platformAtan2f(float y, float x);

// Instruction sets beyond the SSE2 baseline that vector paths are built for.
constexpr uint32_t PLATFORM_CPU_AVX = 1u << 0;
constexpr uint32_t PLATFORM_CPU_AVX2 = 1u << 1;
// Carry-less multiplication.
constexpr uint32_t PLATFORM_CPU_PCLMUL = 1u << 2;
// Bit counts and shifts by a register without the count register.
constexpr uint32_t PLATFORM_CPU_POPCNT = 1u << 3;
constexpr uint32_t PLATFORM_CPU_BMI2 = 1u << 4;

// The PLATFORM_CPU_ features this processor and its system run.
uint32_t platformCpuSupported();

// Whether the run-time dispatch takes the path built for `feature`: the
// processor and system run it and the environment variable MVSUPPORT_CPU
// is not "baseline". The variable is read once, at the first question in
// the process, and the answer stays for the life of the process.
bool platformCpuUses(uint32_t feature);
