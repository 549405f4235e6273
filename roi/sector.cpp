// Annular sector: the part of a ring between two radii whose directions
// from the centre lie in a range of angles (degrees, clockwise on the
// display). The range is normalised and reflected into the counterclockwise
// measure of atan2 on a grid whose rows grow downwards.
#include <math.h>

#include "platform/platform.h"
#include "roi/roi.h"
#include "roi/span.h"

static const float FULL_TURN = 360.0f;
static const float ZERO = 0.0f;
static const float HALF_TURN_DEG = 180.0f;
// The family's stand-in for pi in every degree/radian conversion here.
static const float SECTOR_PI = 3.1416f;
static const float NEG_HALF_TURN_DEG = -180.0f;
// Axis directions, counterclockwise, over two turns: right, up, left, down.
static const float DIR_RIGHT = 0.0f, DIR_RIGHT_2 = 360.0f;
static const float DIR_UP = 90.0f, DIR_UP_2 = 450.0f;
static const float DIR_LEFT = 180.0f, DIR_LEFT_2 = 540.0f;
static const float DIR_DOWN = 270.0f, DIR_DOWN_2 = 630.0f;
// Largest smaller angle whose reduction by 360-degree steps still ends:
// beyond it a float32 step of 360 rounds to no change at all.
static const float SECTOR_MAX_ANGLE = 8589934592.0f; // 2^33
// Below 2^27 every float32 step of +-360 is exact (360 is a multiple of
// the spacing of floats there), so the steps add up to an exact remainder.
static const float EXACT_STEP_LIMIT = 134217728.0f; // 2^27
static const int64_t FULL_TURN_I = 360;

// Largest power of two not above v (v >= 1).
static int64_t binadeBottom(int64_t v) {
    int64_t bottom = 1;
    while (bottom <= v / 2) bottom *= 2;
    return bottom;
}

// Repeated x = x - 360 in float32 while x >= 2^27, for 2^27 <= x <= 2^33,
// without walking every step. Within one binade [2^e, 2^(e+1)) a step whose
// exact result stays at or above 2^e removes 360 rounded to the binade's
// spacing u: a constant, except for u = 16 where 360 lies halfway between
// two multiples and the tie goes to the even one. After one step there the
// value is an even multiple of 16 and stays one (the removed 352 is), so
// from the second step of a binade on every step removes the same amount.
// Steps that leave the binade are taken one by one. All values here are
// integers below 2^34, so int64 holds them exactly.
static float reduceLargeMagnitude(float x) {
    while (x >= EXACT_STEP_LIMIT) {
        const int64_t bottom = binadeBottom(static_cast<int64_t>(x));
        const int64_t lastInBinade = bottom + FULL_TURN_I; // smallest x whose step stays in
        x = x - FULL_TURN;                                 // settles the tie of u = 16
        if (static_cast<int64_t>(x) < lastInBinade) continue;
        const float next = x - FULL_TURN;
        const int64_t step = static_cast<int64_t>(x) - static_cast<int64_t>(next);
        x = next;
        const int64_t xi = static_cast<int64_t>(x);
        if (xi < lastInBinade) continue;
        const int64_t steps = (xi - lastInBinade) / step + 1;
        x = static_cast<float>(xi - steps * step);
    }
    return x;
}

// The smaller angle brought into 0..360 exactly as the loops
//   while (a >= 360) a -= 360;  while (a < 0) a += 360;
// in float32 bring it, for |a| <= 2^33 (and NaN, which neither loop moves).
float iroiSectorReduceAngle(float a) {
    if (a >= FULL_TURN) {
        a = reduceLargeMagnitude(a);
        // Exact steps from here on: the exact remainder, +0 for a multiple.
        a = static_cast<float>(fmod(static_cast<double>(a), 360.0));
    }
    if (a < ZERO) {
        // a + 360 rounds as -((-a) - 360) does: the same steps, mirrored.
        a = -reduceLargeMagnitude(-a);
        const float r = static_cast<float>(fmod(static_cast<double>(a), 360.0));
        // The last step lands on r + 360, or on +0 from -360.
        a = (r < ZERO) ? r + FULL_TURN : ZERO;
    }
    return a;
}

struct SectorRange {
    float s, e; // counterclockwise, s in 0..360, e - s the span
};

