// SPDX-License-Identifier: Apache-2.0
// Annular sector: the part of a ring between two radii whose directions
// from the centre lie in a range of angles (degrees, clockwise on the
// display). The range is normalised and reflected into the counterclockwise
// measure of atan2 on a grid whose rows grow downwards.
#include <math.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/platform.h"
#include "roi/columns.h"
#include "roi/ring.h"
#include "roi/roi.h"
#include "roi/paint.h"

constexpr float FULL_TURN = 360.0f;
constexpr float ZERO = 0.0f;
constexpr float HALF_TURN_DEG = 180.0f;
// The family's stand-in for pi in every degree/radian conversion here.
constexpr float SECTOR_PI = 3.1416f;
constexpr float NEG_HALF_TURN_DEG = -180.0f;
// Axis directions, counterclockwise, over two turns: right, up, left, down.
constexpr float DIR_RIGHT = 0.0f, DIR_RIGHT_2 = 360.0f;
constexpr float DIR_UP = 90.0f, DIR_UP_2 = 450.0f;
constexpr float DIR_LEFT = 180.0f, DIR_LEFT_2 = 540.0f;
constexpr float DIR_DOWN = 270.0f, DIR_DOWN_2 = 630.0f;
// Largest smaller angle whose reduction by 360-degree steps still ends:
// beyond it a float32 step of 360 rounds to no change at all.
constexpr float SECTOR_MAX_ANGLE = 8589934592.0f; // 2^33
// Below 2^27 every float32 step of +-360 is exact (360 is a multiple of
// the spacing of floats there), so the steps add up to an exact remainder.
constexpr float EXACT_STEP_LIMIT = 134217728.0f; // 2^27
constexpr int64_t FULL_TURN_I = 360;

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

static float degreesToRadiansSectorPi(float deg) { return (deg * SECTOR_PI) / HALF_TURN_DEG; }

// The direction test of the sector along its rows.
//
// The pixel test's direction R only crosses the range's limits s and e
// where the pixel's direction from the centre crosses one of the two rays
// of the sector, and R never errs by more than about 1e-4 degrees (a
// faithfully rounded arc tangent, two roundings of the scaling, one of
// R + 360). So along a row the pixels within ZONE_ANGLE of either ray are
// tested one by one with the very expression of the test, and the stretches
// between them, where the test cannot change, are decided once each by the
// side of the two rays they lie on. R jumps where it wraps (to the right of
// the centre) and on the ray to the left (where the stand-in 3.1416 for pi
// leaves a gap of about 0.0009 degrees): the test changes there only when
// s or e lies within rounding of these directions, and then the zone of
// that ray covers the jump.
constexpr double ZONE_ANGLE = 6.103515625e-05; // 2^-14 radians, about 0.0035 degrees
constexpr double ZONE_COS = 0.9999999981373549, ZONE_SIN = 6.103515621210439e-05;
constexpr double PI_EXACT = 3.141592653589793;
// The cross products that decide a stretch are trusted when they exceed
// their double rounding by far; below this share of the pixel's distance
// (a direction straight opposite a ray) the per-pixel test decides.
constexpr double CROSS_TRUST = 1e-9;
// Past these, the geometry in double is no longer a faithful picture of
// the float32 test: such rows are tested pixel by pixel.
constexpr double CENTER_LIMIT = 1e15;
// Columns from 2^24 on convert to float32 in steps; the zones widen by
// a column per 2^23 of distance from 0 to cover them (and by a hair more
// for the double arithmetic that places them).
constexpr double COLUMN_STEP_SHARE = 1.1920928955078125e-07; // 2^-23
constexpr int32_t SECTOR_MAX_ZONES = 2;
constexpr int32_t SECTOR_MAX_RUNS = IROI_RING_MAX_RUNS * (SECTOR_MAX_ZONES + 1);
constexpr int32_t SECTOR_MAX_TESTS = IROI_RING_MAX_RUNS * SECTOR_MAX_ZONES;

struct Direction {
    double x, y; // unit vector, column and row (rows grow downwards)
};

static Direction turned(Direction d, double sine) {
    return Direction{d.x * ZONE_COS - d.y * sine, d.x * sine + d.y * ZONE_COS};
}

// Where the zone of a ray, the directions within ZONE_ANGLE of it, meets a
// row, per row distance y from the centre: from y * fromSlope to
// y * toSlope along the row (an infinite end when the zone reaches the far
// left or right), or nowhere when the zone turns away from the row. The
// same for every row on one side of the centre, so kept for both sides.
//
// Far enough from the centre the zone runs outside the ring: on rows
// beyond `reach` it lies wholly left (missesOn < 0) or right (> 0) of
// every column the distance test passes, and cuts nothing.
struct ZoneSide {
    bool meets;
    double fromSlope, toSlope; // -INFINITY and INFINITY for the far ends
    double reach;              // INFINITY where the zone may always cut
    int32_t missesOn;          // the side of the ring it lies on past reach
};

// The row is mirrored below the centre: the directions along it then turn
// from the far left to the far right.
static ZoneSide zoneSide(Direction ray, bool above) {
    if (above) ray.y = -ray.y;
    const Direction lo = turned(ray, -ZONE_SIN), hi = turned(ray, ZONE_SIN);
    ZoneSide z = {true, -INFINITY, INFINITY, INFINITY, 0};
    if (hi.y > 0) z.fromSlope = hi.x / hi.y;
    if (lo.y > 0) z.toSlope = lo.x / lo.y;
    z.meets = hi.y > 0 || lo.y > 0;
    z.reach = INFINITY;
    z.missesOn = z.toSlope < 0 ? -1 : (z.fromSlope > 0 ? 1 : 0);
    return z;
}

// A pixel in the zone's columns on the row y lies within a column or two
// of a direction whose share of the row axis is at most |ray.y| +
// ZONE_SIN, so at least y / (|ray.y| + ZONE_SIN) - 2 from the centre; a
// pixel the distance test passes lies within `outer` and the float32
// roundings of its test (a few parts in 2^24 with exact columns and a
// centre below 2^22). Past the row where the first exceeds the second by
// far the zone cuts nothing.
constexpr double REACH_SHARE = 1.0 + 1.0 / 65536.0, REACH_PIXELS = 4.0;
constexpr double REACH_EXACT_LIMIT = 4194304.0; // 2^22
static void setReach(ZoneSide* z, Direction ray, float outer) {
    const double r = outer;
    if (z->missesOn == 0 || !(r < REACH_EXACT_LIMIT)) return;
    z->reach = (r * REACH_SHARE + REACH_PIXELS) * (fabs(ray.y) + ZONE_SIN);
}

enum SectorDirections {
    SECTOR_EVERY_DIRECTION, // the range holds every R (0 to 360)
    SECTOR_NO_DIRECTION,    // a NaN limit: no R compares true
    SECTOR_BY_RAYS,         // decided away from the rays, per pixel near them
    SECTOR_PER_PIXEL,       // too far out for the geometry in double
};

struct SectorTest {
    SectorRange range;
    float centerCol, centerRow;
    SectorDirections directions;
    bool convex;         // the range spans at most half a turn
    Direction first, last; // rays at R = s and R = e
    ZoneSide firstZone[2], lastZone[2]; // below and above the centre
    double columnSlack;    // how far a column's float32 value may lie from it
    IroiRingRow ring;      // the distance test, without its row
};

// The per-pixel direction test, exactly as the definition forms it.
static bool directionHolds(const SectorTest* t, float dy, int32_t j) {
    const float dx = static_cast<float>(j) - t->centerCol;
    float dir = (platformAtan2f(dy, dx) * NEG_HALF_TURN_DEG) / SECTOR_PI;
    if (dir < ZERO) dir = dir + FULL_TURN;
    return rangeHolds(t->range, dir, dir + FULL_TURN);
}

