// SPDX-License-Identifier: Apache-2.0
// Failure reporting shared by the fuzz targets: a broken property prints
// what was expected and aborts, which libFuzzer records as a crash (with the
// input saved) and the replay test reports as a failed run.
#pragma once

#include <cstdio>
#include <cstdlib>

// Name of the input being replayed, when a replay driver runs the target.
inline const char* gFuzzInputName = nullptr;

#define FUZZ_CHECK(cond, ...)                                                          \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            std::fprintf(stderr, "%s:%d: check failed: %s\n  ", __FILE__, __LINE__,    \
                         #cond);                                                       \
            std::fprintf(stderr, __VA_ARGS__);                                         \
            std::fprintf(stderr, "\n  input: %s\n", gFuzzInputName ? gFuzzInputName : "?"); \
            std::fflush(stderr);                                                       \
            std::abort();                                                              \
        }                                                                              \
    } while (0)
