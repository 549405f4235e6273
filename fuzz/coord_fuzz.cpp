// SPDX-License-Identifier: Apache-2.0
// Coordinate fuzz target: a sequence of pool operations (init with any
// count, child, update with any float bits, every mapping function with
// separate and in-place points, the point-array forms on short arrays
// compared point by point, size queries, create/release) on a block
// sized by cordCalc and laid between guard bytes. After every operation the
// guards must be intact and the block must hold exactly what the operation
// may change; results and codes are checked against a model of the pool.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "mvsupport.h"

namespace {

// Width of the guard in front of and behind the block; the front one also takes in the
// misalignment bytes, so it can be up to 15 longer.
constexpr size_t GUARD_BYTES = 64;
constexpr int32_t MAX_COUNT = 48;
constexpr int MAX_OPS = 96;
constexpr size_t VALID_OFFSET = offsetof(CordFrame, valid);
constexpr size_t PARENT_OFFSET = offsetof(CordFrame, parent);
// Both sides of the accepted range 1 to CORD_MAX_FRAMES, and the int32 extremes. cordInit and
// cordCreate refuse each of these, while cordCalc still answers 0, with 48.
constexpr int32_t REFUSED_COUNTS[] = {0, -1, -2, INT32_MIN, CORD_MAX_FRAMES + 1, INT32_MAX};
// What a handed-out record holds in front of its parent pointer.
constexpr uint8_t CLEARED_RECORD[PARENT_OFFSET] = {};

// The product is cut to a byte, and since 7 is odd the pattern repeats only after 256 bytes: 0xC3,
// 0xC4, 0xCD and so on. Neighbours differ, so a run of one repeated value cannot pass for intact
// guards.
uint8_t guardByte(size_t k) { return static_cast<uint8_t>(0xC3 ^ (k * 7u)); }

// Stored parameters and the library's own results compare bit for bit.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every NaN the family writes is the one quiet NaN, whatever NaN the
// formula's own arithmetic would leave.
constexpr uint32_t THE_NAN_BITS = 0x7fc00000u;
bool isWrittenFloat(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // Compared as bits, because a NaN is unequal even to itself and == could not tell one NaN from
    // another.
    return !std::isnan(v) || bits == THE_NAN_BITS;
}

// A result against the formula evaluated here: the same bits, or the one
// NaN where the formula gives any NaN.
bool sameAsFormula(float got, float want) {
    // Sign and payload of a computed NaN may depend on operand order, so want's own bits are not
    // compared here. Anything else must match exactly, which keeps 0 and -0 apart.
    if (std::isnan(want)) return std::isnan(got) && isWrittenFloat(got);
    return sameBits(got, want);
}

// The fuzzed block together with the model it is checked against. handed and capacity are updated
// by the operations here and then compared with the header the library wrote. snapshot holds the
// block as it was at the last snap(), so each operation must call snap() before the library call
// whose writes it wants to check.
struct Pool {
    uint8_t* alloc = nullptr;
    size_t allocBytes = 0;
    uint8_t* block = nullptr;  // what the caller passes: any alignment
    size_t blockBytes = 0;
    int32_t room = 0;          // records the block has room for
    int32_t capacity = 0;      // the count of the last cordInit
    CordPool* header = nullptr;
    std::vector<CordFrame*> handed;  // records handed out, root first
    std::vector<uint8_t> snapshot;

