# SPDX-License-Identifier: Apache-2.0
"""ROI regions: the pixels of a W x H image as runs, never as a W x H array.

A Region holds, for each row, sorted and disjoint inclusive column ranges
(runs). Shapes are drawn straight into runs (`Mask.region`), and algebra,
measurements, image statistics and the COCO run lengths all cost in
proportion to the region's rows and runs, not to the image's pixels.

Invariants: a Region never changes once made (every operator and
constructor returns a new one), so its runs stay where the library put
them, and `.runs`, a read-only view of them, keeps the region's memory
alive as long as the view lives; calls that only read a region may run on
any number of threads at once. Every library call releases the GIL.
"""
import ctypes
import weakref
from typing import NamedTuple, Optional

import numpy as np

from . import _check
from ._lib import _declare, c_int32, c_void_p, IroiBox, IroiSize, lib, result_text
from .roi import Box, check_size

ERR_NULL_ARGUMENT = -1111
ERR_BAD_MASK_SIZE = -3002
ERR_MASK_NO_MEMORY = -3003
ERR_REGION_SIZE_MISMATCH = -3101
ERR_REGION_BAD_STRIDE = -3104
ERR_REGION_BAD_POLYGON = -3105
ERR_REGION_NO_MEMORY = -3106
ERR_REGION_CAPACITY = -3107
ERR_REGION_BAD_COCO = -3108

UNION, INTERSECTION, DIFFERENCE, XOR = 1, 2, 3, 4
_PIXEL_TYPES = {np.dtype(np.uint8): 1, np.dtype(np.uint16): 2, np.dtype(np.float32): 3}
_UINT32_MAX = 2**32 - 1


class IroiMoments(ctypes.Structure):
    _fields_ = [("area", ctypes.c_int64), ("box", IroiBox), ("centroidCol", ctypes.c_double),
                ("centroidRow", ctypes.c_double), ("mu20", ctypes.c_double), ("mu11", ctypes.c_double),
                ("mu02", ctypes.c_double)]


class IroiStats(ctypes.Structure):
    _fields_ = [("count", ctypes.c_int64), ("nanCount", ctypes.c_int64), ("sum", ctypes.c_double),
                ("min", ctypes.c_double), ("max", ctypes.c_double), ("mean", ctypes.c_double),
                ("variance", ctypes.c_double)]


assert ctypes.sizeof(IroiMoments) == 64 and ctypes.sizeof(IroiStats) == 56

_u32_p = ctypes.POINTER(ctypes.c_uint32)
_i32_p = ctypes.POINTER(c_int32)
_declare("iroiRegionCreate", c_int32, ctypes.POINTER(c_void_p), ctypes.POINTER(IroiSize))
_declare("iroiRegionRelease", c_int32, c_void_p)
_declare("iroiRegionProcess", c_int32, c_void_p, c_void_p, ctypes.POINTER(IroiBox))
_declare("iroiRegionRuns", c_int32, c_void_p, ctypes.POINTER(c_void_p), _i32_p)
_declare("iroiRegionCombine", c_int32, c_void_p, c_void_p, c_void_p, c_int32)
_declare("iroiRegionPolygon", c_int32, c_void_p, c_void_p, c_int32)
_declare("iroiRegionFromMask", c_int32, c_void_p, c_void_p, c_int32)
_declare("iroiRegionPaint", c_int32, c_void_p, c_void_p, c_int32, ctypes.c_uint8)
_declare("iroiRegionMoments", c_int32, c_void_p, ctypes.POINTER(IroiMoments))
_declare("iroiRegionStats", c_int32, c_void_p, c_void_p, c_int32, c_int32, ctypes.POINTER(IroiStats))
_declare("iroiRegionCoco", c_int32, c_void_p, _u32_p, c_int32, _i32_p)
_declare("iroiRegionFromCoco", c_int32, c_void_p, _u32_p, c_int32)


class Moments(NamedTuple):
    area: int
    box: Optional[Box]     # tight box of the pixels; None when the region is empty
    centroid_col: float    # mean column and row, pixel centres at integers (NaN when empty)
    centroid_row: float
    mu20: float            # central second moments: means of dc**2, dc*dr, dr**2
    mu11: float
    mu02: float


class Stats(NamedTuple):
    count: int      # pixels counted: the region's pixels that are not NaN
    nan_count: int  # NaN pixels of the region (float32 images only)
    sum: float      # exact for integer images
    min: float      # min, max, mean and variance are NaN when nothing is counted
    max: float
    mean: float
    variance: float  # population variance


