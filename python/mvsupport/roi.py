# SPDX-License-Identifier: Apache-2.0
"""ROI masks: shapes as dataclasses, rendered by the library into numpy arrays.

Coordinates are those of the pixel grid: x = column, y = row, row 0 at the
top, and a pixel is tested at exactly its integer coordinates. Angles are
degrees, clockwise on the displayed image. Shapes take their fields by
keyword or by position, in the order they are declared here, mode last.
Shapes are drawn in list order, each writing 255 (include) or 0 (exclude)
over what earlier shapes wrote.

Invariants: a Mask's pixel buffer lives as long as the Mask or any view of
it; one Mask renders for one caller at a time; every shape handed to the
library has passed the checks that keep it from drawing nothing silently.
"""
import ctypes
import dataclasses
import itertools
import operator
import struct
import threading
import warnings
import weakref
from typing import Iterable, NamedTuple, Optional, Tuple, Union

import numpy as np

from . import _check
from ._lib import (ERR_BAD_MASK_SIZE, ERR_MASK_NO_MEMORY, INT32_MAX, IROI_MAX_ELLIPSE_RADIUS_X,
                   IROI_MAX_POLYGON_VERTICES, IROI_SHAPE_BYTES, IroiResult, IroiSize, calls, lib)

INCLUDE = "include"
EXCLUDE = "exclude"
_MODES = {INCLUDE: 1, EXCLUDE: 0}

# Offsets of the box and of the pixel pointer inside the library's 264-byte mask record.
_MASK_BOX_OFFSET = 16
_MASK_PIXELS_OFFSET = 64

# Number types whose float32 rounding struct does exactly as the checks would;
# anything else (numpy scalars, bools, strings) takes the checked path.
_PLAIN_NUMBERS = frozenset((float, int))
_FLOAT32_MAX = float(np.finfo(np.float32).max)
_FAR = 2.0 ** 62  # polygon coordinates beyond it take the checked path
# The default of a field that is required, though a field with a default comes before it.
_REQUIRED = type("_Required", (), {"__repr__": lambda self: "<required>"})()
_PAIR_TYPES = frozenset((tuple, list))
_TWO = {2}
_chain = itertools.chain.from_iterable
_COUNT = struct.Struct("<i")
_BOX = struct.Struct("<4i")


def _mode(owner, value):
    if isinstance(value, str) and value in _MODES:
        return value
    raise ValueError(f"{owner}.mode must be 'include' or 'exclude', got {value!r}")


class Shape:
    """Base of the shapes: immutable, each holding the library record of its parameters.

    The record is packed once, at construction, up to its last parameter (the
    library's 1280-byte record is that and zero bytes); a render only joins
    records, which keeps the time it holds the GIL short. Shapes are frozen,
    so a record never goes stale: dataclasses.replace() makes a changed copy.
    """
    _KIND = -1
    _PARAMS: Tuple[str, ...] = ()  # the numeric fields, in record order
    # Sizes follow the centre in every record: _PARAMS[2:_SIZES_END] must not
    # be negative, and _PARAMS[2] must stay below _LIMIT.
    _SIZES_END = 3
    _LIMIT = float("inf")
    _FAST_LIMIT = _FLOAT32_MAX  # below it, no value rounds up to _LIMIT
    _FIXED_LAYOUT = True  # the record is kind, mode, then _PARAMS as float32

    def _place_checked(self, mode, values):
        """Checks values (in _PARAMS order) and mode one by one; stores them rounded to float32 and the record."""
        # Any input the generated __init__ does not take on its quick path
        # comes here, so an error names the first bad argument.
        cls = type(self)
        owner = cls.__name__
        for name, value in zip(cls._PARAMS, values):
            if value is _REQUIRED:
                raise TypeError(f"{owner}() missing required argument: '{name}'")
        mode = _mode(owner, mode)
        rounded = tuple(_check.finite32(f"{owner}.{name}", value) for name, value in zip(cls._PARAMS, values))
        refusal = cls._refusal(rounded)
        if refusal is not None:
            raise ValueError(refusal)
        self._store(dict(zip(cls._PARAMS, rounded)), mode, cls._PACKED.pack(cls._KIND, _MODES[mode], *rounded))

    @classmethod
    def _refusal(cls, rounded) -> Optional[str]:
        """Why finite parameters are refused, or None."""
        for index in range(2, cls._SIZES_END):
            if rounded[index] < 0:
                return f"{cls.__name__}.{cls._PARAMS[index]} must not be negative, got {rounded[index]!r}"
        if rounded[2] >= cls._LIMIT:
            return f"{cls.__name__}.{cls._PARAMS[2]} must be below 2**24, got {rounded[2]!r}"
        return None

    # Equal shapes draw the same: same kind, mode and float32 parameters, bit for bit.
    # Records of one kind and mode have the same length (a polygon's holds its vertex count).
    def __eq__(self, other):
        if type(other) is not type(self):
            return NotImplemented
        return self._packed == other._packed

    def __hash__(self):
        return hash(self._packed)

    @property
    def _record(self) -> bytes:
        """The library's whole 1280-byte record of the shape."""
        return self._packed + bytes(IROI_SHAPE_BYTES - len(self._packed))

    def _store(self, fields, mode, packed):
        fields["mode"] = mode
        fields["_packed"] = packed
        object.__setattr__(self, "__dict__", fields)