    void checkGuards() const {
        // Counted from alloc, so this is GUARD_BYTES plus the misalignment, and k is the same
        // index layOut gave to guardByte.
        const size_t front = static_cast<size_t>(block - alloc);
        for (size_t k = 0; k < front; ++k) {
            FUZZ_CHECK(alloc[k] == guardByte(k), "guard byte %zu before the block was written", k);
        }
        for (size_t k = front + blockBytes; k < allocBytes; ++k) {
            FUZZ_CHECK(alloc[k] == guardByte(k), "guard byte %zu behind the block was written",
                       k - front - blockBytes);
        }
    }
    void snap() { snapshot.assign(block, block + blockBytes); }
    // p must point into the block; the result indexes both block and snapshot.
    size_t offsetOf(const void* p) const {
        return static_cast<size_t>(static_cast<const uint8_t*>(p) - block);
    }
    // Every byte of the block outside [from, to) still as in the snapshot.
    void checkUnchangedExcept(size_t from, size_t to, const char* what) const {
        for (size_t k = 0; k < blockBytes; ++k) {
            if (k >= from && k < to) continue;
            FUZZ_CHECK(block[k] == snapshot[k], "%s changed block byte %zu", what, k);
        }
    }
    // The range [0, 0) is empty, so no byte is exempt.
    void checkUnchanged(const char* what) const { checkUnchangedExcept(0, 0, what); }
    void checkHeader() const {
        FUZZ_CHECK(header->capacity == capacity, "capacity %d, expected %d", header->capacity,
                   capacity);
        // handed holds the root as well, so a pool fresh from cordInit has usedCount 1 and one
        // entry here.
        FUZZ_CHECK(header->usedCount == static_cast<int32_t>(handed.size()), "usedCount %d, expected %zu",
                   header->usedCount, handed.size());
        FUZZ_CHECK(header->frames == reinterpret_cast<CordFrame*>(header + 1), "frames pointer");
    }
    bool valid(const CordFrame* f) const { return f->valid == 1; }
    // Looks at the ancestors only, starting from the parent: it is true for the root whatever its
    // own state, so callers test valid(f) besides.
    bool chainValid(const CordFrame* f) const {
        for (const CordFrame* p = f->parent; p; p = p->parent) {
            if (!valid(p)) return false;
        }
        return true;
    }
};

CordPool* alignedHeader(uint8_t* block) {
    // Same rounding as the library's: an address ending in 5 moves up 11 bytes, one ending in 0
    // stays. At most 15 bytes are lost, and with the 16-byte header that leaves 17 of the 48
    // overhead bytes spare behind the records.
    uintptr_t a = reinterpret_cast<uintptr_t>(block);
    return reinterpret_cast<CordPool*>((a + 15) & ~static_cast<uintptr_t>(15));
}

int32_t pickCount(FuzzInput& in) {
    uint8_t r = in.u8();
    if (r < 240) return 1 + static_cast<int32_t>(in.below(MAX_COUNT));
    // r is 240 to 255 here, so r % 6 reaches each entry: 240 gives 0, 243 gives INT32_MIN, 245
    // gives INT32_MAX.
    return REFUSED_COUNTS[r % (sizeof REFUSED_COUNTS / sizeof REFUSED_COUNTS[0])];
}

// The rule for cordInit and cordCreate, which need room for a root; cordCalc has a wider one that
// includes 0.
bool acceptedCount(int32_t count) { return count >= 1 && count <= CORD_MAX_FRAMES; }

// Builds guard, misalignment, block and guard in one allocation. The header pointer is only
// computed here: nothing may be read through it until the first cordInit has filled it in.
void layOut(Pool& pool, FuzzInput& in) {
    int32_t count = 1 + static_cast<int32_t>(in.below(MAX_COUNT));
    int32_t bytes = cordCalc(count);
    FUZZ_CHECK(bytes == 96 * count + 48, "cordCalc(%d) = %d", count, bytes);
    size_t misalign = in.below(16);
    pool.blockBytes = static_cast<size_t>(bytes);
    pool.allocBytes = GUARD_BYTES + misalign + pool.blockBytes + GUARD_BYTES;
    pool.alloc = static_cast<uint8_t*>(std::malloc(pool.allocBytes));
    // The whole allocation gets the guard pattern first and the block is overwritten afterwards,
    // so the misalignment bytes in front are guarded too.
    for (size_t k = 0; k < pool.allocBytes; ++k) pool.alloc[k] = guardByte(k);
    pool.block = pool.alloc + GUARD_BYTES + misalign;
    std::memset(pool.block, in.u8(), pool.blockBytes);  // what the caller's memory held
    pool.room = pool.capacity = count;
    pool.header = alignedHeader(pool.block);
}

void opInit(Pool& pool, FuzzInput& in) {
    int32_t count = in.u8() < 200 ? 1 + static_cast<int32_t>(in.below(pool.room)) : pickCount(in);
    // A count the library accepts but the block has no room for would make cordInit write past the
    // end, as it cannot know the block's size. With room 5, a picked 30 becomes 5; refused counts
    // such as INT32_MAX go through as they are.
    if (acceptedCount(count) && count > pool.room) count = pool.room;
    // Starts as its own address, which cannot be the root, so a successful cordInit that left it
    // unset would fail the check on root below.
    CordFrame* root = reinterpret_cast<CordFrame*>(&root);
    pool.snap();
    int32_t rc = cordInit(pool.block, count, &root);
    if (!acceptedCount(count)) {
        FUZZ_CHECK(rc == ERR_FAILED, "cordInit(count %d) gave %d", count, rc);
        pool.checkUnchanged("a refused cordInit");
        return;
    }
    FUZZ_CHECK(rc == 0, "cordInit(count %d) gave %d", count, rc);
    FUZZ_CHECK(root == pool.header->frames && root == reinterpret_cast<CordFrame*>(pool.header + 1),
               "cordInit root");
    pool.capacity = count;
    // A new cordInit starts the pool over: frames handed out earlier are forgotten, and the next
    // child is record 1 again.
    pool.handed.assign(1, root);
    pool.checkHeader();
    FUZZ_CHECK(root->parent == nullptr && root->valid == 1 && root->pool == pool.header, "root record");
    const CordParams& p = root->params;
    FUZZ_CHECK(p.originX == 0 && p.originY == 0 && p.scale == 1 && p.angle == 0 && p.aspect == 1 &&
                   p.skew == 0,
               "root parameters");
    // Only pool and valid are checked, since cordInit writes nothing else in a free record and the
    // rest still holds old bytes.
    for (int32_t k = 1; k < count; ++k) {
        FUZZ_CHECK(root[k].valid == 0 && root[k].pool == pool.header, "free record %d", k);
    }
}

// Needs at least one entry in handed, which holds once the first cordInit has run, because opInit
// always leaves the root there.
CordFrame* pickFrame(Pool& pool, FuzzInput& in, bool allowNull) {
    uint8_t r = in.u8();
    if (allowNull && r >= 248) return nullptr;
    if (r < 64) return pool.handed.back();  // the newest, so that chains grow deep
    // At most 48 frames are ever handed out, fewer than the values of r that arrive here, so every
    // frame can be picked.
    return pool.handed[r % pool.handed.size()];
}

void opChild(Pool& pool, FuzzInput& in) {
    CordFrame* parent = pickFrame(pool, in, true);
    pool.snap();
    CordFrame* child = cordChild(parent);
    // Judged by the model, not the header. handed does not yet contain the new child, so its size
    // is the number of records in use before the call.
    if (parent == nullptr || static_cast<int32_t>(pool.handed.size()) >= pool.capacity) {
        FUZZ_CHECK(child == nullptr, "cordChild must refuse (null parent or full pool)");
        pool.checkUnchanged("a refused cordChild");
        return;
    }
    // Records go out in index order: with only the root handed out, the child must be record 1.
    CordFrame* expected = pool.header->frames + pool.handed.size();
    FUZZ_CHECK(child == expected, "cordChild returned record %td, expected %zu",
               child ? child - pool.header->frames : -1, pool.handed.size());
    pool.handed.push_back(child);
    pool.checkHeader();
    FUZZ_CHECK(child->parent == parent && child->pool == pool.header && child->valid == 0,
               "new child record");
    FUZZ_CHECK(std::memcmp(child, CLEARED_RECORD, PARENT_OFFSET) == 0, "child's params and matrices not cleared");
    // Header's usedCount and the child record up to its reserved word may change.
    const size_t used = pool.offsetOf(&pool.header->usedCount);
    const size_t rec = pool.offsetOf(child);
    // Two separate ranges may change, which checkUnchangedExcept cannot express: the four bytes of
    // usedCount, and the child's record through its valid field.
    for (size_t k = 0; k < pool.blockBytes; ++k) {
        if ((k >= used && k < used + 4) || (k >= rec && k < rec + VALID_OFFSET + 4)) continue;
        FUZZ_CHECK(pool.block[k] == pool.snapshot[k], "cordChild changed block byte %zu", k);
    }
}

void opUpdate(Pool& pool, FuzzInput& in) {
    float v[6];
    for (float& f : v) f = in.anyFloat(64.0f);
    CordFrame* frame = pickFrame(pool, in, true);
    pool.snap();
    int32_t rc = cordUpdate(v[0], v[1], v[2], v[3], v[4], v[5], frame);
    if (!frame) {
        FUZZ_CHECK(rc == ERR_FAILED, "cordUpdate(null frame) gave %d", rc);
        pool.checkUnchanged("a refused cordUpdate");
        return;
    }
    FUZZ_CHECK(rc == 0, "cordUpdate gave %d", rc);
    const CordParams& p = frame->params;
    // Compared by bits so that NaN parameters and negative zero count as stored only when they
    // come back exactly.
    FUZZ_CHECK(sameBits(p.originX, v[0]) && sameBits(p.originY, v[1]) && sameBits(p.scale, v[2]) &&
                   sameBits(p.aspect, v[3]) && sameBits(p.angle, v[4]) && sameBits(p.skew, v[5]),
               "parameters not stored as passed (aspect is the 4th argument, angle the 5th)");
    FUZZ_CHECK(frame->valid == 1, "updated frame not valid");
    const size_t rec = pool.offsetOf(frame);
    // Matrices, params and valid may change; parent, pool and the reserved word stay.
    pool.checkUnchangedExcept(rec, rec + VALID_OFFSET + 4, "cordUpdate");
    // The range exempted above spans the record from its start through valid and so includes these
    // two pointers, which therefore need a check of their own: 16 bytes from parent on.
    FUZZ_CHECK(std::memcmp(pool.block + rec + PARENT_OFFSET, &pool.snapshot[rec + PARENT_OFFSET], 16) == 0,
               "cordUpdate moved parent or pool");
    const CordMatrix& m = frame->forward;
    float det = (m.a * m.d) - (m.b * m.c);
    // A negative determinant is below the limit too: a forward with a 1, d -1 and b, c 0 has -1,
    // and the old inverse must stay. A NaN determinant compares false, so nothing is asked of the
    // inverse then.
    if (det < CORD_MIN_DETERMINANT) {
        FUZZ_CHECK(std::memcmp(&frame->inverse, &pool.snapshot[rec + offsetof(CordFrame, inverse)],
                               sizeof(CordMatrix)) == 0,
                   "inverse must keep its contents when the determinant (%g) is below 1e-6", det);
    }
}

void applyMatrix(const CordMatrix& m, const float* s, float* d) {
    // Both inputs are read before d is written, so d may be s. The grouping below is part of the
    // expected result: regrouping or fusing the operations can change the last bit, and callers
    // compare bits.
    float x = s[0], y = s[1];
    d[0] = ((m.a * x) + (m.b * y)) + m.tx;
    d[1] = ((m.c * x) + (m.d * y)) + m.ty;
}

// The fuzz input picks a function by its number here, so reordering the names or adding one
// changes what stored inputs do.
enum MapFunction { LOOK, INV_LOOK, LOOK_IMAGE, INV_LOOK_IMAGE, LOOK_RELATE, RELATE_POINT, MAP_COUNT };

// The first four functions use only a. For the last two, a is the frame the point comes from and b
// the one it goes to.
int32_t callMap(int fn, const float* src, CordFrame* a, CordFrame* b, float* dst) {
    switch (fn) {
        case LOOK: return cordLook(src, a, dst);
        case INV_LOOK: return cordInvLook(src, a, dst);
        case LOOK_IMAGE: return cordLookImage(src, a, dst);
        case INV_LOOK_IMAGE: return cordInvLookImage(src, a, dst);
        case LOOK_RELATE: return cordLookRelate(src, a, b, dst);
        default: return cordRelatePoint(src, a, b, dst);
    }
}

// The model's answer for non-null arguments. LOOK and INV_LOOK depend on the frame alone, the
// image functions on its ancestors as well: an updated child of a parent that was never updated
// gives 0 for LOOK but 1 for LOOK_IMAGE.
int32_t expectedMapResult(const Pool& pool, int fn, const CordFrame* a, const CordFrame* b) {
    switch (fn) {
        case LOOK:
        case INV_LOOK: return pool.valid(a) ? 0 : 1;
        case LOOK_IMAGE:
        case INV_LOOK_IMAGE: return pool.valid(a) && pool.chainValid(a) ? 0 : 1;
        case LOOK_RELATE:
            return pool.valid(a) && pool.chainValid(a) && pool.valid(b) && pool.chainValid(b) ? 0 : 1;
        // RELATE_POINT is expected to succeed whether or not the frames have been updated.
        default: return 0;
    }
}

int32_t callArrayMap(int fn, const float* src, int32_t count, CordFrame* a, CordFrame* b, float* dst) {
    switch (fn) {
        case LOOK: return cordLookPoints(src, count, a, dst);
        case INV_LOOK: return cordInvLookPoints(src, count, a, dst);
        case LOOK_IMAGE: return cordLookImagePoints(src, count, a, dst);
        case INV_LOOK_IMAGE: return cordInvLookImagePoints(src, count, a, dst);
        // Reached for LOOK_RELATE; callers must keep RELATE_POINT out, or it would run as
        // LOOK_RELATE.
        default: return cordLookRelatePoints(src, count, a, b, dst);
    }
}

constexpr int32_t MAX_ARRAY_POINTS = 11;
// A NaN pattern other than 0x7fc00000, the one NaN the library writes, so no result can pass for
// an untouched guard.
constexpr uint32_t ARRAY_GUARD_BITS = 0x7FA5A5B0u;

bool isArrayGuard(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits == ARRAY_GUARD_BITS;
}

void fillArrayGuards(float* f, size_t n) {
    for (size_t k = 0; k < n; ++k) std::memcpy(&f[k], &ARRAY_GUARD_BITS, 4);
}

// Points derived from the fuzzed one without reading more input, so that
// stored inputs keep their meaning: 1 to MAX_ARRAY_POINTS of them, enough
// for the four-point groups and the single points behind them.
int32_t arrayPoints(const float* src, float* points) {
    uint32_t bits;
    std::memcpy(&bits, &src[0], 4);
    // The count comes from the bits of x: for 3.0f they are 0x40400000, which leaves 5 modulo 11,
    // so 6 points.
    const int32_t count = 1 + static_cast<int32_t>(bits % MAX_ARRAY_POINTS);
    for (int32_t k = 0; k < count; ++k) {
        // Odd points swap the coordinates: from (3, 5) come (3, 5), (10, 2), (9, 3). Differing
        // points expose a kernel that mixes up its lanes.
        points[2 * k] = (k % 2 == 0 ? src[0] : src[1]) * static_cast<float>(k + 1);
        points[2 * k + 1] = (k % 2 == 0 ? src[1] : src[0]) - static_cast<float>(k);
    }
    return count;
}

// The point-array form of a call the one-point function answered with rc:
// same result, each point with the one-point bits, nothing written beyond
// the array or on refusal, in place alike, and a partial overlap refused.
void checkArrayMap(const Pool& pool, int fn, const float* src, CordFrame* a, CordFrame* b, int32_t rc) {
    if (fn == RELATE_POINT) return;
    // One float longer than the points need, and zeroed, so that it can be copied and compared
    // whole with shifted below.
    float points[2 * MAX_ARRAY_POINTS + 1] = {};
    const int32_t count = arrayPoints(src, points);
    const size_t floats = 2 * static_cast<size_t>(count);
    float want[2 * MAX_ARRAY_POINTS];
    for (int32_t k = 0; k < count; ++k) {
        // The code depends on the frames and not on the point, so every point must give rc. On a
        // refusal want stays unset and is not read below.
        FUZZ_CHECK(callMap(fn, &points[2 * k], a, b, &want[2 * k]) == rc, "one-point results vary by point");
    }
    for (bool inPlace : {false, true}) {
        // One guard float sits before the points and one directly behind the last used float, at
        // floats + 1, which for short arrays is well inside this buffer.
        float array[2 * MAX_ARRAY_POINTS + 2];
        fillArrayGuards(array, sizeof array / sizeof array[0]);
        if (inPlace) std::memcpy(array + 1, points, floats * sizeof(float));
        const int32_t got = callArrayMap(fn, inPlace ? array + 1 : points, count, a, b, array + 1);
        FUZZ_CHECK(got == rc, "point-array function %d gave %d, one-point %d", fn, got, rc);
        FUZZ_CHECK(isArrayGuard(array[0]) && isArrayGuard(array[floats + 1]), "point array written beyond its ends");
        for (size_t k = 0; k < floats; ++k) {
            // On success the one-point bits are due. On a refusal dst must be untouched, which
            // means the input points when in place and the guard pattern when separate.
            const bool right = rc == 0     ? sameBits(array[1 + k], want[k])
                               : inPlace ? std::memcmp(&array[1 + k], &points[k], 4) == 0
                                         : isArrayGuard(array[1 + k]);
            FUZZ_CHECK(right, "point-array function %d, float %zu of %d points%s", fn, k, count,
                       inPlace ? " in place" : "");
        }
    }
    float shifted[2 * MAX_ARRAY_POINTS + 1];
    std::memcpy(shifted, points, sizeof shifted);
    // dst starts one float into src, so the two overlap even for a single point. The overlap is
    // tested before the frames, so the answer is ERR_FAILED even where rc reports a frame without
    // parameters.
    FUZZ_CHECK(callArrayMap(fn, shifted, count, a, b, shifted + 1) == ERR_FAILED,
               "point-array function %d accepted overlapping arrays", fn);
    FUZZ_CHECK(std::memcmp(shifted, points, sizeof shifted) == 0, "refused point-array call wrote");
    // Relies on the snapshot opMap took before its first call.
    pool.checkUnchanged("a point-array mapping function");
}

// A point between guard floats, so a write of more than two floats shows.
struct GuardedPoint {
    float f[6];
    GuardedPoint() {
        for (int k = 0; k < 6; ++k) {
            // Six different patterns, so a guard copied over another shows as well. The two middle
            // floats get one too, which lets a refused call be seen to leave them alone.
            uint32_t bits = 0x7FA5A5A0u + k;
            std::memcpy(&f[k], &bits, 4);
        }
    }
    float* p() { return f + 2; }
    bool guardsIntact() const {
        for (int k : {0, 1, 4, 5}) {
            uint32_t bits;
            std::memcpy(&bits, &f[k], 4);
            if (bits != 0x7FA5A5A0u + k) return false;
        }
        return true;
    }
};

void opMap(Pool& pool, FuzzInput& in) {
    int fn = static_cast<int>(in.below(MAP_COUNT));
    CordFrame* a = pickFrame(pool, in, true);
    CordFrame* b = pickFrame(pool, in, true);
    // Braced initialisers are evaluated left to right, so x is read from the input before y
    // whatever the compiler.
    float src[2] = {in.anyFloat(256.0f), in.anyFloat(256.0f)};
    // Bit 0 makes src null and bit 1 dst; the second byte is read only when the first is 240 or
    // more.
    uint8_t nulls = in.u8() >= 240 ? in.u8() : 0;
    const float* srcArg = (nulls & 1) ? nullptr : src;

    pool.snap();
    GuardedPoint sep;
    float* dstArg = (nulls & 2) ? nullptr : sep.p();
    const float before[2] = {sep.p()[0], sep.p()[1]};
    int32_t rc = callMap(fn, srcArg, a, b, dstArg);
    pool.checkUnchanged("a mapping function");
    pool.checkGuards();
    FUZZ_CHECK(sep.guardsIntact(), "mapping function %d wrote beyond its point", fn);

    // A null b matters only to the two functions that use it; the others must work without it.
    bool anyNull = !srcArg || !dstArg || !a || ((fn == LOOK_RELATE || fn == RELATE_POINT) && !b);
    if (anyNull) {
        FUZZ_CHECK(rc == ERR_FAILED, "mapping function %d with a null pointer gave %d", fn, rc);
        float out[2] = {};
        // The short circuit keeps RELATE_POINT away from callArrayMap. The array form gets the
        // same null pointers and must refuse them too.
        FUZZ_CHECK(fn == RELATE_POINT || callArrayMap(fn, srcArg, 1, a, b, dstArg ? out : nullptr) == ERR_FAILED,
                   "point-array function %d with a null pointer accepted", fn);
        return;
    }
    int32_t expected = expectedMapResult(pool, fn, a, b);
    FUZZ_CHECK(rc == expected, "mapping function %d gave %d, expected %d", fn, rc, expected);
    if (rc != 0) {
        FUZZ_CHECK(std::memcmp(before, sep.p(), sizeof before) == 0, "dst written although result %d",
                   rc);
    }

    // The same call in place: same code, same bits.
    GuardedPoint inPlace;
    inPlace.p()[0] = src[0];
    inPlace.p()[1] = src[1];
    int32_t rcInPlace = callMap(fn, inPlace.p(), a, b, inPlace.p());
    FUZZ_CHECK(rcInPlace == rc, "in place gave %d, separate %d (function %d)", rcInPlace, rc, fn);
    FUZZ_CHECK(inPlace.guardsIntact(), "in-place mapping wrote beyond its point");
    if (rc == 0) {
        FUZZ_CHECK(sameBits(inPlace.p()[0], sep.p()[0]) && sameBits(inPlace.p()[1], sep.p()[1]),
                   "in place and separate differ (function %d)", fn);
        FUZZ_CHECK(isWrittenFloat(sep.p()[0]) && isWrittenFloat(sep.p()[1]),
                   "function %d wrote a NaN other than 0x7fc00000", fn);
    } else {
        FUZZ_CHECK(std::memcmp(inPlace.p(), src, sizeof src) == 0, "in-place dst written on refusal");
    }
    pool.checkUnchanged("an in-place mapping function");
    checkArrayMap(pool, fn, src, a, b, rc);

    if (rc != 0) return;
    float want[2];
    if (fn == LOOK || fn == INV_LOOK) {
        // These two apply a single stored matrix, so the result can be computed here directly.
        applyMatrix(fn == LOOK ? a->forward : a->inverse, src, want);
        FUZZ_CHECK(sameAsFormula(sep.p()[0], want[0]) && sameAsFormula(sep.p()[1], want[1]),
                   "function %d differs from its matrix applied with the documented rounding", fn);
    }
    if (fn == LOOK_RELATE) {
        float mid[2];
        // mid is rounded to float between the halves, as in the library's two-step path, and want
        // is reused for the outcome. Equality is by bits, so composing both halves into one matrix
        // would fail here.
        FUZZ_CHECK(cordInvLookImage(src, a, mid) == 0 && cordLookImage(mid, b, want) == 0,
                   "relate's halves refused a chain it accepted");
        FUZZ_CHECK(sameBits(want[0], sep.p()[0]) && sameBits(want[1], sep.p()[1]),
                   "cordLookRelate is not cordInvLookImage followed by cordLookImage");
    }
}

void opCalc(FuzzInput& in) {
    int32_t count = in.u8() < 128 ? pickCount(in) : in.i32();
    int32_t bytes = cordCalc(count);
    // The product is evaluated only for counts in range, so it cannot overflow here.
    int32_t expected = count < 0 || count > CORD_MAX_FRAMES ? ERR_FAILED : 96 * count + 48;
    FUZZ_CHECK(bytes == expected, "cordCalc(%d) = %d, expected %d", count, bytes, expected);
}

void opCreate(FuzzInput& in) {
    int32_t count = pickCount(in);
    // Starts non-null, so the check for a refused count proves that cordCreate set it to null
    // itself.
    void* block = &block;
    CordFrame* root = nullptr;
    int32_t rc = cordCreate(&block, count, &root);
    if (!acceptedCount(count)) {
        FUZZ_CHECK(rc == ERR_FAILED && block == nullptr, "cordCreate(count %d) gave %d", count, rc);
        cordRelease(block);
        return;
    }
    FUZZ_CHECK(rc == 0 && block != nullptr, "cordCreate(count %d) gave %d", count, rc);
    CordPool* header = alignedHeader(static_cast<uint8_t*>(block));
    FUZZ_CHECK(root == reinterpret_cast<CordFrame*>(header + 1) && header->capacity == count &&
                   header->usedCount == 1,
               "cordCreate layout");
    CordFrame* child = cordChild(root);
    // The root already takes one record, so a pool of 1 is full and must refuse a child.
    FUZZ_CHECK((count > 1) == (child != nullptr), "cordChild in a created pool of %d", count);
    // Takes the block as cordCreate returned it, not the header, which alignment may have moved
    // away from the start of the allocation.
    cordRelease(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    Pool pool;
    layOut(pool, in);
    CordFrame* root = nullptr;
    // Must come before the loop: the operations read the header and pick from handed, and both are
    // empty until now.
    FUZZ_CHECK(cordInit(pool.block, pool.capacity, &root) == 0, "first cordInit");
    pool.handed.assign(1, root);
    pool.checkGuards();
    pool.checkHeader();
    cordRelease(nullptr);

    for (int op = 0; op < MAX_OPS && !in.done(); ++op) {
        // Of 16 values, four add a child, four update a frame and five map a point, so chains get
        // deep and valid enough for the mappings to succeed often.
        switch (in.below(16)) {
            case 0: opInit(pool, in); break;
            case 1: case 2: case 3: case 4: opChild(pool, in); break;
            case 5: case 6: case 7: case 8: opUpdate(pool, in); break;
            case 9: opCalc(in); break;
            case 10: opCreate(in); break;
            default: opMap(pool, in); break;
        }
        // Guards come first: if the block was overrun, that is reported before any mismatch in the
        // header.
        pool.checkGuards();
        pool.checkHeader();
    }
    // The allocation is freed through alloc, since block points into its middle.
    std::free(pool.alloc);
    return 0;
}
