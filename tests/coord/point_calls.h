// SPDX-License-Identifier: Apache-2.0
// The five point-array functions beside their one-point counterparts, all
// in one signature: the single-frame functions ignore `to`. Shared by the
// tests and the benchmark.
#pragma once

#include <cstdint>

#include "mvsupport.h"

using OnePointCall = int32_t (*)(const float* src, const CordFrame* from, const CordFrame* to, float* dst);
using ArrayCall = int32_t (*)(const float* src, int32_t count, const CordFrame* from, const CordFrame* to,
                              float* dst);

// Pairs an array function with the one-point function it must match bit for bit, so a test can
// loop over the pairs without knowing which frames each one needs.
struct PointCalls {
    const char* name;  // of the array function
    OnePointCall one;
    ArrayCall array;
    // False means a null `to` must not cause a refusal; the bad-argument test then expects 0
    // instead of ERR_FAILED.
    bool usesTo;
};

// The golden test hashes the results of these rows in sequence, so adding, removing or reordering
// a row changes its point-array digest. The lambdas drop `to` and capture nothing, which lets them
// convert to plain function pointers; the relate functions already have the right signature and
// stand in the table directly.
constexpr PointCalls POINT_CALLS[] = {
    {"cordLookPoints", [](const float* s, const CordFrame* f, const CordFrame*, float* d) { return cordLook(s, f, d); },
     [](const float* s, int32_t n, const CordFrame* f, const CordFrame*, float* d) {
         return cordLookPoints(s, n, f, d);
     },
     false},
    {"cordInvLookPoints",
     [](const float* s, const CordFrame* f, const CordFrame*, float* d) { return cordInvLook(s, f, d); },
     [](const float* s, int32_t n, const CordFrame* f, const CordFrame*, float* d) {
         return cordInvLookPoints(s, n, f, d);
     },
     false},
    {"cordLookImagePoints",
     [](const float* s, const CordFrame* f, const CordFrame*, float* d) { return cordLookImage(s, f, d); },
     [](const float* s, int32_t n, const CordFrame* f, const CordFrame*, float* d) {
         return cordLookImagePoints(s, n, f, d);
     },
     false},
    {"cordInvLookImagePoints",
     [](const float* s, const CordFrame* f, const CordFrame*, float* d) { return cordInvLookImage(s, f, d); },
     [](const float* s, int32_t n, const CordFrame* f, const CordFrame*, float* d) {
         return cordInvLookImagePoints(s, n, f, d);
     },
     false},
    {"cordLookRelatePoints", cordLookRelate, cordLookRelatePoints, true},
};
