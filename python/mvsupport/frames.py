# SPDX-License-Identifier: Apache-2.0
"""Coordinate frames: a pool of affine frames in a numpy block, mapping point arrays.

A FramePool owns one block laid out by the library; record 0 is the root,
which stands for the image. Frames are handed out by child() in index order
and placed by update(), which takes angles in radians (as the library
stores them) or in degrees (as the ROI shapes take theirs). Points are
(N, 2) float32 arrays of (x, y) (a single (2,) point works too), mapped with
the library's batch calls when it has them, else point by point: the
results are bit-identical to the one-point C functions either way.

Invariants: the block is never moved, resized or freed while the pool or
any of its frames is alive (it holds absolute addresses); child() and
update() run one at a time per pool; a frame whose last update gave no
inverse (determinant below 1e-6) is never used to map outwards. Mapping
only reads the block, so threads may map through one pool at once; a
mapping that runs while another thread updates a frame on its way gets
numbers from before or after the update, or a mix: the block only ever
holds numbers the library computed from a placement.
"""
import ctypes
import math
import threading
import warnings
from typing import NamedTuple, Optional

import numpy as np

from . import _check, _lib
from ._lib import CORD_FRAME_BYTES, CORD_MAX_FRAMES, INT32_MAX, lib

# Map with the batch exports when the library has them (tests switch this off
# to check the point-by-point path).
use_batch = _lib.has_batch

_INVERSE_OFFSET = 24
_PARAMS_OFFSET = 48
_VALID_OFFSET = 88
_MATRIX = ctypes.c_float * 6
# A NaN the library never writes into an inverse computed from finite parameters.
_UNSET_BYTES = np.array([0x7FC0DEAD] * 6, dtype=np.uint32).tobytes()


# The ROI family's degree conversion: the float32 angle widened to double,
# times pi, over 180, rounded to float32.
_PI = 3.141592653589793


def radians_from_degrees(degrees: float) -> float:
    """degrees as the float32 radians the library is given, converted as the ROI shapes convert theirs."""
    return float(np.float32((float(np.float32(degrees)) * _PI) / 180.0))


def _deprecated(old, new):
    warnings.warn(f"{old} is deprecated and goes in the next release: use {new}", DeprecationWarning,
                  stacklevel=3)


class FrameParams(NamedTuple):
    """A frame's six parameters as the library stores them (angles in float32 radians)."""
    origin_x: float
    origin_y: float
    scale: float
    angle_radians: float
    aspect: float
    skew_radians: float

    @property
    def angle_degrees(self) -> float:
        return math.degrees(self.angle_radians)

    @property
    def skew_degrees(self) -> float:
        return math.degrees(self.skew_radians)

    @property
    def angle(self) -> float:
        """Deprecated: angle_radians."""
        _deprecated("FrameParams.angle", "angle_radians (or angle_degrees)")
        return self.angle_radians

    @property
    def skew(self) -> float:
        """Deprecated: skew_radians."""
        _deprecated("FrameParams.skew", "skew_radians (or skew_degrees)")
        return self.skew_radians


