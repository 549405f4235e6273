// SPDX-License-Identifier: Apache-2.0
// The point-array kernels. The vector ones do, lane by lane, exactly what
// cordMatrixApply does: ((a*x) + (b*y)) + tx and ((c*x) + (d*y)) + ty with
// plain multiplies and adds, no fused multiply-add, each lane rounded as the
// scalar formula is, and a NaN stored as cordOneNan's. Points are loaded in groups, split into a register of
// x and one of y, carried through every map, and stored back interleaved.
#include "coord/kernels.h"

#include "coord/matrix.h"
#include "platform/platform.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

void cordMapPointsScalar(const CordMatrix* maps, int32_t mapCount, const float* src, float* dst, size_t first,
                         size_t end) {
    for (size_t k = first; k < end; ++k) {
        float v[2] = {src[2 * k], src[2 * k + 1]};
        for (int32_t j = 0; j < mapCount; ++j) cordMatrixApply(&maps[j], v, v);
        cordPointOut(v, dst + 2 * k);
    }
}

#if defined(__SSE2__)

namespace {

// One matrix with each entry in all four lanes.
struct Lanes {
    __m128 a, b, c, d, tx, ty;
};

// Four points as (x0 x1 x2 x3), (y0 y1 y2 y3).
struct Quad {
    __m128 x, y;
};

inline Quad loadQuad(const float* p) {
    const __m128 lo = _mm_loadu_ps(p);      // x0 y0 x1 y1
    const __m128 hi = _mm_loadu_ps(p + 4);  // x2 y2 x3 y3
    return {_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))};
}

// cordOneNan lane by lane.
inline __m128 oneNan(__m128 v) {
    const __m128 nan = _mm_cmpunord_ps(v, v);
    const __m128 one = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(CORD_NAN_BITS)));
    return _mm_or_ps(_mm_andnot_ps(nan, v), _mm_and_ps(nan, one));
}

// A NaN is rare: one test for the pair of registers, the fix only then.
inline void storeQuad(float* p, Quad q) {
    if (_mm_movemask_ps(_mm_cmpunord_ps(q.x, q.y)) != 0) q = {oneNan(q.x), oneNan(q.y)};
    _mm_storeu_ps(p, _mm_unpacklo_ps(q.x, q.y));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(q.x, q.y));
}

// cordMatrixApply lane by lane: ((a*x) + (b*y)) + tx, ((c*x) + (d*y)) + ty.
inline Quad applyLanes(const Lanes& m, Quad q) {
    const __m128 x = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m.a, q.x), _mm_mul_ps(m.b, q.y)), m.tx);
    const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m.c, q.x), _mm_mul_ps(m.d, q.y)), m.ty);
    return {x, y};
}

}  // namespace

void cordMapPointsBaseline(const CordMatrix* maps, int32_t mapCount, const float* src, float* dst, size_t count) {
    Lanes lanes[CORD_KERNEL_MAX_MAPS];
    for (int32_t j = 0; j < mapCount; ++j) {
        const CordMatrix& m = maps[j];
        lanes[j] = {_mm_set1_ps(m.a), _mm_set1_ps(m.b), _mm_set1_ps(m.c),
                    _mm_set1_ps(m.d), _mm_set1_ps(m.tx), _mm_set1_ps(m.ty)};
    }
    size_t k = 0;
    // Four independent quads keep the multipliers and adders busy while each
    // waits on its previous map.
    for (; k + 16 <= count; k += 16) {
        Quad q0 = loadQuad(src + 2 * k);
        Quad q1 = loadQuad(src + 2 * k + 8);
        Quad q2 = loadQuad(src + 2 * k + 16);
        Quad q3 = loadQuad(src + 2 * k + 24);
        for (int32_t j = 0; j < mapCount; ++j) {
            q0 = applyLanes(lanes[j], q0);
            q1 = applyLanes(lanes[j], q1);
            q2 = applyLanes(lanes[j], q2);
            q3 = applyLanes(lanes[j], q3);
        }
        storeQuad(dst + 2 * k, q0);
        storeQuad(dst + 2 * k + 8, q1);
        storeQuad(dst + 2 * k + 16, q2);
        storeQuad(dst + 2 * k + 24, q3);
    }
    for (; k + 4 <= count; k += 4) {
        Quad q = loadQuad(src + 2 * k);
        for (int32_t j = 0; j < mapCount; ++j) q = applyLanes(lanes[j], q);
        storeQuad(dst + 2 * k, q);
    }
    cordMapPointsScalar(maps, mapCount, src, dst, k, count);
}

