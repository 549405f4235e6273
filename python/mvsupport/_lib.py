# SPDX-License-Identifier: Apache-2.0
"""Finds and loads the mvsupport shared library and declares its C ABI.

Search order: a library file next to this package (where `cmake --install`
puts a copy), then the path in the MVSUPPORT_LIBRARY environment variable,
then the system's library search path. The first that loads wins; when none
does, the error lists every place tried and why it failed.

Every call goes through ctypes.CDLL, which releases the GIL for the duration
of the foreign call, so Python threads run library calls in parallel.
"""
import ctypes
import ctypes.util
import glob
import os
import sys

ENV_VARIABLE = "MVSUPPORT_LIBRARY"

_HERE = os.path.dirname(os.path.abspath(__file__))

if sys.platform == "win32":
    _LOCAL_PATTERNS = ("mvsupport.dll",)
    _SYSTEM_NAMES = ("mvsupport.dll",)
else:
    _LOCAL_PATTERNS = ("libmvsupport.so", "libmvsupport.so.*")
    _SYSTEM_NAMES = ("libmvsupport.so.0", "libmvsupport.so")


def _candidates():
    """(label, path) pairs in search order."""
    for pattern in _LOCAL_PATTERNS:
        for path in sorted(glob.glob(os.path.join(_HERE, pattern))):
            yield "next to the package", path
    env = os.environ.get(ENV_VARIABLE)
    if env:
        yield ENV_VARIABLE, env
    for name in _SYSTEM_NAMES:
        yield "system search path", name
    found = ctypes.util.find_library("mvsupport")
    if found:
        yield "system search path", found


def _load():
    tried = []
    for label, path in _candidates():
        try:
            return ctypes.CDLL(path), path
        except OSError as error:
            tried.append(f"  {label}: {path}: {error}")
    if not os.environ.get(ENV_VARIABLE):
        tried.append(f"  {ENV_VARIABLE}: not set")
    raise ImportError(
        "mvsupport: cannot load the mvsupport library. Tried, in order:\n"
        + "\n".join(tried)
        + f"\nInstall it with `cmake --install`, or set {ENV_VARIABLE} to the path of "
        "libmvsupport.so (mvsupport.dll on Windows).")


lib, library_path = _load()

# ---------------------------------------------------------------- records
c_int32 = ctypes.c_int32
c_float = ctypes.c_float
c_void_p = ctypes.c_void_p
c_float_p = ctypes.POINTER(ctypes.c_float)

IROI_SHAPE_BYTES = 1280
IROI_MAX_POLYGON_VERTICES = 156
IROI_MAX_ELLIPSE_RADIUS_X = 16777216.0
CORD_MAX_FRAMES = 22369620
CORD_FRAME_BYTES = 96
KES_MAX_ALLOC = 134217728
ERR_FAILED = -1
ERR_BAD_MASK_SIZE = -3002
ERR_MASK_NO_MEMORY = -3003
ERR_NO_CONTEXT = -1204
ERR_MEMORY_IN_USE = -1206
INT32_MAX = 2147483647


class IroiSize(ctypes.Structure):
    _fields_ = [("width", c_int32), ("height", c_int32)]


class IroiBox(ctypes.Structure):
    _fields_ = [("minCol", c_int32), ("minRow", c_int32), ("maxCol", c_int32), ("maxRow", c_int32)]


class IroiImage(ctypes.Structure):
    _fields_ = [("reserved0", ctypes.c_uint8 * 8), ("width", c_int32), ("height", c_int32),
                ("region", IroiBox), ("pixels", ctypes.POINTER(ctypes.c_uint8))]


class IroiResult(ctypes.Structure):
    _fields_ = [("filled", c_int32), ("reserved", c_int32),
                ("box", ctypes.POINTER(IroiBox)), ("image", ctypes.POINTER(IroiImage))]


assert ctypes.sizeof(IroiImage) == 40 and ctypes.sizeof(IroiResult) == 24

# ---------------------------------------------------------------- prototypes


def _declare(name, restype, *argtypes):
    function = getattr(lib, name)
    function.restype = restype
    function.argtypes = list(argtypes)


_declare("kesMemInit", c_void_p, c_void_p, c_int32)
_declare("kesMemRelease", c_int32)
_declare("kesMalloc", c_void_p, c_int32)
_declare("kesFree", c_int32, c_void_p)

_declare("cordCalc", c_int32, c_int32)
_declare("cordInit", c_int32, c_void_p, c_int32, ctypes.POINTER(c_void_p))
_declare("cordChild", c_void_p, c_void_p)
_declare("cordUpdate", c_int32, c_float, c_float, c_float, c_float, c_float, c_float, c_void_p)
for _name in ("cordLook", "cordInvLook", "cordLookImage", "cordInvLookImage"):
    _declare(_name, c_int32, c_void_p, c_void_p, c_void_p)
_declare("cordLookRelate", c_int32, c_void_p, c_void_p, c_void_p, c_void_p)

_declare("iroiCreate", c_int32, ctypes.POINTER(c_void_p), ctypes.POINTER(IroiSize))
_declare("iroiProcess", c_int32, c_void_p, c_void_p, ctypes.POINTER(IroiResult))
_declare("iroiRelease", c_int32, c_void_p)

# Batch point calls: (src, count, frame, dst) and (src, count, from, to, dst),
# present in newer builds of the library only.
BATCH_NAMES = {
    "cordLook": "cordLookPoints",
    "cordInvLook": "cordInvLookPoints",
    "cordLookImage": "cordLookImagePoints",
    "cordInvLookImage": "cordInvLookImagePoints",
    "cordLookRelate": "cordLookRelatePoints",
}
has_batch = all(hasattr(lib, name) for name in BATCH_NAMES.values())
if has_batch:
    for _name in ("cordLookPoints", "cordInvLookPoints", "cordLookImagePoints", "cordInvLookImagePoints"):
        _declare(_name, c_int32, c_void_p, c_int32, c_void_p, c_void_p)
    _declare("cordLookRelatePoints", c_int32, c_void_p, c_int32, c_void_p, c_void_p, c_void_p)
