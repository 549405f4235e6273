// SPDX-License-Identifier: Apache-2.0
// The linear-time index sort against a stable comparison sort: keys of
// every width the passes split differently (one pass of few counters up to
// four of 256), many ties, counts from none to the largest.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "roi/index_sort.h"
#include "support/hash.h"

namespace {

TEST(IroiSortIndices, MatchesAStableSortForEveryKeyWidth) {
    struct Range {
        const char* name;
        uint32_t below; // keys in 0..below - 1; 0 for any 32-bit key
    };
    const Range ranges[] = {{"all equal", 1}, {"two values", 2},   {"a small window's rows", 40},
                            {"one byte", 256}, {"two digits", 3072}, {"three digits", 1u << 20},
                            {"any", 0}};
    const int32_t counts[] = {0, 1, 2, 7, 156, IROI_INDEX_SORT_MAX};
    SplitMix rng(20261230);
    for (const Range& r : ranges) {
        for (int32_t count : counts) {
            SCOPED_TRACE(std::string(r.name) + ", " + std::to_string(count) + " keys");
            std::vector<uint32_t> keys(static_cast<size_t>(count));
            for (uint32_t& k : keys) k = r.below == 0 ? rng.bits32() : rng.bits32() % r.below;
            if (count > 2 && r.below == 0) keys[1] = 0xffffffffu; // the top bit in use
            std::vector<uint8_t> want(keys.size());
            std::iota(want.begin(), want.end(), 0);
            std::stable_sort(want.begin(), want.end(), [&](uint8_t a, uint8_t b) { return keys[a] < keys[b]; });
            std::vector<uint8_t> got(keys.size() + 1, 0xee);
            iroiSortIndices(keys.data(), count, got.data());
            EXPECT_EQ(want, std::vector<uint8_t>(got.begin(), got.begin() + count));
            EXPECT_EQ(0xee, got[keys.size()]); // nothing written past the count
        }
    }
}

} // namespace
