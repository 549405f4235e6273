#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""What the package adds to a library call: per render, per shape built, per thread, per RLE.

Four tables, each row a ratio against a baseline measured in the same run,
the rows of a table interleaved repetition by repetition (the median is
printed), so a machine busy with other work moves the baseline with them:

- per call: Mask.render on a small mask against the bare ctypes call of
  iroiProcess with a shape list built beforehand;
- construction: building each shape against building an instance of a
  plain Python class with the same fields;
- threads: N threads rendering their own 640 x 480 mask with 5 shapes
  against one thread (the library runs without the GIL), the bare calls
  too, and the same renders from C threads (roi_threads_bench, when built);
- COCO RLE: mv.rle's encode, decode, area and bbox of a 4096 x 3072 mask
  against reading the mask once.

usage: MVSUPPORT_LIBRARY=build/linux/lib/libmvsupport.so /usr/bin/python3 python/bench/calls.py
       [--quick] [--repeat 9] [--threads-size 640x480]
"""
import argparse
import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import timeit

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, HERE)
import mvsupport as mv  # noqa: E402
from mvsupport import roi  # noqa: E402
from mvsupport._lib import lib  # noqa: E402
from threads import run as run_threads, shapes_for  # noqa: E402


class PlainCircle:
    """The floor of building any Python object with a circle's fields."""

    def __init__(self, center_col, center_row, radius, mode="include"):
        self.center_col, self.center_row, self.radius, self.mode = center_col, center_row, radius, mode


_UNITS = {"µs": 1e6, "ms": 1e3}


def table(title, rows, baseline, repeat, number, unit="µs"):
    """Times the statements of rows (name -> statement, namespace) interleaved; prints ratios to baseline.

    The baseline is a row name, or (name, statement, namespace) for one
    timed with the rows but not printed as one. Returns the medians by name.
    """
    if not isinstance(baseline, str):
        name, stmt, namespace = baseline
        rows, baseline, hidden = {name: (stmt, namespace), **rows}, name, name
    else:
        hidden = None
    timers = {name: timeit.Timer(stmt, globals=namespace) for name, (stmt, namespace) in rows.items()}
    samples = {name: [] for name in rows}
    for _ in range(repeat):
        for name, timer in timers.items():
            samples[name].append(timer.timeit(number) / number * _UNITS[unit])
    medians = {name: statistics.median(values) for name, values in samples.items()}
    print(f"\n{title}\n")
    print(f"| case | {unit} per call | ratio to {baseline} |")
    print("|---|---|---|")
    for name in rows:
        if name != hidden:
            print(f"| {name} | {medians[name]:.3f} | {medians[name] / medians[baseline]:.2f}x |")
    return medians


def _bare_namespace(mask=None):
    """What the bare call needs: an 8 x 8 mask and the list of one circle, joined beforehand."""
    mask = mask or mv.Mask(8, 8)
    records = bytearray(roi.shape_list([mv.Circle(4, 4, 3)]))
    return dict(lib=lib, mask=mask, h=mask._handle.pointer, r=ctypes.byref(mv.roi.IroiResult()),
                raw=(ctypes.c_char * len(records)).from_buffer(records), records=records)


def per_call(repeat, number):
    mask = mv.Mask(8, 8)
    one = [mv.Circle(4, 4, 3)]
    five = shapes_for(8, 8)
    out = np.empty((8, 8), np.uint8)
    bare = _bare_namespace(mask)
    records = bare["records"]
    ns = dict(mask=mask, one=one, five=five, out=out)
    rows = {
        "bare ctypes iroiProcess, 1 circle": ("lib.iroiProcess(h, raw, r)", bare),
        "bare ctypes iroiProcess, no argtypes": ("process(h, rec, r)", dict(bare, process=roi._process, rec=bytes(records),
                                                                           h=ctypes.c_void_p(mask._handle.pointer))),
        "bare ctypes iroiProcess, no argtypes, then numpy's copy": (
            "process(h, rec, r); view.copy()", dict(bare, process=roi._process, rec=bytes(records), view=mask._view,
                                                    h=ctypes.c_void_p(mask._handle.pointer))),
        "render, 1 circle (new array)": ("mask.render(one)", ns),
        "render, 1 circle, view=True": ("mask.render(one, view=True)", ns),
        "render, 1 circle, out=": ("mask.render(one, out=out)", ns),
        "render, 5 shapes (new array)": ("mask.render(five)", ns),
        "render, 5 shapes, view=True": ("mask.render(five, view=True)", ns),
    }
    try:
        import cv2
        rows["cv2.circle on an 8 x 8 array"] = ("cv2.circle(out, (4, 4), 3, 255, -1)", dict(cv2=cv2, out=out))
    except ImportError:
        pass
    table("Per call, 8 x 8 mask", rows, "bare ctypes iroiProcess, 1 circle", repeat, number)


def construction(repeat, number):
    ns = dict(mv=mv, PlainCircle=PlainCircle, square=[(1, 1), (6, 1), (6, 6), (1, 6)],
              star=[(k % 37, (k * 7) % 41) for k in range(156)])
    rows = {
        "plain class, 3 fields": ("PlainCircle(center_col=4.0, center_row=4.0, radius=3.0)", ns),
        "Circle, keywords": ("mv.Circle(center_col=4.0, center_row=4.0, radius=3.0)", ns),
        "Circle, positional": ("mv.Circle(4.0, 4.0, 3.0)", ns),
        "Rect": ("mv.Rect(4.0, 4.0, 5.0, 3.0, rotation=20.0)", ns),
        "Ellipse": ("mv.Ellipse(4.0, 4.0, 3.0, 2.0, -30.0)", ns),
        "Sector": ("mv.Sector(4.0, 4.0, 1.0, 3.0, 200.0, 340.0)", ns),
        "Polygon, 4 vertices": ("mv.Polygon(square)", ns),
        "Polygon, 156 vertices": ("mv.Polygon(star)", ns),
    }
    table("Construction", rows, "plain class, 3 fields", repeat, number)
    table("Construction against the library call", {k: rows[k] for k in rows if k != "plain class, 3 fields"},
          ("bare ctypes iroiProcess, 1 circle", "lib.iroiProcess(h, raw, r)", _bare_namespace()), repeat, number)


