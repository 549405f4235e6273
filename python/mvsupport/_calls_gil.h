/* SPDX-License-Identifier: Apache-2.0 */
#pragma once

/* Called without the GIL, just before taking it back after a library call:
 * returns once the GIL looks free, or after a bounded wait. */
void callsWatchGil(void);