_TEXTS = {
    ERR_NULL_ARGUMENT: "a required pointer is null",
    ERR_BAD_MASK_SIZE: "size out of range",
    ERR_MASK_NO_MEMORY: "no memory for the region",
    ERR_REGION_NO_MEMORY: "no memory for the region's runs",
    ERR_REGION_SIZE_MISMATCH: "the sizes differ",
    ERR_REGION_BAD_STRIDE: "a row stride below the width",
    ERR_REGION_BAD_POLYGON: "fewer than 3 vertices, or a NaN one",
    ERR_REGION_CAPACITY: "the buffer is too short",
    ERR_REGION_BAD_COCO: "the counts do not cover the size, or the text is malformed",
}


def check(code, what):
    """Raises the Python exception for a negative library result: MemoryError, ValueError or RuntimeError."""
    if code >= 0:
        return
    text = _TEXTS.get(code) or result_text(code)
    if code in (ERR_REGION_NO_MEMORY, ERR_MASK_NO_MEMORY):
        raise MemoryError(f"{what}: {text}")
    if code in (ERR_REGION_SIZE_MISMATCH, ERR_REGION_BAD_STRIDE, ERR_REGION_BAD_POLYGON, ERR_REGION_BAD_COCO,
                ERR_BAD_MASK_SIZE):
        raise ValueError(f"{what}: {text}")
    raise RuntimeError(f"{what} failed with {code}: {text}")


class _RegionHandle:
    """Owns one library region; freed when neither its Region nor any view of its runs is left."""

    def __init__(self, width, height):
        pointer = ctypes.c_void_p()
        check(lib.iroiRegionCreate(ctypes.byref(pointer), ctypes.byref(IroiSize(width, height))), "iroiRegionCreate")
        self.pointer = pointer.value
        finalizer = weakref.finalize(self, lib.iroiRegionRelease, self.pointer)
        finalizer.atexit = False  # views may still be read at exit; the process frees the memory then


def _size_of(array, name):
    if array.ndim != 2:
        raise ValueError(f"{name} must be 2-D (height, width), got shape {array.shape}")
    height, width = array.shape
    width, height = check_size(width, height)
    return width, height


def _row_stride(array, name, copy_allowed):
    """(array, row stride in bytes): the array itself when its columns are next to each other and its rows
    at least a row apart, else a C-contiguous copy (or ValueError when no copy is allowed)."""
    item, (rows, cols) = array.itemsize, array.shape
    row_bytes = item * cols
    stride = row_bytes if rows == 1 else array.strides[0]
    if (cols > 1 and array.strides[1] != item) or not row_bytes <= stride < 2**31:
        if not copy_allowed:
            raise ValueError(f"{name} must have its columns next to each other and its rows at least a row "
                             f"apart (strides {array.strides}); pass a C-contiguous array or a view of rows of one")
        array, stride = np.ascontiguousarray(array), row_bytes
    if stride >= 2**31:
        raise ValueError(f"{name}: rows of {stride} bytes are too long for the library (at most 2**31 - 1)")
    return array, stride


def _points(points):
    """Vertices as a C-contiguous (N, 2) float32 array, from (N, 2), (N, 1, 2) or a flat [x0, y0, x1, y1, ...]."""
    try:
        array = np.asarray(points)
    except ValueError as error:
        raise ValueError(f"points must be (N, 2), (N, 1, 2) or a flat [x0, y0, x1, y1, ...]: {error}") from None
    if array.dtype.kind not in "fiu":
        raise TypeError(f"points must hold real numbers, got dtype {array.dtype}")
    if array.ndim == 3 and array.shape[1:] == (1, 2):  # a contour as findContours gives it
        array = array.reshape(-1, 2)
    elif array.ndim == 1 and array.size % 2 == 0:      # a COCO polygon
        array = array.reshape(-1, 2)
    elif not (array.ndim == 2 and array.shape[1] == 2):
        raise ValueError(f"points must have shape (N, 2), (N, 1, 2) or (2N,), got {array.shape}")
    if len(array) < 3:
        raise ValueError(f"a polygon needs at least 3 vertices, got {len(array)}")
    with np.errstate(over="ignore"):  # values beyond float32 become inf, refused below
        vertices = np.ascontiguousarray(array, dtype=np.float32)
    if not np.isfinite(vertices).all():
        bad = int(np.flatnonzero(~np.isfinite(vertices).all(axis=1))[0])
        raise ValueError(f"points[{bad}] must be finite as float32, got {array[bad].tolist()}")
    return vertices


