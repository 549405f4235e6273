# SPDX-License-Identifier: Apache-2.0
"""The calling thread's memory context, for C modules that take scratch memory with kesMalloc.

    with mvsupport.MemoryContext() as context:
        ...  # C code called from this thread allocates in the context

The first kesMemInit in the process fixes the memory mode for good: a later
context asked for in another mode gets the mode fixed first (in pass-through
mode, handle is the library's pass-through handle and nothing is kept).
Contexts belong to threads: enter and leave one on the same thread; entering
again on that thread adds one more reference to the same context.

The family's "KesMemory Error: <code>" lines go to the `logging` logger
"mvsupport" (level ERROR, without the newline) from import on, not to
standard output; route_errors_to_logging(False) gives them back to stdout.
"""
import atexit
import ctypes
import logging
import threading

from ._lib import ERR_MEMORY_IN_USE, ERR_NO_CONTEXT, lib

logger = logging.getLogger("mvsupport")

_ERROR_SINK = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_void_p)
lib.kesSetErrorSink.restype = None
lib.kesSetErrorSink.argtypes = [_ERROR_SINK, ctypes.c_void_p]


def _log_error_line(line, _user):
    # Runs on whichever thread reported, C threads included; an exception
    # cannot cross back into the library, so a failing handler loses the line.
    try:
        logger.error("%s", line.decode("ascii", "replace").rstrip("\n"))
    except Exception:  # noqa: BLE001
        pass


# Kept referenced for as long as the library may call it: kesSetErrorSink
# returns only once the sink it replaces has stopped running.
_log_sink = _ERROR_SINK(_log_error_line)
_no_sink = ctypes.cast(None, _ERROR_SINK)


def route_errors_to_logging(enabled: bool = True) -> None:
    """Sends the memory family's error lines to logging (True) or standard output (False)."""
    lib.kesSetErrorSink(_log_sink if enabled else _no_sink, None)


route_errors_to_logging(True)
# The interpreter tears down the callback's world at exit; a line reported
# after that (a C thread still running) goes to standard output instead.
atexit.register(route_errors_to_logging, False)

MODES = {"arena": 0, "passthrough": 1, "arena_alt": 2}


class MemoryContext:
    """Opens (kesMemInit) and releases (kesMemRelease) the calling thread's memory context."""

    def __init__(self, mode: str = "arena"):
        if mode not in MODES:
            raise ValueError(f"mode must be one of {', '.join(MODES)}, got {mode!r}")
        self.mode = mode
        self.handle = None
        self._thread = None

    def __enter__(self) -> "MemoryContext":
        if self.handle is not None:
            raise RuntimeError("this MemoryContext is already open")
        handle = lib.kesMemInit(None, MODES[self.mode])
        if not handle:
            raise MemoryError("kesMemInit could not open a memory context")
        self.handle = handle
        self._thread = threading.get_ident()
        return self

    def __exit__(self, *exc):
        self.release()

    def release(self):
        """Drops this context's reference; raises when the context still holds allocations."""
        if self.handle is None:
            raise RuntimeError("this MemoryContext is not open")
        if threading.get_ident() != self._thread:
            raise RuntimeError("a memory context must be released on the thread that opened it")
        code = lib.kesMemRelease()
        if code == ERR_MEMORY_IN_USE:
            raise RuntimeError("the memory context still holds allocations (kesFree them first); "
                               "it stays open")
        if code == ERR_NO_CONTEXT:
            self.handle = None
            raise RuntimeError("the calling thread has no memory context any more")
        if code != 0:
            raise RuntimeError(f"kesMemRelease failed with {code}")
        self.handle = None

