// SPDX-License-Identifier: Apache-2.0
// Carrying points between a frame, its parent, the image and other frames.
// No function here writes a frame.
#include "coord/chain.h"
#include "coord/matrix.h"
#include "mvsupport.h"

namespace {

// Image -> frame: the forward maps of the chain are composed into one matrix,
// frame side first, which then touches the point once.
int32_t lookImage(const float* src, const CordFrame* frame, float* dst) {
    CordMatrix composed;
    if (!cordChainForward(frame, &composed)) return CORD_NO_PARAMETERS;
    float v[2];
    cordMatrixApply(&composed, src, v);
    cordPointOut(v, dst);
    return 0;
}

// Frame -> image: the inverses are applied to the point one by one, so the
// chain is checked before dst can be touched.
int32_t invLookImage(const float* src, const CordFrame* frame, float* dst) {
    if (!cordChainHasParameters(frame)) return CORD_NO_PARAMETERS;
    float v[2] = {src[0], src[1]};
    for (const CordFrame* f = frame; f != nullptr; f = f->parent) {
        cordMatrixApply(&f->inverse, v, v);
    }
    cordPointOut(v, dst);
    return 0;
}

}  // namespace

int32_t cordLook(const float* src, const CordFrame* frame, float* dst) {
    if (src == nullptr || frame == nullptr || dst == nullptr) return ERR_FAILED;
    if (!frame->valid) return CORD_NO_PARAMETERS;
    float v[2];
    cordMatrixApply(&frame->forward, src, v);
    cordPointOut(v, dst);
    return 0;
}

int32_t cordInvLook(const float* src, const CordFrame* frame, float* dst) {
    if (src == nullptr || frame == nullptr || dst == nullptr) return ERR_FAILED;
    if (!frame->valid) return CORD_NO_PARAMETERS;
    float v[2];
    cordMatrixApply(&frame->inverse, src, v);
    cordPointOut(v, dst);
    return 0;
}

int32_t cordLookImage(const float* src, const CordFrame* frame, float* dst) {
    if (src == nullptr || frame == nullptr || dst == nullptr) return ERR_FAILED;
    return lookImage(src, frame, dst);
}

int32_t cordInvLookImage(const float* src, const CordFrame* frame, float* dst) {
    if (src == nullptr || frame == nullptr || dst == nullptr) return ERR_FAILED;
    return invLookImage(src, frame, dst);
}

int32_t cordLookRelate(const float* src, const CordFrame* from, const CordFrame* to, float* dst) {
    if (src == nullptr || from == nullptr || to == nullptr || dst == nullptr) return ERR_FAILED;
    if (!from->valid || !to->valid) return CORD_NO_PARAMETERS;
    // The two frames meet in image coordinates.
    float image[2];
    if (invLookImage(src, from, image) != 0) return CORD_NO_PARAMETERS;
    if (lookImage(image, to, dst) != 0) return CORD_NO_PARAMETERS;
    return 0;
}

int32_t cordRelatePoint(const float* src, const CordFrame* from, const CordFrame* to, float* dst) {
    if (src == nullptr || from == nullptr || to == nullptr || dst == nullptr) return ERR_FAILED;
    // x by the squared ratio of the x scales, y by that of the y scales
    // (scale times aspect).
    const float sF = from->params.scale;
    const float rF = from->params.aspect;
    const float sT = to->params.scale;
    const float rT = to->params.aspect;
    const float x = src[0];
    const float y = src[1];
    dst[0] = cordOneNan((sT * (x / (sF * sF))) * sT);
    dst[1] = cordOneNan((((sT * (y / ((rF * rF) * (sF * sF)))) * rT) * sT) * rT);
    return 0;
}