static SectorRange sectorRange(const IroiSectorParams* p) {
    float lo = p->angle1, hi = p->angle2;
    if (lo > hi) {
        lo = p->angle2;
        hi = p->angle1;
    }
    float a, b;
    if (isinf(lo)) {
        // An infinite smaller angle has no direction: it draws nothing, as a NaN one does.
        a = NAN;
        b = NAN;
    } else if (fabsf(lo) > SECTOR_MAX_ANGLE) {
        // Beyond 2^33 the angle is coarser than a turn: every direction is as
        // near as any, so the range is taken as the full ring.
        a = ZERO;
        b = FULL_TURN;
    } else {
        a = iroiSectorReduceAngle(lo);
        b = (hi - lo) + a;
        if (b - a >= FULL_TURN) {
            a = ZERO;
            b = FULL_TURN;
        }
    }
    SectorRange r = {FULL_TURN - b, FULL_TURN - a};
    if (r.s >= FULL_TURN) {
        r.s = r.s - FULL_TURN;
        r.e = r.e - FULL_TURN;
    }
    if (r.s < ZERO) {
        r.s = r.s + FULL_TURN;
        r.e = r.e + FULL_TURN;
    }
    return r;
}

static bool rangeHolds(const SectorRange& r, float dir, float dirNextTurn) {
    return (r.s <= dir && dir <= r.e) || (r.s <= dirNextTurn && dirNextTurn <= r.e);
}

static float degreesToRadians(float deg) { return (deg * SECTOR_PI) / HALF_TURN_DEG; }

void iroiDrawSector(IroiMask* mask, IroiShape* shape, bool clearImage) {
    // Until this shape paints its rows itself, the first shape clears the
    // whole image before drawing.
    const IroiPaint clearing = {mask, 0, clearImage};
    iroiPaintNothing(&clearing);

    const IroiSectorParams* p = &shape->params.sector;
    const uint8_t fill = iroiFillValue(shape);
    const SectorRange r = sectorRange(p);

    // Step 1: the window, from the four corners of the sector ...
    const float rs = degreesToRadians(r.s), re = degreesToRadians(r.e);
    const float cs = platformCosf(rs), ss = platformSinf(rs);
    const float ce = platformCosf(re), se = platformSinf(re);
    const float cols[4] = {p->centerCol + cs * p->outerRadius, p->centerCol + ce * p->outerRadius,
                           p->centerCol + cs * p->innerRadius, p->centerCol + ce * p->innerRadius};
    const float rows[4] = {p->centerRow - ss * p->outerRadius, p->centerRow - se * p->outerRadius,
                           p->centerRow - ss * p->innerRadius, p->centerRow - se * p->innerRadius};
    int32_t c0 = iroiTruncate(cols[0]), c1 = c0;
    int32_t r0 = iroiTruncate(rows[0]), r1 = r0;
    for (int k = 1; k < 4; ++k) {
        iroiWidenBounds(cols[k], &c0, &c1);
        iroiWidenBounds(rows[k], &r0, &r1);
    }
    // ... replaced by the outer circle on each side whose axis direction the range passes.
    if (rangeHolds(r, DIR_RIGHT, DIR_RIGHT_2)) c1 = iroiTruncate(p->outerRadius + p->centerCol);
    if (rangeHolds(r, DIR_UP, DIR_UP_2)) r0 = iroiTruncate(p->centerRow - p->outerRadius);
    if (rangeHolds(r, DIR_LEFT, DIR_LEFT_2)) c0 = iroiTruncate(p->centerCol - p->outerRadius);
    if (rangeHolds(r, DIR_DOWN, DIR_DOWN_2)) r1 = iroiTruncate(p->outerRadius + p->centerRow);
    iroiClipWindow(mask, &c0, &r0, &c1, &r1);

    // Step 2: the pixel test, radius then direction; both radii belong to it.
    for (int32_t i = r0; i <= r1; ++i) {
        const float dy = static_cast<float>(i) - p->centerRow;
        for (int32_t j = c0; j <= c1; ++j) {
            const float dx = static_cast<float>(j) - p->centerCol;
            const float d = sqrtf(dx * dx + dy * dy);
            if (!(p->outerRadius >= d && d >= p->innerRadius)) continue;
            float dir = (platformAtan2f(dy, dx) * NEG_HALF_TURN_DEG) / SECTOR_PI;
            if (dir < ZERO) dir = dir + FULL_TURN;
            if (rangeHolds(r, dir, dir + FULL_TURN)) *iroiPixel(mask, i, j) = fill;
        }
    }

    // Step 3: the fold, also for an empty window.
    iroiExtendBox(mask, c0, r0, c1, r1);
}