#else

void cordMapPointsBaseline(const CordMatrix* maps, int32_t mapCount, const float* src, float* dst, size_t count) {
    cordMapPointsScalar(maps, mapCount, src, dst, 0, count);
}

#endif


#if defined(__x86_64__) && defined(__GNUC__)

// AVX without a fused multiply-add: built for that target alone and entered
// only after the processor and the system have been asked. Matrix entries
// are broadcast from the maps themselves and no 256-bit value lives in a
// local array, since gcc for Windows does not align the stack to 32 bytes.
namespace {

// Eight points as (x0 x1 x4 x5 | x2 x3 x6 x7) and the same of y: the order
// the in-lane shuffles leave them in, which storing undoes.
struct Octet {
    __m256 x, y;
};

__attribute__((target("avx"), always_inline)) inline Octet loadOctet(const float* p) {
    const __m256 lo = _mm256_loadu_ps(p);      // x0 y0 x1 y1 | x2 y2 x3 y3
    const __m256 hi = _mm256_loadu_ps(p + 8);  // x4 y4 x5 y5 | x6 y6 x7 y7
    return {_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)), _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))};
}

// cordOneNan lane by lane.
__attribute__((target("avx"), always_inline)) inline __m256 oneNan(__m256 v) {
    const __m256 one = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(CORD_NAN_BITS)));
    return _mm256_blendv_ps(v, one, _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
}

__attribute__((target("avx"), always_inline)) inline void storeOctet(float* p, Octet o) {
    if (_mm256_movemask_ps(_mm256_cmp_ps(o.x, o.y, _CMP_UNORD_Q)) != 0) o = {oneNan(o.x), oneNan(o.y)};
    _mm256_storeu_ps(p, _mm256_unpacklo_ps(o.x, o.y));
    _mm256_storeu_ps(p + 8, _mm256_unpackhi_ps(o.x, o.y));
}

__attribute__((target("avx"), always_inline)) inline Octet applyOctet(const CordMatrix& m, Octet o) {
    const __m256 x = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(_mm256_broadcast_ss(&m.a), o.x), _mm256_mul_ps(_mm256_broadcast_ss(&m.b), o.y)),
        _mm256_broadcast_ss(&m.tx));
    const __m256 y = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(_mm256_broadcast_ss(&m.c), o.x), _mm256_mul_ps(_mm256_broadcast_ss(&m.d), o.y)),
        _mm256_broadcast_ss(&m.ty));
    return {x, y};
}

}  // namespace

__attribute__((target("avx"))) void cordMapPointsWide(const CordMatrix* maps, int32_t mapCount, const float* src,
                                                      float* dst, size_t count) {
    size_t k = 0;
    // Three independent octets keep the multipliers and adders busy while
    // each waits on its previous map.
    for (; k + 24 <= count; k += 24) {
        Octet o0 = loadOctet(src + 2 * k);
        Octet o1 = loadOctet(src + 2 * k + 16);
        Octet o2 = loadOctet(src + 2 * k + 32);
        for (int32_t j = 0; j < mapCount; ++j) {
            o0 = applyOctet(maps[j], o0);
            o1 = applyOctet(maps[j], o1);
            o2 = applyOctet(maps[j], o2);
        }
        storeOctet(dst + 2 * k, o0);
        storeOctet(dst + 2 * k + 16, o1);
        storeOctet(dst + 2 * k + 32, o2);
    }
    for (; k + 8 <= count; k += 8) {
        Octet o = loadOctet(src + 2 * k);
        for (int32_t j = 0; j < mapCount; ++j) o = applyOctet(maps[j], o);
        storeOctet(dst + 2 * k, o);
    }
    _mm256_zeroupper();
    cordMapPointsScalar(maps, mapCount, src, dst, k, count);
}

bool cordWideKernelUsable() { return (platformCpuSupported() & PLATFORM_CPU_AVX) != 0; }

bool cordWideKernelChosen() { return platformCpuUses(PLATFORM_CPU_AVX); }

#else

void cordMapPointsWide(const CordMatrix* maps, int32_t mapCount, const float* src, float* dst, size_t count) {
    cordMapPointsBaseline(maps, mapCount, src, dst, count);
}

bool cordWideKernelUsable() { return false; }

bool cordWideKernelChosen() { return false; }

#endif
