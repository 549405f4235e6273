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
import ctypes
from typing import List, Union

import numpy as np

from . import _check
from ._lib import _declare, c_int32, IroiBox, lib

RLE = dict

_i32_p = ctypes.POINTER(c_int32)
_declare("iroiCocoToText", c_int32, ctypes.c_void_p, c_int32, ctypes.c_char_p, c_int32, _i32_p)
_declare("iroiCocoFromText", c_int32, ctypes.c_char_p, c_int32, ctypes.c_void_p, c_int32, _i32_p)
_declare("iroiCocoMeasure", c_int32, ctypes.c_void_p, c_int32, c_int32, ctypes.POINTER(ctypes.c_int64),
         ctypes.POINTER(IroiBox))
_ERR_REGION_BAD_COCO = -3108
_UINT32_MAX = 2**32 - 1
_MAX_GROUPS = 7  # characters of one count at most


def run_counts(mask) -> List[int]:
    """The column-major run lengths of a 2-D mask, starting with a run of zeros."""
    return _mask_counts(_mask_array(mask)).tolist()


def compress(counts) -> str:
    """The compressed text of a list of run counts (each 0..2**32 - 1)."""
    array = _uint32_counts(counts)
    capacity = _MAX_GROUPS * len(array)
    text = ctypes.create_string_buffer(max(capacity, 1))
    length = c_int32()
    code = lib.iroiCocoToText(array.ctypes.data, len(array), text, capacity, ctypes.byref(length))
    if code != 0:
        raise RuntimeError(f"iroiCocoToText failed with {code}")
    return text.raw[:length.value].decode("ascii")


def decompress(text: Union[str, bytes]) -> List[int]:
    """The run counts of a compressed text; ValueError on malformed text."""
    return _text_counts(text).tolist()


def encode(mask, *, compressed: bool = True) -> RLE:
    """{"size": [h, w], "counts": str (or the list of ints when compressed=False)}."""
    array = _mask_array(mask)
    return from_counts(int(array.shape[0]), int(array.shape[1]), _mask_counts(array), compressed)


def decode(rle: RLE, *, value: int = 1) -> np.ndarray:
    """The (h, w) uint8 mask of an RLE, `value` (1 unless told) where set, 0 elsewhere."""
    height, width, counts = counts_array(rle)
    value = _check.integer("value", value)
    if not 0 <= value <= 255:
        raise ValueError(f"value must be 0..255, got {value}")
    if not _region_size(width, height):
        return _numpy_decode(height, width, counts, value)
    return _region_module().Region._from_counts(width, height, counts).to_mask(value)


def area(rle: RLE) -> int:
    """Number of set pixels."""
    height, _, counts = counts_array(rle)
    return _measure(height, counts)[0]


def bbox(rle: RLE) -> List[float]:
    """[x, y, width, height] of the set pixels, [0, 0, 0, 0] when there are none."""
    height, _, counts = counts_array(rle)
    _, box = _measure(height, counts)
    if box.maxCol < box.minCol:
        return [0.0, 0.0, 0.0, 0.0]
    return [float(box.minCol), float(box.minRow), float(box.maxCol - box.minCol + 1),
            float(box.maxRow - box.minRow + 1)]


def from_counts(height, width, counts, compressed) -> RLE:
    """The RLE dict of run counts (a uint32 array)."""
    return {"size": [height, width], "counts": compress(counts) if compressed else counts.tolist()}


def counts_array(rle):
    """(height, width, counts as a C-contiguous uint32 array) of a checked RLE."""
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
        counts = _text_counts(raw)
    else:
        counts = _uint32_counts(raw, "rle['counts']")
    covered = int(counts.sum(dtype=np.uint64))
    if covered != height * width:
        raise ValueError(f"rle['counts'] covers {covered} pixels, size {height} x {width} "
                         f"has {height * width}")
    return height, width, counts


# ---------------------------------------------------------------- helpers

