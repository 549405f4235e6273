// SPDX-License-Identifier: Apache-2.0
#include "coord/matrix.h"

#include "platform/platform.h"

static CordMatrix withOneNan(CordMatrix m) {
    return {cordOneNan(m.a), cordOneNan(m.b), cordOneNan(m.c), cordOneNan(m.d), cordOneNan(m.tx), cordOneNan(m.ty)};
}

void cordMatrixFromParams(const CordParams* p, CordMatrix* forward) {
    // The frame turns by -angle against its parent; the y axis additionally
    // by -skew, and is weighted by the aspect.
    const float turn = -p->angle;
    const float skewedTurn = (-p->skew) + (-p->angle);
    const float yScale = p->scale * p->aspect;

    // With angle 0, skew 0, scale 2, aspect 1 and origin (10, 20), a = d = 2, tx = -20 and ty =
    // -40, so (10, 20) maps to (0, 0).
    CordMatrix m;
    m.a = platformCosf(turn) * p->scale;
    m.b = -(platformSinf(skewedTurn) * yScale);
    m.c = platformSinf(turn) * p->scale;
    m.d = platformCosf(skewedTurn) * yScale;
    // The parent's origin point lands on the frame's (0, 0).
    m.tx = -((m.a * p->originX) + (m.b * p->originY));
    m.ty = -((m.c * p->originX) + (m.d * p->originY));
    *forward = withOneNan(m);
}

// The result is built in a local and stored last, so dst may be m itself.
void cordMatrixInvert(const CordMatrix* m, CordMatrix* dst) {
    const float det = (m->a * m->d) - (m->b * m->c);
    if (det < CORD_MIN_DETERMINANT) return;

    const float k = 1.0f / det;
    CordMatrix inv;
    inv.a = m->d * k;
    inv.b = -(m->b * k);
    inv.c = -(m->c * k);
    inv.d = m->a * k;
    // The translation is minus the inverse linear part times m's own: for a = d = 2, b = c = 0 and
    // tx = -20, inv.a is 0.5 and inv.tx is 10.
    inv.tx = -((inv.b * m->ty) + (inv.a * m->tx));
    inv.ty = -((inv.d * m->ty) + (inv.c * m->tx));
    *dst = withOneNan(inv);
}

CordMatrix cordMatrixCompose(const CordMatrix* inner, const CordMatrix* outer) {
    const CordMatrix& c = *inner;
    const CordMatrix& n = *outer;
    CordMatrix r;
    r.a = (n.a * c.a) + (n.c * c.b);
    r.b = (n.b * c.a) + (n.d * c.b);
    r.c = (n.a * c.c) + (n.c * c.d);
    r.d = (n.b * c.c) + (n.d * c.d);
    r.tx = c.tx + ((c.a * n.tx) + (c.b * n.ty));
    r.ty = c.ty + ((c.c * n.tx) + (c.d * n.ty));
    // A NaN entry is returned as it is; cordPointOut settles it once a mapped point is handed out.
    return r;
}