// The direction whose R is the limit v: R is 3.1416 / 180 radians per
// degree counterclockwise up to the ray to the left, and continues from
// 360 backwards clockwise below it; a limit in the gap between the two
// lies on the ray to the left.
static Direction rayOf(float v) {
    const double perDegree = static_cast<double>(SECTOR_PI) / static_cast<double>(HALF_TURN_DEG);
    double t = v >= FULL_TURN ? static_cast<double>(v) - FULL_TURN : v;
    double turn = t * perDegree; // counterclockwise on the image
    if (turn >= PI_EXACT) {
        turn = 2 * PI_EXACT - (FULL_TURN - t) * perDegree;
        if (turn < PI_EXACT) turn = PI_EXACT;
    }
    const float f = static_cast<float>(turn);
    return Direction{platformCosf(f), -static_cast<double>(platformSinf(f))};
}

static SectorTest sectorTest(const IroiSectorParams* p, const SectorRange& r, int32_t lastCol) {
    SectorTest t;
    t.range = r;
    t.centerCol = p->centerCol;
    t.centerRow = p->centerRow;
    // The normalised limits are finite or NaN (an infinite larger angle
    // gives the full ring).
    if (r.s <= ZERO && r.e >= FULL_TURN) t.directions = SECTOR_EVERY_DIRECTION;
    else if (!(r.s <= r.e)) t.directions = SECTOR_NO_DIRECTION;
    else if (fabs(p->centerCol) < CENTER_LIMIT && fabs(p->centerRow) < CENTER_LIMIT) t.directions = SECTOR_BY_RAYS;
    else t.directions = SECTOR_PER_PIXEL;
    t.convex = r.e - r.s <= HALF_TURN_DEG;
    t.first = rayOf(r.s);
    t.last = rayOf(r.e);
    // Columns below 2^23 and a centre below 2^22 keep the distance test
    // within rounding of the true distance: only then is a zone let go.
    const bool exact = lastCol < REACH_EXACT_LIMIT * 2 && fabs(p->centerCol) < REACH_EXACT_LIMIT &&
                       fabs(p->centerRow) < REACH_EXACT_LIMIT;
    for (int side = 0; side < 2; ++side) {
        t.firstZone[side] = zoneSide(t.first, side == 1);
        t.lastZone[side] = zoneSide(t.last, side == 1);
        if (!exact) continue;
        setReach(&t.firstZone[side], t.first, p->outerRadius);
        setReach(&t.lastZone[side], t.last, p->outerRadius);
    }
    // The clipped window lies in 0..W - 1: its last column is the farthest from 0.
    t.columnSlack = static_cast<double>(lastCol) * COLUMN_STEP_SHARE + ZONE_ANGLE;
    t.ring = iroiRingOf(p->centerCol, p->innerRadius, p->outerRadius);
    return t;
}

// Positive when b lies counterclockwise of a on the image, less than half
// a turn on.
static double crossOnImage(Direction a, Direction b) { return a.y * b.x - a.x * b.y; }

// The direction test for a pixel away from both rays.
static bool stretchHolds(const SectorTest* t, float dy, int32_t j) {
    const Direction p = {static_cast<double>(j) - t->centerCol, dy};
    const double afterFirst = crossOnImage(t->first, p), beforeLast = crossOnImage(p, t->last);
    const double trust = CROSS_TRUST * (fabs(p.x) + fabs(p.y));
    if (fabs(afterFirst) <= trust || fabs(beforeLast) <= trust) return directionHolds(t, dy, j);
    if (t->convex) return afterFirst > 0 && beforeLast > 0;
    return afterFirst > 0 || beforeLast > 0;
}

// The columns of c0..c1 in the zone of a ray that meets the rows y (> 0)
// from the centre on its side. A zone may hold no column (first = last + 1)
// when the ray crosses the row between two pixels: it still cuts the row
// there. An infinite slope gives an infinite end, held to the row's ends.
static double zoneFrom(const SectorTest* t, const ZoneSide* z, double y) {
    return (t->centerCol + y * z->fromSlope) - t->columnSlack;
}
static double zoneTo(const SectorTest* t, const ZoneSide* z, double y) {
    return (t->centerCol + y * z->toSlope) + t->columnSlack;
}
static IroiSpan rayZone(const SectorTest* t, const ZoneSide* z, double y, int32_t c0, int32_t c1) {
    const int32_t first = iroiCeilColumn(zoneFrom(t, z, y), c0, c1 + 1);
    return IroiSpan{first, iroiFloorColumn(zoneTo(t, z, y), first - 1, c1)};
}

// Runs of the row that pass (runs) and stretches still to be tested pixel
// by pixel (tests), each list sorted.
struct SectorRow {
    IroiSpan runs[SECTOR_MAX_RUNS];
    IroiSpan tests[SECTOR_MAX_TESTS];
    int32_t runCount, testCount;
};

// What the direction test gives between the zones, per side of the centre
// and set of rays to the left of the stretch (bit 0 the first ray, bit 1
// the last), once known. The directions there lie in one range between
// the rays' zones on every row of that side, where the test cannot change:
// one stretch decides it for all.
enum StretchDecision : int8_t { STRETCH_UNKNOWN = -1, STRETCH_FAILS = 0, STRETCH_HOLDS = 1 };
// 2 sides x 4 sets of rays, then the row of the centre left and right of
// the centre, where every direction is one of two and the per-pixel test
// decides.
constexpr int32_t SECTOR_GAP_KEYS = 10;
constexpr int32_t SECTOR_CENTRE_LEFT = 8, SECTOR_CENTRE_RIGHT = 9;

struct StretchMemo {
    StretchDecision decided[SECTOR_GAP_KEYS];
};

// The first decision of a stretch key, from the stretch at column `first`.
static void decideStretch(const SectorTest* t, float dy, int32_t key, int32_t first, StretchMemo* memo) {
    const bool holds = key >= SECTOR_CENTRE_LEFT ? directionHolds(t, dy, first) : stretchHolds(t, dy, first);
    memo->decided[key] = holds ? STRETCH_HOLDS : STRETCH_FAILS;
}

// Whether the stretch first..last is not empty and passes.
static bool stretchPasses(const SectorTest* t, float dy, int32_t first, int32_t last, int32_t key, StretchMemo* memo) {
    if (first > last) return false;
    if (memo->decided[key] == STRETCH_UNKNOWN) decideStretch(t, dy, key, first, memo);
    return memo->decided[key] == STRETCH_HOLDS;
}

// The zones of a row (sorted, disjoint; an empty zone is a cut only) and
// the keys of the stretches before, between and after them.
struct RowZones {
    IroiSpan zones[SECTOR_MAX_ZONES];
    int32_t keys[SECTOR_MAX_ZONES + 1];
    int32_t count;
};

// One ring run cut at the zones: the zones' columns are tested pixel by
// pixel, each stretch between them decided once.
static void cutRun(SectorRow* row, const SectorTest* t, float dy, IroiSpan run, const RowZones* zones,
                   StretchMemo* memo) {
    // Counted here, not in the row: its runs' stores could alias the counts.
    int32_t runCount = row->runCount, testCount = row->testCount;
    int32_t next = run.first;
    int32_t k = 0;
    const int32_t count = zones->count;
    for (; k < count && next <= run.last; ++k) {
        const IroiSpan z = zones->zones[k];
        if (z.last < next) continue;
        if (z.first > run.last) break;
        if (stretchPasses(t, dy, next, z.first - 1, zones->keys[k], memo)) row->runs[runCount++] = {next, z.first - 1};
        const int32_t from = z.first > next ? z.first : next;
        const int32_t to = z.last < run.last ? z.last : run.last;
        if (from <= to) row->tests[testCount++] = IroiSpan{from, to};
        next = to + 1;
    }
    if (stretchPasses(t, dy, next, run.last, zones->keys[k], memo)) row->runs[runCount++] = {next, run.last};
    row->runCount = runCount;
    row->testCount = testCount;
}

// Whether the zone cuts the row y (> 0) from the centre on its side.
static bool zoneTaken(const ZoneSide* z, double y) { return z->meets & !(y > z->reach); }