def _packed_layout(header, floats):
    """A record up to its last value: the int32 header fields, then the float32 values."""
    return struct.Struct(f"<{header}i{floats}f")


# The __init__ of a shape of fixed layout, generated per class as dataclasses
# generate theirs. The quick path takes plain numbers well inside the limits:
# each strictly between minus and plus the largest float32 is neither NaN,
# infinite nor beyond float32 (the bounds are constants of the code, so the
# test is two comparisons a number), and struct rounds them to float32 as
# the checks do. Everything else goes to _place_checked.
_INIT_SOURCE = """
def __init__(self, {signature}, mode=INCLUDE):
    mode_value = _MODES.get(mode) if type(mode) is str else None
    if (mode_value is not None and {plain}
            and {within} and {sizes} and {first_size} < _FAST_LIMIT):
        packed = _PACKED.pack(_KIND, mode_value, {names})
        {names}, = _VALUES.unpack_from(packed, 8)
        _set(self, "__dict__", {{{fields}, "mode": mode, "_packed": packed}})
    else:
        self._place_checked(mode, ({names},))
"""
# The same with the C module's fixed_record doing the checks and packing.
_INIT_SOURCE_CALLS = """
def __init__(self, {signature}, mode=INCLUDE):
    mode_value = _MODES.get(mode) if type(mode) is str else None
    quick = None if mode_value is None else _fixed(_KIND, mode_value, _SIZES_END, _FAST_LIMIT, {names})
    if quick is not None:
        packed, {names} = quick
        _set(self, "__dict__", {{{fields}, "mode": mode, "_packed": packed}})
    else:
        self._place_checked(mode, ({names},))
"""


def _generated_init(cls):
    """cls's __init__ from _INIT_SOURCE: its fields in declaration order, mode last."""
    fields = [f for f in dataclasses.fields(cls) if f.name != "mode"]
    names = [f.name for f in fields]
    signature, seen_default = [], False
    for f in fields:
        seen_default |= f.default is not dataclasses.MISSING
        signature.append(f"{f.name}=_defaults[{f.name!r}]" if seen_default else f.name)
    source = (_INIT_SOURCE if calls is None else _INIT_SOURCE_CALLS).format(
        signature=", ".join(signature), names=", ".join(names),
        plain=" and ".join(f"(type({n}) is float or type({n}) is int)" for n in names),
        within=" and ".join(f"{-_FLOAT32_MAX!r} < {n} < {_FLOAT32_MAX!r}" for n in names),
        sizes=" and ".join(f"{n} >= 0" for n in names[2:cls._SIZES_END]), first_size=names[2],
        fields=", ".join(f"{n!r}: {n}" for n in names))
    namespace = dict(_MODES=_MODES, INCLUDE=INCLUDE,
                     _PACKED=cls._PACKED, _VALUES=cls._VALUES, _KIND=cls._KIND, _FAST_LIMIT=cls._FAST_LIMIT, _set=object.__setattr__,
                     _SIZES_END=cls._SIZES_END, _fixed=None if calls is None else calls.fixed_record,
                     _defaults={f.name: f.default if f.default is not dataclasses.MISSING else _REQUIRED
                                for f in fields})
    exec(source, namespace)  # noqa: S102 - built from the class's own field names only
    init = namespace["__init__"]
    init.__qualname__ = f"{cls.__name__}.__init__"
    return init


def _shape(cls):
    """A frozen dataclass of the shape's fields, with its record layout and __init__ worked out once."""
    cls = dataclasses.dataclass(frozen=True, init=False, eq=False)(cls)
    if cls._FIXED_LAYOUT:
        cls._PARAMS = tuple(f.name for f in dataclasses.fields(cls) if f.name != "mode")
        cls._PACKED = _packed_layout(2, len(cls._PARAMS))
        cls._VALUES = _packed_layout(0, len(cls._PARAMS))
        cls.__init__ = _generated_init(cls)
    return cls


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
    _SIZES_END = 4


