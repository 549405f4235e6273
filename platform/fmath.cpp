// SPDX-License-Identifier: Apache-2.0
// float32 cosine, sine and arc tangent, computed in double and rounded once
// to float. The C runtimes cannot be trusted to agree: glibc's and
// mingw-w64's float routines differ in the last bit, and mingw-w64's double
// cosine and sine reduce huge arguments badly. So the whole computation is
// done here in integer and plain double arithmetic (no contraction into
// FMAs), which every x86-64 build evaluates identically:
//  - cosine and sine reduce the argument modulo pi/2, below 2^19 by
//    subtracting pi/2 in three parts, above with the bits of 2/pi (a float
//    is an integer times a power of two, so a 128-bit window of those bits
//    gives the remainder to far more than double precision); either way the
//    remainder keeps over 68 correct bits for every float, by construction.
//    Taylor kernels then evaluate it on |r| <= pi/4;
//  - arc tangent reduces y/x to [0, 1], then to a short interval around an
//    anchor k/8 with exact float-by-anchor products, and evaluates a series.
// Each double result errs by little more than half an ulp, so rounding it to
// float gives the bits a correctly rounded double routine gives, unless the
// true value lies within a sliver of an ulp of a double that is itself a
// float rounding boundary. Checked over every finite float, cosine and sine
// match glibc's double routines rounded once without exception.
#include "platform.h"

#include <stdint.h>
#include <string.h>

#include "fmath_table.h"