// The zones of the two rays on this row, sorted and merged; rays holds
// the zones of both as rayZone gives them, or is null to have them found. On the row of
// the centre itself every direction is exactly 0 (right of the centre) or
// pi (left of it): the row is cut where dx turns from negative to zero or
// positive, into two stretches of one direction each.
static void rowZones(const SectorTest* t, float dy, int32_t c0, int32_t c1, const IroiSpan* rays, RowZones* z) {
    if (dy == ZERO) {
        int32_t split = iroiCeilColumn(static_cast<double>(t->centerCol), c0, c1 + 1);
        while (split > c0 && static_cast<float>(split - 1) - t->centerCol >= ZERO) --split;
        while (split <= c1 && static_cast<float>(split) - t->centerCol < ZERO) ++split;
        z->zones[0] = IroiSpan{split, split - 1}; // an empty zone: a cut only
        z->keys[0] = SECTOR_CENTRE_LEFT;
        z->keys[1] = SECTOR_CENTRE_RIGHT;
        z->count = 1;
        return;
    }
    constexpr int32_t FIRST_RAY = 1, LAST_RAY = 2, BOTH_RAYS = 3;
    const int32_t above = dy < 0 ? 1 : 0, side = 4 * above;
    const double y = dy < 0 ? -static_cast<double>(dy) : dy;
    const ZoneSide *zoneA = &t->firstZone[above], *zoneB = &t->lastZone[above];
    // A zone past its reach is left out; one left of the ring still counts
    // as a ray to the left of every stretch.
    const bool pastA = y > zoneA->reach, pastB = y > zoneB->reach;
    const bool hasA = zoneTaken(zoneA, y), hasB = zoneTaken(zoneB, y);
    const int32_t leftOfAll = (pastA && zoneA->missesOn < 0 ? FIRST_RAY : 0) + (pastB && zoneB->missesOn < 0 ? LAST_RAY : 0);
    IroiSpan a = {0, -1}, b = {0, -1};
    if (hasA) a = rays != nullptr ? rays[0] : rayZone(t, zoneA, y, c0, c1);
    if (hasB) b = rays != nullptr ? rays[1] : rayZone(t, zoneB, y, c0, c1);
    z->keys[0] = side + leftOfAll;
    if (!hasA || !hasB) {
        z->count = hasA || hasB ? 1 : 0;
        z->zones[0] = hasA ? a : b;
        z->keys[1] = side + leftOfAll + (hasA ? FIRST_RAY : LAST_RAY);
        return;
    }
    int32_t leftRay = FIRST_RAY;
    if (b.first < a.first) {
        const IroiSpan swap = a;
        a = b;
        b = swap;
        leftRay = LAST_RAY;
    }
    if (b.first <= a.last + 1) {
        z->zones[0] = IroiSpan{a.first, a.last > b.last ? a.last : b.last};
        z->keys[1] = side + BOTH_RAYS;
        z->count = 1;
        return;
    }
    z->zones[0] = a;
    z->zones[1] = b;
    z->keys[1] = side + leftRay;
    z->keys[2] = side + BOTH_RAYS;
    z->count = 2;
}

// One row; ring is the shape's distance test, its row set here.
// How many of a row's ring runs pass whole when the direction test cuts
// none of them (all or none), or -1 when it cuts them: the row then takes
// paintCutRow with the zones found here.
static int32_t uncutRuns(const SectorTest* t, float dy, const IroiSpan* ringRuns, int32_t ringCount, int32_t c0,
                         int32_t c1, const IroiSpan* rays, StretchMemo* memo, RowZones* zones) {
    if (t->directions == SECTOR_EVERY_DIRECTION || ringCount == 0) return ringCount;
    if (t->directions == SECTOR_NO_DIRECTION) return 0;
    if (t->directions == SECTOR_PER_PIXEL) return -1;
    rowZones(t, dy, c0, c1, rays, zones);
    if (zones->count != 0) return -1;
    // Nothing cuts the row: its runs are one stretch key, all or none.
    return stretchPasses(t, dy, ringRuns[0].first, ringRuns[0].last, zones->keys[0], memo) ? ringCount : 0;
}

// cutRun for the ring runs of a row with one zone whose stretches on both
// sides are decided (left and right: whether they pass), without its walk.
// Counted here, not in the row: its runs' stores could alias the counts.
static void cutAtZone(SectorRow* row, const IroiSpan* ringRuns, int32_t ringCount, IroiSpan zone, bool left,
                      bool right) {
    int32_t runCount = 0, testCount = 0;
    for (int32_t m = 0; m < ringCount; ++m) {
        const IroiSpan run = ringRuns[m];
        const int32_t leftLast = zone.first - 1 < run.last ? zone.first - 1 : run.last;
        const int32_t rightFirst = zone.last + 1 > run.first ? zone.last + 1 : run.first;
        const int32_t from = zone.first > run.first ? zone.first : run.first;
        const int32_t to = zone.last < run.last ? zone.last : run.last;
        if (left && run.first <= leftLast) row->runs[runCount++] = {run.first, leftLast};
        if (from <= to) row->tests[testCount++] = {from, to};
        if (right && rightFirst <= run.last) row->runs[runCount++] = {rightFirst, run.last};
    }
    row->runCount = runCount;
    row->testCount = testCount;
}

// The runs of a row whose ring runs the direction test cuts (uncutRuns
// gave -1), and the stretches near a ray still to be tested.
static void cutRowRuns(SectorRow* row, const SectorTest* t, float dy, const IroiSpan* ringRuns, int32_t ringCount,
                       const RowZones* zones, StretchMemo* memo) {
    row->runCount = 0;
    row->testCount = 0;
    if (t->directions == SECTOR_PER_PIXEL) {
        for (int32_t k = 0; k < ringCount; ++k) row->tests[row->testCount++] = ringRuns[k];
    } else if (zones->count == 1 && memo->decided[zones->keys[0]] != STRETCH_UNKNOWN &&
               memo->decided[zones->keys[1]] != STRETCH_UNKNOWN) {
        cutAtZone(row, ringRuns, ringCount, zones->zones[0], memo->decided[zones->keys[0]] == STRETCH_HOLDS,
                  memo->decided[zones->keys[1]] == STRETCH_HOLDS);
    } else {
        for (int32_t k = 0; k < ringCount; ++k) cutRun(row, t, dy, ringRuns[k], zones, memo);
    }
}

// The pixels near a ray, one by one, in a row already written.
static void testPixels(const IroiPaint* paint, const SectorTest* t, int32_t i, float dy, IroiSpan near) {
    iroiCount(paint->work, &IroiWork::tested, near.last - near.first + 1);
    for (int32_t j = near.first; j <= near.last; ++j)
        if (directionHolds(t, dy, j)) iroiPaintPixel(paint, i, j);
}

// Row i, whose ring runs the direction test cuts (uncutRuns gave -1).
static void paintCutRow(const IroiPaint* paint, const SectorTest* t, int32_t i, float dy, const IroiSpan* ringRuns,
                        int32_t ringCount, const RowZones* zones, StretchMemo* memo) {
    SectorRow row;
    cutRowRuns(&row, t, dy, ringRuns, ringCount, zones, memo);
    iroiPaintRow(paint, i, row.runs, row.runCount);
    for (int32_t k = 0; k < row.testCount; ++k) testPixels(paint, t, i, dy, row.tests[k]);
}

