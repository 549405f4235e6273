# SPDX-License-Identifier: Apache-2.0
"""ROI masks: shapes as dataclasses, rendered by the library into numpy arrays.

Coordinates are those of the pixel grid: x = column, y = row, row 0 at the
top, and a pixel is tested at exactly its integer coordinates. Angles are
degrees, clockwise on the displayed image. Shapes are drawn in list order,
each writing 255 (include) or 0 (exclude) over what earlier shapes wrote.

Invariants: a Mask's pixel buffer lives as long as the Mask or any view of
it; one Mask renders for one caller at a time; every shape handed to the
library has passed the checks that keep it from drawing nothing silently.
"""
import ctypes
import dataclasses
import struct
import threading
import weakref
from typing import Iterable, NamedTuple, Optional, Tuple, Union

import numpy as np

from . import _check
from ._lib import (ERR_BAD_MASK_SIZE, ERR_MASK_NO_MEMORY, INT32_MAX, IROI_MAX_ELLIPSE_RADIUS_X,
                   IROI_MAX_POLYGON_VERTICES, IROI_SHAPE_BYTES, IroiResult, IroiSize, lib)

INCLUDE = "include"
EXCLUDE = "exclude"
_MODES = {INCLUDE: 1, EXCLUDE: 0}

# Offsets of the box and of the pixel pointer inside the library's 264-byte mask record.
_MASK_BOX_OFFSET = 16
_MASK_PIXELS_OFFSET = 64


def _mode(owner, value):
    if isinstance(value, str) and value in _MODES:
        return value
    raise ValueError(f"{owner}.mode must be 'include' or 'exclude', got {value!r}")


class Shape:
    """Base of the shape dataclasses: every field but mode goes to the record, in declaration order."""
    _KIND = -1
    _SIZES: Tuple[str, ...] = ()  # fields that must not be negative

    def __post_init__(self):
        owner = type(self).__name__
        object.__setattr__(self, "mode", _mode(owner, self.mode))
        params = [f.name for f in dataclasses.fields(self) if f.name != "mode"]
        for name in params:
            value = _check.finite32(f"{owner}.{name}", getattr(self, name))
            if name in self._SIZES and value < 0:
                raise ValueError(f"{owner}.{name} must not be negative, got {value!r}")
            object.__setattr__(self, name, value)
        self._set_record(f"<ii{len(params)}f", self._KIND, _MODES[self.mode],
                         *(getattr(self, name) for name in params))

    def _set_record(self, layout, *values):
        # The 1280-byte record is packed once: rendering only joins records,
        # which keeps the time a render holds the GIL short.
        record = bytearray(IROI_SHAPE_BYTES)
        struct.pack_into(layout, record, 0, *values)
        object.__setattr__(self, "_record", bytes(record))


_shape = dataclasses.dataclass(frozen=True, kw_only=True)


@_shape
class Rect(Shape):
    """A rectangle turned by `rotation` and then skewed by `skew` about its centre row.

    width and height are the full sides along the columns and rows before
    rotation; rotation and skew are degrees (positive skew leans the lower
    part towards larger columns). Pixels on an edge are inside.
    """
    center_col: float
    center_row: float
    width: float
    height: float
    rotation: float = 0.0
    skew: float = 0.0
    mode: str = INCLUDE
    _KIND = 0
    _SIZES = ("width", "height")


@_shape
class Circle(Shape):
    """A disc: pixels whose distance from the centre is at most radius."""
    center_col: float
    center_row: float
    radius: float
    mode: str = INCLUDE
    _KIND = 1
    _SIZES = ("radius",)


@_shape
class Ellipse(Shape):
    """An ellipse with semi-axes radius_x (columns) and radius_y (rows), turned by rotation degrees."""
    center_col: float
    center_row: float
    radius_x: float
    radius_y: float
    rotation: float = 0.0
    mode: str = INCLUDE
    _KIND = 2
    _SIZES = ("radius_x", "radius_y")

    def __post_init__(self):
        super().__post_init__()
        if self.radius_x >= IROI_MAX_ELLIPSE_RADIUS_X:
            raise ValueError(f"Ellipse.radius_x must be below 2**24, got {self.radius_x!r}")


