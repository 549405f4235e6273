// SPDX-License-Identifier: Apache-2.0
// COCO run lengths measured, and their compressed text, in which, from
// the fourth count on, each count is written as its difference to the count
// two before, so that the
// alternating 0s and 1s of similar columns give small values; each value is
// cut into 5-bit groups, least significant first, written as the character
// 48 + group, with 0x20 added on every group but the last, whose 0x10 bit
// is the sign.
#include <stdint.h>
#include <string.h>

#include "mvsupport.h"

namespace {

constexpr int32_t GROUP_BITS = 5;
constexpr int32_t MORE = 0x20;
constexpr int32_t SIGN = 0x10;
constexpr int32_t FIRST_CHAR = 48;
constexpr int32_t LAST_CHAR = FIRST_CHAR + 63;
// A difference of two uint32 counts needs 34 bits with its sign: 7 groups.
constexpr int32_t MAX_GROUPS = 7;

int64_t written(const uint32_t* counts, int64_t k) {
    return k > 2 ? static_cast<int64_t>(counts[k]) - counts[k - 2] : counts[k];
}

// The characters of one value into out (room for MAX_GROUPS); their number.
int32_t valueText(int64_t x, char* out) {
    int32_t n = 0;
    for (bool more = true; more;) {
        int32_t group = static_cast<int32_t>(x & 0x1f);
        x >>= GROUP_BITS; // arithmetic: a negative value keeps its sign
        more = (group & SIGN) != 0 ? x != -1 : x != 0;
        out[n++] = static_cast<char>(group + (more ? MORE : 0) + FIRST_CHAR);
    }
    return n;
}

bool isCodeChar(unsigned char c) {
    return c >= FIRST_CHAR && c <= LAST_CHAR;
}

// One value read from the characters at text (`available` of them): its
// number of groups in *groups, 0 for a character outside '0'..'o', a text
// that ends inside the value or a value of more than MAX_GROUPS groups.
int64_t valueOf(const char* text, int32_t available, int32_t* groups) {
    int64_t x = 0;
    int32_t n = 0, c = MORE;
    while ((c & MORE) != 0) {
        if (n == available || n == MAX_GROUPS || !isCodeChar(static_cast<unsigned char>(text[n])))
            return *groups = 0, 0;
        c = static_cast<unsigned char>(text[n]) - FIRST_CHAR;
        x |= static_cast<int64_t>(c & 0x1f) << (GROUP_BITS * n++);
    }
    *groups = n;
    return (c & SIGN) != 0 ? x - (int64_t{1} << (GROUP_BITS * n)) : x;
}

} // namespace

int32_t iroiCocoToText(const uint32_t* counts, int32_t count, char* text, int32_t capacity, int32_t* length) {
    if ((counts == nullptr && count > 0) || length == nullptr || (text == nullptr && capacity > 0))
        return ERR_NULL_ARGUMENT;
    if (count < 0) return ERR_REGION_BAD_COCO;
    // One pass: values are written while they fit, and only counted after.
    char chars[MAX_GROUPS];
    int64_t at = 0;
    for (int64_t k = 0; k < count; ++k) {
        if (capacity - at >= MAX_GROUPS) {
            at += valueText(written(counts, k), text + at);
            continue;
        }
        const int32_t n = valueText(written(counts, k), chars);
        if (at + n <= capacity) memcpy(text + at, chars, static_cast<size_t>(n));
        at += n;
    }
    *length = at > INT32_MAX ? INT32_MAX : static_cast<int32_t>(at);
    return at > capacity ? ERR_REGION_CAPACITY : 0;
}

int32_t iroiCocoFromText(const char* text, int32_t length, uint32_t* counts, int32_t capacity, int32_t* count) {
    if ((text == nullptr && length > 0) || count == nullptr || (counts == nullptr && capacity > 0))
        return ERR_NULL_ARGUMENT;
    if (length < 0) return ERR_REGION_BAD_COCO;
    // One pass: the two counts before are kept aside, so that counts past
    // a short capacity are still decoded and counted.
    int64_t k = 0, twoBack = 0, oneBack = 0;
    for (int32_t i = 0; i < length; ++k) {
        int32_t groups;
        int64_t x = valueOf(text + i, length - i, &groups);
        if (groups == 0) return ERR_REGION_BAD_COCO;
        i += groups;
        if (k > 2) x += twoBack;
        if (x < 0 || x > UINT32_MAX) return ERR_REGION_BAD_COCO;
        if (k < capacity) counts[k] = static_cast<uint32_t>(x);
        twoBack = oneBack, oneBack = x;
    }
    *count = static_cast<int32_t>(k);
    return k > capacity ? ERR_REGION_CAPACITY : 0;
}

int32_t iroiCocoMeasure(const uint32_t* counts, int32_t count, int32_t height, int64_t* area, IroiBox* box) {
    if ((counts == nullptr && count > 0) || area == nullptr || box == nullptr) return ERR_NULL_ARGUMENT;
    if (count < 0 || height < 1) return ERR_REGION_BAD_COCO;
    // The place of the next pixel, column and row, carried along the
    // counts rather than divided out: a run moves it down its length,
    // wrapping once for every column it passes.
    int64_t col = 0, set = 0;
    int64_t row = 0;
    IroiBox tight{0, 0, -1, -1};
    for (int32_t k = 0; k < count; ++k) {
        if (counts[k] == 0) continue;
        const int64_t c0 = col, r0 = row;
        row += counts[k];
        if (row >= height) {
            col += row / height;
            row %= height;
        }
        if (k % 2 == 0) continue;
        // The run's last pixel, and the rows it covers in the box.
        const int64_t c1 = row == 0 ? col - 1 : col;
        const int64_t r1 = row == 0 ? height - 1 : row - 1;
        const bool oneColumn = c0 == c1;
        const int32_t top = oneColumn ? static_cast<int32_t>(r0) : 0;
        const int32_t bottom = oneColumn ? static_cast<int32_t>(r1) : height - 1;
        if (set == 0) tight = IroiBox{static_cast<int32_t>(c0), top, static_cast<int32_t>(c1), bottom};
        tight.maxCol = static_cast<int32_t>(c1);
        if (top < tight.minRow) tight.minRow = top;
        if (bottom > tight.maxRow) tight.maxRow = bottom;
        set += counts[k];
    }
    *area = set;
    *box = tight;
    return 0;
}