// The window, from the four corners of the sector, replaced by the outer
// circle on each side whose axis direction the range passes, clipped.
static IroiWindow sectorWindow(const IroiMask* mask, const IroiSectorParams* p, const SectorRange& r) {
    const float rs = degreesToRadiansSectorPi(r.s), re = degreesToRadiansSectorPi(r.e);
    const float cs = platformCosf(rs), ss = platformSinf(rs);
    const float ce = platformCosf(re), se = platformSinf(re);
    const float cols[4] = {p->centerCol + cs * p->outerRadius, p->centerCol + ce * p->outerRadius,
                           p->centerCol + cs * p->innerRadius, p->centerCol + ce * p->innerRadius};
    const float rows[4] = {p->centerRow - ss * p->outerRadius, p->centerRow - se * p->outerRadius,
                           p->centerRow - ss * p->innerRadius, p->centerRow - se * p->innerRadius};
    IroiWindow w;
    w.c0 = w.c1 = iroiTruncate(cols[0]);
    w.r0 = w.r1 = iroiTruncate(rows[0]);
    for (int k = 1; k < 4; ++k) {
        iroiWidenBounds(cols[k], &w.c0, &w.c1);
        iroiWidenBounds(rows[k], &w.r0, &w.r1);
    }
    if (rangeHolds(r, DIR_RIGHT, DIR_RIGHT_2)) w.c1 = iroiTruncate(p->outerRadius + p->centerCol);
    if (rangeHolds(r, DIR_UP, DIR_UP_2)) w.r0 = iroiTruncate(p->centerRow - p->outerRadius);
    if (rangeHolds(r, DIR_LEFT, DIR_LEFT_2)) w.c0 = iroiTruncate(p->centerCol - p->outerRadius);
    if (rangeHolds(r, DIR_DOWN, DIR_DOWN_2)) w.r1 = iroiTruncate(p->outerRadius + p->centerRow);
    iroiClipWindow(mask, &w);
    return w;
}

// Per row, the ring's runs (both radii belong to it) cut by the direction test.
struct SectorRows {
    SectorTest test;
};

// A narrow window's ring runs come from its columns' (columns.h): the sum
// of squares is the same with rows and columns swapped, so a column is a
// row of the ring about the centre row, and a row's ring runs are the
// columns whose ring runs hold it. Rows between two column-run ends share
// their ring runs; on one side of the centre each edge of a ray's zone
// moves monotonically with the row, so where the zones' columns are the
// same at both ends of a stretch they are the same on every row of it, and
// when they hold no pixel of the ring runs the stretch's rows all pass
// alike. Other stretches are halved until they settle or come down to a
// few rows, which are cut one by one.
struct NarrowSector {
    const IroiPaint* paint;
    const SectorTest* t;
    const IroiWindow* w;
    StretchMemo* memo;
    IroiSpan columns[IROI_COLUMN_WINDOW_COLUMNS][IROI_RING_MAX_RUNS];
    int32_t counts[IROI_COLUMN_WINDOW_COLUMNS];
    IroiSpan alike; // the run of rows alikeFrom..alikeTo, not yet written
    int32_t alikeFrom, alikeTo;
};

// Stretches of at most this many rows are cut row by row.
constexpr int32_t NARROW_SECTOR_ROWS = 8;

static IroiSpan noRun(const IroiWindow* w) { return IroiSpan{w->c0, w->c0 - 1}; }

static void flushAlike(NarrowSector* n) {
    iroiPaintRowsAlike(n->paint, n->alikeFrom, n->alikeTo, n->alike);
    n->alike = noRun(n->w);
    n->alikeFrom = n->alikeTo + 1;
}

// Rows top..bottom (following the rows given before) with the one run `run`.
static void addAlike(NarrowSector* n, int32_t top, int32_t bottom, IroiSpan run) {
    if (run.first != n->alike.first || run.last != n->alike.last) {
        flushAlike(n);
        n->alike = run;
        n->alikeFrom = top;
    }
    n->alikeTo = bottom;
}

// Rows top..bottom with the runs `runs`, more than one.
static void addRows(NarrowSector* n, int32_t top, int32_t bottom, const IroiSpan* runs, int32_t count) {
    flushAlike(n);
    for (int32_t i = top; i <= bottom; ++i) iroiPaintRow(n->paint, i, runs, count);
    n->alikeFrom = bottom + 1;
    n->alikeTo = bottom;
}

static int32_t narrowRingRuns(const NarrowSector* n, int32_t i, IroiSpan* ringRuns) {
    int32_t ringCount = 0;
    bool open = false;
    for (int32_t j = n->w->c0; j <= n->w->c1; ++j) {
        const IroiSpan* c = n->columns[j - n->w->c0];
        const int32_t count = n->counts[j - n->w->c0];
        const bool in =
            (count > 0 && c[0].first <= i && i <= c[0].last) || (count > 1 && c[1].first <= i && i <= c[1].last);
        // A ring's row holds at most two runs; the guard only keeps the array.
        if (in && !open && ringCount < IROI_RING_MAX_RUNS) ringRuns[ringCount++] = IroiSpan{j, j};
        if (in) ringRuns[ringCount - 1].last = j;
        open = in;
    }
    return ringCount;
}

static void paintNarrowRow(NarrowSector* n, int32_t i) {
    IroiSpan ringRuns[IROI_RING_MAX_RUNS];
    const int32_t ringCount = narrowRingRuns(n, i, ringRuns);
    const float dy = static_cast<float>(i) - n->t->centerRow;
    RowZones zones;
    const int32_t whole = uncutRuns(n->t, dy, ringRuns, ringCount, n->w->c0, n->w->c1, nullptr, n->memo, &zones);
    if (whole == 0 || whole == 1) {
        addAlike(n, i, i, whole == 1 ? ringRuns[0] : noRun(n->w));
        return;
    }
    flushAlike(n);
    if (whole < 0) paintCutRow(n->paint, n->t, i, dy, ringRuns, ringCount, &zones, n->memo);
    else iroiPaintRow(n->paint, i, ringRuns, whole);
    n->alikeFrom = i + 1;
    n->alikeTo = i;
}

// What decides a row's zones: the side of the centre, which rays are past
// their reach, and each edge of a zone as a column clamped to the window,
// every one of them monotonic in the row on one side of the centre.
struct ZoneMarks {
    int32_t side; // -1 above the centre, 1 below, 0 on its row
    bool pastA, pastB;
    int32_t edges[4];
};

static ZoneMarks zoneMarks(const SectorTest* t, float dy, int32_t c0, int32_t c1) {
    ZoneMarks m = {dy < 0 ? -1 : (dy > 0 ? 1 : 0), false, false, {0, 0, 0, 0}};
    if (m.side == 0) return m;
    const int32_t above = dy < 0 ? 1 : 0;
    const double y = dy < 0 ? -static_cast<double>(dy) : dy;
    const ZoneSide* zones[2] = {&t->firstZone[above], &t->lastZone[above]};
    m.pastA = y > zones[0]->reach;
    m.pastB = y > zones[1]->reach;
    for (int k = 0; k < 2; ++k) {
        m.edges[2 * k] = iroiCeilColumn(zoneFrom(t, zones[k], y), c0, c1 + 1);
        m.edges[2 * k + 1] = iroiFloorColumn(zoneTo(t, zones[k], y), c0 - 1, c1);
    }
    return m;
}

static bool sameMarks(const ZoneMarks& a, const ZoneMarks& b) {
    return a.side == b.side && a.side != 0 && a.pastA == b.pastA && a.pastB == b.pastB && a.edges[0] == b.edges[0] &&
           a.edges[1] == b.edges[1] && a.edges[2] == b.edges[2] && a.edges[3] == b.edges[3];
}

enum StretchOutcome { STRETCH_PAINTED, STRETCH_BY_ROWS, STRETCH_SPLIT };

