// SPDX-License-Identifier: Apache-2.0
// Least significant digit first: each pass is a stable counting sort by
// one digit. The digits split the bits the keys use into as few passes of
// at most 8 bits as will do, so keys below 64 (a small window's rows) take
// one pass over 64 counters.
#include "roi/index_sort.h"

constexpr int32_t MAX_DIGIT_BITS = 8;
constexpr int32_t MAX_DIGITS = 1 << MAX_DIGIT_BITS;

static int32_t bitsUsed(uint32_t v) {
    int32_t bits = 0;
    for (; v != 0; v >>= 1) ++bits;
    return bits;
}

static void countingPass(const uint32_t* keys, int32_t count, int32_t shift, int32_t digitBits, const uint8_t* from,
                         uint8_t* to) {
    const int32_t digits = 1 << digitBits;
    const uint32_t mask = static_cast<uint32_t>(digits - 1);
    int32_t start[MAX_DIGITS];
    for (int32_t d = 0; d < digits; ++d) start[d] = 0;
    for (int32_t k = 0; k < count; ++k) ++start[(keys[from[k]] >> shift) & mask];
    int32_t sum = 0;
    for (int32_t d = 0; d < digits; ++d) {
        const int32_t c = start[d];
        start[d] = sum;
        sum += c;
    }
    for (int32_t k = 0; k < count; ++k) to[start[(keys[from[k]] >> shift) & mask]++] = from[k];
}

void iroiSortIndices(const uint32_t* keys, int32_t count, uint8_t* order) {
    uint32_t used = 0;
    for (int32_t k = 0; k < count; ++k) used |= keys[k];
    const int32_t bits = bitsUsed(used);
    const int32_t passes = (bits + MAX_DIGIT_BITS - 1) / MAX_DIGIT_BITS;
    const int32_t digitBits = passes == 0 ? 0 : (bits + passes - 1) / passes;
    // The passes alternate between the two buffers; start in the one that
    // makes the last pass end in order.
    uint8_t spare[IROI_INDEX_SORT_MAX];
    uint8_t* from = passes % 2 == 0 ? order : spare;
    uint8_t* to = passes % 2 == 0 ? spare : order;
    for (int32_t k = 0; k < count; ++k) from[k] = static_cast<uint8_t>(k);
    for (int32_t pass = 0; pass < passes; ++pass) {
        countingPass(keys, count, pass * digitBits, digitBits, from, to);
        uint8_t* t = from;
        from = to;
        to = t;
    }
}
