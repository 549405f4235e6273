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
 * The flag is the interpreter's own, read without a lock: only a guess of
 * when to ask, never a decision. The interpreter's layout is known here
 * only for the versions below; elsewhere nothing is watched and the call
 * asks for the GIL at once, as it always may. */
#define PY_SSIZE_T_CLEAN
#define Py_BUILD_CORE_MODULE 1
#include <Python.h>

#include "_calls_gil.h"

#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
#include "internal/pycore_runtime.h"
#define CALLS_SEE_GIL 1
#endif

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#include <immintrin.h>
static void spinPause(void) {
    _mm_pause();
}
#else
static void spinPause(void) {}
#endif

/* About 50 to 500 microseconds of pauses, depending on the processor. */
enum { WATCH_PAUSES = 2000 };

void callsWatchGil(void) {
#ifdef CALLS_SEE_GIL
    for (int k = 0; k < WATCH_PAUSES && _Py_atomic_load_relaxed(&_PyRuntime.ceval.gil.locked) > 0; ++k) spinPause();
#endif
}
