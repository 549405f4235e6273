# SPDX-License-Identifier: Apache-2.0
"""Argument checks shared by the package: each error names the argument."""
import numbers

import numpy as np

_FLOAT32_MAX = float(np.finfo(np.float32).max)


def integer(name, value):
    """An int (not a bool); TypeError otherwise."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, got {type(value).__name__}")
    return int(value)


def real(name, value):
    """A real number (not a bool) as a Python float; TypeError otherwise."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, got {type(value).__name__}")
    return float(value)


def finite32(name, value):
    """A real number that stays finite as float32, returned as the float32 value."""
    value = real(name, value)
    if value != value:
        raise ValueError(f"{name} must not be NaN")
    rounded = float(np.float32(value)) if abs(value) <= _FLOAT32_MAX else float("inf")
    if rounded in (float("inf"), float("-inf")):
        raise ValueError(f"{name} must be finite as a float32, got {value!r}")
    return rounded


def pairs(name, value, single=False):
    """An (N, 2) array of real numbers (or one (2,) pair when single) as given; [] is (0, 2)."""
    try:
        array = np.asarray(value)
    except ValueError as error:  # ragged nested lists
        raise ValueError(f"{name} must be an (N, 2) array of real numbers: {error}") from None
    if array.dtype.kind not in "fiu" and array.size:
        raise TypeError(f"{name} must hold real numbers, got dtype {array.dtype}")
    if array.size == 0 and array.ndim == 1:
        array = array.reshape(0, 2)
    if not ((single and array.shape == (2,)) or (array.ndim == 2 and array.shape[1] == 2)):
        raise ValueError(f"{name} must have shape (N, 2){' or (2,)' if single else ''}, got {array.shape}")
    return array


def points32(name, points):
    """An (N, 2) or (2,) array of real numbers as a C-contiguous float32 array."""
    return np.ascontiguousarray(pairs(name, points, single=True), dtype=np.float32)
