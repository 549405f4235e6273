// SPDX-License-Identifier: Apache-2.0
#include "overlay.h"

namespace mvroi {

namespace {

// Region pixels move this far (out of 256) towards the tint.
constexpr unsigned TINT_WEIGHT = 112;
constexpr uint8_t TINT[3] = {0, 220, 90};
constexpr uint8_t BOX_COLOUR[3] = {255, 40, 200};

uint8_t blend(uint8_t under, uint8_t tint) {
    return static_cast<uint8_t>((under * (256u - TINT_WEIGHT) + tint * TINT_WEIGHT) >> 8);
}

void paint(Picture* p, int col, int row, const uint8_t colour[3]) {
    uint8_t* px = &p->pixels[(static_cast<size_t>(row) * static_cast<size_t>(p->width) + static_cast<size_t>(col)) * 3];
    for (int c = 0; c < 3; ++c) px[c] = colour[c];
}

// The box is the union of the shapes' windows; it may be empty (minimum
// above maximum) when there are no shapes.
void outline(Picture* p, const IroiBox& box) {
    if (box.minCol > box.maxCol || box.minRow > box.maxRow) return;
    for (int col = box.minCol; col <= box.maxCol; ++col) {
        paint(p, col, box.minRow, BOX_COLOUR);
        paint(p, col, box.maxRow, BOX_COLOUR);
    }
    for (int row = box.minRow; row <= box.maxRow; ++row) {
        paint(p, box.minCol, row, BOX_COLOUR);
        paint(p, box.maxCol, row, BOX_COLOUR);
    }
}

} // namespace

void paintOverlay(Picture* picture, const uint8_t* mask, const IroiBox& box) {
    size_t count = static_cast<size_t>(picture->width) * static_cast<size_t>(picture->height);
    uint8_t* px = picture->pixels.data();
    for (size_t k = 0; k < count; ++k)
        if (mask[k] != 0)
            for (size_t c = 0; c < 3; ++c) px[k * 3 + c] = blend(px[k * 3 + c], TINT[c]);
    outline(picture, box);
}

} // namespace mvroi
