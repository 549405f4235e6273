/* SPDX-License-Identifier: Apache-2.0 */
#pragma once

/* Called without the GIL, just before taking it back after a library call:
 * returns once this thread is the one to ask and the GIL looks free, or
 * after a bounded wait; whatever it returns goes to callsGilTaken once the
 * GIL is held again. */
int callsWatchGil(void);
void callsGilTaken(int watched);

/* Once, when the module is made: 0, or -1 when the gate could not be kept
 * right across fork(). */
int callsGilInit(void);
