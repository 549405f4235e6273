// SPDX-License-Identifier: Apache-2.0
// Least significant byte first: each pass is a stable counting sort by one
// byte, and passes stop at the highest byte any key uses, so keys below 256
// (a small window's rows) take one pass.
#include "roi/index_sort.h"

constexpr int32_t DIGIT_BITS = 8;
constexpr int32_t DIGITS = 1 << DIGIT_BITS;
constexpr int32_t KEY_BITS = 32;

static void countingPass(const uint32_t* keys, int32_t count, int32_t shift, const uint8_t* from, uint8_t* to) {
    int32_t start[DIGITS] = {};
    for (int32_t k = 0; k < count; ++k) ++start[(keys[from[k]] >> shift) & (DIGITS - 1)];
    int32_t sum = 0;
    for (int32_t d = 0; d < DIGITS; ++d) {
        const int32_t c = start[d];
        start[d] = sum;
        sum += c;
    }
    for (int32_t k = 0; k < count; ++k) to[start[(keys[from[k]] >> shift) & (DIGITS - 1)]++] = from[k];
}

void iroiSortIndices(const uint32_t* keys, int32_t count, uint8_t* order) {
    uint32_t used = 0;
    for (int32_t k = 0; k < count; ++k) {
        order[k] = static_cast<uint8_t>(k);
        used |= keys[k];
    }
    uint8_t spare[IROI_INDEX_SORT_MAX];
    uint8_t* from = order;
    uint8_t* to = spare;
    for (int32_t shift = 0; shift < KEY_BITS && (used >> shift) != 0; shift += DIGIT_BITS) {
        countingPass(keys, count, shift, from, to);
        uint8_t* t = from;
        from = to;
        to = t;
    }
    if (from != order)
        for (int32_t k = 0; k < count; ++k) order[k] = from[k];
}
