#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""N Python threads rendering masks at once against one thread.

Every thread renders the same shape list into its own Mask; the library
call runs without the GIL, so the throughput of N threads over that of one
thread (the ratio printed) shows how much of the work runs in parallel.

Each render holds the GIL for a few microseconds (packing the shape list,
reading the box) and gives it up and takes it back once per library call,
so small masks, whose call is short, gain less from threads than large ones.

usage: MVSUPPORT_LIBRARY=build/linux/lib/libmvsupport.so \
       /usr/bin/python3 python/bench/threads.py [--renders 200] [--sizes 640x480,2048x1536]
"""
import argparse
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import mvsupport as mv  # noqa: E402


def shapes_for(width, height):
    return [mv.Rect(center_col=width / 2, center_row=height / 2, width=width * 0.7, height=height * 0.5,
                    rotation=20),
            mv.Circle(center_col=width * 0.3, center_row=height / 2, radius=height / 8, mode=mv.EXCLUDE),
            mv.Ellipse(center_col=width * 0.7, center_row=height / 2, radius_x=width / 10, radius_y=height / 12,
                       rotation=-30, mode=mv.EXCLUDE),
            mv.Sector(center_col=width / 2, center_row=height / 2, inner_radius=height / 6,
                      outer_radius=height / 3, angle1=200, angle2=340),
            mv.Polygon(vertices=[(width * 0.1, height * 0.9), (width * 0.5, height * 0.6),
                                 (width * 0.9, height * 0.9), (width * 0.5, height * 0.8)])]


def run(threads, renders, width, height, shapes, call=None, **options):
    """Seconds for `threads` threads to render `renders` masks each.

    Each render is mask.render(shapes, **options), or call(mask, shapes) when given.
    """
    masks = [mv.Mask(width, height) for _ in range(threads)]
    start = threading.Barrier(threads + 1)
    call = call or (lambda mask, shapes: mask.render(shapes, **options))

    def work(mask):
        start.wait()
        for _ in range(renders):
            call(mask, shapes)

    pool = [threading.Thread(target=work, args=(m,)) for m in masks]
    for t in pool:
        t.start()
    start.wait()
    began = time.perf_counter()
    for t in pool:
        t.join()
    return time.perf_counter() - began


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--renders", type=int, default=200, help="renders per thread")
    parser.add_argument("--sizes", default="640x480,2048x1536", help="mask sizes WIDTHxHEIGHT,...")
    parser.add_argument("--repeat", type=int, default=5, help="runs per row; the median is printed")
    args = parser.parse_args()
    cores = os.cpu_count() or 1
    counts = [n for n in (1, 2, 4, 8, 16) if n <= max(1, cores)]
    print(f"5 shapes per list, {args.renders} renders per thread, median of {args.repeat}, {cores} cores, "
          f"library {mv.library_path}")
    print("| mask | threads | ms per render | renders/s | ratio over 1 thread |")
    print("|---|---|---|---|---|")
    for size in args.sizes.split(","):
        width, height = (int(v) for v in size.split("x"))
        shapes = shapes_for(width, height)
        base = None
        for n in counts:
            seconds = statistics.median(run(n, args.renders, width, height, shapes) for _ in range(args.repeat))
            rate = n * args.renders / seconds
            base = base or rate
            print(f"| {size} | {n} | {1000 * seconds / args.renders:.3f} | {rate:.0f} | {rate / base:.2f}x |")


if __name__ == "__main__":
    main()
