// SPDX-License-Identifier: Apache-2.0
// COCO text fuzz target: the first byte picks a height and a capacity
// split, the rest is a text. A text the decoder takes must round-trip
// through the encoder to counts equal to its own and to a fixed point of
// the encoder; every short capacity must give the code, the length needed
// and only a prefix written (guard bytes after each buffer stay intact);
// a refused text leaves *count alone; the area and box of the counts must
// be those of the pixels they set, where those are few enough to visit.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "mvsupport.h"

namespace {

constexpr size_t GUARD = 16;
constexpr uint8_t GUARD_BYTE = 0xA5;
constexpr int64_t MAX_VISITED_PIXELS = 1 << 16;

template <typename T> bool guardIntact(const std::vector<T>& buffer, size_t used) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
    for (size_t k = used * sizeof(T); k < buffer.size() * sizeof(T); ++k)
        if (bytes[k] != GUARD_BYTE) return false;
    return true;
}

template <typename T> std::vector<T> guarded(size_t used) {
    std::vector<T> buffer(used + GUARD);
    std::memset(buffer.data(), GUARD_BYTE, buffer.size() * sizeof(T));
    return buffer;
}

void checkMeasure(const std::vector<uint32_t>& counts, int32_t height) {
    int64_t area = -1;
    IroiBox box;
    FUZZ_CHECK(iroiCocoMeasure(counts.data(), static_cast<int32_t>(counts.size()), height, &area, &box) == 0, "measure");
    int64_t total = 0;
    for (uint32_t c : counts) total += c;
    if (total > MAX_VISITED_PIXELS) return;
    int64_t set = 0, at = 0;
    IroiBox want{0, 0, -1, -1};
    for (size_t k = 0; k < counts.size(); ++k)
        for (uint32_t p = 0; p < counts[k]; ++p, ++at) {
            if (k % 2 == 0) continue;
            const int32_t col = static_cast<int32_t>(at / height), row = static_cast<int32_t>(at % height);
            if (set++ == 0) want = IroiBox{col, row, col, row};
            want.minCol = std::min(want.minCol, col), want.maxCol = std::max(want.maxCol, col);
            want.minRow = std::min(want.minRow, row), want.maxRow = std::max(want.maxRow, row);
        }
    FUZZ_CHECK(area == set, "area %lld, pixels %lld", static_cast<long long>(area), static_cast<long long>(set));
    FUZZ_CHECK(box.minCol == want.minCol && box.minRow == want.minRow && box.maxCol == want.maxCol &&
                   box.maxRow == want.maxRow,
               "box (%d %d %d %d), pixels' (%d %d %d %d)", box.minCol, box.minRow, box.maxCol, box.maxRow,
               want.minCol, want.minRow, want.maxCol, want.maxRow);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int32_t height = 1 + data[0] % 16;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const int32_t length = static_cast<int32_t>(text.size());

    std::vector<uint32_t> counts = guarded<uint32_t>(text.size());
    int32_t count = -7;
    const int32_t code = iroiCocoFromText(text.data(), length, counts.data(), length, &count);
    FUZZ_CHECK(guardIntact(counts, text.size()), "decoding wrote past its capacity");
    if (code != 0) {
        FUZZ_CHECK(code == ERR_REGION_BAD_COCO, "decoding gave %d", code);
        FUZZ_CHECK(count == -7, "a refused text set *count");
        return 0;
    }
    FUZZ_CHECK(count >= 0 && count <= length, "count %d of %d characters", count, length);
    counts.resize(static_cast<size_t>(count));

    // The encoder's text decodes to the same counts and is its own fixed point.
    std::vector<char> again = guarded<char>(7 * counts.size());
    int32_t againLength = -1;
    FUZZ_CHECK(iroiCocoToText(counts.data(), count, again.data(), 7 * count, &againLength) == 0, "encoding");
    FUZZ_CHECK(guardIntact(again, 7 * counts.size()), "encoding wrote past its capacity");
    FUZZ_CHECK(againLength <= length, "the encoder's text (%d) is longer than the one read (%d)", againLength, length);
    std::vector<uint32_t> back(counts.size() + 1);
    int32_t backCount = -1;
    FUZZ_CHECK(iroiCocoFromText(again.data(), againLength, back.data(), static_cast<int32_t>(back.size()), &backCount) == 0,
               "the encoder's own text is refused");
    back.resize(static_cast<size_t>(backCount));
    FUZZ_CHECK(back == counts, "the counts do not survive a round trip");

    // Short capacities: the code, the full length, a prefix only.
    const int32_t cut = count == 0 ? 0 : static_cast<int32_t>(data[0] / 16 % count);
    if (cut < count) {
        std::vector<uint32_t> part = guarded<uint32_t>(static_cast<size_t>(cut));
        int32_t needed = -1;
        FUZZ_CHECK(iroiCocoFromText(text.data(), length, part.data(), cut, &needed) == ERR_REGION_CAPACITY &&
                       needed == count,
                   "a capacity of %d for %d counts", cut, count);
        FUZZ_CHECK(guardIntact(part, static_cast<size_t>(cut)), "a short capacity was overrun");
        FUZZ_CHECK(std::equal(part.begin(), part.begin() + cut, counts.begin()), "the prefix differs");
        const int32_t textCut = againLength * cut / count;
        std::vector<char> partText = guarded<char>(static_cast<size_t>(textCut));
        FUZZ_CHECK(iroiCocoToText(counts.data(), count, partText.data(), textCut, &needed) == ERR_REGION_CAPACITY &&
                       needed == againLength,
                   "a text capacity of %d for %d characters", textCut, againLength);
        const size_t written = partText.size() - GUARD;
        FUZZ_CHECK(guardIntact(partText, written), "a short text capacity was overrun");
        size_t prefix = 0;
        while (prefix < written && static_cast<uint8_t>(partText[prefix]) != GUARD_BYTE) ++prefix;
        FUZZ_CHECK(std::equal(partText.begin(), partText.begin() + static_cast<std::ptrdiff_t>(prefix), again.begin()),
                   "the text prefix differs");
    }
    checkMeasure(counts, height);
    return 0;
}
