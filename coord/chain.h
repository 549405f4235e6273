// SPDX-License-Identifier: Apache-2.0
// A frame's parent chain: the frame itself, its parent, and so on up to the
// root. Every chain ends at the root, since parents lie at lower indices of
// the same pool; nothing here writes a frame.
#pragma once

#include "coord/matrix.h"
#include "mvsupport.h"

// What a mapping returns when a frame it needs has no parameters yet.
constexpr int32_t CORD_NO_PARAMETERS = 1;

// Whether the frame and every ancestor have parameters.
inline bool cordChainHasParameters(const CordFrame* frame) {
    for (const CordFrame* f = frame; f != nullptr; f = f->parent) {
        if (!f->valid) return false;
    }
    return true;
}

// Image -> frame as one matrix: the frame's forward map composed with each
// ancestor's, from the parent up to the root. False (and *composed
// unspecified) when a frame on the chain has no parameters. Inline, so that
// the one-point call keeps the matrix in registers.
inline bool cordChainForward(const CordFrame* frame, CordMatrix* composed) {
    if (!frame->valid) return false;
    CordMatrix c = frame->forward;
    for (const CordFrame* n = frame->parent; n != nullptr; n = n->parent) {
        if (!n->valid) return false;
        c = cordMatrixCompose(&c, &n->forward);
    }
    *composed = c;
    return true;
}