@_shape
class Circle(Shape):
    """A disc: pixels whose distance from the centre is at most radius."""
    center_col: float
    center_row: float
    radius: float
    mode: str = INCLUDE
    _KIND = 1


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
    _SIZES_END = 4
    _LIMIT = IROI_MAX_ELLIPSE_RADIUS_X
    _FAST_LIMIT = IROI_MAX_ELLIPSE_RADIUS_X - 1


@_shape
class Sector(Shape):
    """An annular sector: inner_radius <= distance <= outer_radius, between angle1 and angle2.

    Angles are degrees from the +column direction, clockwise on the displayed
    image, in either order; a range of 360 or more is the full ring.
    """
    center_col: float
    center_row: float
    inner_radius: float = 0.0
    outer_radius: float  # required, though it follows a field with a default
    angle1: float
    angle2: float
    mode: str = INCLUDE
    _KIND = 4
    _SIZES_END = 4


@_shape
class Polygon(Shape):
    """A closed polygon of 0 to 156 (x, y) vertices, filled by the even-odd rule.

    Pixels on a left-hand boundary are inside, on a right-hand boundary outside.
    """
    vertices: Tuple[Tuple[float, float], ...]
    mode: str = INCLUDE
    _KIND = 3
    _FIXED_LAYOUT = False  # a vertex count and as many vertices as it has

    def __init__(self, vertices, mode: str = INCLUDE):
        mode_value = _MODES.get(mode) if type(mode) is str else None
        if mode_value is not None:
            quick = _polygon_quick(vertices, self._KIND, mode_value)
            if quick is not None:
                self._store({"vertices": quick[1]}, mode, quick[0])
                return
        mode = _mode("Polygon", mode)
        vertices = self._checked_vertices(vertices)
        flat = [c for vertex in vertices for c in vertex]
        self._store({"vertices": vertices}, mode,
                    _POLYGON_LAYOUTS[len(vertices)].pack(self._KIND, _MODES[mode], len(vertices), *flat))

    @staticmethod
    def _checked_vertices(vertices):
        array = _check.pairs("Polygon.vertices", vertices)
        if len(array) > IROI_MAX_POLYGON_VERTICES:
            raise ValueError(f"Polygon.vertices holds {len(array)} vertices, at most "
                             f"{IROI_MAX_POLYGON_VERTICES} are allowed")
        return tuple((_check.finite32(f"Polygon.vertices[{k}].x", float(x)),
                      _check.finite32(f"Polygon.vertices[{k}].y", float(y)))
                     for k, (x, y) in enumerate(array.tolist()))


# Kind, mode and vertex count, then the vertices: one layout per count.
_POLYGON_LAYOUTS = tuple(_packed_layout(3, 2 * count) for count in range(IROI_MAX_POLYGON_VERTICES + 1))
_POLYGON_VALUES = tuple(_packed_layout(0, 2 * count) for count in range(IROI_MAX_POLYGON_VERTICES + 1))


def _polygon_record(vertices, kind, mode_value):
    """(record, float32 vertices) of a list or tuple of at most 156 pairs of plain numbers
    well inside the limits; None for anything else, which takes the checked path."""
    count = len(vertices) if type(vertices) in _PAIR_TYPES else -1
    if 0 <= count <= IROI_MAX_POLYGON_VERTICES \
            and _PAIR_TYPES.issuperset(map(type, vertices)) and (not count or set(map(len, vertices)) == _TWO):
        flat = list(_chain(vertices))
        # Far beyond any mask numpy's reading of the vertices decides (an
        # int above int64 makes them objects): the checked path takes those.
        if _PLAIN_NUMBERS.issuperset(map(type, flat)) and sum(map(abs, flat)) < _FAR:
            packed = _POLYGON_LAYOUTS[count].pack(kind, mode_value, count, *flat)
            rounded = _POLYGON_VALUES[count].unpack_from(packed, 12)
            return packed, tuple(zip(rounded[0::2], rounded[1::2]))
    return None


# The C module does the same in a fraction of the time.
_polygon_quick = _polygon_record if calls is None else calls.polygon_record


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
_SHAPE_TYPES = frozenset((Rect, Circle, Ellipse, Sector, Polygon))
_packed_of = operator.attrgetter("_packed")


def _sequence(shapes):
    """shapes as a list or tuple (one shape is a list of one)."""
    if type(shapes) is list or type(shapes) is tuple:
        return shapes
    if isinstance(shapes, Shape):
        return (shapes,)
    try:
        return list(shapes)
    except TypeError:
        raise TypeError(f"shapes must be a list of shapes, got {type(shapes).__name__}") from None