class Region:
    """A set of pixels of a width x height image, held as runs; immutable.

    Made by Mask(w, h).region(shapes), Region.polygon(points, w, h),
    Region.from_mask(array), Region.from_coco(rle), or Region(w, h) (empty);
    combined with | (union), & (intersection), - (difference) and ^ (xor).
    """

    __slots__ = ("width", "height", "_handle", "_moments", "__weakref__")

    def __init__(self, width: int, height: int):
        self.width, self.height = check_size(width, height)
        self._handle = _RegionHandle(self.width, self.height)
        self._moments = None

    @property
    def _pointer(self):
        return self._handle.pointer

    # ------------------------------------------------------------ makers
    @classmethod
    def _drawn(cls, width, height, records):
        region = cls(width, height)
        records = bytearray(records)  # the library closes polygon records in place
        raw = (ctypes.c_char * len(records)).from_buffer(records)
        box = IroiBox()
        check(lib.iroiRegionProcess(region._pointer, raw, ctypes.byref(box)), "iroiRegionProcess")
        return region

    @classmethod
    def polygon(cls, points, width: int, height: int) -> "Region":
        """The polygon of any number (3 or more) of (x, y) vertices, by the even-odd rule of Polygon.

        points: an (N, 2) array or list, an (N, 1, 2) contour as cv2.findContours
        gives it, or a flat COCO list [x0, y0, x1, y1, ...]. Coordinates are the
        pixel grid's (x = column, y = row, pixels tested at integers), taken as given.
        """
        vertices = _points(points)
        region = cls(width, height)
        check(lib.iroiRegionPolygon(region._pointer, vertices.ctypes.data, len(vertices)), "iroiRegionPolygon")
        return region

    @classmethod
    def from_mask(cls, mask) -> "Region":
        """The nonzero pixels of a 2-D (height, width) array (any integer or bool dtype, any strides)."""
        array = np.asarray(mask)
        if array.dtype.kind not in "biu":
            raise TypeError(f"mask must be a bool or integer array, got dtype {array.dtype}")
        width, height = _size_of(array, "mask")
        if array.itemsize != 1:
            array = (array != 0).view(np.uint8)
        array, stride = _row_stride(array, "mask", copy_allowed=True)
        region = cls(width, height)
        check(lib.iroiRegionFromMask(region._pointer, array.ctypes.data, stride), "iroiRegionFromMask")
        return region

    @classmethod
    def from_coco(cls, rle) -> "Region":
        """The pixels of a COCO RLE dict ({"size": [h, w], "counts": str or list of ints})."""
        from . import rle as coco
        height, width, counts = coco.counts_array(rle)
        return cls._from_counts(width, height, counts)

    @classmethod
    def _from_counts(cls, width, height, counts):
        region = cls(width, height)
        check(lib.iroiRegionFromCoco(region._pointer, counts.ctypes.data_as(_u32_p), len(counts)),
              "iroiRegionFromCoco")
        return region

    # ------------------------------------------------------------ algebra
    def _combine(self, other, op, symbol):
        if not isinstance(other, Region):
            return NotImplemented
        if (other.width, other.height) != (self.width, self.height):
            raise ValueError(f"regions of {self.width} x {self.height} and {other.width} x {other.height} "
                             f"cannot be combined with {symbol}")
        out = Region(self.width, self.height)
        check(lib.iroiRegionCombine(out._pointer, self._pointer, other._pointer, op), "iroiRegionCombine")
        return out

    def __or__(self, other):
        return self._combine(other, UNION, "|")

    def __and__(self, other):
        return self._combine(other, INTERSECTION, "&")

    def __sub__(self, other):
        return self._combine(other, DIFFERENCE, "-")

    def __xor__(self, other):
        return self._combine(other, XOR, "^")

    # ------------------------------------------------------------ reading
    @property
    def runs(self) -> np.ndarray:
        """The runs as a read-only (N, 3) int32 array of (row, first column, last column), inclusive."""
        pointer, count = ctypes.c_void_p(), c_int32()
        check(lib.iroiRegionRuns(self._pointer, ctypes.byref(pointer), ctypes.byref(count)), "iroiRegionRuns")
        if count.value == 0:
            view = np.zeros((0, 3), dtype=np.int32)
        else:
            buffer = (ctypes.c_int32 * (3 * count.value)).from_address(pointer.value)
            buffer._owner = self._handle  # the runs live as long as any view of them
            view = np.frombuffer(buffer, dtype=np.int32).reshape(count.value, 3)
        view.flags.writeable = False
        return view

    @property
    def moments(self) -> Moments:
        """Area, tight box, centroid and central second moments, from exact sums over the runs."""
        if self._moments is None:
            raw = IroiMoments()
            check(lib.iroiRegionMoments(self._pointer, ctypes.byref(raw)), "iroiRegionMoments")
            b = raw.box
            box = Box(b.minCol, b.minRow, b.maxCol, b.maxRow) if raw.area else None
            self._moments = Moments(int(raw.area), box, raw.centroidCol, raw.centroidRow, raw.mu20, raw.mu11,
                                    raw.mu02)
        return self._moments

    @property
    def area(self) -> int:
        return self.moments.area

    @property
    def bbox(self) -> Optional[Box]:
        """The tight inclusive box of the pixels, None when the region is empty."""
        return self.moments.box

    def stats(self, image) -> Stats:
        """count, NaN count, sum, min, max, mean and variance of image's pixels inside the region.

        image: an (height, width) uint8, uint16 or float32 array; a view with
        rows any distance apart is read in place, other layouts are copied first.
        """
        if not isinstance(image, np.ndarray):
            raise TypeError(f"image must be a numpy array, got {type(image).__name__}")
        kind = _PIXEL_TYPES.get(image.dtype)
        if kind is None:
            raise TypeError(f"image must be uint8, uint16 or float32 (native byte order), got {image.dtype}")
        self._check_shape(image, "image")
        image, stride = _row_stride(image, "image", copy_allowed=True)
        raw = IroiStats()
        check(lib.iroiRegionStats(self._pointer, image.ctypes.data, stride, kind, ctypes.byref(raw)),
              "iroiRegionStats")
        return Stats(int(raw.count), int(raw.nanCount), raw.sum, raw.min, raw.max, raw.mean, raw.variance)

    def paint(self, array: np.ndarray, value: int = 255) -> np.ndarray:
        """Writes value into the region's pixels of a (height, width) uint8 array, in place; returns it."""
        if not isinstance(array, np.ndarray):
            raise TypeError(f"array must be a numpy array, got {type(array).__name__}")
        if array.dtype != np.uint8:
            raise TypeError(f"array must have dtype uint8, got {array.dtype}")
        self._check_shape(array, "array")
        if not array.flags.writeable:
            raise ValueError("array must be writeable")
        value = _check.integer("value", value)
        if not 0 <= value <= 255:
            raise ValueError(f"value must be 0..255, got {value}")
        _, stride = _row_stride(array, "array", copy_allowed=False)
        check(lib.iroiRegionPaint(self._pointer, array.ctypes.data, stride, value), "iroiRegionPaint")
        return array

    def to_mask(self, value: int = 255) -> np.ndarray:
        """A new (height, width) uint8 array: value inside the region, 0 elsewhere."""
        return self.paint(np.zeros((self.height, self.width), dtype=np.uint8), value)

    def coco_counts(self) -> np.ndarray:
        """The COCO run lengths (column-major, starting with the 0s) as a uint32 array."""
        guess = 2 * self.width + 4 * len(self.runs) + 1
        for _ in range(2):
            counts = np.empty(guess, dtype=np.uint32)
            count = c_int32()
            code = lib.iroiRegionCoco(self._pointer, counts.ctypes.data_as(_u32_p), guess, ctypes.byref(count))
            if code != ERR_REGION_CAPACITY:
                check(code, "iroiRegionCoco")
                return counts[:count.value]
            guess = count.value
        raise RuntimeError("iroiRegionCoco asked for more room twice")

    def to_coco(self, *, compressed: bool = True) -> dict:
        """{"size": [height, width], "counts": str}, as mvsupport.rle.encode gives it for to_mask()."""
        from . import rle as coco
        return coco.from_counts(self.height, self.width, self.coco_counts(), compressed)

    # ------------------------------------------------------------ the rest
    def _check_shape(self, array, name):
        if array.shape != (self.height, self.width):
            raise ValueError(f"{name} must have shape {(self.height, self.width)} (height, width), "
                             f"got {array.shape}")

    def __eq__(self, other):
        if not isinstance(other, Region):
            return NotImplemented
        return (self.width, self.height) == (other.width, other.height) and np.array_equal(self.runs, other.runs)

    __hash__ = None

    def __reduce__(self):
        return (Region.from_coco, (self.to_coco(),))

    def __repr__(self):
        return f"<Region {self.width} x {self.height}: {len(self.runs)} runs, {self.area} pixels>"


def iou(a: Region, b: Region) -> float:
    """Intersection over union of two regions of one size; 0.0 when both are empty."""
    if not isinstance(a, Region) or not isinstance(b, Region):
        raise TypeError(f"iou takes two Regions, got {type(a).__name__} and {type(b).__name__}")
    both = (a & b).area
    union = a.area + b.area - both
    return both / union if union else 0.0
