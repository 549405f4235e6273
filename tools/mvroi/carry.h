// SPDX-License-Identifier: Apache-2.0
// Carrying a shape from the coordinates of its frame to image coordinates.
//
// Positions (centres, polygon vertices) go through the library's own
// frame-to-image mapping. Lengths and angles follow the linear part of the
// chain's map (chain.h), because the ROI shapes take lengths and angles,
// not points.
#pragma once

#include "chain.h"
#include "inspection.h"
#include "json_reader.h"
#include "shape_kinds.h"

#include "mvsupport.h"

namespace mvroi {

// Fills *out (kind, mode and image-coordinate parameters). frame is the
// library's record of the shape's frame, already placed. On failure says
// why in *error.
CarryResult carryShape(const Inspection& inspection, size_t index, const CordFrame* frame, IroiShape* out,
                       InputError* error);

} // namespace mvroi
