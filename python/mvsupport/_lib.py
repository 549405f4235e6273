# SPDX-License-Identifier: Apache-2.0
"""Finds and loads the mvsupport shared library and declares its C ABI.

One process holds one copy of the library, whoever loads it first: a C
module linked to the installed library and this package must share its
memory contexts. So the package takes, in order:

1. the file MVSUPPORT_LIBRARY names, when set (then nothing else is tried);
2. a libmvsupport that is already loaded in the process (by a C module
   imported first);
3. the installed library: the one `cmake --install` recorded when it
   installed this package, then the system's library search path;
4. only then a copy bundled in the package (what `pip install` builds),
   the one whose version is the package's when there are several.

The library must report the package's own version (mvsupportVersion);
any other is refused with an ImportError naming both and the file, and so
is an already loaded copy that is not the one MVSUPPORT_LIBRARY names.

Every call goes through ctypes.CDLL, which releases the GIL for the duration
of the foreign call, so Python threads run library calls in parallel; renders
go through the optional C module _calls instead when there is one (calls,
bound here to this library's exports), which releases it for large masks.
"""
import ctypes
import glob
import os
import re
import sys

from ._version import __version__ as PACKAGE_VERSION

ENV_VARIABLE = "MVSUPPORT_LIBRARY"

_HERE = os.path.dirname(os.path.abspath(__file__))


def _packed(version):
    major, minor, patch = (int(part) for part in version.split(".")[:3])
    return major * 10000 + minor * 100 + patch


def _dotted(packed):
    return f"{packed // 10000}.{packed // 100 % 100}.{packed % 100}"


PACKAGE_PACKED_VERSION = _packed(PACKAGE_VERSION)

if sys.platform == "win32":
    SONAME = "mvsupport.dll"
    _FILE_NAME = re.compile(r"mvsupport\.dll", re.IGNORECASE)
else:
    SONAME = f"libmvsupport.so.{PACKAGE_VERSION.split('.')[0]}"
    _FILE_NAME = re.compile(r"libmvsupport\.so((?:\.\d+)*)")


def _loaded_file():
    """Path of a libmvsupport already mapped into this process, or None."""
    if sys.platform == "win32":
        kernel32 = ctypes.WinDLL("kernel32")
        kernel32.GetModuleHandleW.restype = ctypes.c_void_p
        handle = kernel32.GetModuleHandleW(SONAME)
        if not handle:
            return None
        name = ctypes.create_unicode_buffer(32768)
        kernel32.GetModuleFileNameW(ctypes.c_void_p(handle), name, len(name))
        return name.value
    try:
        with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
            for line in maps:
                fields = line.split(None, 5)
                if len(fields) == 6 and _FILE_NAME.fullmatch(os.path.basename(fields[5].rstrip("\n"))):
                    return fields[5].rstrip("\n")
    except OSError:
        pass
    try:  # no /proc: ask the dynamic loader, without loading anything
        ctypes.CDLL(SONAME, mode=os.RTLD_NOLOAD)
        return SONAME
    except (OSError, AttributeError):
        return None


def _installed_file():
    """The library `cmake --install` installed with this package (the path it recorded), or None."""
    try:
        from ._installed import LIBRARY
    except ImportError:
        return None
    return os.path.normpath(os.path.join(_HERE, LIBRARY))


def _name_version(path):
    """The release a library's file name tells ("0.1.0", "0", ""), None when it is no library name."""
    match = _FILE_NAME.fullmatch(os.path.basename(path))
    return None if match is None else (match.group(1) if match.groups() else "").lstrip(".")


def _agrees(name_version):
    return PACKAGE_VERSION == name_version or PACKAGE_VERSION.startswith(name_version + ".") or not name_version


def _bundled_files():
    """(path, why it is passed over or None) of the copies in the package folder, the exact version first."""
    files = []
    for path in glob.glob(os.path.join(_HERE, "*mvsupport*")):
        version = _name_version(path)
        if version is not None:
            skip = None if _agrees(version) else f"version {version}, not {PACKAGE_VERSION}"
            files.append((version != PACKAGE_VERSION, path, skip))
    return [(path, skip) for _, path, skip in sorted(files)]


