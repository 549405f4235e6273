// SPDX-License-Identifier: Apache-2.0
// The runs of a circle's or a ring's row against the distance test column
// by column, on rows built so that a rim passes within rounding of a
// column: there the guessed ends are off by one and the row must still
// come out exact, whether the search settles it or the check that no
// column lies in the hole.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "roi/ring.h"
#include "support/hash.h"

namespace {

// The pixel test of the ring, as the definition forms it.
bool passes(float centerCol, float dy, float inner, float outer, int32_t j) {
    const float dx = static_cast<float>(j) - centerCol;
    const float d = sqrtf(dx * dx + dy * dy);
    return outer >= d && d >= inner;
}

std::string runsText(const std::vector<IroiSpan>& runs) {
    std::string out;
    for (const IroiSpan& r : runs) out += " " + std::to_string(r.first) + ".." + std::to_string(r.last);
    return out.empty() ? " none" : out;
}

std::vector<IroiSpan> expectedRuns(float centerCol, float dy, float inner, float outer, int32_t c0, int32_t c1) {
    std::vector<IroiSpan> runs;
    for (int32_t j = c0; j <= c1; ++j) {
        if (!passes(centerCol, dy, inner, outer, j)) continue;
        if (!runs.empty() && runs.back().last == j - 1) runs.back().last = j;
        else runs.push_back({j, j});
    }
    return runs;
}

// A radius whose rim crosses the row dy at `reach` from the centre, give
// or take a float step of the result.
float rimThrough(float dy, double reach, int32_t steps) {
    float r = static_cast<float>(std::sqrt(static_cast<double>(dy) * dy + reach * reach));
    for (int32_t k = 0; k < steps; ++k) r = std::nextafter(r, INFINITY);
    for (int32_t k = 0; k > steps; --k) r = std::nextafter(r, 0.0f);
    return r;
}

TEST(IroiRingRuns, RimsWithinRoundingOfAColumn) {
    SplitMix rng(0x71e6ull);
    // Centres on, beside and between whole columns, some a few float steps
    // off (below 2^-20, where a guess rounds the wrong way).
    const double fractions[] = {0, 0.5, 0.25, 0.75, 1.0 / 4194304, -1.0 / 4194304, 1.0 / 2097152, 0.5 + 1.0 / 4194304,
                                0.3};
    const double nudges[] = {0, 1.0 / 4194304, -1.0 / 4194304, 1e-7, -1e-7, 0.5};
    int64_t rows = 0, holes = 0;
    for (int32_t n = 0; n < 60000; ++n) {
        const float centerCol = static_cast<float>(4 + rng.below(40) + fractions[rng.below(9)]);
        const float dy = rng.below(4) == 0 ? 0.0f : static_cast<float>(rng.below(12)) + static_cast<float>(fractions[rng.below(9)]);
        // Each rim through (nearly) a column: the reach from the centre to
        // a whole column, nudged by a hair.
        const double outerReach = std::fabs(std::round(centerCol) + rng.below(12) - centerCol) + nudges[rng.below(6)];
        const float outer = rimThrough(dy, outerReach, static_cast<int32_t>(rng.below(3)) - 1);
        const double innerReach = std::fabs(std::round(centerCol) + rng.below(4) - centerCol) + nudges[rng.below(6)];
        const float inner = rng.below(4) == 0 ? 0.0f : rimThrough(dy, innerReach, static_cast<int32_t>(rng.below(3)) - 1);
        const int32_t c0 = rng.below(3) == 0 ? static_cast<int32_t>(centerCol) - rng.below(6) : 0;
        const int32_t c1 = rng.below(3) == 0 ? static_cast<int32_t>(centerCol) + rng.below(6) : 63;
        IroiRingRow row = iroiRingOf(centerCol, inner, outer);
        row.dy2 = dy * dy;
        IroiSpan got[IROI_RING_MAX_RUNS];
        const int32_t count = iroiRingRuns(&row, c0 < 0 ? 0 : c0, c1, got);
        const std::vector<IroiSpan> want = expectedRuns(centerCol, dy, inner, outer, c0 < 0 ? 0 : c0, c1);
        const std::vector<IroiSpan> have(got, got + count);
        ++rows;
        if (want.size() == 2) ++holes;
        bool same = want.size() == have.size();
        for (size_t k = 0; same && k < want.size(); ++k)
            same = want[k].first == have[k].first && want[k].last == have[k].last;
        ASSERT_TRUE(same) << "centre " << centerCol << " dy " << dy << " inner " << inner << " outer " << outer
                          << " columns " << c0 << ".." << c1 << ": want" << runsText(want) << ", got"
                          << runsText(have);
    }
    EXPECT_LT(rows / 10, holes); // rows with a hole in the run are well represented
}

// A batch of rows is settled four rows to a vector from the guesses of its
// outer run and its hole: batches of every length from 1 to 16 starting
// anywhere about the centre (so that a vector holds rows above and below
// it, rows past the rim and rows past the batch's end), rims through pixel
// centres so that some rows' guesses are off and those rows alone are
// searched, holes that close within the batch, and windows clipped on
// either side of the ring.
TEST(IroiRingRuns, BatchesOfRowsSettledTogether) {
    SplitMix rng(0xba7cull);
    const double fractions[] = {0, 0.5, 0.25, 1.0 / 4194304, -1.0 / 4194304, 0.3};
    int64_t rows = 0, holes = 0;
    for (int32_t n = 0; n < 6000; ++n) {
        const float centerCol = static_cast<float>(20 + rng.below(20) + fractions[rng.below(6)]);
        const float centerRow = static_cast<float>(10 + rng.below(10) + fractions[rng.below(6)]);
        const float outer = rng.below(2) == 0 ? std::sqrt(static_cast<float>(rng.below(400))) : rng.uniform(0, 19);
        const int32_t holeSquares = static_cast<int32_t>(outer * outer) + 2;
        const float inner = rng.below(4) == 0   ? 0.0f
                            : rng.below(2) == 0 ? std::sqrt(static_cast<float>(rng.below(holeSquares)))
                                                : rng.uniform(0, outer);
        const int32_t c0 = rng.below(3) == 0 ? static_cast<int32_t>(centerCol) - rng.below(8) : 0;
        const int32_t c1 = rng.below(3) == 0 ? static_cast<int32_t>(centerCol) + rng.below(8) : 63;
        const int32_t count = 1 + rng.below(IROI_RING_BATCH_ROWS);
        const int32_t top = static_cast<int32_t>(centerRow) - 20 + rng.below(30);
        const IroiRingRow ring = iroiRingOf(centerCol, inner, outer);
        IroiRingRowsRuns got;
        iroiRingRowsRuns(&ring, centerRow, top, count, c0, c1, &got);
        for (int32_t k = 0; k < count; ++k) {
            const float dy = static_cast<float>(top + k) - centerRow;
            const std::vector<IroiSpan> want = expectedRuns(centerCol, dy, inner, outer, c0, c1);
            const std::vector<IroiSpan> have(got.runs[k], got.runs[k] + got.counts[k]);
            ++rows;
            if (want.size() == 2) ++holes;
            bool same = want.size() == have.size();
            for (size_t m = 0; same && m < want.size(); ++m)
                same = want[m].first == have[m].first && want[m].last == have[m].last;
            ASSERT_TRUE(same) << "centre " << centerCol << ", " << centerRow << " inner " << inner << " outer "
                              << outer << " columns " << c0 << ".." << c1 << " row " << top + k << " of " << top
                              << "+" << count << ": want" << runsText(want) << ", got" << runsText(have);
        }
    }
    EXPECT_LT(rows / 20, holes);
}

} // namespace
