// SPDX-License-Identifier: Apache-2.0
// The instruction sets the library's vector paths may use. Every path has
// an SSE2 form, the x86-64 baseline, with the same results; the wider forms
// are taken where the processor and the system support them, unless the
// environment asks for the baseline (MVSUPPORT_CPU=baseline), so that the
// path of machines without them can be run and tested on any machine.
#include "platform.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

namespace {

// Not yet asked: no combination of features has this value.
constexpr uint32_t NOT_ASKED = 0x80000000u;

uint32_t askProcessor() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    // The runtime counts AVX only when the system also saves the wide
    // registers across switches.
    __builtin_cpu_init();
    uint32_t features = 0;
    if (__builtin_cpu_supports("avx")) features |= PLATFORM_CPU_AVX;
    if (__builtin_cpu_supports("avx2")) features |= PLATFORM_CPU_AVX2;
    if (__builtin_cpu_supports("pclmul")) features |= PLATFORM_CPU_PCLMUL;
    if (__builtin_cpu_supports("popcnt")) features |= PLATFORM_CPU_POPCNT;
    if (__builtin_cpu_supports("bmi2")) features |= PLATFORM_CPU_BMI2;
    return features;
#else
    return 0;
#endif
}

bool heldToBaseline() {
    const char* choice = getenv("MVSUPPORT_CPU");
    return choice != nullptr && strcmp(choice, "baseline") == 0;
}

// Threads that race to the first question each compute the same answer;
// relaxed order is enough for a value that never changes once stored.
uint32_t once(std::atomic<uint32_t>& answer, uint32_t (*compute)()) {
    uint32_t value = answer.load(std::memory_order_relaxed);
    if (value == NOT_ASKED) {
        value = compute();
        answer.store(value, std::memory_order_relaxed);
    }
    return value;
}

std::atomic<uint32_t> gSupported{NOT_ASKED};
std::atomic<uint32_t> gUsed{NOT_ASKED};

uint32_t chooseUsed() { return heldToBaseline() ? 0 : platformCpuSupported(); }

}  // namespace

uint32_t platformCpuSupported() { return once(gSupported, askProcessor); }

bool platformCpuUses(uint32_t feature) { return (once(gUsed, chooseUsed) & feature) == feature; }
