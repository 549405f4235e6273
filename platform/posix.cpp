// SPDX-License-Identifier: Apache-2.0
// Thread identity, the per-thread cache, the lock, fork and thread-end
// hooks and the process barrier on Linux.
#include "platform.h"

#if defined(__has_include)
#  if __has_include(<sys/single_threaded.h>)
#    include <sys/single_threaded.h>
#    define MVSUPPORT_HAVE_SINGLE_THREADED 1
#  endif
#endif

#include <linux/futex.h>
#include <linux/membarrier.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#  include <immintrin.h>
#endif

namespace {

// The lock word: LOCK_HELD, LOCK_WAKING (a sleeper has been woken and has
// not yet looked at the lock) and the number of sleepers in units of
// LOCK_SLEEPER.
constexpr uint32_t LOCK_HELD = 1;
constexpr uint32_t LOCK_WAKING = 2;
constexpr uint32_t LOCK_SLEEPER = 4;
// A waiter spins in rounds before it sleeps: each round pauses twice as long
// as the one before, from SPIN_MIN_PAUSES to SPIN_MAX_PAUSES, and then
// looks at the lock once. Not looking again at once matters most: a lock
// released and taken back by a thread in a loop is free only for moments,
// and a waiter that catches one of them moves the lock and the data it
// guards to another core, which costs far more than the wait. A holder
// that keeps the lock keeps it in its cache. About a millisecond in all.
constexpr int SPIN_ROUNDS = 30;
constexpr int SPIN_MIN_PAUSES = 256;
constexpr int SPIN_MAX_PAUSES = 2048;

// gettid() is a system call; the id never changes for a thread, so each
// thread asks once. 0 is never a valid thread id and marks "not read yet".
__attribute__((tls_model("initial-exec"))) thread_local uint32_t cachedThreadId = 0;

pthread_once_t forkHookOnce = PTHREAD_ONCE_INIT;

// A forked child's only thread is a new thread with its own id, but it
// inherits the forking thread's thread-local storage.
void forgetThreadInChild() {
    cachedThreadId = 0;
    platformThreadCacheStorage.tag = 0;
    platformThreadCacheStorage.value = nullptr;
    platformThreadCacheStorage.mark.store(nullptr, std::memory_order_relaxed);
}

pthread_once_t threadEndOnce = PTHREAD_ONCE_INIT;
pthread_key_t threadEndKey;
bool threadEndKeyMade = false;
std::atomic<void (*)(PlatformThreadCache*)> threadEndHandler{nullptr};

// A key's destructor runs in the ending thread, before its thread-local
// storage goes; the key's value is only there to make it run.
void threadEnded(void*) { threadEndHandler.load(std::memory_order_acquire)(&platformThreadCacheStorage); }

void makeThreadEndKey() { threadEndKeyMade = pthread_key_create(&threadEndKey, threadEnded) == 0; }

// A library unloaded by dlclose must not leave a destructor behind that
// would run in its absence when a thread ends.
__attribute__((destructor)) void forgetThreadEndKey() {
    if (threadEndKeyMade) pthread_key_delete(threadEndKey);
    threadEndKeyMade = false;
}

// The expedited private barrier interrupts only the CPUs that run this
// process's threads. It needs a registration first, which old kernels do
// not know and a seccomp filter may refuse, and which costs an RCU grace
// period (tens of milliseconds) once the process has more than one thread,
// against a microsecond or two while it has one. So the library registers
// at load when the process has never had a second thread (the usual case:
// linked to a program, or loaded early), and otherwise at the first
// barrier, which only the rare withdrawal of a bias makes.
constexpr long BARRIER_COMMANDS = MEMBARRIER_CMD_PRIVATE_EXPEDITED | MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED;

pthread_once_t barrierQueryOnce = PTHREAD_ONCE_INIT;
bool barrierKnown = false;  // the kernel offers the registered expedited barrier
bool globalBarrierKnown = false;
std::atomic<bool> barrierRegistered{false};
pthread_mutex_t barrierRegistration = PTHREAD_MUTEX_INITIALIZER;

long membarrier(int command) { return syscall(SYS_membarrier, command, 0, 0); }

void queryBarrier() {
    long commands = membarrier(MEMBARRIER_CMD_QUERY);
    barrierKnown = commands >= 0 && (commands & BARRIER_COMMANDS) == BARRIER_COMMANDS;
    globalBarrierKnown = commands >= 0 && (commands & MEMBARRIER_CMD_GLOBAL) != 0;
}

bool registerBarrier() {
    pthread_once(&barrierQueryOnce, queryBarrier);
    if (!barrierKnown) return false;
    if (barrierRegistered.load(std::memory_order_acquire)) return true;
    pthread_mutex_lock(&barrierRegistration);
    if (!barrierRegistered.load(std::memory_order_relaxed) &&
        membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0)
        barrierRegistered.store(true, std::memory_order_release);
    pthread_mutex_unlock(&barrierRegistration);
    return barrierRegistered.load(std::memory_order_acquire);
}

bool processNeverHadThreads() {
#if defined(MVSUPPORT_HAVE_SINGLE_THREADED)
    return __libc_single_threaded != 0;
#else
    return false;
#endif
}

__attribute__((constructor)) void registerBarrierWhileCheap() {
    if (processNeverHadThreads()) registerBarrier();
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

// How many it woke: 0 when nobody waited in the kernel.
long futexWakeOne(uint32_t* word) { return syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

// Takes the lock if it is free; `seen` is the word as last read. A sleeper
// also takes its count away, and the waking bit with it: whichever woken
// thread gets the lock, another may be woken from then on.
bool tryTake(uint32_t* word, uint32_t seen, bool asSleeper) {
    uint32_t taken = asSleeper ? ((seen - LOCK_SLEEPER) | LOCK_HELD) & ~LOCK_WAKING : seen | LOCK_HELD;
    return (seen & LOCK_HELD) == 0 &&
           __atomic_compare_exchange_n(word, &seen, taken, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

bool spinFor(uint32_t* word, bool asSleeper) {
    int pauses = SPIN_MIN_PAUSES;
    for (int round = 0; round < SPIN_ROUNDS; ++round) {
        for (int k = 0; k < pauses; ++k) cpuPause();
        if (pauses < SPIN_MAX_PAUSES) pauses *= 2;
        if (tryTake(word, __atomic_load_n(word, __ATOMIC_RELAXED), asSleeper)) return true;
    }
    return false;
}

// A sleeper stays counted until it holds the lock. Only one sleeper at a
// time is woken, and it spins as any waiter does before it sleeps again,
// leaving the waking bit set meanwhile: a holder that releases and retakes
// the lock in a loop would otherwise make a system call on every release.
// A woken thread that gives up clears the bit before it looks at the lock
// again, so a release after that wakes a sleeper.
void sleepFor(uint32_t* word) {
    __atomic_fetch_add(word, LOCK_SLEEPER, __ATOMIC_RELAXED);
    for (;;) {
        uint32_t seen = __atomic_load_n(word, __ATOMIC_RELAXED);
        if ((seen & LOCK_HELD) == 0) {
            if (tryTake(word, seen, true)) return;
            continue;
        }
        futexWait(word, seen);
        if (spinFor(word, true)) return;
        __atomic_fetch_and(word, ~LOCK_WAKING, __ATOMIC_RELAXED);
    }
}

// Whoever sets the waking bit wakes one sleeper; a failed exchange means
// the word changed, and the sleepers it concerns see the change (a thread
// took the lock, whose release wakes one, or a new sleeper is counted, which
// looks at the lock before it waits). A sleeper is counted before it waits
// in the kernel, so the wake may find nobody there yet: the bit would then
// stay set with nobody woken to clear it, every later release would leave
// the sleepers asleep, and the one that waits next would never wake. So a
// wake that woke nobody clears the bit again and, while the lock is still
// free with sleepers counted and nobody else waking, lets the late sleeper
// run and tries once more: it either sees the word change before it waits,
// or is in the kernel for the next wake.
bool nobodyToWake(uint32_t seen) { return seen < LOCK_SLEEPER || (seen & (LOCK_HELD | LOCK_WAKING)) != 0; }

void wakeASleeper(uint32_t* word, uint32_t seen) {
    for (;;) {
        if (!__atomic_compare_exchange_n(word, &seen, seen | LOCK_WAKING, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
            return;
        if (futexWakeOne(word) > 0) return;
        if (nobodyToWake(__atomic_fetch_and(word, ~LOCK_WAKING, __ATOMIC_RELAXED) & ~LOCK_WAKING)) return;
        sched_yield();
        seen = __atomic_load_n(word, __ATOMIC_RELAXED);
        if (nobodyToWake(seen)) return;
    }
}

void acquireContended(uint32_t* word) {
    // Free but with sleepers counted: take it at once.
    if (tryTake(word, __atomic_load_n(word, __ATOMIC_RELAXED), false)) return;
    if (!spinFor(word, false)) sleepFor(word);
}

}  // namespace

__thread PlatformThreadCache platformThreadCacheStorage __attribute__((tls_model("initial-exec"))) = {
    0, nullptr, {nullptr}};

uint32_t platformThreadId() {
    if (cachedThreadId == 0) {
        pthread_once(&forkHookOnce, installForkHook);
        cachedThreadId = static_cast<uint32_t>(gettid());
    }
    return cachedThreadId;
}


bool platformWatchThreadEnd(void (*atEnd)(PlatformThreadCache*)) {
    threadEndHandler.store(atEnd, std::memory_order_release);
    pthread_once(&threadEndOnce, makeThreadEndKey);
    return threadEndKeyMade && pthread_setspecific(threadEndKey, &platformThreadCacheStorage) == 0;
}

bool platformProcessBarrierAvailable() {
    pthread_once(&barrierQueryOnce, queryBarrier);
    return barrierKnown && (barrierRegistered.load(std::memory_order_acquire) || globalBarrierKnown);
}

// A registration refused after the bias was granted leaves the global
// barrier, slow but needing none.
void platformProcessBarrier() {
    if (registerBarrier() && membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return;
    membarrier(MEMBARRIER_CMD_GLOBAL);
}

void platformYield() { sched_yield(); }

void platformLockAcquire(PlatformLock* lock) {
    uint32_t expected = 0;
    if (!__atomic_compare_exchange_n(&lock->word, &expected, LOCK_HELD, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        acquireContended(&lock->word);
}

void platformLockRelease(PlatformLock* lock) {
    uint32_t before = __atomic_fetch_sub(&lock->word, LOCK_HELD, __ATOMIC_RELEASE);
    if (nobodyToWake(before - LOCK_HELD)) return;
    wakeASleeper(&lock->word, before - LOCK_HELD);
}

void platformLockReset(PlatformLock* lock) { __atomic_store_n(&lock->word, 0, __ATOMIC_RELAXED); }

int platformCancelHold() {
    int previous = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    return previous;
}

void platformCancelRestore(int previous) { pthread_setcancelstate(previous, &previous); }

void platformAtFork(void (*prepare)(), void (*parent)(), void (*child)()) { pthread_atfork(prepare, parent, child); }
