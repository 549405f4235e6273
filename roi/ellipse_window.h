// SPDX-License-Identifier: Apache-2.0
// The ellipse's window: the bounds of its boundary samples, one pixel apart
// along the radiusX axis, and of their mirror images through the centre,
// clipped to the mask. The samples are the ones the definition takes (t =
// -radiusX, then t + 1 in float32 while t <= radiusX), and the window is
// exactly theirs; but most ellipses need only the samples about the
// extremes of the arc, and otherwise only those that can still move a
// clipped bound are taken, so the cost follows the part of the window
// inside the mask, not the radius.
#pragma once

#include <stdint.h>

#include "mvsupport.h"
#include "roi/paint.h"

// invX is 1 / (radiusX * radiusX) in float32, as the pixel test forms it.
// Counts the samples taken in work->samples (work may be null).
IroiWindow iroiEllipseWindow(const IroiMask* mask, const IroiEllipseParams* p, float invX, IroiWork* work);