// Rows top..bottom, which share their ring runs, painted at once when the
// direction test cuts them alike.
static StretchOutcome paintAlikeStretch(NarrowSector* n, int32_t top, int32_t bottom) {
    const SectorTest* t = n->t;
    IroiSpan ringRuns[IROI_RING_MAX_RUNS];
    const int32_t ringCount = narrowRingRuns(n, top, ringRuns);
    SectorRow row;
    row.runCount = 0;
    row.testCount = 0;
    if (ringCount == 0 || t->directions == SECTOR_NO_DIRECTION) {
    } else if (t->directions == SECTOR_EVERY_DIRECTION) {
        for (int32_t k = 0; k < ringCount; ++k) row.runs[row.runCount++] = ringRuns[k];
    } else if (t->directions == SECTOR_PER_PIXEL) {
        return STRETCH_BY_ROWS;
    } else {
        const float dy = static_cast<float>(top) - t->centerRow;
        if (!sameMarks(zoneMarks(t, dy, n->w->c0, n->w->c1),
                       zoneMarks(t, static_cast<float>(bottom) - t->centerRow, n->w->c0, n->w->c1)))
            return STRETCH_SPLIT;
        RowZones zones;
        rowZones(t, dy, n->w->c0, n->w->c1, nullptr, &zones);
        if (zones.count == 0) {
            if (stretchPasses(t, dy, ringRuns[0].first, ringRuns[0].last, zones.keys[0], n->memo))
                for (int32_t k = 0; k < ringCount; ++k) row.runs[row.runCount++] = ringRuns[k];
        } else {
            for (int32_t k = 0; k < ringCount; ++k) cutRun(&row, t, dy, ringRuns[k], &zones, n->memo);
            if (row.testCount != 0) return STRETCH_BY_ROWS;
        }
    }
    if (row.runCount <= 1) addAlike(n, top, bottom, row.runCount == 1 ? row.runs[0] : noRun(n->w));
    else addRows(n, top, bottom, row.runs, row.runCount);
    return STRETCH_PAINTED;
}

static void paintNarrowStretch(NarrowSector* n, int32_t top, int32_t bottom) {
    const StretchOutcome outcome =
        bottom - top < NARROW_SECTOR_ROWS ? STRETCH_BY_ROWS : paintAlikeStretch(n, top, bottom);
    if (outcome == STRETCH_BY_ROWS) {
        for (int32_t i = top; i <= bottom; ++i) paintNarrowRow(n, i);
    } else if (outcome == STRETCH_SPLIT) {
        const int32_t middle = top + (bottom - top) / 2;
        paintNarrowStretch(n, top, middle);
        paintNarrowStretch(n, middle + 1, bottom);
    }
}

static void sortRows(int32_t* rows, int32_t count) {
    for (int32_t k = 1; k < count; ++k)
        for (int32_t m = k; m > 0 && rows[m - 1] > rows[m]; --m) {
            const int32_t swap = rows[m];
            rows[m] = rows[m - 1];
            rows[m - 1] = swap;
        }
}

static void paintNarrowSector(const IroiPaint* paint, const SectorTest* t, const IroiWindow* w, StretchMemo* memo) {
    NarrowSector n;
    n.paint = paint;
    n.t = t;
    n.w = w;
    n.memo = memo;
    n.alike = noRun(w);
    n.alikeFrom = w->r0;
    n.alikeTo = w->r0 - 1;
    // The rows where a column's ring run starts or ends after one.
    int32_t starts[IROI_COLUMN_WINDOW_COLUMNS * IROI_RING_MAX_RUNS * 2 + 1];
    int32_t startCount = 0;
    starts[startCount++] = w->r0;
    IroiRingRow column = iroiRingOf(t->centerRow, t->ring.inner, t->ring.outer);
    for (int32_t j = w->c0; j <= w->c1; ++j) {
        const float dx = static_cast<float>(j) - t->centerCol;
        column.dy2 = dx * dx;
        const int32_t count = iroiRingRuns(&column, w->r0, w->r1, n.columns[j - w->c0]);
        n.counts[j - w->c0] = count;
        for (int32_t k = 0; k < count; ++k) {
            const IroiSpan c = n.columns[j - w->c0][k];
            if (c.first > w->r0) starts[startCount++] = c.first;
            if (c.last < w->r1) starts[startCount++] = c.last + 1;
        }
    }
    sortRows(starts, startCount);
    for (int32_t k = 0; k < startCount; ++k) {
        if (k + 1 < startCount && starts[k + 1] == starts[k]) continue;
        paintNarrowStretch(&n, starts[k], k + 1 < startCount ? starts[k + 1] - 1 : w->r1);
    }
    flushAlike(&n);
}

// The zones of both rays (rayZone) on each row of a batch, on the side of
// the centre the row lies on; the row of the centre gets zones it does not
// use.
struct BatchZones {
    IroiSpan rays[IROI_RING_BATCH_ROWS + 1][SECTOR_MAX_ZONES];
};

#if defined(__SSE2__)
// iroiCeilColumn and iroiFloorColumn in two double lanes, bounds per lane
// (lo < hi for the ceiling, lo <= hi for the floor): held to lo..hi by max
// and min, which pick as their comparisons do (a NaN gives lo), then
// truncated and stepped where the truncation lies below (above) the value.
static __m128i laneStep(__m128d v, __m128i truncated, bool up) {
    const __m128d back = _mm_cvtepi32_pd(truncated);
    const __m128d off = up ? _mm_cmplt_pd(back, v) : _mm_cmpgt_pd(back, v);
    const __m128i step = _mm_shuffle_epi32(_mm_castpd_si128(off), _MM_SHUFFLE(3, 3, 2, 0));
    return up ? _mm_sub_epi32(truncated, step) : _mm_add_epi32(truncated, step);
}
static __m128i ceilColumns(__m128d v, __m128d lo, __m128d hi) {
    const __m128d held = _mm_min_pd(_mm_max_pd(v, lo), hi);
    return laneStep(held, _mm_cvttpd_epi32(held), true);
}
static __m128i floorColumns(__m128d v, __m128d lo, __m128d hi) {
    const __m128d held = _mm_min_pd(_mm_max_pd(v, lo), hi);
    return laneStep(held, _mm_cvttpd_epi32(held), false);
}

// One slope of a zone, per lane the one of the row's side.
static __m128d sideSlope(__m128d above, double slopeAbove, double slopeBelow) {
    return _mm_or_pd(_mm_and_pd(above, _mm_set1_pd(slopeAbove)), _mm_andnot_pd(above, _mm_set1_pd(slopeBelow)));
}
#endif

// The rays whose zones some row of the batch takes off the centre's row
// (bit 0 the first ray, bit 1 the last), as rowZones takes them.
static int32_t raysTaken(const SectorTest* t, int32_t top, int32_t rows) {
    int32_t taken = 0;
    for (int32_t k = 0; k < rows; ++k) {
        const float dy = static_cast<float>(top + k) - t->centerRow;
        const int32_t above = dy < 0 ? 1 : 0;
        const double y = dy < 0 ? -static_cast<double>(dy) : dy;
        if (dy == ZERO) continue;
        taken |= (zoneTaken(&t->firstZone[above], y) ? 1 : 0) | (zoneTaken(&t->lastZone[above], y) ? 2 : 0);
    }
    return taken;
}

// The zones of rows from..to of a batch; only those of the rays in taken
// (bit 0 the first, bit 1 the last) are placed.
static void batchRayZones(const SectorTest* t, int32_t top, int32_t from, int32_t to, int32_t c0, int32_t c1,
                          int32_t taken, BatchZones* out) {
    const ZoneSide* sides[SECTOR_MAX_ZONES] = {t->firstZone, t->lastZone};
    int32_t k = from;
#if defined(__SSE2__)
    // Two rows to a pair of lanes, each formed as zoneFrom and zoneTo form
    // it; a row past `to` is formed too (the zones have room for one past the
    // batch) and not used.
    const __m128d centre = _mm_set1_pd(t->centerCol), slack = _mm_set1_pd(t->columnSlack);
    const __m128d firstCol = _mm_set1_pd(c0), pastLast = _mm_set1_pd(static_cast<double>(c1) + 1);
    const __m128d lastCol = _mm_set1_pd(c1), beforeLeft = _mm_set1_pd(static_cast<double>(c0) - 1);
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128 centreRow = _mm_set1_ps(t->centerRow);
    for (; k <= to; k += 2) {
        const __m128 dy =
            _mm_sub_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(top + k), _mm_setr_epi32(0, 1, 0, 1))), centreRow);
        const __m128d d = _mm_cvtps_pd(dy);
        const __m128d y = _mm_andnot_pd(sign, d), above = _mm_cmplt_pd(d, _mm_setzero_pd());
        for (int32_t r = 0; r < SECTOR_MAX_ZONES; ++r) {
            if ((taken >> r & 1) == 0) continue;
            const ZoneSide* z = sides[r];
            const __m128d along = _mm_mul_pd(y, sideSlope(above, z[1].fromSlope, z[0].fromSlope));
            const __m128d until = _mm_mul_pd(y, sideSlope(above, z[1].toSlope, z[0].toSlope));
            const __m128i first = ceilColumns(_mm_sub_pd(_mm_add_pd(centre, along), slack), firstCol, pastLast);
            // Held to c0 - 1..c1 first and raised to first - 1 after (the
            // same, as first - 1 lies in that range), so that the two ends
            // do not wait on each other.
            const __m128i beforeFirst = _mm_sub_epi32(first, _mm_set1_epi32(1));
            const __m128i held = floorColumns(_mm_add_pd(_mm_add_pd(centre, until), slack), beforeLeft, lastCol);
            const __m128i raise = _mm_cmpgt_epi32(beforeFirst, held);
            const __m128i last = _mm_or_si128(_mm_and_si128(raise, beforeFirst), _mm_andnot_si128(raise, held));
            const __m128i spans = _mm_unpacklo_epi32(first, last);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(&out->rays[k][r]), spans);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(&out->rays[k + 1][r]), _mm_unpackhi_epi64(spans, spans));
        }
    }
