// SPDX-License-Identifier: Apache-2.0
// Thin platform layer: the only place that talks to the operating system or
// to the C runtime's transcendental functions. Each subsystem calls these
// and nothing platform-specific of its own.
#pragma once

#include <stdint.h>

// Calling thread's id: unique among live threads, constant for a thread's life.
uint32_t platformThreadId();

// The one process-wide lock (a plain, non-recursive mutex).
void platformLock();
void platformUnlock();

// float32 trigonometry, computed in double and rounded once, so that every
// runtime gives the same bits.
float platformCosf(float x);
float platformSinf(float x);
float platformAtan2f(float y, float x);
