// SPDX-License-Identifier: Apache-2.0
// Point arrays carried between frames. Every point takes exactly the float
// operations the one-point function gives it, in the same order, so each
// output has the same bits:
// - the forward chain is composed once into the matrix that cordLookImage
//   builds for every point (it does not depend on the point);
// - the inverses are applied one after another and never composed, since a
//   composed inverse rounds differently.
// A kernel (kernels.h) then applies that list of maps to every point: AVX
// where the processor and system have it, SSE2 otherwise or when the
// environment holds the library to it, both with the bits of the scalar
// formula.
#include <stddef.h>
#include <stdint.h>

#include "coord/chain.h"
#include "coord/kernels.h"
#include "mvsupport.h"

namespace {

// Maps gathered per pass over the array: a chain of up to this many maps
// goes over the points once, a deeper one passes over dst again.
constexpr int32_t MAPS_PER_PASS = CORD_KERNEL_MAX_MAPS;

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

// The first pass reads src, later ones (chains deeper than a pass) carry on
// in dst: every intermediate point is a float either way.
void mapAlong(Route route, const float* src, int32_t count, float* dst) {
    CordMatrix maps[MAPS_PER_PASS];
    const float* from = src;
    const bool wide = cordWideKernelChosen();
    for (int32_t n = takeMaps(&route, maps); n > 0; n = takeMaps(&route, maps)) {
        if (wide) {
            cordMapPointsWide(maps, n, from, dst, static_cast<size_t>(count));
        } else {
            cordMapPointsBaseline(maps, n, from, dst, static_cast<size_t>(count));
        }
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