#endif
    for (; k <= to; ++k) {
        const float dy = static_cast<float>(top + k) - t->centerRow;
        const int32_t above = dy < 0 ? 1 : 0;
        const double y = dy < 0 ? -static_cast<double>(dy) : dy;
        for (int32_t r = 0; r < SECTOR_MAX_ZONES; ++r) out->rays[k][r] = rayZone(t, &sides[r][above], y, c0, c1);
    }
}

// A batch of rows of a wide window. The ring runs of all its rows are
// found first (ring.h); each row is then cut, and the rows left with one
// run each are written together, a row with more in its turn; a row with
// pixels near a ray is written (with those before it) before they are
// tested.
struct SectorBatch {
    IroiSpan one[IROI_RING_BATCH_ROWS]; // the single runs of the rows from `pending` on
    int32_t pending;                    // first row of the batch not yet written
    IroiSpan tests[SECTOR_MAX_TESTS];   // the current row's stretches near a ray
    int32_t testCount;
};

static void flushSingleRuns(const IroiPaint* paint, SectorBatch* b, int32_t top, int32_t upTo) {
    if (upTo > b->pending) iroiPaintRowRuns(paint, top + b->pending, b->one + b->pending, upTo - b->pending);
    b->pending = upTo;
}

// What every row of a batch shares when all of them lie on one side of the
// centre and take the zone of the same one ray, or of none: their zones
// and stretch keys are then those rowZones gives every one of them (on one
// side whether a ray's zone is taken, or past its reach, changes with the
// row once at most, so the batch's first and last rows tell). Every row
// shares the cut of a range holding every direction or none.
struct BatchCut {
    bool shared;
    int32_t ray;           // the ray whose zone cuts every row, -1 for none
    int32_t before, after; // the keys of the stretches left and right of the zone
    StretchDecision every; // for a range of every direction or none, what all rows give
};

// Whether the rows share a cut, written into *cut field by field where it
// is kept (a record built elsewhere and copied whole would wait for its
// stores).
static bool sharedCut(const SectorTest* t, int32_t top, int32_t rows, BatchCut* cut) {
    cut->shared = false;
    cut->ray = -1;
    cut->before = cut->after = 0;
    cut->every = STRETCH_UNKNOWN;
    if (t->directions == SECTOR_EVERY_DIRECTION || t->directions == SECTOR_NO_DIRECTION) {
        cut->shared = true;
        cut->every = t->directions == SECTOR_EVERY_DIRECTION ? STRETCH_HOLDS : STRETCH_FAILS;
        return true;
    }
    const float dyTop = static_cast<float>(top) - t->centerRow;
    const float dyBottom = static_cast<float>(top + rows - 1) - t->centerRow;
    if (t->directions != SECTOR_BY_RAYS || !(dyTop > 0 || dyBottom < 0)) return false;
    const int32_t above = dyBottom < 0 ? 1 : 0;
    const double nearest = above ? -static_cast<double>(dyBottom) : dyTop;
    const double farthest = above ? -static_cast<double>(dyTop) : dyBottom;
    const ZoneSide *zoneA = &t->firstZone[above], *zoneB = &t->lastZone[above];
    const bool hasA = zoneTaken(zoneA, nearest), hasB = zoneTaken(zoneB, nearest);
    const bool pastA = nearest > zoneA->reach, pastB = nearest > zoneB->reach;
    if ((hasA && hasB) || hasA != zoneTaken(zoneA, farthest) || hasB != zoneTaken(zoneB, farthest) ||
        pastA != (farthest > zoneA->reach) || pastB != (farthest > zoneB->reach))
        return false;
    const int32_t leftOfAll = (pastA && zoneA->missesOn < 0 ? 1 : 0) + (pastB && zoneB->missesOn < 0 ? 2 : 0);
    cut->shared = true;
    cut->ray = hasA ? 0 : (hasB ? 1 : -1);
    cut->before = 4 * above + leftOfAll;
    cut->after = cut->before + (hasA ? 1 : 2);
    return true;
}

// Stretches of a batch's rows in order, each with its cut: rows from
// last[n - 1] + 1 (the batch's first for n = 0) to last[n].
struct BatchCuts {
    int32_t count;
    int32_t last[IROI_RING_BATCH_ROWS];
    BatchCut cut[IROI_RING_BATCH_ROWS];
};

// The cuts of rows from..to of a batch: shared by the whole stretch when
// its rows share one, else by each half (the centre's row and the rows
// where a zone's reach ends split them). Returns the rays whose zones the
// rows take (bit 0 the first, bit 1 the last).
static int32_t shareCuts(const SectorTest* t, int32_t top, int32_t from, int32_t to, BatchCuts* cuts) {
    BatchCut* cut = &cuts->cut[cuts->count];
    if (sharedCut(t, top + from, to - from + 1, cut) || from == to || t->directions == SECTOR_PER_PIXEL) {
        cuts->last[cuts->count++] = to;
        if (cut->shared) return cut->ray < 0 ? 0 : 1 << cut->ray;
        return t->directions == SECTOR_BY_RAYS ? raysTaken(t, top + from, to - from + 1) : 0;
    }
    const int32_t middle = from + (to - from) / 2;
    const int32_t taken = shareCuts(t, top, from, middle, cuts);
    return taken | shareCuts(t, top, middle + 1, to, cuts);
}

// Row k of a batch with its ring runs, cut as the batch's rows share it;
// false, with nothing given, where a stretch the row needs is not decided
// yet (the row is then cut by rowRuns, which decides it).
static bool sharedRowRuns(SectorRow* row, const BatchCut& cut, const StretchMemo* memo, const IroiSpan* ringRuns,
                          int32_t ringCount, const IroiSpan* rays) {
    row->runCount = 0;
    row->testCount = 0;
    if (ringCount == 0) return true;
    const StretchDecision before = cut.every != STRETCH_UNKNOWN ? cut.every : memo->decided[cut.before];
    if (cut.ray < 0) {
        if (before == STRETCH_UNKNOWN) return false;
        if (before == STRETCH_HOLDS)
            for (int32_t m = 0; m < ringCount; ++m) row->runs[row->runCount++] = ringRuns[m];
        return true;
    }
    const StretchDecision after = memo->decided[cut.after];
    const IroiSpan zone = rays[cut.ray];
    // A run's stretch left of the zone holds a column when the run starts
    // before it, the one right of it when the run ends after it.
    if (before == STRETCH_UNKNOWN || after == STRETCH_UNKNOWN)
        for (int32_t m = 0; m < ringCount; ++m)
            if ((before == STRETCH_UNKNOWN && ringRuns[m].first < zone.first) ||
                (after == STRETCH_UNKNOWN && ringRuns[m].last > zone.last))
                return false;
    cutAtZone(row, ringRuns, ringCount, zone, before == STRETCH_HOLDS, after == STRETCH_HOLDS);
    return true;
}

