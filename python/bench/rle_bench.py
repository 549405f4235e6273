#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""mvsupport.rle against the plain numpy and Python code it replaced, from one run.

Masks of 4096 x 3072 (a circle, a 156-vertex star, a field of 400 small
circles); for each of encode, decode, area and bbox the best of interleaved
repetitions of the old way and of the package, and old / new (the target
is 20 or more). The old way read every pixel in numpy (column-major runs,
np.repeat to decode) and wrote and read the compressed text in a Python
loop; it lives on here as the baseline. decode's peak memory (tracemalloc,
which sees numpy's buffers) is printed over the mask it returns.

usage: MVSUPPORT_LIBRARY=build/linux/lib/libmvsupport.so \
       /usr/bin/python3 python/bench/rle_bench.py [--repeats 7] [--size 4096x3072]
"""
import argparse
import math
import os
import sys
import time
import tracemalloc

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import mvsupport as mv  # noqa: E402
from mvsupport import rle  # noqa: E402


# ---------------------------------------------------------------- the old way

def old_compress(counts):
    out = []
    for k, count in enumerate(counts):
        x = int(count) - (int(counts[k - 2]) if k > 2 else 0)
        more = True
        while more:
            group = x & 0x1F
            x >>= 5
            more = x != -1 if group & 0x10 else x != 0
            out.append(chr(group + (0x20 if more else 0) + 48))
    return "".join(out)


def old_decompress(text):
    counts = []
    x = shift = 0
    for char in text:
        c = ord(char) - 48
        x |= (c & 0x1F) << shift
        shift += 5
        if c & 0x20:
            continue
        if c & 0x10:
            x -= 1 << shift
        if len(counts) > 2:
            x += counts[-2]
        counts.append(x)
        x = shift = 0
    return counts


def old_encode(mask):
    return {"size": list(mask.shape), "counts": old_compress(rle._numpy_counts(mask).tolist())}


def old_counts(code):
    counts = old_decompress(code["counts"])
    if sum(counts) != code["size"][0] * code["size"][1]:
        raise ValueError("bad counts")
    return counts


def old_decode(code):
    height, width = code["size"]
    return rle._numpy_decode(height, width, old_counts(code), 1)


def old_area(code):
    return int(sum(old_counts(code)[1::2]))


def old_bbox(code):
    height, counts = code["size"][0], old_counts(code)
    ends = np.cumsum(np.asarray(counts, dtype=np.int64))
    starts = ends - counts
    first, last = starts[1::2], ends[1::2] - 1
    keep = last >= first
    first, last = first[keep], last[keep]
    if first.size == 0:
        return [0.0, 0.0, 0.0, 0.0]
    col0, col1 = first // height, last // height
    if np.any(col0 != col1):
        row0, row1 = 0, height - 1
    else:
        row0, row1 = int((first % height).min()), int((last % height).max())
    x0, x1 = int(col0.min()), int(col1.max())
    return [float(x0), float(row0), float(x1 - x0 + 1), float(row1 - row0 + 1)]


# ---------------------------------------------------------------- masks

def masks(width, height):
    star = []
    for k in range(156):
        r = (0.48 if k % 2 == 0 else 0.2) * height
        a = 2 * math.pi * k / 156
        star.append((width / 2 + r * math.cos(a), height / 2 + r * math.sin(a)))
    field = [mv.Circle(center_col=(k % 20 + 0.5) * width / 20, center_row=(k // 20 + 0.5) * height / 20,
                       radius=height / 50) for k in range(400)]
    kinds = {"circle r=1024": [mv.Circle(center_col=width / 2, center_row=height / 2, radius=height / 3)],
             "156-vertex star": [mv.Polygon(vertices=star)],
             "400 circles": field}
    return {name: mv.render(width, height, shapes).pixels for name, shapes in kinds.items()}


def best(call, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def peak_bytes(call):
    tracemalloc.start()
    tracemalloc.reset_peak()
    result = call()
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return peak, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--size", default="4096x3072")
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.split("x"))
    print(f"mvsupport.rle at {width} x {height}: old (numpy, Python text loop) against new (the library's "
          f"regions and text codec), best of {args.repeats}; target old/new >= 20")
    print(f"{'mask':<16} {'call':<7} {'counts':>7} {'old ms':>8} {'new ms':>8} {'old/new':>8}")
    worst = math.inf
    for name, mask in masks(width, height).items():
        code = rle.encode(mask)
        assert code == old_encode(mask) and rle.area(code) == old_area(code)
        assert rle.bbox(code) == old_bbox(code) and np.array_equal(rle.decode(code), old_decode(code))
        calls = {"encode": (lambda: old_encode(mask), lambda: rle.encode(mask)),
                 "decode": (lambda: old_decode(code), lambda: rle.decode(code)),
                 "area": (lambda: old_area(code), lambda: rle.area(code)),
                 "bbox": (lambda: old_bbox(code), lambda: rle.bbox(code))}
        counts = len(rle.decompress(code["counts"]))
        for call, (old, new) in calls.items():
            old_s = new_s = math.inf
            for _ in range(args.repeats):  # interleaved, so that both see the same machine
                old_s = min(old_s, best(old, 1))
                new_s = min(new_s, best(new, 5))
            worst = min(worst, old_s / new_s)
            print(f"{name:<16} {call:<7} {counts:>7} {old_s * 1e3:8.2f} {new_s * 1e3:8.3f} {old_s / new_s:8.1f}")
        peak, decoded = peak_bytes(lambda: rle.decode(code))
        print(f"{name:<16} decode peak memory {peak / decoded.nbytes:.2f}x the returned mask (target <= 2)")
    print(f"lowest old/new: {worst:.1f} (target >= 20)")


if __name__ == "__main__":
    main()
