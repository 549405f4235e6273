// SPDX-License-Identifier: Apache-2.0
// Masks as COCO run-length encoding, in the compressed text form that
// pycocotools reads ({"size": [h, w], "counts": "..."}).
//
// Runs are taken in column-major order (down each column, columns left to
// right) over set (nonzero) and clear pixels, alternating and starting with
// a run of clear pixels, which is 0 long when the first pixel is set.
// The text form writes each count, from the fourth on, as its difference
// from the count two before; each value is cut into 5-bit chunks, least
// significant first, 0x20 marking that another chunk follows and 0x10 being
// the sign bit of the last chunk; each chunk is written as the character
// chunk + 48.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mvsupport.h"

namespace mvroi {

// Run lengths of a row-major mask of width x height bytes (row stride width).
std::vector<uint32_t> cocoRunLengths(const uint8_t* pixels, int width, int height);

// The compressed text form of the run lengths.
std::string cocoCountsText(const std::vector<uint32_t>& counts);

// The compressed text of a region's run lengths, taken from its runs
// without a W x H image; false when the library could not (no memory).
bool regionCountsText(const IroiRegion* region, std::string* text);

} // namespace mvroi
