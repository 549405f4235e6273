/* SPDX-License-Identifier: Apache-2.0 */
/* Waiting for the GIL after a long library call without going to sleep.
 *
 * A thread that comes back from a call and finds the GIL held sleeps on the
 * interpreter's condition variable, and waking it again takes the kernel
 * tens of microseconds on a virtual machine: with four threads rendering
 * 640 x 480 masks that was as long as the renders themselves. Another
 * thread's hold between two renders is a few microseconds, so it pays to
 * watch the GIL's flag for a while before asking for it.
 *
 * Two threads that see the flag clear together both ask, and the one that
 * loses sleeps all the same. So the threads coming back from a call first
 * pass a gate one at a time: the one through it watches the flag and asks,
 * and opens the gate once it holds the GIL; the others watch the gate.
 *
 * Every wait is bounded, and past the bound the thread asks for the GIL as
 * it always may: the gate and the flag only decide when to ask, never
 * whether. The flag is the interpreter's own, read without a lock; its
 * place is known here only for the versions below (and not tried on
 * Windows), and elsewhere only the gate is watched. */
#define PY_SSIZE_T_CLEAN
#include <patchlevel.h>
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000 && !defined(_WIN32)
#define Py_BUILD_CORE_MODULE 1
#define CALLS_SEE_GIL 1
#endif
#include <Python.h>
#ifdef CALLS_SEE_GIL
#include "internal/pycore_runtime.h"
#endif

#include "_calls_gil.h"

#include <stdint.h>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#include <immintrin.h>
static void spinPause(void) {
    _mm_pause();
}
#else
static void spinPause(void) {}
#endif

/* The longest wait at the gate and the flag together, in nanoseconds: well
 * beyond a queue of a few threads' holds between renders, well short of
 * anything a caller would notice. A pause takes from a few to a hundred
 * nanoseconds depending on the processor, so the clock bounds the wait. */
enum { WATCH_NANOSECONDS = 200000, PAUSES_PER_LOOK = 16 };

#ifdef _WIN32
#include <windows.h>
static int64_t nowNanoseconds(void) {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return (int64_t)((double)count.QuadPart * 1e9 / (double)frequency.QuadPart);
}
#else
#include <time.h>
static int64_t nowNanoseconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}
#endif

static void pauseAWhile(void) {
    for (int k = 0; k < PAUSES_PER_LOOK; ++k) spinPause();
}

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
static long gateTake(volatile long* gate) {
    return _InterlockedCompareExchange(gate, 1, 0) == 0;
}
static long gateSeen(volatile long* gate) {
    return *gate;
}
static void gateOpen(volatile long* gate) {
    _InterlockedExchange(gate, 0);
}
static long countAdd(volatile long* count, long step) {
    return _InterlockedExchangeAdd(count, step);
}
#else
static long gateTake(volatile long* gate) {
    long closed = 0;
    return __atomic_compare_exchange_n(gate, &closed, 1, 0, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}
static long gateSeen(volatile long* gate) {
    return __atomic_load_n(gate, __ATOMIC_RELAXED);
}
static void gateOpen(volatile long* gate) {
    __atomic_store_n(gate, 0, __ATOMIC_RELEASE);
}
static long countAdd(volatile long* count, long step) {
    return __atomic_fetch_add(count, step, __ATOMIC_RELAXED);
}
#endif

/* Threads watching the gate at most: half the processors. More threads than
 * processors that all spin would keep the GIL's holder and the library's
 * calls from running; the others ask for the GIL at once, as without the
 * gate. Set when the module is made. */
static long mostWatching = 1;

static volatile long gate;
static volatile long watching;

#ifndef _WIN32
#include <pthread.h>
#include <unistd.h>
/* A fork's child has only the forking thread, which held the GIL and so was
 * not at the gate: whoever had closed it is gone. */
static void openGateInChild(void) {
    gate = 0;
    watching = 0;
}
#endif

int callsGilInit(void) {
#ifdef _WIN32
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const long processors = (long)system.dwNumberOfProcessors;
#else
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
#endif
    mostWatching = processors >= 4 ? processors / 2 : 1;
#ifndef _WIN32
    return pthread_atfork(NULL, NULL, openGateInChild) == 0 ? 0 : -1;
#else
    return 0;
#endif
}

static int gilLooksHeld(void) {
#ifdef CALLS_SEE_GIL
    return _Py_atomic_load_relaxed(&_PyRuntime.ceval.gil.locked) > 0;
#else
    return 0;
#endif
}

/* Through the gate by the deadline, or 0. */
static int passGate(int64_t deadline) {
    if (countAdd(&watching, 1) >= mostWatching) {
        countAdd(&watching, -1);
        return 0;
    }
    int through;
    while (!(through = !gateSeen(&gate) && gateTake(&gate)) && nowNanoseconds() <= deadline) pauseAWhile();
    countAdd(&watching, -1);
    return through;
}

int callsWatchGil(void) {
    const int64_t deadline = nowNanoseconds() + WATCH_NANOSECONDS;
    const int through = passGate(deadline);
    if (through)
        while (gilLooksHeld() && nowNanoseconds() <= deadline) pauseAWhile();
    return through;
}

void callsGilTaken(int through) {
    if (through) gateOpen(&gate);
}
