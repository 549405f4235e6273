// SPDX-License-Identifier: Apache-2.0
// The picture for checking an ROI by eye: the region tinted over the given
// image, its bounding box outlined.
#pragma once

#include "png_io.h"

#include "mvsupport.h"

#include <cstdint>
#include <vector>

namespace mvroi {

// image is RGB of the mask's size; mask holds 0 or 255 per pixel.
Picture makeOverlay(const Picture& image, const std::vector<uint8_t>& mask, const IroiBox& box);

// The mask as a one-channel picture.
Picture maskPicture(int width, int height, const std::vector<uint8_t>& mask);

} // namespace mvroi