// Row k of a batch with its ring runs, cut by the direction test.
static void rowRuns(SectorRow* row, const SectorTest* t, float dy, const IroiSpan* ringRuns, int32_t ringCount,
                    int32_t c0, int32_t c1, const IroiSpan* rays, StretchMemo* memo) {
    RowZones zones;
    const int32_t whole = uncutRuns(t, dy, ringRuns, ringCount, c0, c1, rays, memo, &zones);
    if (whole < 0) {
        cutRowRuns(row, t, dy, ringRuns, ringCount, &zones, memo);
        return;
    }
    row->testCount = 0;
    row->runCount = whole;
    for (int32_t m = 0; m < whole; ++m) row->runs[m] = ringRuns[m];
}

// What passes of a shared cut's rows besides their zones (none when they
// have no zone): one rule for every row of the stretch, from the
// decisions of the stretches beside the zone. Unknown when both of them
// pass, or one is not decided yet.
enum PassRule : int8_t { PASS_UNKNOWN, PASS_NONE, PASS_WHOLE, PASS_LEFT_OF_ZONE, PASS_RIGHT_OF_ZONE };

static PassRule passRule(const BatchCut& cut, const StretchMemo* memo) {
    const StretchDecision before = cut.every != STRETCH_UNKNOWN ? cut.every : memo->decided[cut.before];
    if (before == STRETCH_UNKNOWN) return PASS_UNKNOWN;
    if (cut.ray < 0) return before == STRETCH_HOLDS ? PASS_WHOLE : PASS_NONE;
    const StretchDecision after = memo->decided[cut.after];
    if (after == STRETCH_UNKNOWN || (before == STRETCH_HOLDS && after == STRETCH_HOLDS)) return PASS_UNKNOWN;
    if (before == STRETCH_HOLDS) return PASS_LEFT_OF_ZONE;
    return after == STRETCH_HOLDS ? PASS_RIGHT_OF_ZONE : PASS_NONE;
}

// A row of a shared cut whose columns that pass, besides those of its zone
// (none when it has no zone), are one stretch of c0..c1: the stretch left
// of the zone, the one right of it, the whole row or none. False where the
// stretches' rule is unknown.
static bool passingStretch(const BatchCut& cut, const StretchMemo* memo, const IroiSpan* rays, int32_t c0, int32_t c1,
                           IroiSpan* pass, IroiSpan* zone) {
    const PassRule rule = passRule(cut, memo);
    if (rule == PASS_UNKNOWN) return false;
    *zone = cut.ray < 0 ? IroiSpan{c1 + 1, c1} : rays[cut.ray];
    if (rule == PASS_WHOLE) *pass = IroiSpan{c0, c1};
    else if (rule == PASS_LEFT_OF_ZONE) *pass = IroiSpan{c0, zone->first - 1};
    else if (rule == PASS_RIGHT_OF_ZONE) *pass = IroiSpan{zone->last + 1, c1};
    else *pass = IroiSpan{c0, c0 - 1};
    return true;
}

static void addTest(SectorBatch* b, IroiSpan near) { b->tests[b->testCount++] = near; }

// The pixels near a ray in row k of the batch, tested once the row is
// written (and the rows before it: a sink takes the rows in order).
static void testRowPixels(const IroiPaint* paint, const SectorTest* t, SectorBatch* b, int32_t top, int32_t k) {
    if (b->testCount == 0) return;
    flushSingleRuns(paint, b, top, k + 1);
    const float dy = static_cast<float>(top + k) - t->centerRow;
    for (int32_t m = 0; m < b->testCount; ++m) testPixels(paint, t, top + k, dy, b->tests[m]);
    b->testCount = 0;
}

// Row k of the batch with its runs: kept with the rows of one run, or
// written in its turn.
static void emitRow(const IroiPaint* paint, SectorBatch* b, int32_t top, int32_t k, const IroiSpan* runs, int32_t count,
                    IroiSpan none) {
    if (count <= 1) {
        b->one[k] = count == 1 ? runs[0] : none;
        return;
    }
    flushSingleRuns(paint, b, top, k);
    iroiPaintRow(paint, top + k, runs, count);
    b->pending = k + 1;
}

// Row k of a batch, in its turn: cut as its stretch shares the cut where
// the stretch's rule is known, else by the direction test.
static void paintBatchRow(const IroiPaint* paint, const SectorTest* t, SectorBatch* b, int32_t top, int32_t k,
                          const BatchCut& cut, const IroiRingRowsRuns* ring, const BatchZones* zoneRows, int32_t c0,
                          int32_t c1, StretchMemo* memo) {
    const IroiSpan none = {c0, c0 - 1};
    IroiSpan pass, zone;
    if (cut.shared && passingStretch(cut, memo, zoneRows->rays[k], c0, c1, &pass, &zone)) {
        // The parts are kept in registers: a span written field by
        // field and read back whole would wait for its stores.
        IroiSpan left = none, right = none;
        int32_t count = 0;
        for (int32_t m = 0; m < ring->counts[k]; ++m) {
            const IroiSpan run = ring->runs[k][m];
            const IroiSpan part = {run.first > pass.first ? run.first : pass.first,
                                   run.last < pass.last ? run.last : pass.last};
            if (part.first <= part.last) (count++ == 0 ? left : right) = part;
            const IroiSpan near = {run.first > zone.first ? run.first : zone.first,
                                   run.last < zone.last ? run.last : zone.last};
            if (near.first <= near.last) addTest(b, near);
        }
        if (count <= 1) {
            b->one[k] = left;
        } else {
            const IroiSpan runs[IROI_RING_MAX_RUNS] = {left, right};
            emitRow(paint, b, top, k, runs, count, none);
        }
        testRowPixels(paint, t, b, top, k);
        return;
    }
    SectorRow row;
    if (!cut.shared || !sharedRowRuns(&row, cut, memo, ring->runs[k], ring->counts[k], zoneRows->rays[k])) {
        const float dy = static_cast<float>(top + k) - t->centerRow;
        rowRuns(&row, t, dy, ring->runs[k], ring->counts[k], c0, c1, zoneRows->rays[k], memo);
    }
    for (int32_t m = 0; m < row.testCount; ++m) addTest(b, row.tests[m]);
    emitRow(paint, b, top, k, row.runs, row.runCount, none);
    testRowPixels(paint, t, b, top, k);
}

#if defined(__SSE2__)
static __m128i pickLanes(__m128i when, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(when, a), _mm_andnot_si128(when, b));
}
static __m128i laneMax(__m128i a, __m128i b) { return pickLanes(_mm_cmpgt_epi32(a, b), a, b); }
static __m128i laneMin(__m128i a, __m128i b) { return pickLanes(_mm_cmpgt_epi32(a, b), b, a); }