@_shape
class Sector(Shape):
    """An annular sector: inner_radius <= distance <= outer_radius, between angle1 and angle2.

    Angles are degrees from the +column direction, clockwise on the displayed
    image, in either order; a range of 360 or more is the full ring.
    """
    center_col: float
    center_row: float
    inner_radius: float = 0.0
    outer_radius: float
    angle1: float
    angle2: float
    mode: str = INCLUDE
    _KIND = 4
    _SIZES = ("inner_radius", "outer_radius")


@_shape
class Polygon(Shape):
    """A closed polygon of 0 to 156 (x, y) vertices, filled by the even-odd rule.

    Pixels on a left-hand boundary are inside, on a right-hand boundary outside.
    """
    vertices: Tuple[Tuple[float, float], ...]
    mode: str = INCLUDE
    _KIND = 3

    def __post_init__(self):
        object.__setattr__(self, "mode", _mode("Polygon", self.mode))
        array = _check.pairs("Polygon.vertices", self.vertices)
        if len(array) > IROI_MAX_POLYGON_VERTICES:
            raise ValueError(f"Polygon.vertices holds {len(array)} vertices, at most "
                             f"{IROI_MAX_POLYGON_VERTICES} are allowed")
        vertices = tuple((_check.finite32(f"Polygon.vertices[{k}].x", float(x)),
                          _check.finite32(f"Polygon.vertices[{k}].y", float(y)))
                         for k, (x, y) in enumerate(array.tolist()))
        object.__setattr__(self, "vertices", vertices)
        flat = [c for vertex in vertices for c in vertex]
        self._set_record(f"<iii{len(flat)}f", self._KIND, _MODES[self.mode], len(vertices), *flat)


class Box(NamedTuple):
    """Inclusive pixel box, columns before rows."""
    min_col: int
    min_row: int
    max_col: int
    max_row: int


class Rendered(NamedTuple):
    pixels: np.ndarray   # (H, W) uint8, 0 or 255
    box: Optional[Box]   # union of the shapes' clipped scan windows; None when empty


ShapeLike = Union[Rect, Circle, Ellipse, Sector, Polygon]


def shape_list(shapes) -> bytearray:
    """The library's shape list record (a count, then 1280-byte records) for shapes."""
    if isinstance(shapes, Shape):
        shapes = [shapes]
    try:
        shapes = list(shapes)
    except TypeError:
        raise TypeError(f"shapes must be a list of shapes, got {type(shapes).__name__}") from None
    for k, shape in enumerate(shapes):
        if not isinstance(shape, Shape):
            raise TypeError(f"shapes[{k}] must be a Rect, Circle, Ellipse, Sector or Polygon, "
                            f"got {type(shape).__name__}")
    return bytearray(struct.pack("<i", len(shapes)) + b"".join(shape._record for shape in shapes))


def check_size(width, height):
    """(width, height) as ints that iroiCreate accepts; TypeError or ValueError otherwise."""
    width = _check.integer("width", width)
    height = _check.integer("height", height)
    if width < 1 or height < 1:
        raise ValueError(f"width and height must be at least 1, got {width} x {height}")
    if (width + 8) * height > INT32_MAX:
        raise ValueError(f"mask of {width} x {height} is too large: (width + 8) * height must not "
                         f"exceed {INT32_MAX}")
    return width, height


