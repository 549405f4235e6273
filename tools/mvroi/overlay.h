// SPDX-License-Identifier: Apache-2.0
// The picture for checking an ROI by eye: the region tinted over the given
// image, its bounding box outlined.
#pragma once

#include "png_io.h"

#include "mvsupport.h"

#include <cstdint>

namespace mvroi {

// picture is RGB of the mask's size; mask holds one byte per pixel, 0 outside.
// An empty box (nothing drawn) is not outlined.
void paintOverlay(Picture* picture, const uint8_t* mask, const IroiBox& box);

} // namespace mvroi
