# SPDX-License-Identifier: Apache-2.0
"""COCO run-length encoding of masks, in the forms COCO annotation files use.

An RLE is {"size": [height, width], "counts": ...}. The pixels are read in
column-major order (down the first column, then the next); counts are the
lengths of alternating runs of 0 and 1 pixels, starting with a run of 0
(of length 0 when the first pixel is set). Uncompressed, counts is that list
of ints. Compressed, it is a str: count k (from the fourth on, k >= 3, minus
count k - 2) is written as 5-bit groups, least significant first, each group
a character of value group + 48, with 0x20 added on every group but the last;
the last group's 0x10 bit is the sign.

Any nonzero pixel of a mask given to encode() is a 1.
"""
from typing import List, Union

import numpy as np

from . import _check

RLE = dict


def run_counts(mask) -> List[int]:
    """The column-major run lengths of a 2-D mask, starting with a run of zeros."""
    array = _mask_array(mask)
    flat = array.ravel(order="F") != 0
    changes = np.flatnonzero(flat[1:] != flat[:-1]) + 1
    edges = np.concatenate(([0], changes, [flat.size]))
    counts = np.diff(edges).tolist()
    if flat.size and flat[0]:
        counts.insert(0, 0)
    return counts


def compress(counts) -> str:
    """The compressed text of a list of run counts."""
    out = []
    for k, count in enumerate(counts):
        x = int(count) - (int(counts[k - 2]) if k > 2 else 0)
        more = True
        while more:
            group = x & 0x1F
            x >>= 5
            more = x != -1 if group & 0x10 else x != 0
            out.append(chr(group + (0x20 if more else 0) + 48))
    return "".join(out)


def decompress(text: Union[str, bytes]) -> List[int]:
    """The run counts of a compressed text; ValueError on malformed text."""
    if isinstance(text, (bytes, bytearray)):
        text = text.decode("ascii", errors="replace")
    if not isinstance(text, str):
        raise TypeError(f"counts must be str, bytes or a list of ints, got {type(text).__name__}")
    counts: List[int] = []
    x = shift = 0
    for position, char in enumerate(text):
        c = ord(char) - 48
        if not 0 <= c < 64:
            raise ValueError(f"counts: character {char!r} at {position} is outside '0'..'o'")
        x |= (c & 0x1F) << shift
        shift += 5
        if c & 0x20:
            continue
        if c & 0x10:
            x -= 1 << shift
        if len(counts) > 2:
            x += counts[-2]
        counts.append(x)
        x = shift = 0
    if shift:
        raise ValueError("counts: the text ends inside a number")
    return counts


def encode(mask, *, compressed: bool = True) -> RLE:
    """{"size": [h, w], "counts": str (or the list of ints when compressed=False)}."""
    array = _mask_array(mask)
    counts = run_counts(array)
    return {"size": [int(array.shape[0]), int(array.shape[1])],
            "counts": compress(counts) if compressed else counts}


def decode(rle: RLE, *, value: int = 1) -> np.ndarray:
    """The (h, w) uint8 mask of an RLE, `value` (1 unless told) where set, 0 elsewhere."""
    height, width, counts = _parse(rle)
    value = _check.integer("value", value)
    if not 0 <= value <= 255:
        raise ValueError(f"value must be 0..255, got {value}")
    flat = np.repeat(np.arange(len(counts)) % 2, counts).astype(np.uint8) * np.uint8(value)
    return flat.reshape(width, height).T.copy()


def area(rle: RLE) -> int:
    """Number of set pixels."""
    _, _, counts = _parse(rle)
    return int(sum(counts[1::2]))


def bbox(rle: RLE) -> List[float]:
    """[x, y, width, height] of the set pixels, [0, 0, 0, 0] when there are none."""
    height, _, counts = _parse(rle)
    ends = np.cumsum(np.asarray(counts, dtype=np.int64))
    starts = ends - counts
    first, last = starts[1::2], ends[1::2] - 1
    keep = last >= first
    first, last = first[keep], last[keep]
    if first.size == 0:
        return [0.0, 0.0, 0.0, 0.0]
    col0, col1 = first // height, last // height
    if np.any(col0 != col1):  # a run across a column end covers the last row and the first
        row0, row1 = 0, height - 1
    else:
        row0, row1 = int((first % height).min()), int((last % height).max())
    x0, x1 = int(col0.min()), int(col1.max())
    return [float(x0), float(row0), float(x1 - x0 + 1), float(row1 - row0 + 1)]


def _mask_array(mask):
    array = np.asarray(mask)
    if array.dtype.kind not in "biu":
        raise TypeError(f"mask must be a bool or integer array, got dtype {array.dtype}")
    if array.ndim != 2:
        raise ValueError(f"mask must be 2-D (height, width), got shape {array.shape}")
    return array


def _parse(rle):
    """(height, width, counts as a list of ints) of a checked RLE."""
    if not isinstance(rle, dict) or "size" not in rle or "counts" not in rle:
        raise TypeError("rle must be a dict with 'size' and 'counts'")
    size = rle["size"]
    if not isinstance(size, (list, tuple)) or len(size) != 2:
        raise ValueError(f"rle['size'] must be [height, width], got {size!r}")
    height, width = (_check.integer("rle['size']", v) for v in size)
    if height < 0 or width < 0:
        raise ValueError(f"rle['size'] must not be negative, got {size!r}")
    raw = rle["counts"]
    if isinstance(raw, (str, bytes, bytearray)):
        counts = decompress(raw)
    else:
        try:
            counts = [_check.integer("rle['counts']", v) for v in raw]
        except TypeError:
            raise TypeError("rle['counts'] must be a str, bytes or a list of ints") from None
    if any(c < 0 for c in counts):
        raise ValueError("rle['counts'] holds a negative run")
    if sum(counts) != height * width:
        raise ValueError(f"rle['counts'] covers {sum(counts)} pixels, size {height} x {width} "
                         f"has {height * width}")
    return height, width, counts
