# SPDX-License-Identifier: Apache-2.0
import numpy as np


def mask_from_runs(width, height, runs):
    """A (height, width) uint8 mask with 255 in {row: [(first col, last col), ...]}."""
    mask = np.zeros((height, width), dtype=np.uint8)
    for row, spans in runs.items():
        for first, last in spans:
            mask[row, first:last + 1] = 255
    return mask
