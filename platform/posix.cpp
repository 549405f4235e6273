// SPDX-License-Identifier: Apache-2.0
// Thread identity, the per-thread cache, the lock and fork hooks on Linux.
#include "platform.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#  include <immintrin.h>
#endif

namespace {

constexpr uint32_t LOCK_FREE = 0;
constexpr uint32_t LOCK_HELD = 1;
constexpr uint32_t LOCK_SLEEPERS = 2;
// Spinning rounds before a waiter sleeps; each round waits longer, up to
// SPIN_MAX_PAUSES pauses, so waiters read the lock's cache line rarely and
// its holder keeps it. About 50 microseconds in all.
constexpr int SPIN_ROUNDS = 200;
constexpr int SPIN_MAX_PAUSES = 128;

// gettid() is a system call; the id never changes for a thread, so each
// thread asks once. 0 is never a valid thread id and marks "not read yet".
__attribute__((tls_model("initial-exec"))) thread_local uint32_t cachedThreadId = 0;
__attribute__((tls_model("initial-exec"))) thread_local PlatformThreadCache threadCache = {0, nullptr};

pthread_once_t forkHookOnce = PTHREAD_ONCE_INIT;

// A forked child's only thread is a new thread with its own id, but it
// inherits the forking thread's thread-local storage.
void forgetThreadInChild() {
    cachedThreadId = 0;
    threadCache = PlatformThreadCache{0, nullptr};
}

void installForkHook() { pthread_atfork(nullptr, nullptr, forgetThreadInChild); }

void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

void futexWait(uint32_t* word, uint32_t expected) {
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWakeOne(uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

bool tryTake(uint32_t* word) {
    uint32_t expected = LOCK_FREE;
    return __atomic_compare_exchange_n(word, &expected, LOCK_HELD, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

// Waiters that only spin never mark the lock, so an uncontended release is
// one exchange; a waiter that sleeps marks it, and whoever takes it after
// sleeping keeps the mark, since other sleepers may remain.
void acquireContended(uint32_t* word) {
    int pauses = 1;
    for (int round = 0; round < SPIN_ROUNDS; ++round) {
        for (int k = 0; k < pauses; ++k) cpuPause();
        if (pauses < SPIN_MAX_PAUSES) pauses *= 2;
        if (__atomic_load_n(word, __ATOMIC_RELAXED) == LOCK_FREE && tryTake(word)) return;
    }
    while (__atomic_exchange_n(word, LOCK_SLEEPERS, __ATOMIC_ACQUIRE) != LOCK_FREE) futexWait(word, LOCK_SLEEPERS);
}

}  // namespace

uint32_t platformThreadId() {
    if (cachedThreadId == 0) {
        pthread_once(&forkHookOnce, installForkHook);
        cachedThreadId = static_cast<uint32_t>(gettid());
    }
    return cachedThreadId;
}

PlatformThreadCache* platformThreadCache() { return &threadCache; }

void platformLockAcquire(PlatformLock* lock) {
    if (!tryTake(&lock->word)) acquireContended(&lock->word);
}

void platformLockRelease(PlatformLock* lock) {
    if (__atomic_exchange_n(&lock->word, LOCK_FREE, __ATOMIC_RELEASE) == LOCK_SLEEPERS) futexWakeOne(&lock->word);
}

void platformLockReset(PlatformLock* lock) { __atomic_store_n(&lock->word, LOCK_FREE, __ATOMIC_RELAXED); }

void platformAtFork(void (*prepare)(), void (*parent)(), void (*child)()) { pthread_atfork(prepare, parent, child); }