def _list_record(shapes) -> bytearray:
    """The shape list record of shapes, writable (the library closes polygon records in place)."""
    shapes = _sequence(shapes)
    if not _SHAPE_TYPES.issuperset(map(type, shapes)):
        for k, shape in enumerate(shapes):
            if not isinstance(shape, Shape):
                raise TypeError(f"shapes[{k}] must be a Rect, Circle, Ellipse, Sector or Polygon, "
                                f"got {type(shape).__name__}")
    records = bytearray(_COUNT.size + IROI_SHAPE_BYTES * len(shapes))
    _COUNT.pack_into(records, 0, len(shapes))
    at = _COUNT.size
    for packed in map(_packed_of, shapes):  # the zero bytes after each are there already
        records[at:at + len(packed)] = packed
        at += IROI_SHAPE_BYTES
    return records


def shape_list(shapes) -> bytes:
    """The library's shape list record (a count, then 1280-byte records) for shapes."""
    return bytes(_list_record(shapes))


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


# iroiProcess without argument conversion: the mask and result go as ctypes
# objects made once per Mask, the shape list as a ctypes view of a bytearray
# made once per list of shapes (the library writes the closing vertices of
# polygon records into the list, so it is never an immutable bytes object).
_process = lib["iroiProcess"]
_process.restype = ctypes.c_int32
# iroiProcess and a copy of the image to (pixels, stride) in one call; None in an older library.
_process_into = getattr(lib, "iroiProcessInto", None)
if _process_into is not None:
    _process_into.restype = ctypes.c_int32
_COPY_IN_CALL_BYTES = 16384
# The render calls without ctypes (None without the module), and the mask
# size from which they let the GIL go during the library call.
_calls_process = None if calls is None else calls.process
_calls_into = None if calls is None else calls.process_into
_calls_new = None if calls is None else calls.process_new
_calls = calls
_RELEASE_PIXELS = 4096
_c_void_p = ctypes.c_void_p
_empty, _uint8 = np.empty, np.uint8
_new_tuple = tuple.__new__
_UNREAD = object()  # a box not read yet from the mask