def _refuse(path, reason):
    raise ImportError(f"mvsupport {PACKAGE_VERSION}: the library {path} {reason}. The package and the "
                      f"library come from one build: reinstall them together, or set {ENV_VARIABLE} to "
                      f"a library of version {PACKAGE_VERSION}.")


def _checked(library, path):
    """The library, when it reports this package's version."""
    try:
        version = library.mvsupportVersion
    except AttributeError:
        _refuse(path, "reports no version (it has no mvsupportVersion, so it is older than this package)")
    version.restype = ctypes.c_int32
    version.argtypes = []
    found = version()
    if found != PACKAGE_PACKED_VERSION:
        _refuse(path, f"is version {_dotted(found)}, while this package is version {PACKAGE_VERSION}")
    return library


def _same_file(a, b):
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def _load():
    loaded = _loaded_file()
    chosen = os.environ.get(ENV_VARIABLE)
    if chosen:
        if loaded is not None and not _same_file(loaded, chosen):
            raise ImportError(f"mvsupport: {ENV_VARIABLE} names {chosen}, but the process already holds "
                              f"the library {loaded} (loaded by a module imported before mvsupport); "
                              "one process can use only one copy of it.")
        try:
            return _checked(ctypes.CDLL(chosen), chosen), chosen
        except OSError as error:
            raise ImportError(f"mvsupport: cannot load the library {ENV_VARIABLE} names: {chosen}: {error}") from None
    if loaded is not None:
        return _checked(ctypes.CDLL(loaded), loaded), loaded

    tried = []
    installed = _installed_file()
    candidates = [] if installed is None else [("installed with the package", installed, None)]
    candidates.append(("system search path", SONAME, None))
    candidates += [("bundled in the package", path, skip) for path, skip in _bundled_files()]
    for label, path, skip in candidates:
        if skip is not None:
            tried.append(f"  {label}: {path}: {skip}")
            continue
        try:
            library = ctypes.CDLL(path)
        except OSError as error:
            tried.append(f"  {label}: {path}: {error}")
            continue
        path = _loaded_file() or path  # the file the system's search found
        return _checked(library, path), path
    tried.append(f"  {ENV_VARIABLE}: not set")
    raise ImportError(
        "mvsupport: cannot load the mvsupport library. Tried, in order:\n"
        + "\n".join(tried)
        + f"\nInstall it with `cmake --install` or `pip install`, or set {ENV_VARIABLE} to the path of "
        "libmvsupport.so (mvsupport.dll on Windows).")


lib, library_path = _load()
library_version = _dotted(lib.mvsupportVersion())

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


_declare("mvsupportResultText", ctypes.c_char_p, c_int32)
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


def result_text(code: int) -> str:
    """The library's English text for a result code of any family ("unknown result code" otherwise)."""
    if not -2**31 <= code < 2**31:
        raise ValueError(f"result codes are int32, got {code}")
    return lib.mvsupportResultText(code).decode("ascii")


CALLS_VARIABLE = "MVSUPPORT_CALLS"


def _load_calls():
    """The optional module that makes render calls without ctypes, bound to lib; or None.

    MVSUPPORT_CALLS names the module's file (a build's), or is "off" for
    the calls through ctypes; unset, the package's own copy is used when it
    has one. A file that is named but cannot be loaded is an ImportError.
    """
    chosen = os.environ.get(CALLS_VARIABLE, "")
    if chosen.lower() == "off":
        return None
    if chosen:
        import importlib.machinery
        import importlib.util
        loader = importlib.machinery.ExtensionFileLoader(__package__ + "._calls", chosen)
        location = importlib.util.spec_from_file_location(__package__ + "._calls", chosen, loader=loader)
        try:
            module = importlib.util.module_from_spec(location)
        except ImportError as error:
            raise ImportError(f"mvsupport: cannot load the module {CALLS_VARIABLE} names: {chosen}: {error}") from None
    else:
        try:
            from . import _calls as module
        except ImportError:
            return None
    address = ctypes.cast
    module.bind(address(lib.iroiProcess, c_void_p).value, address(lib.iroiProcessInto, c_void_p).value)
    return module


calls = _load_calls()