class _MaskHandle:
    """Owns one library mask; freed when neither the Mask nor any view of its pixels is left."""

    def __init__(self, width, height):
        pointer = ctypes.c_void_p()
        code = lib.iroiCreate(ctypes.byref(pointer), ctypes.byref(IroiSize(width, height)))
        if code == ERR_MASK_NO_MEMORY:
            raise MemoryError(f"no memory for a {width} x {height} mask")
        if code == ERR_BAD_MASK_SIZE:
            raise ValueError(f"mask size {width} x {height} refused by the library")
        if code != 0 or not pointer.value:
            raise RuntimeError(f"iroiCreate failed with {code}")
        self.pointer = pointer.value
        finalizer = weakref.finalize(self, lib.iroiRelease, self.pointer)
        # At exit views may still be read; the process frees the memory then.
        finalizer.atexit = False


class Mask:
    """A W x H ROI mask rendered by the library.

    render() returns the pixels as an (H, W) uint8 array: by default a
    read-only view of the library's buffer, rewritten by the next render of
    this mask; copy=True returns a copy, out= copies into the caller's array.
    """

    def __init__(self, width: int, height: int):
        self.width, self.height = check_size(width, height)
        self._handle = _MaskHandle(self.width, self.height)
        self._lock = threading.Lock()
        pixels = ctypes.c_void_p.from_address(self._handle.pointer + _MASK_PIXELS_OFFSET).value
        buffer = (ctypes.c_uint8 * (self.width * self.height)).from_address(pixels)
        buffer._owner = self._handle  # keeps the mask alive while any view exists
        self._view = np.frombuffer(buffer, dtype=np.uint8).reshape(self.height, self.width)
        self._view.flags.writeable = False
        self._result = IroiResult()
        self._result_ref = ctypes.byref(self._result)
        # The box record inside the mask, which every render rewrites.
        self._box = (ctypes.c_int32 * 4).from_address(self._handle.pointer + _MASK_BOX_OFFSET)

    @property
    def shape(self) -> Tuple[int, int]:
        return (self.height, self.width)

    def render(self, shapes: Iterable[ShapeLike], *, copy: bool = False,
               out: Optional[np.ndarray] = None) -> Rendered:
        """Draws shapes in order into a cleared mask; returns (pixels, box)."""
        if out is not None:
            self._check_out(out)
        records = shape_list(shapes)
        with self._lock:
            if self._handle is None:
                raise ValueError("the mask is closed")
            raw = (ctypes.c_char * len(records)).from_buffer(records)
            code = lib.iroiProcess(self._handle.pointer, raw, self._result_ref)
            if code != 0:
                raise RuntimeError(f"iroiProcess failed with {code}")
            box = Box(*self._box)
            if out is not None:
                np.copyto(out, self._view)
                pixels = out
            else:
                pixels = self._view.copy() if copy else self._view
        empty = box.min_col > box.max_col or box.min_row > box.max_row or len(records) == 4
        return Rendered(pixels, None if empty else box)

    def region(self, shapes: Iterable[ShapeLike]) -> "Region":
        """The pixels render(shapes) sets, as an mvsupport.Region drawn straight into runs.

        No W x H image is made, and this mask's own pixels are left alone.
        """
        from .region import Region
        return Region._drawn(self.width, self.height, shape_list(shapes))

    def _check_out(self, out):
        if not isinstance(out, np.ndarray):
            raise TypeError(f"out must be a numpy array, got {type(out).__name__}")
        if out.dtype != np.uint8:
            raise TypeError(f"out must have dtype uint8, got {out.dtype}")
        if out.shape != self.shape:
            raise ValueError(f"out must have shape {self.shape} (height, width), got {out.shape}")
        if not out.flags.writeable:
            raise ValueError("out must be writeable")

    def close(self):
        """Drops the mask; its memory goes when the last view of its pixels goes."""
        with self._lock:
            self._handle = None
            self._view = self._box = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        return f"Mask(width={self.width}, height={self.height})"


def render(width: int, height: int, shapes: Iterable[ShapeLike]) -> Rendered:
    """One-off render: a fresh mask, its pixels copied out."""
    with Mask(width, height) as mask:
        return mask.render(shapes, copy=True)