class FramePool:
    """A block of `capacity` frame records (the root included)."""

    def __init__(self, capacity: int):
        capacity = _check.integer("capacity", capacity)
        if not 1 <= capacity <= CORD_MAX_FRAMES:
            raise ValueError(f"capacity must be 1..{CORD_MAX_FRAMES}, got {capacity}")
        self._block = np.zeros(lib.cordCalc(capacity), dtype=np.uint8)
        root = ctypes.c_void_p()
        if lib.cordInit(self._block.ctypes.data, capacity, ctypes.byref(root)) != 0:
            raise RuntimeError("cordInit refused the pool")
        self._base = root.value
        self._lock = threading.Lock()
        self.capacity = capacity
        self._frames = [Frame(self, 0, None, invertible=True)]
        # A record outside the block, for trying placements (8-byte aligned, as the record's pointers are).
        self._trial = (ctypes.c_double * (CORD_FRAME_BYTES // 8))()
        self._trial_inverse = _MATRIX.from_buffer(self._trial, _INVERSE_OFFSET)

    def _inverts(self, values) -> bool:
        """Whether cordUpdate with values gives a frame an inverse; callers hold the pool lock."""
        ctypes.memmove(self._trial_inverse, _UNSET_BYTES, len(_UNSET_BYTES))
        code = lib.cordUpdate(*values, ctypes.addressof(self._trial))
        if code != 0:
            raise RuntimeError(f"cordUpdate failed with {code}")
        return bytes(self._trial_inverse) != _UNSET_BYTES

    @property
    def root(self) -> "Frame":
        return self._frames[0]

    @property
    def frames(self):
        """The frames handed out so far, in index order, the root first."""
        return tuple(self._frames)

    def __len__(self):
        return len(self._frames)

    def __repr__(self):
        return f"FramePool(capacity={self.capacity}, used={len(self._frames)})"


class Frame:
    """One record of a FramePool. Create frames with FramePool.root.child()."""

    def __init__(self, pool, index, parent, invertible):
        self.pool = pool
        self.index = index
        self.parent: Optional[Frame] = parent
        self.address = pool._base + CORD_FRAME_BYTES * index
        self._invertible = invertible

    def child(self) -> "Frame":
        """The next free record of the pool, hung under this frame; it needs update() before use."""
        with self.pool._lock:
            address = lib.cordChild(self.address)
            if not address:
                raise RuntimeError(f"the frame pool is full: all {self.pool.capacity} records are in use")
            frame = Frame(self.pool, len(self.pool._frames), self, invertible=False)
            assert frame.address == address
            self.pool._frames.append(frame)
            return frame

    def update(self, *, origin_x: float = 0.0, origin_y: float = 0.0, scale: float = 1.0,
               aspect: float = 1.0, angle_radians: Optional[float] = None, skew_radians: Optional[float] = None,
               angle_degrees: Optional[float] = None, skew_degrees: Optional[float] = None,
               angle: Optional[float] = None, skew: Optional[float] = None) -> "Frame":
        """Places the frame in its parent: the parent point (origin_x, origin_y) becomes its origin.

        scale: parent distance to frame units; aspect: weight of parent y
        against x. The angle and the skew (0 unless given) each take one
        spelling: angle_radians, as the library stores it, or angle_degrees,
        in the degrees of the ROI shapes, converted to float32 radians as they
        convert theirs (radians_from_degrees); likewise skew_radians and
        skew_degrees. angle= and skew= (radians) are deprecated spellings.
        A placement whose determinant (scale**2 * aspect * cos(skew)) is
        below 1e-6 is stored, as by the library, but leaves the frame without
        an inverse: mapping out of it (to_parent, to_image, to_frame) then
        raises ValueError.
        """
        values = [_check.finite32(name, value) for name, value in (
            ("origin_x", origin_x), ("origin_y", origin_y), ("scale", scale), ("aspect", aspect),
            _one_angle("angle", angle_radians, angle_degrees, angle),
            _one_angle("skew", skew_radians, skew_degrees, skew))]
        if angle is not None:
            _deprecated("update(angle=)", "angle_radians= or angle_degrees=")
        if skew is not None:
            _deprecated("update(skew=)", "skew_radians= or skew_degrees=")
        with self.pool._lock:
            # The placement is tried on a private record first: the sentinel
            # there tells whether the library inverted it, and no reader of
            # the pool ever sees it. The pool's record then gets only the
            # library's own numbers, old or new.
            inverted = self.pool._inverts(values)
            code = lib.cordUpdate(*values, self.address)
            if code != 0:
                raise RuntimeError(f"cordUpdate failed with {code}")
            self._invertible = inverted
        return self

    @property
    def params(self) -> FrameParams:
        return FrameParams(*_MATRIX.from_address(self.address + _PARAMS_OFFSET))

    @property
    def placed(self) -> bool:
        """True once the frame has parameters (the root always has)."""
        return ctypes.c_int32.from_address(self.address + _VALID_OFFSET).value == 1

    @property
    def invertible(self) -> bool:
        """True when the frame's last placement gave it an inverse."""
        return self._invertible

    def chain(self):
        """This frame, its parent, ... up to the root."""
        frame = self
        while frame is not None:
            yield frame
            frame = frame.parent

    # Mapping. Look calls map inwards (parent or image -> frame), InvLook outwards.
    def from_parent(self, points):
        """Parent coordinates -> this frame's."""
        return _map("cordLook", points, [self], needs=(self,), outward=())

    def to_parent(self, points):
        """This frame's coordinates -> its parent's."""
        return _map("cordInvLook", points, [self], needs=(self,), outward=(self,))

    def from_image(self, points):
        """Image coordinates -> this frame's, through the whole parent chain."""
        return _map("cordLookImage", points, [self], needs=tuple(self.chain()), outward=())

    def to_image(self, points):
        """This frame's coordinates -> the image's."""
        chain = tuple(self.chain())
        return _map("cordInvLookImage", points, [self], needs=chain, outward=chain)

    def to_frame(self, other: "Frame", points):
        """This frame's coordinates -> other's, through the image."""
        if not isinstance(other, Frame):
            raise TypeError(f"other must be a Frame, got {type(other).__name__}")
        chain = tuple(self.chain())
        return _map("cordLookRelate", points, [self, other], needs=chain + tuple(other.chain()),
                    outward=chain)

    def __repr__(self):
        return f"Frame(index={self.index}, params={tuple(self.params)})"


def _one_angle(name, radians, degrees, old):
    """(argument name, radians) from whichever one spelling of an angle was given; 0 when none."""
    given = [(spelling, value) for spelling, value in (
        (f"{name}_radians", radians), (f"{name}_degrees", degrees), (name, old)) if value is not None]
    if len(given) > 1:
        raise TypeError(f"give the {name} once: got {' and '.join(spelling for spelling, _ in given)}")
    if not given:
        return f"{name}_radians", 0.0
    spelling, value = given[0]
    if spelling.endswith("_degrees"):
        value = radians_from_degrees(_check.finite32(spelling, value))
    return spelling, value


def _map(name, points, frames, needs, outward):
    src = _check.points32("points", points)
    for frame in needs:
        if not frame.placed:
            raise ValueError(f"frame {frame.index} has no parameters yet: call update() on it first")
    for frame in outward:
        if not frame.invertible:
            raise ValueError(f"frame {frame.index} has no inverse (its placement's determinant "
                             "is below 1e-6): it cannot map points outwards")
    flat = src.reshape(-1, 2)
    dst = np.empty_like(flat)
    code = map_points(name, flat, [f.address for f in frames], dst)
    if code != 0:
        raise RuntimeError(f"{name} failed with {code}")
    return dst.reshape(src.shape)


def map_points(name, src, frame_addresses, dst):
    """Runs the one-point call `name` over the (N, 2) float32 arrays src -> dst.

    Uses its batch export when use_batch is true, else loops the one-point
    call. Returns the library's result code (0, 1 or -1).
    """
    n = len(src)
    src_address, dst_address = src.ctypes.data, dst.ctypes.data
    if use_batch:
        function = getattr(lib, _lib.BATCH_NAMES[name])
        for start in range(0, n, INT32_MAX // 2):
            count = min(n - start, INT32_MAX // 2)
            code = function(src_address + 8 * start, count, *frame_addresses, dst_address + 8 * start)
            if code != 0:
                return code
        return 0
    function = getattr(lib, name)
    for k in range(n):
        code = function(src_address + 8 * k, *frame_addresses, dst_address + 8 * k)
        if code != 0:
            return code
    return 0
