// SPDX-License-Identifier: Apache-2.0
// FNV-1a over bytes: a stable digest of masks, boxes, matrices and points,
// compared against committed values on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct Fnv1a {
    uint64_t state = 1469598103934665603ull;

    void bytes(const void* data, size_t size) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        for (size_t k = 0; k < size; ++k) {
            state ^= p[k];
            state *= 1099511628211ull;
        }
    }
    template <typename T>
    void value(const T& v) {
        bytes(&v, sizeof v);
    }
};

// splitmix64: a seeded generator whose sequence is the same everywhere
// (the standard library's distributions are not).
struct SplitMix {
    uint64_t state;
    explicit SplitMix(uint64_t seed) : state(seed) {}
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    uint32_t bits32() { return static_cast<uint32_t>(next() >> 32); }
    // uniform in [lo, hi), computed in double and rounded once
    float uniform(float lo, float hi) {
        double u = static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0);
        return static_cast<float>(lo + (static_cast<double>(hi) - lo) * u);
    }
    int32_t below(int32_t n) { return static_cast<int32_t>(next() % static_cast<uint64_t>(n)); }
    float anyFloat() {
        uint32_t b = bits32();
        float f;
        std::memcpy(&f, &b, sizeof f);
        return f;
    }
};