def _measure(height, counts):
    """(area, IroiBox) of checked counts, by the library."""
    set_pixels, box = ctypes.c_int64(), IroiBox(0, 0, -1, -1)
    if height >= 1:  # otherwise no pixel at all
        code = lib.iroiCocoMeasure(counts.ctypes.data, len(counts), height, ctypes.byref(set_pixels),
                                   ctypes.byref(box))
        if code != 0:
            raise RuntimeError(f"iroiCocoMeasure failed with {code}")
    return set_pixels.value, box


def _region_module():
    from . import region  # region imports this module: bound late
    return region


def _region_size(width, height):
    """Whether the library holds a region of this size (otherwise numpy does the work)."""
    return width >= 1 and height >= 1 and (width + 8) * height <= 2**31 - 1


def _mask_counts(array):
    height, width = array.shape
    if not _region_size(width, height):
        return _numpy_counts(array)
    return _region_module().Region.from_mask(array).coco_counts()


def _numpy_counts(array):
    """run_counts() read from every pixel in numpy, for sizes no region holds."""
    flat = array.ravel(order="F") != 0
    changes = np.flatnonzero(flat[1:] != flat[:-1]) + 1
    edges = np.concatenate(([0], changes, [flat.size]))
    counts = np.diff(edges)
    if flat.size and flat[0]:
        counts = np.concatenate(([0], counts))
    return counts.astype(np.uint32)


def _numpy_decode(height, width, counts, value):
    """decode() by repeating every count, for sizes no region holds."""
    flat = np.repeat(np.arange(len(counts)) % 2, counts).astype(np.uint8) * np.uint8(value)
    return flat.reshape(width, height).T.copy()


def _uint32_counts(values, name="counts"):
    try:
        array = np.asarray(values)
    except ValueError:
        array = None
    if array is not None and array.ndim == 1 and array.size == 0:
        return np.zeros(0, dtype=np.uint32)
    if array is None or array.ndim != 1 or array.dtype.kind not in "iu":
        raise TypeError(f"{name} must be a str, bytes or a list of ints")
    if array.size and (array.min() < 0):
        raise ValueError(f"{name} holds a negative run")
    if array.size and array.max() > _UINT32_MAX:
        raise ValueError(f"{name} holds a run above 2**32 - 1")
    return np.ascontiguousarray(array, dtype=np.uint32)


def _text_counts(text):
    """The counts of a compressed text as a uint32 array; ValueError with the fault on malformed text."""
    if isinstance(text, str):
        try:
            raw = text.encode("ascii")
        except UnicodeEncodeError as error:
            raise ValueError(f"counts: character {text[error.start]!r} at {error.start} is outside '0'..'o'") from None
    elif isinstance(text, (bytes, bytearray)):
        raw = bytes(text)
    else:
        raise TypeError(f"counts must be str, bytes or a list of ints, got {type(text).__name__}")
    counts = np.empty(max(len(raw), 1), dtype=np.uint32)  # one count a character at most
    count = c_int32()
    code = lib.iroiCocoFromText(raw, len(raw), counts.ctypes.data, len(counts), ctypes.byref(count))
    if code == _ERR_REGION_BAD_COCO:
        raise ValueError(_text_fault(raw))
    if code != 0:
        raise RuntimeError(f"iroiCocoFromText failed with {code}")
    return counts[:count.value]


def _text_fault(raw):
    codes = np.frombuffer(raw, dtype=np.uint8)
    outside = np.flatnonzero((codes < 48) | (codes > 111))
    if outside.size:
        at = int(outside[0])
        return f"counts: character {chr(raw[at])!r} at {at} is outside '0'..'o'"
    if (codes[-1] - 48) & 0x20:
        return "counts: the text ends inside a number"
    return "counts: a number of more than 7 groups, or a run below 0 or above 2**32 - 1"


def _mask_array(mask):
    array = np.asarray(mask)
    if array.dtype.kind not in "biu":
        raise TypeError(f"mask must be a bool or integer array, got dtype {array.dtype}")
    if array.ndim != 2:
        raise ValueError(f"mask must be 2-D (height, width), got shape {array.shape}")
    return array
