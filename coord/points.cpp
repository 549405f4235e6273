// SPDX-License-Identifier: Apache-2.0
// Point arrays carried between frames. Every point takes exactly the float
// operations the one-point function gives it, in the same order, so each
// output has the same bits:
// - the forward chain is composed once into the matrix that cordLookImage
//   builds for every point (it does not depend on the point);
// - the inverses are applied one after another and never composed, since a
//   composed inverse rounds differently.
// SSE2 (the x86-64 baseline) maps four points at once, their x and y in
// separate registers, with plain multiplies and adds: no fused multiply-add,
// so each lane rounds as the scalar formula does.
#include <stddef.h>
#include <stdint.h>

#include "coord/chain.h"
#include "coord/matrix.h"
#include "mvsupport.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Maps gathered per pass over the array: a chain of up to this many maps
// goes over the points once, a deeper one passes over dst again.
constexpr int32_t MAPS_PER_PASS = 64;

// The maps each point takes in turn: the inverses of `climb` and its
// ancestors up to the root, then `last`. Either part may be absent.
struct Route {
    const CordFrame* climb;
    const CordMatrix* last;
};

// Moves up to MAPS_PER_PASS of the route's next maps into maps; 0 once the
// route is done.
int32_t takeMaps(Route* route, CordMatrix* maps) {
    int32_t n = 0;
    for (; n < MAPS_PER_PASS && route->climb != nullptr; ++n) {
        maps[n] = route->climb->inverse;
        route->climb = route->climb->parent;
    }
    if (n < MAPS_PER_PASS && route->last != nullptr) {
        maps[n++] = *route->last;
        route->last = nullptr;
    }
    return n;
}

void mapPointsScalar(const CordMatrix* maps, int32_t mapCount, const float* src, float* dst, size_t first,
                     size_t end) {
    for (size_t k = first; k < end; ++k) {
        float v[2] = {src[2 * k], src[2 * k + 1]};
        for (int32_t j = 0; j < mapCount; ++j) cordMatrixApply(&maps[j], v, v);
        dst[2 * k] = v[0];
        dst[2 * k + 1] = v[1];
    }
}

#if defined(__SSE2__)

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

inline void storeQuad(float* p, Quad q) {
    _mm_storeu_ps(p, _mm_unpacklo_ps(q.x, q.y));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(q.x, q.y));
}

// cordMatrixApply lane by lane: ((a*x) + (b*y)) + tx, ((c*x) + (d*y)) + ty.
inline Quad applyLanes(const Lanes& m, Quad q) {
    const __m128 x = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m.a, q.x), _mm_mul_ps(m.b, q.y)), m.tx);
    const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m.c, q.x), _mm_mul_ps(m.d, q.y)), m.ty);
    return {x, y};
}

// Each point of src through every map in turn, into dst (may be src). Each
// group of points is read whole before any of it is written.
void mapPoints(const CordMatrix* maps, int32_t mapCount, const float* src, float* dst, size_t count) {
    Lanes lanes[MAPS_PER_PASS];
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
    mapPointsScalar(maps, mapCount, src, dst, k, count);
}

#else

void mapPoints(const CordMatrix* maps, int32_t mapCount, const float* src, float* dst, size_t count) {
    mapPointsScalar(maps, mapCount, src, dst, 0, count);
}

#endif

// The first pass reads src, later ones (chains deeper than a pass) carry on
// in dst: every intermediate point is a float either way.
void mapAlong(Route route, const float* src, int32_t count, float* dst) {
    CordMatrix maps[MAPS_PER_PASS];
    const float* from = src;
    for (int32_t n = takeMaps(&route, maps); n > 0; n = takeMaps(&route, maps)) {
        mapPoints(maps, n, from, dst, static_cast<size_t>(count));
        from = dst;
    }
}

// Non-null arrays of count >= 0 points that are either one array (in place)
// or disjoint: a partial overlap would feed outputs back in as inputs.
bool arraysAccepted(const float* src, int32_t count, const float* dst) {
    if (src == nullptr || dst == nullptr || count < 0) return false;
    const uintptr_t s = reinterpret_cast<uintptr_t>(src);
    const uintptr_t d = reinterpret_cast<uintptr_t>(dst);
    const uintptr_t bytes = static_cast<uintptr_t>(count) * 2 * sizeof(float);
    return s == d || s + bytes <= d || d + bytes <= s;
}

}  // namespace

int32_t cordLookPoints(const float* src, int32_t count, const CordFrame* frame, float* dst) {
    if (!arraysAccepted(src, count, dst) || frame == nullptr) return ERR_FAILED;
    if (count == 0) return 0;
    if (!frame->valid) return CORD_NO_PARAMETERS;
    mapAlong({nullptr, &frame->forward}, src, count, dst);
    return 0;
}

int32_t cordInvLookPoints(const float* src, int32_t count, const CordFrame* frame, float* dst) {
    if (!arraysAccepted(src, count, dst) || frame == nullptr) return ERR_FAILED;
    if (count == 0) return 0;
    if (!frame->valid) return CORD_NO_PARAMETERS;
    mapAlong({nullptr, &frame->inverse}, src, count, dst);
    return 0;
}

int32_t cordLookImagePoints(const float* src, int32_t count, const CordFrame* frame, float* dst) {
    if (!arraysAccepted(src, count, dst) || frame == nullptr) return ERR_FAILED;
    if (count == 0) return 0;
    CordMatrix composed;
    if (!cordChainForward(frame, &composed)) return CORD_NO_PARAMETERS;
    mapAlong({nullptr, &composed}, src, count, dst);
    return 0;
}

int32_t cordInvLookImagePoints(const float* src, int32_t count, const CordFrame* frame, float* dst) {
    if (!arraysAccepted(src, count, dst) || frame == nullptr) return ERR_FAILED;
    if (count == 0) return 0;
    if (!cordChainHasParameters(frame)) return CORD_NO_PARAMETERS;
    mapAlong({frame, nullptr}, src, count, dst);
    return 0;
}

int32_t cordLookRelatePoints(const float* src, int32_t count, const CordFrame* from, const CordFrame* to,
                             float* dst) {
    if (!arraysAccepted(src, count, dst) || from == nullptr || to == nullptr) return ERR_FAILED;
    if (count == 0) return 0;
    // Out of `from` to the image, inverse by inverse, then into `to` with
    // its composed forward chain: the two frames meet in image coordinates.
    CordMatrix into;
    if (!cordChainHasParameters(from) || !cordChainForward(to, &into)) return CORD_NO_PARAMETERS;
    mapAlong({from, &into}, src, count, dst);
    return 0;
}