def c_floor(binary, records, width, height, renders, repeat, counts):
    """The rows of roi_threads_bench: the same renders from C threads, without Python."""
    with tempfile.NamedTemporaryFile(suffix=".list") as file:
        file.write(records)
        file.flush()
        lines = subprocess.run([binary, file.name, str(width), str(height), str(renders), str(repeat),
                                *map(str, counts)], check=True, capture_output=True, text=True).stdout
    for form, n, micros, ratio in (line.split("\t") for line in lines.splitlines()):
        print(f"| {form} | {n} | {float(micros):.1f} | {float(ratio):.2f}x |")


def threads(repeat, size, renders, c_bench):
    width, height = (int(v) for v in size.split("x"))
    shapes = shapes_for(width, height)
    counts = [n for n in (1, 2, 4, 8) if n <= (os.cpu_count() or 1)]
    print(f"\nThreads, {size} masks, 5 shapes, {renders} renders per thread, median of {repeat}\n")
    print("| form | threads | µs per render | ratio over 1 thread |")
    print("|---|---|---|---|")
    records = roi.shape_list(shapes)
    if c_bench and os.path.exists(c_bench):
        c_floor(c_bench, records, width, height, renders, repeat, counts)

    def bare(mask, shapes):  # the library call alone, with the list joined beforehand
        lib.iroiProcess(mask._handle.pointer, records, mask._result_ref)

    def bare_into(mask, shapes):  # the same, rendered into a new array
        pixels = np.empty((height, width), np.uint8)
        lib.iroiProcessInto(ctypes.c_void_p(mask._handle.pointer), records, mask._result_ref,
                            mask._pixels_type.from_buffer(pixels), width)

    forms = (("bare ctypes iroiProcess", {"call": bare}), ("bare ctypes iroiProcessInto, new array", {"call": bare_into}),
             ("render, new array", {}), ("render, view=True", {"view": True}))
    for form, options in forms:
        samples = {n: [] for n in counts}
        for _ in range(repeat):
            for n in counts:
                samples[n].append(run_threads(n, renders, width, height, shapes, **options) / (n * renders))
        base = statistics.median(samples[1])
        for n in counts:
            value = statistics.median(samples[n])
            print(f"| {form} | {n} | {value * 1e6:.1f} | {base / value:.2f}x |")


def rle_table(repeat, size):
    """COCO RLE of a rendered mask against reading the mask once (numpy's count of its set pixels)."""
    width, height = (int(v) for v in size.split("x"))
    pixels = mv.render(width, height, shapes_for(width, height)).pixels
    code = mv.rle.encode(pixels)
    ns = dict(np=np, mv=mv, pixels=pixels, code=code)
    rows = {
        "read the mask once (np.count_nonzero)": ("np.count_nonzero(pixels)", ns),
        "rle.encode": ("mv.rle.encode(pixels)", ns),
        "rle.decode": ("mv.rle.decode(code)", ns),
        "rle.area": ("mv.rle.area(code)", ns),
        "rle.bbox": ("mv.rle.bbox(code)", ns),
    }
    table(f"COCO RLE, {size} mask of 5 shapes ({len(code['counts'])} characters)", rows,
          "read the mask once (np.count_nonzero)", repeat, 1, unit="ms")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=9, help="interleaved repetitions; the median is printed")
    parser.add_argument("--number", type=int, default=20000, help="calls per repetition and row")
    parser.add_argument("--threads-size", default="640x480", help="mask size of the threads table")
    parser.add_argument("--renders", type=int, default=2000, help="renders per thread and repetition")
    parser.add_argument("--rle-size", default="4096x3072", help="mask size of the RLE table")
    parser.add_argument("--only", choices=("calls", "construction", "threads", "rle"), help="print one table only")
    parser.add_argument("--c-threads", default=None, help="roi_threads_bench, for the C rows of the threads table "
                        "(default: the one beside the library's build, when there is one)")
    parser.add_argument("--quick", action="store_true", help="a short run, to check the script works")
    args = parser.parse_args()
    if args.quick:
        args.repeat, args.number, args.renders = 3, 200, 20
    if args.only == "threads":
        args.repeat = min(args.repeat, 5)
    print(f"python {sys.version.split()[0]}, numpy {np.__version__}, {os.cpu_count()} cores, "
          f"library {mv.library_path}, calls module "
          f"{roi._calls.__file__ if roi._calls is not None else 'none (ctypes; MVSUPPORT_CALLS=off or not built)'}")
    if args.only in (None, "calls"):
        per_call(args.repeat, args.number)
    if args.only in (None, "construction"):
        construction(args.repeat, args.number)
    if args.only in (None, "threads"):
        c_bench = args.c_threads or os.path.join(os.path.dirname(os.path.dirname(mv.library_path)), "bin",
                                                 "roi_threads_bench")
        threads(args.repeat, args.threads_size, args.renders, c_bench)
    if args.only in (None, "rle"):
        rle_table(args.repeat, "256x192" if args.quick else args.rle_size)


if __name__ == "__main__":
    main()