namespace {

__extension__ typedef unsigned __int128 Wide;

// A value carried as an unevaluated sum hi + lo, |lo| far below ulp(hi).
struct DoubleDouble {
    double hi;
    double lo;
};

// x = quadrant * pi/2 + (hi + lo), |hi + lo| <= pi/4.
struct ReducedAngle {
    uint32_t quadrant;
    double hi;
    double lo;
};

constexpr uint32_t FLOAT_SIGN_BIT = 0x80000000u;
constexpr uint32_t FLOAT_INFINITY_BITS = 0x7F800000u;
constexpr int FLOAT_FRACTION_BITS = 23;
constexpr uint32_t FLOAT_FRACTION_MASK = 0x007FFFFFu;
constexpr uint32_t FLOAT_IMPLICIT_BIT = 0x00800000u;
constexpr int FLOAT_EXPONENT_BIAS = 127;
// The first float above pi/4: from here on the argument needs reducing.
constexpr uint32_t FIRST_FLOAT_ABOVE_QUARTER_PI = 0x3F490FDBu;
// Table bit index (0 = top bit of word 0) of the 2/pi bit of weight 2^-1.
constexpr int TABLE_BIT_OF_HALF = 32;
constexpr int DOUBLE_EXPONENT_BIAS = 1023;
constexpr int DOUBLE_FRACTION_BITS = 52;
// Dekker's splitter 2^27 + 1 cuts a double into two 26-bit halves.
constexpr double SPLITTER = 134217729.0;

uint32_t floatBits(float x) {
    uint32_t bits;
    memcpy(&bits, &x, sizeof bits);
    return bits;
}

float floatFromBits(uint32_t bits) {
    float x;
    memcpy(&x, &bits, sizeof x);
    return x;
}

// 2^k for a k well inside the normal double range, built exactly.
double powerOfTwo(int k) {
    uint64_t bits = static_cast<uint64_t>(DOUBLE_EXPONENT_BIAS + k) << DOUBLE_FRACTION_BITS;
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

int leadingZeros(Wide v) {
    uint64_t top = static_cast<uint64_t>(v >> 64);
    if (top != 0) return __builtin_clzll(top);
    return 64 + __builtin_clzll(static_cast<uint64_t>(v));
}

// a * b exactly, as hi + lo (Dekker; no FMA, so identical everywhere).
DoubleDouble twoProduct(double a, double b) {
    double ca = SPLITTER * a;
    double aHi = ca - (ca - a);
    double aLo = a - aHi;
    double cb = SPLITTER * b;
    double bHi = cb - (cb - b);
    double bLo = b - bHi;
    double p = a * b;
    double err = ((aHi * bHi - p) + aHi * bLo + aLo * bHi) + aLo * bLo;
    return {p, err};
}

// a + b exactly, as hi + lo, for any a and b.
DoubleDouble twoSum(double a, double b) {
    double s = a + b;
    double bPart = s - a;
    double aPart = s - bPart;
    return {s, (a - aPart) + (b - bPart)};
}

// 32 bits of the table starting at table bit `bit`.
uint32_t tableWord(uint32_t bit) {
    uint32_t word = bit / 32;
    uint32_t shift = bit % 32;
    uint64_t pair = (static_cast<uint64_t>(TWO_OVER_PI_WORDS[word]) << 32) | TWO_OVER_PI_WORDS[word + 1];
    return static_cast<uint32_t>(pair >> (32 - shift));
}

// Reduces |x| >= pi/4 (finite; `bits` without the sign) modulo pi/2.
//
// |x| = m * 2^e with a 24-bit integer m. Bits of 2/pi of weight 2^-i with
// i <= e - 2 add multiples of 4 to x * 2/pi, which do not change the
// quadrant, so the product starts at bit e - 1. With W the 128 bits from
// there, x * 2/pi = m * W * 2^-126 (mod 4) up to m times the dropped tail,
// below 2^-102: the low 128 bits of m * W hold the quadrant in their top two
// bits and the fraction below. No float lies closer to a multiple of pi/2
// than about 2^-30 (relative to pi/2), so the fraction keeps over 70
// correct bits.
ReducedAngle reduceQuarterTurns(uint32_t bits) {
    int exponent = static_cast<int>(bits >> FLOAT_FRACTION_BITS) - FLOAT_EXPONENT_BIAS - FLOAT_FRACTION_BITS;
    uint64_t mantissa = (bits & FLOAT_FRACTION_MASK) | FLOAT_IMPLICIT_BIT;
    // exponent >= -24 here, so the window never starts before the table
    uint32_t first = static_cast<uint32_t>(exponent - 1 + TABLE_BIT_OF_HALF - 1);
    uint64_t windowHi = (static_cast<uint64_t>(tableWord(first)) << 32) | tableWord(first + 32);
    uint64_t windowLo = (static_cast<uint64_t>(tableWord(first + 64)) << 32) | tableWord(first + 96);
    Wide turns = (static_cast<Wide>(mantissa * windowHi) << 64) + static_cast<Wide>(mantissa) * windowLo;

    // Round to the nearest quarter turn: the fraction, read as a signed
    // number, lies in [-1/2, 1/2) and a negative one carries into the count.
    // The sign is applied with masks: it is as random as the argument, and a
    // mispredicted branch would cost a good part of the whole reduction.
    Wide fraction = turns << 2;
    uint32_t negative = static_cast<uint32_t>(fraction >> 127);
    uint32_t quadrant = (static_cast<uint32_t>(turns >> 126) + negative) & 3;
    Wide negateMask = -static_cast<Wide>(negative);
    fraction = (fraction ^ negateMask) - negateMask;
    if (fraction == 0) return {quadrant, 0.0, 0.0};

    // |r| = fraction * 2^-128 * pi/2: normalise, then multiply by pi/2 in
    // 64-bit fixed point. The 128-bit product's top 53 bits give hi exactly.
    int shift = leadingZeros(fraction);
    uint64_t top = static_cast<uint64_t>((fraction << shift) >> 64);
    Wide product = static_cast<Wide>(top) * HALF_PI_FIXED63;
    uint64_t productHi = static_cast<uint64_t>(product >> 64);
    uint64_t productLo = static_cast<uint64_t>(product);
    constexpr int DROPPED_BITS = 64 - (DOUBLE_FRACTION_BITS + 1);
    constexpr uint64_t DROPPED_MASK = (uint64_t{1} << DROPPED_BITS) - 1;
    // the power of two carries the sign, so hi and lo come out signed
    double sign = negative ? -1.0 : 1.0;
    double hiScale = sign * powerOfTwo(64 + DROPPED_BITS - 127 - shift);
    double loScale = sign * powerOfTwo(-127 - shift);
    double hi = static_cast<double>(static_cast<int64_t>(productHi >> DROPPED_BITS)) * hiScale;
    double lo = (static_cast<double>(static_cast<int64_t>(productHi & DROPPED_MASK)) * powerOfTwo(64) +
                 static_cast<double>(static_cast<int64_t>(productLo >> 1)) * 2.0) *
                loScale;
    return {quadrant, hi, lo};
}

// Below this magnitude x * 2/pi stays under 2^19, and Cody and Waite's
// subtraction of n * pi/2 in three parts is exact where it matters.
constexpr uint32_t FIRST_FLOAT_FOR_WIDE_REDUCTION = 0x49000000u;  // 2^19
// Adding and subtracting 1.5 * 2^52 rounds a double below 2^51 to an integer.
constexpr double ROUND_TO_INTEGER_SHIFT = 6755399441055744.0;

// Reduces pi/4 <= |x| < 2^19 modulo pi/2. n < 2^19 and the first two parts
// of pi/2 have 33 bits, so both products are exact; x and n * part1 are
// multiples of 2^-32 and differ by less than 1, so their difference is exact
// too, and the second subtraction is made exact by a two-sum. Only n * part3
// (below 2^-46) is rounded, by less than 2^-99, and the truncation of pi/2
// after part3 adds less than 2^-104, while no float below 2^19 comes closer
// than 2^-28 to a multiple of pi/2.
ReducedAngle reduceByParts(double x) {
    double n = (x * TWO_OVER_PI + ROUND_TO_INTEGER_SHIFT) - ROUND_TO_INTEGER_SHIFT;
    double first = x - n * HALF_PI_PART1;
    DoubleDouble r = twoSum(first, -(n * HALF_PI_PART2));
    r = twoSum(r.hi, r.lo - n * HALF_PI_PART3);
    return {static_cast<uint32_t>(static_cast<int32_t>(n)) & 3, r.hi, r.lo};
}

// x modulo pi/2 for finite |x| >= pi/4 (`bits` without the sign).
ReducedAngle reduceAngle(uint32_t bits) {
    if (bits < FIRST_FLOAT_FOR_WIDE_REDUCTION) return reduceByParts(floatFromBits(bits));
    return reduceQuarterTurns(bits);
}

// Taylor coefficients of sine, (-1)^k / (2k+1)!, k = 1..8; on |r| <= pi/4
// the first omitted term is below 2^-62 relative.
constexpr double SIN3 = -1.0 / 6.0;
constexpr double SIN5 = 1.0 / 120.0;
constexpr double SIN7 = -1.0 / 5040.0;
constexpr double SIN9 = 1.0 / 362880.0;
constexpr double SIN11 = -1.0 / 39916800.0;
constexpr double SIN13 = 1.0 / 6227020800.0;
constexpr double SIN15 = -1.0 / 1307674368000.0;
constexpr double SIN17 = 1.0 / 355687428096000.0;

// Taylor coefficients of cosine, (-1)^k / (2k)!, k = 2..9; the first
// omitted term is below 2^-68.
constexpr double COS4 = 1.0 / 24.0;
constexpr double COS6 = -1.0 / 720.0;
constexpr double COS8 = 1.0 / 40320.0;
constexpr double COS10 = -1.0 / 3628800.0;
constexpr double COS12 = 1.0 / 479001600.0;
constexpr double COS14 = -1.0 / 87178291200.0;
constexpr double COS16 = 1.0 / 20922789888000.0;
constexpr double COS18 = -1.0 / 6402373705728000.0;

// sin(hi + lo) for |hi + lo| <= pi/4: sin(hi) + lo * cos(hi).
double sinKernel(double hi, double lo) {
    double z = hi * hi;
    double poly = SIN3 + z * (SIN5 + z * (SIN7 + z * (SIN9 + z * (SIN11 + z * (SIN13 + z * (SIN15 + z * SIN17))))));
    double tail = hi * z * poly + lo * (1.0 - 0.5 * z);
    return hi + tail;
}

// cos(hi + lo) for |hi + lo| <= pi/4: cos(hi) - lo * sin(hi). 1 - hi^2/2
// carries most of the value, so hi^2 is taken exactly and the rounding
// error of the subtraction is added back.
double cosKernel(double hi, double lo) {
    DoubleDouble square = twoProduct(hi, hi);
    double z = square.hi;
    double half = 0.5 * z;
    double lead = 1.0 - half;
    double leadError = (1.0 - lead) - half;
    double poly = COS4 + z * (COS6 + z * (COS8 + z * (COS10 + z * (COS12 + z * (COS14 + z * (COS16 + z * COS18))))));
    double tail = z * z * poly + (leadError - 0.5 * square.lo - hi * lo);
    return lead + tail;
}

// NaN for NaN and for infinities.
float notANumberFrom(float x) { return x - x; }

// Coefficients of arctan(u) = u + u^3 * (A3 + u^2 * (A5 + ...)), (-1)^k/(2k+1);
// on |u| <= 1/16 the first omitted term is below 2^-68 relative.
constexpr double ATAN3 = -1.0 / 3.0;
constexpr double ATAN5 = 1.0 / 5.0;
constexpr double ATAN7 = -1.0 / 7.0;
constexpr double ATAN9 = 1.0 / 9.0;
constexpr double ATAN11 = -1.0 / 11.0;
constexpr double ATAN13 = 1.0 / 13.0;
constexpr double ATAN15 = -1.0 / 15.0;

// arctan(a / b) for 0 <= a <= b, b > 0, a and b floats: around the anchor
// c = k/8 nearest a/b, arctan(a/b) = arctan(c) + arctan((a - c*b) / (b + c*a)).
// c has at most 4 significant bits and a, b at most 24, and a/b lies within
// 1/16 of c, so numerator and denominator are exact in double.
DoubleDouble atanOfRatio(double a, double b) {
    double ratio = a / b;
    int anchor = static_cast<int>(ratio * ATAN_ANCHORS_PER_UNIT + 0.5);
    double c = static_cast<double>(anchor) / ATAN_ANCHORS_PER_UNIT;
    double num = a - c * b;
    double den = b + c * a;
    double u = num / den;
    DoubleDouble back = twoProduct(u, den);
    double uLo = ((num - back.hi) - back.lo) / den;
    double v = u * u;
    double poly = ATAN3 + v * (ATAN5 + v * (ATAN7 + v * (ATAN9 + v * (ATAN11 + v * (ATAN13 + v * ATAN15)))));
    double small = u * v * poly + uLo * (1.0 - v);
    DoubleDouble sum = twoSum(ATAN_ANCHOR_HI[anchor], u);
    sum.lo += ATAN_ANCHOR_LO[anchor] + small;
    return sum;
}

// (hi + lo) of constant minus v.
DoubleDouble subtractFrom(double constHi, double constLo, DoubleDouble v) {
    DoubleDouble d = twoSum(constHi, -v.hi);
    d.lo += constLo - v.lo;
    return d;
}

// cos(r + q * pi/2) for the reduced angle r and its quadrant q.
double turnedCos(ReducedAngle r) {
    switch (r.quadrant & 3) {
        case 0: return cosKernel(r.hi, r.lo);
        case 1: return -sinKernel(r.hi, r.lo);
        case 2: return -cosKernel(r.hi, r.lo);
        default: return sinKernel(r.hi, r.lo);
    }
}

}  // namespace

float platformCosf(float x) {
    uint32_t bits = floatBits(x) & ~FLOAT_SIGN_BIT;
    if (bits >= FLOAT_INFINITY_BITS) return notANumberFrom(x);
    if (bits < FIRST_FLOAT_ABOVE_QUARTER_PI) return static_cast<float>(cosKernel(floatFromBits(bits), 0.0));
    return static_cast<float>(turnedCos(reduceAngle(bits)));
}

float platformSinf(float x) {
    uint32_t signedBits = floatBits(x);
    uint32_t bits = signedBits & ~FLOAT_SIGN_BIT;
    if (bits >= FLOAT_INFINITY_BITS) return notANumberFrom(x);
    double v;
    if (bits < FIRST_FLOAT_ABOVE_QUARTER_PI) {
        v = sinKernel(floatFromBits(bits), 0.0);
    } else {
        // sin x = cos(x - pi/2): three quarter turns on from cos
        ReducedAngle r = reduceAngle(bits);
        r.quadrant += 3;
        v = turnedCos(r);
    }
    // sine is odd; negating keeps sin(-0) = -0
    return static_cast<float>((signedBits & FLOAT_SIGN_BIT) ? -v : v);
}

float platformAtan2f(float y, float x) {
    if (y != y || x != x) return y + x;
    uint32_t yBits = floatBits(y);
    uint32_t xBits = floatBits(x);
    double a = floatFromBits(yBits & ~FLOAT_SIGN_BIT);
    double b = floatFromBits(xBits & ~FLOAT_SIGN_BIT);
    // Infinities act as the limits of the finite case: both infinite is the
    // diagonal, one infinite is an axis.
    bool yInfinite = (yBits & ~FLOAT_SIGN_BIT) == FLOAT_INFINITY_BITS;
    bool xInfinite = (xBits & ~FLOAT_SIGN_BIT) == FLOAT_INFINITY_BITS;
    if (yInfinite || xInfinite) {
        a = yInfinite ? 1.0 : 0.0;
        b = xInfinite ? 1.0 : 0.0;
    }

    // Angle in the first quadrant; (0, 0) gives 0, so that the signs of the
    // zeros pick 0 or pi below.
    DoubleDouble angle = {0.0, 0.0};
    if (a > b) {
        angle = subtractFrom(HALF_PI_HI, HALF_PI_LO, atanOfRatio(b, a));
    } else if (a != 0.0) {
        angle = atanOfRatio(a, b);
    }
    if (xBits & FLOAT_SIGN_BIT) angle = subtractFrom(PI_HI, PI_LO, angle);
    double v = angle.hi + angle.lo;
    return static_cast<float>((yBits & FLOAT_SIGN_BIT) ? -v : v);
}
