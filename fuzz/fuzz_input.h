// SPDX-License-Identifier: Apache-2.0
// Reads a fuzzer's byte string as a stream of small decisions. Past the end
// every read yields zero, so any prefix of an input is itself a valid input
// and the fuzzer can shorten inputs freely.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

struct FuzzInput {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    FuzzInput(const uint8_t* d, size_t n) : data(d), size(n) {}

    bool done() const { return pos >= size; }

    uint8_t u8() { return pos < size ? data[pos++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
    int32_t i32() {
        uint32_t b = u32();
        int32_t v;
        std::memcpy(&v, &b, sizeof v);
        return v;
    }
    // 0 .. n-1 (n >= 1)
    uint32_t below(uint32_t n) { return n <= 256 ? u8() % n : u32() % n; }

    float bitsFloat() {
        uint32_t b = u32();
        float f;
        std::memcpy(&f, &b, sizeof f);
        return f;
    }

    // A float that is usually ordinary within +-span (where shapes and
    // frames do interesting things) and otherwise special: any bit pattern,
    // NaN, infinities, denormals, signed zeros, huge and near-limit values.
    float anyFloat(float span) {
        static const float specials[] = {
            0.0f, -0.0f, 1.0f, -1.0f, 0.5f,
            std::numeric_limits<float>::quiet_NaN(),
            -std::numeric_limits<float>::quiet_NaN(),
            std::numeric_limits<float>::infinity(),
            -std::numeric_limits<float>::infinity(),
            std::numeric_limits<float>::denorm_min(),
            -std::numeric_limits<float>::denorm_min(),
            FLT_MIN, FLT_MAX, -FLT_MAX, FLT_EPSILON,
            1e10f, -1e10f, 3e9f, 2147483648.0f, -2147483904.0f,
            16777215.0f, 16777216.0f, 8589934592.0f, -8589934592.0f,
            90.0f, 180.0f, 270.0f, 360.0f, -360.0f, 720.0f, 1e-6f, 9e-7f,
        };
        const size_t specialCount = sizeof specials / sizeof specials[0];
        uint8_t kind = u8();
        if (kind < 96) return static_cast<float>(i32() % 2048) * (span / 1024.0f) / 2.0f;
        if (kind < 160) return static_cast<float>(static_cast<int32_t>(u16() % 4096) - 2048) / 16.0f;
        if (kind < 208) return specials[u8() % specialCount];
        return bitsFloat();
    }
};