class Mask:
    """A W x H ROI mask rendered by the library.

    render() returns the pixels as a new (H, W) uint8 array; out= copies
    them into the caller's array, view=True returns a read-only view of the
    library's buffer, rewritten by the next render of this mask.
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
        self._mask_arg = ctypes.c_void_p(self._handle.pointer)
        self._result = IroiResult()
        self._result_ref = ctypes.byref(self._result)
        # The same, as ints for the calls module; a small mask's call keeps the GIL.
        self._mask_addr, self._result_addr = self._handle.pointer, ctypes.addressof(self._result)
        self._records_addr = None
        self._release = self.width * self.height >= _RELEASE_PIXELS
        # The box record inside the mask, which every render rewrites, as four ints.
        box = (ctypes.c_char * _BOX.size).from_address(self._handle.pointer + _MASK_BOX_OFFSET)
        self._box_words = memoryview(box).cast("B").cast("i")
        # The list record of the shapes last rendered, kept while equal shapes
        # come again: shapes are immutable, and equal shapes have equal records.
        # The box it gave is kept too, as a Box (an immutable tuple) or None.
        self._last_shapes, self._last_records, self._last_box = None, b"", _UNREAD
        # A large mask is rendered and copied out in one library call: numpy's
        # copy of it would give up the GIL once more, and each time it is taken
        # back other threads' renders may be holding it. A small one is copied
        # by numpy, cheaper than taking a new array's address.
        self._copy_in_call = _process_into is not None and self.width * self.height >= _COPY_IN_CALL_BYTES
        self._pixels_shape = (self.height, self.width)
        self._pixels_type = ctypes.c_char * (self.width * self.height)
        # With the calls module, renders of the list drawn last are its
        # Renderer's, which also holds the one lock of this mask's renders.
        self._renderer = self._fast_render = None
        if _calls is not None:
            self._renderer = _calls.Renderer(self._handle, self._mask_addr, self._result, self._result_addr,
                                             self.height, self.width, self._release, self._view, Rendered)
            self._lock, self._fast_render = self._renderer, self._renderer.render

    @property
    def shape(self) -> Tuple[int, int]:
        return (self.height, self.width)

    def render(self, shapes: Iterable[ShapeLike], *, out: Optional[np.ndarray] = None, view: bool = False,
               copy: Optional[bool] = None) -> Rendered:
        """Draws shapes in order into a cleared mask; returns (pixels, box).

        pixels is a new (H, W) uint8 array by default; out= copies into the
        caller's array and returns it; view=True returns a read-only view of
        the mask's own buffer (no copy), valid until the next render of this
        mask, which may rewrite it (a new array or out= of a large mask is
        drawn straight into that array instead). copy= is the deprecated spelling: copy=True is now the
        default, copy=False the view.
        """
        # Everything here but the library call holds the GIL, so it is kept
        # to a few steps: other threads' renders wait for them. With the
        # calls module, a render of the list drawn last is one call of it
        # (out= and view=True together go on, to be refused).
        if copy is None and self._fast_render is not None:
            rendered = self._fast_render(shapes, view, out)
            if rendered is not None:
                return rendered
        return self._render(shapes, out, view, copy)

    def _render(self, shapes, out, view, copy):
        """render() in every form: out=, copy=, any iterable, with or without the calls module."""
        if copy is not None:
            warnings.warn("render(copy=) is deprecated and goes in the next release: a new array is the "
                          "default now, view=True gives the view", DeprecationWarning, stacklevel=3)
            view = not copy
        if out is not None:
            if view:
                raise ValueError("give out= or view=True, not both")
            self._check_out(out)
        if type(shapes) is not list and type(shapes) is not tuple:
            shapes = _sequence(shapes)
        lock = self._lock
        lock.acquire()
        try:
            if shapes != self._last_shapes:  # the same objects, or shapes with the same records
                self._use_list(shapes)
            if _calls is not None:
                call = (self._mask_addr, self._records_addr, self._result_addr, self._release)
                if view:
                    code = _calls_process(*call)
                    pixels = self._view
                elif out is None:
                    pixels = _calls_new(*call, self.height, self.width)
                    code = pixels if type(pixels) is int else 0
                elif out.strides[1] == 1 and out.strides[0] >= self.width:
                    pixels = out
                    code = _calls_into(*call, out, self.height, self.width)
                else:
                    code = _calls_process(*call)
                    pixels = None
            elif view or not self._copy_in_call:
                code = _process(self._mask_arg, self._last_records, self._result_ref)
                pixels = self._view if view else None
            elif out is None:
                pixels = _empty(self._pixels_shape, _uint8)
                code = _process_into(self._mask_arg, self._last_records, self._result_ref,
                                     self._pixels_type.from_buffer(pixels), self.width)
            elif out.strides[1] == 1 and out.strides[0] >= self.width:
                pixels = out
                code = _process_into(self._mask_arg, self._last_records, self._result_ref,
                                     _c_void_p(out.ctypes.data), out.strides[0])
            else:
                code = _process(self._mask_arg, self._last_records, self._result_ref)
                pixels = None
            if code != 0:
                self._failed(code)
            if pixels is None:
                if out is None:
                    pixels = self._view.copy()
                else:
                    out[...] = self._view
                    pixels = out
            box = self._last_box
            if box is _UNREAD:
                box = self._read_box(shapes)
            if self._renderer is not None:
                self._renderer.remember(tuple(shapes), self._last_records, self._records_addr, box)
            return _new_tuple(Rendered, (pixels, box))
        finally:
            lock.release()

    def _read_box(self, shapes):
        """The box of the render just made, kept while the list stays (it depends on the list and size alone)."""
        words = self._box_words.tolist()
        self._last_box = None if words[0] > words[2] or words[1] > words[3] or not shapes else _new_tuple(Box, words)
        return self._last_box

    def _use_list(self, shapes):
        """Makes shapes the list the next renders draw, until different shapes come."""
        records = _list_record(shapes)
        self._last_records = (ctypes.c_char * len(records)).from_buffer(records)
        self._records_addr = ctypes.addressof(self._last_records)
        self._last_shapes = shapes.copy() if type(shapes) is list else shapes
        self._last_box = _UNREAD  # the box follows from the list and the mask's size alone

    def _failed(self, code):
        if self._handle is None:  # closed: the library was handed a null mask
            raise ValueError("the mask is closed")
        raise RuntimeError(f"iroiProcess failed with {code}")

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
        lock = self._lock
        lock.acquire()
        try:
            self._handle = self._mask_arg = self._mask_addr = None
            self._view = self._box_words = None
            if self._renderer is not None:
                self._renderer.close()
        finally:
            lock.release()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        return f"Mask(width={self.width}, height={self.height})"


def render(width: int, height: int, shapes: Iterable[ShapeLike]) -> Rendered:
    """One-off render: a fresh mask, its pixels copied out."""
    with Mask(width, height) as mask:
        return mask.render(shapes)
