// SPDX-License-Identifier: Apache-2.0
#include "coord/chain.h"

#include "coord/matrix.h"

// A null frame counts as an empty chain and gives true.
bool cordChainHasParameters(const CordFrame* frame) {
    for (const CordFrame* f = frame; f != nullptr; f = f->parent) {
        if (!f->valid) return false;
    }
    return true;
}

// Reads frame at once, so it must not be null. *composed is written only after the last ancestor
// has passed.
bool cordChainForward(const CordFrame* frame, CordMatrix* composed) {
    if (!frame->valid) return false;
    CordMatrix c = frame->forward;
    for (const CordFrame* n = frame->parent; n != nullptr; n = n->parent) {
        if (!n->valid) return false;
        c = cordMatrixCompose(&c, &n->forward);
    }
    *composed = c;
    return true;
}
