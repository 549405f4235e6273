// SPDX-License-Identifier: Apache-2.0
// Each point-array kernel against the formula applied point by point, map
// after map: every float bit for bit, for counts around every group size,
// at every float alignment, apart and in place, with special values in both
// the maps and the points; every NaN written is the one quiet NaN. The exported functions pick one kernel per
// processor; this test holds each of them to the same bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <vector>

#include "coord/kernels.h"
#include "coord_support.h"
#include "support/hash.h"

namespace {

constexpr uint64_t SEED = 0x6b65726e656cull;
constexpr float UNWRITTEN = -12345.0f;
constexpr int CASES = 2000;
// Around the group sizes of the kernels (4, 8, 16, 24 and 32 points).
constexpr int32_t COUNTS[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 47, 48, 49, 100, 1001};

using Kernel = void (*)(const CordMatrix*, int32_t, const float*, float*, size_t);

struct NamedKernel {
    const char* name;
    Kernel run;
    bool usable;
};

void scalarKernel(const CordMatrix* maps, int32_t mapCount, const float* src, float* dst, size_t count) {
    cordMapPointsScalar(maps, mapCount, src, dst, 0, count);
}

// Mostly ordinary values, sometimes NaN, infinities, denormals, signed
// zeros or any bit pattern.
float value(SplitMix& rng, float span) {
    switch (rng.below(24)) {
        case 0: return rng.anyFloat();
        case 1: return std::nanf("");
        case 2: return rng.below(2) ? INFINITY : -INFINITY;
        case 3: return rng.below(2) ? 1e-40f : -1e-42f;
        case 4: return rng.below(2) ? 0.0f : -0.0f;
        case 5: return rng.uniform(-3e38f, 3e38f);
        default: return rng.uniform(-span, span);
    }
}

bool sameValue(float a, float b) { return floatBits(a) == floatBits(b); }

// What every path writes for a NaN: the positive quiet NaN, no payload.
float oneNan(float v) {
    constexpr uint32_t QUIET_NAN = 0x7fc00000u;
    float q;
    std::memcpy(&q, &QUIET_NAN, sizeof q);
    return std::isnan(v) ? q : v;
}

// The formula of the one-point functions, written out once more.
void reference(const std::vector<CordMatrix>& maps, const float* src, float* dst, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        float x = src[2 * k], y = src[2 * k + 1];
        for (const CordMatrix& m : maps) {
            const float nx = ((m.a * x) + (m.b * y)) + m.tx;
            const float ny = ((m.c * x) + (m.d * y)) + m.ty;
            x = nx;
            y = ny;
        }
        dst[2 * k] = oneNan(x);
        dst[2 * k + 1] = oneNan(y);
    }
}

}  // namespace

TEST(CordKernels, EveryKernelGivesTheBitsOfTheFormula) {
    const NamedKernel kernels[] = {
        {"scalar", scalarKernel, true},
        {"baseline", cordMapPointsBaseline, true},
        {"wide", cordMapPointsWide, cordWideKernelUsable()},
    };
    std::printf("wide (AVX) kernel %s on this processor\n", cordWideKernelUsable() ? "tested" : "not usable");
    SplitMix rng(SEED);
    for (int c = 0; c < CASES; ++c) {
        std::vector<CordMatrix> maps(1 + size_t(rng.below(CORD_KERNEL_MAX_MAPS)));
        if (c % 3 == 0) maps.resize(1);  // the forward and one-frame calls
        for (CordMatrix& m : maps) {
            m = {value(rng, 2), value(rng, 2), value(rng, 2), value(rng, 2), value(rng, 300), value(rng, 300)};
        }
        const int32_t count = COUNTS[c % (sizeof COUNTS / sizeof COUNTS[0])];
        const size_t floats = 2 * size_t(count);
        const size_t shift = size_t(rng.below(8));
        std::vector<float> src(floats);
        for (float& v : src) v = value(rng, 1000);
        std::vector<float> want(floats);
        reference(maps, src.data(), want.data(), size_t(count));

        for (const NamedKernel& kernel : kernels) {
            if (!kernel.usable) continue;
            for (bool inPlace : {false, true}) {
                // Arrays `shift` floats past an aligned start, with spare
                // floats on both sides that must stay unwritten.
                std::vector<float> in(shift + floats + 8, UNWRITTEN), out(shift + floats + 8, UNWRITTEN);
                std::copy(src.begin(), src.end(), in.begin() + long(shift));
                float* dst = (inPlace ? in.data() : out.data()) + shift;
                kernel.run(maps.data(), int32_t(maps.size()), in.data() + shift, dst, size_t(count));
                const std::vector<float>& written = inPlace ? in : out;
                for (size_t k = 0; k < written.size(); ++k) {
                    const bool inside = k >= shift && k < shift + floats;
                    const float expected = inside ? want[k - shift] : UNWRITTEN;
                    ASSERT_TRUE(sameValue(written[k], expected))
                        << kernel.name << ", case " << c << ", " << maps.size() << " maps, " << count << " points, "
                        << (inPlace ? "in place" : "apart") << ", shift " << shift << ": float " << k << " is "
                        << written[k] << " (0x" << std::hex << floatBits(written[k]) << "), expected " << expected
                        << " (0x" << floatBits(expected) << ")";
                }
            }
        }
    }
}
