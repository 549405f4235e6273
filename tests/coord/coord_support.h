// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the coordinate frame tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "mvsupport.h"

inline uint32_t floatBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

inline std::array<float, 6> entries(const CordMatrix& m) { return {m.a, m.b, m.c, m.d, m.tx, m.ty}; }

// Bit-for-bit comparison, so that 0 and -0 differ and NaN equals NaN.
inline ::testing::AssertionResult sameBits(const std::array<float, 6>& actual,
                                           const std::array<float, 6>& expected) {
    for (size_t k = 0; k < actual.size(); ++k) {
        if (floatBits(actual[k]) != floatBits(expected[k])) {
            return ::testing::AssertionFailure()
                   << "entry " << k << " is " << actual[k] << " (0x" << std::hex << floatBits(actual[k])
                   << "), expected " << expected[k] << " (0x" << floatBits(expected[k]) << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// A pool from cordCreate that frees itself.
struct OwnedPool {
    void* block = nullptr;
    CordFrame* root = nullptr;
    explicit OwnedPool(int32_t count) { EXPECT_EQ(cordCreate(&block, count, &root), 0); }
    ~OwnedPool() { cordRelease(block); }
    OwnedPool(const OwnedPool&) = delete;
    OwnedPool& operator=(const OwnedPool&) = delete;
    CordPool* pool() const { return root->pool; }
};
