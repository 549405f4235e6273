// SPDX-License-Identifier: Apache-2.0
// Kernels that carry an array of points through a list of maps in turn:
// each point goes through maps[0], then maps[1], and so on, each map applied
// with cordMatrixApply's rounding and every intermediate point a float, so
// that all kernels give the bits of the scalar one. dst may be src (each
// group of points is read whole before any of it is written), but must not
// overlap it otherwise. At most CORD_KERNEL_MAX_MAPS maps per call.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mvsupport.h"

constexpr int32_t CORD_KERNEL_MAX_MAPS = 64;

// Points [first, end) of the arrays, one at a time.
void cordMapPointsScalar(const CordMatrix* maps, int32_t mapCount, const float* src, float* dst, size_t first,
                         size_t end);

// SSE2, the x86-64 baseline: four points per register, x and y apart.
// Elsewhere the scalar kernel.
void cordMapPointsBaseline(const CordMatrix* maps, int32_t mapCount, const float* src, float* dst, size_t count);

// AVX, eight points per register; only when cordWideKernelUsable().
void cordMapPointsWide(const CordMatrix* maps, int32_t mapCount, const float* src, float* dst, size_t count);

// Whether this processor and system run the AVX kernel (never where the
// compiler cannot build it).
bool cordWideKernelUsable();

// Whether the exported calls take it: usable, and the dispatch not held to
// the SSE2 baseline (MVSUPPORT_CPU=baseline).
bool cordWideKernelChosen();