// Rows k..k + 3 of a batch, in one stretch whose cut they share and whose
// rule is known, four rows to a vector: each row's parts of its ring runs
// that pass and its columns near the ray, formed as paintBatchRow forms
// them. The one run (or none) of every row is kept, and both runs of a row
// with two in pairs[i]; returns the lanes (bit i for row k + i) with two
// runs or columns near the ray, which are taken in their turn, and in bit
// 4 + i those of them with two runs and no column near the ray.
static int32_t quadSingleRuns(const IroiRingRowsRuns* ring, const BatchZones* zoneRows, int32_t k, int32_t ray,
                              PassRule rule, int32_t c0, int32_t c1, IroiSpan* one,
                              IroiSpan (*pairs)[IROI_RING_MAX_RUNS]) {
    __m128 r0 = _mm_loadu_ps(reinterpret_cast<const float*>(ring->runs[k]));
    __m128 r1 = _mm_loadu_ps(reinterpret_cast<const float*>(ring->runs[k + 1]));
    __m128 r2 = _mm_loadu_ps(reinterpret_cast<const float*>(ring->runs[k + 2]));
    __m128 r3 = _mm_loadu_ps(reinterpret_cast<const float*>(ring->runs[k + 3]));
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3); // the first run's ends, then the second's
    const __m128i first0 = _mm_castps_si128(r0), last0 = _mm_castps_si128(r1);
    const __m128i first1 = _mm_castps_si128(r2), last1 = _mm_castps_si128(r3);
    const __m128i counts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ring->counts + k));
    const __m128i one1 = _mm_set1_epi32(1), left = _mm_set1_epi32(c0), right = _mm_set1_epi32(c1);
    __m128i zoneFirst = _mm_add_epi32(right, one1), zoneLast = right;
    if (ray >= 0) {
        auto zoneOf = [&](int32_t row) {
            return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&zoneRows->rays[k + row][ray]));
        };
        const __m128i low = _mm_unpacklo_epi32(zoneOf(0), zoneOf(1)), high = _mm_unpacklo_epi32(zoneOf(2), zoneOf(3));
        zoneFirst = _mm_unpacklo_epi64(low, high);
        zoneLast = _mm_unpackhi_epi64(low, high);
    }
    const __m128i passFirst = rule == PASS_RIGHT_OF_ZONE ? _mm_add_epi32(zoneLast, one1) : left;
    const __m128i passLast = rule == PASS_NONE           ? _mm_sub_epi32(left, one1)
                             : rule == PASS_LEFT_OF_ZONE ? _mm_sub_epi32(zoneFirst, one1)
                                                         : right;
    const __m128i has0 = _mm_cmpgt_epi32(counts, _mm_setzero_si128()), has1 = _mm_cmpgt_epi32(counts, one1);
    auto within = [](__m128i from, __m128i to) { return _mm_andnot_si128(_mm_cmpgt_epi32(from, to), _mm_set1_epi32(-1)); };
    const __m128i part0First = laneMax(first0, passFirst), part0Last = laneMin(last0, passLast);
    const __m128i part1First = laneMax(first1, passFirst), part1Last = laneMin(last1, passLast);
    const __m128i holds0 = _mm_and_si128(has0, within(part0First, part0Last));
    const __m128i holds1 = _mm_and_si128(has1, within(part1First, part1Last));
    const __m128i near0 = _mm_and_si128(has0, within(laneMax(first0, zoneFirst), laneMin(last0, zoneLast)));
    const __m128i near1 = _mm_and_si128(has1, within(laneMax(first1, zoneFirst), laneMin(last1, zoneLast)));
    const __m128i runFirst = pickLanes(holds0, part0First, pickLanes(holds1, part1First, left));
    const __m128i runLast = pickLanes(holds0, part0Last, pickLanes(holds1, part1Last, _mm_sub_epi32(left, one1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(one + k), _mm_unpacklo_epi32(runFirst, runLast));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(one + k + 2), _mm_unpackhi_epi32(runFirst, runLast));
    const __m128i both = _mm_and_si128(holds0, holds1), near = _mm_or_si128(near0, near1);
    const __m128i low0 = _mm_unpacklo_epi32(part0First, part0Last), high0 = _mm_unpackhi_epi32(part0First, part0Last);
    const __m128i low1 = _mm_unpacklo_epi32(part1First, part1Last), high1 = _mm_unpackhi_epi32(part1First, part1Last);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs[0]), _mm_unpacklo_epi64(low0, low1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs[1]), _mm_unpackhi_epi64(low0, low1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs[2]), _mm_unpacklo_epi64(high0, high1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs[3]), _mm_unpackhi_epi64(high0, high1));
    const int32_t twoOnly = _mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(near, both)));
    return _mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(both, near))) | twoOnly << 4;
}
#endif

static void paintSectorBatch(const IroiPaint* paint, const SectorTest* t, int32_t top, int32_t rows, int32_t c0,
                             int32_t c1, StretchMemo* memo) {
    IroiRingRowsRuns ring;
    iroiRingRowsRuns(&t->ring, t->centerRow, top, rows, c0, c1, &ring);
    BatchCuts cuts;
    cuts.count = 0;
    const int32_t taken = shareCuts(t, top, 0, rows - 1, &cuts);
    BatchZones zoneRows;
    // A stretch of a shared cut needs the zones of its one ray only.
    if (t->directions == SECTOR_BY_RAYS)
        for (int32_t n = 0, from = 0; n < cuts.count; from = cuts.last[n++] + 1) {
            const BatchCut& cut = cuts.cut[n];
            const int32_t rays = cut.shared ? (cut.ray < 0 ? 0 : 1 << cut.ray) : taken;
            if (rays != 0) batchRayZones(t, top, from, cuts.last[n], c0, c1, rays, &zoneRows);
        }
    SectorBatch b;
    b.pending = 0;
    b.testCount = 0;
    int32_t stretch = 0;
    for (int32_t k = 0; k < rows;) {
        while (k > cuts.last[stretch]) ++stretch;
        const BatchCut& cut = cuts.cut[stretch];
#if defined(__SSE2__)
        const PassRule rule = cut.shared && k + 3 <= cuts.last[stretch] ? passRule(cut, memo) : PASS_UNKNOWN;
        if (rule != PASS_UNKNOWN) {
            IroiSpan pairs[4][IROI_RING_MAX_RUNS];
            const int32_t lanes = quadSingleRuns(&ring, &zoneRows, k, cut.ray, rule, c0, c1, b.one, pairs);
            for (int32_t i = 0; i < 4; ++i) {
                if ((lanes >> i & 1) == 0) continue;
                if ((lanes >> (4 + i) & 1) != 0)
                    emitRow(paint, &b, top, k + i, pairs[i], IROI_RING_MAX_RUNS, IroiSpan{c0, c0 - 1});
                else paintBatchRow(paint, t, &b, top, k + i, cut, &ring, &zoneRows, c0, c1, memo);
            }
            k += 4;
            continue;
        }
#endif
        paintBatchRow(paint, t, &b, top, k, cut, &ring, &zoneRows, c0, c1, memo);
        ++k;
    }
    flushSingleRuns(paint, &b, top, rows);
}

static void paintSectorRows(const IroiShapeRows* s, int32_t from, int32_t to) {
    const SectorRows* sr = iroiRowsState<SectorRows>(s);
    const IroiWindow w = iroiRowsWithin(&s->drawn, from, to);
    StretchMemo memo;
    for (StretchDecision& d : memo.decided) d = STRETCH_UNKNOWN;
    if (w.c1 - w.c0 < IROI_COLUMN_WINDOW_COLUMNS) {
        paintNarrowSector(&s->paint, &sr->test, &w, &memo);
        return;
    }
    for (int32_t top = w.r0; top <= w.r1; top += IROI_RING_BATCH_ROWS) {
        const int32_t rows = w.r1 - top < IROI_RING_BATCH_ROWS ? w.r1 - top + 1 : IROI_RING_BATCH_ROWS;
        paintSectorBatch(&s->paint, &sr->test, top, rows, w.c0, w.c1, &memo);
        if (rows < IROI_RING_BATCH_ROWS) break;
    }
}

void iroiSetupSector(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work, IroiShapeRows* out) {
    const IroiSectorParams* p = &shape->params.sector;
    out->paint = iroiPaintOf(mask, shape, clearImage, work);
    const SectorRange r = sectorRange(p);
    out->window = out->drawn = sectorWindow(mask, p, r);
    out->rows = paintSectorRows;
    SectorRows* sr = iroiRowsState<SectorRows>(out);
    // The test is only needed, and only formed, for a window with pixels.
    if (out->drawn.c0 <= out->drawn.c1 && out->drawn.r0 <= out->drawn.r1) sr->test = sectorTest(p, r, out->drawn.c1);
}

void iroiDrawSector(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work) {
    IroiShapeRows s;
    iroiSetupSector(mask, shape, clearImage, work, &s);
    iroiDrawRows(&s);
}
