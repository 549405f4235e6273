# SPDX-License-Identifier: Apache-2.0
import gc
import math
import os
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import mvsupport as mv
from mvsupport import Circle, Ellipse, Polygon, Rect, Region, Sector, rle


def random_shapes(rng, width, height, count):
    """Shapes of every kind, some reaching off the image, in both modes."""
    shapes = []
    for _ in range(count):
        col, row = rng.uniform(-0.2, 1.2) * width, rng.uniform(-0.2, 1.2) * height
        size = rng.uniform(0.5, 1 + 0.6 * max(width, height))
        mode = mv.EXCLUDE if rng.random() < 0.3 else mv.INCLUDE
        kind = rng.integers(5)
        if kind == 0:
            shapes.append(Rect(center_col=col, center_row=row, width=size, height=size / 2,
                               rotation=rng.uniform(-180, 180), skew=rng.uniform(-30, 30), mode=mode))
        elif kind == 1:
            shapes.append(Circle(center_col=col, center_row=row, radius=size / 2, mode=mode))
        elif kind == 2:
            shapes.append(Ellipse(center_col=col, center_row=row, radius_x=size / 2, radius_y=size / 5,
                                  rotation=rng.uniform(0, 360), mode=mode))
        elif kind == 3:
            shapes.append(Sector(center_col=col, center_row=row, inner_radius=size / 6, outer_radius=size / 2,
                                 angle1=rng.uniform(0, 360), angle2=rng.uniform(0, 360), mode=mode))
        else:
            points = rng.uniform(-0.1, 1.1, (int(rng.integers(3, 12)), 2)) * (width, height)
            shapes.append(Polygon(vertices=[tuple(p) for p in points], mode=mode))
    return shapes


def random_mask(rng, width, height, density):
    return (rng.random((height, width)) < density).astype(np.uint8)


SIZES = [(1, 1), (1, 29), (31, 1), (17, 13), (64, 48), (3, 200)]


@pytest.mark.parametrize("width, height", SIZES)
def test_drawn_regions_hold_the_rendered_pixels(width, height):
    rng = np.random.default_rng(width * 1000 + height)
    mask = mv.Mask(width, height)
    for trial in range(40):
        shapes = random_shapes(rng, width, height, int(rng.integers(0, 6)))
        pixels, _ = mask.render(shapes, copy=True)
        region = mask.region(shapes)
        assert np.array_equal(region.to_mask(), pixels), trial
        assert region.area == np.count_nonzero(pixels)


def test_coco_round_trip_gives_the_package_strings():
    rng = np.random.default_rng(5)
    for width, height in SIZES:
        for density in (0.0, 0.05, 0.5, 1.0):
            pixels = random_mask(rng, width, height, density)
            region = Region.from_mask(pixels)
            code = region.to_coco()
            assert code == rle.encode(pixels)
            assert region.to_coco(compressed=False) == rle.encode(pixels, compressed=False)
            for form in (code, rle.encode(pixels, compressed=False)):
                assert Region.from_coco(form) == region
            assert np.array_equal(rle.decode(code), pixels)


def test_operators_agree_with_numpy_boolean_ops():
    rng = np.random.default_rng(6)
    for width, height in SIZES:
        for _ in range(10):
            a, b = (random_mask(rng, width, height, rng.random()) != 0 for _ in range(2))
            ra, rb = Region.from_mask(a), Region.from_mask(b)
            for result, want in [(ra | rb, a | b), (ra & rb, a & b), (ra - rb, a & ~b), (ra ^ rb, a ^ b)]:
                assert np.array_equal(result.to_mask(1), want.astype(np.uint8))
            union = np.count_nonzero(a | b)
            assert mv.iou(ra, rb) == (np.count_nonzero(a & b) / union if union else 0.0)


def test_moments_agree_with_numpy():
    rng = np.random.default_rng(7)
    for width, height in SIZES:
        for density in (0.0, 0.1, 0.9):
            pixels = random_mask(rng, width, height, density)
            m = Region.from_mask(pixels).moments
            rows, cols = np.nonzero(pixels)
            assert m.area == rows.size
            if rows.size == 0:
                assert m.box is None and math.isnan(m.centroid_col)
                continue
            assert m.box == (cols.min(), rows.min(), cols.max(), rows.max())
            dc, dr = cols - cols.mean(), rows - rows.mean()
            np.testing.assert_allclose([m.centroid_col, m.centroid_row], [cols.mean(), rows.mean()], rtol=1e-12)
            np.testing.assert_allclose([m.mu20, m.mu11, m.mu02], [np.mean(dc * dc), np.mean(dc * dr), np.mean(dr * dr)],
                                       rtol=1e-9, atol=1e-9)


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16, np.float32])
def test_stats_agree_with_numpy_on_strided_views(dtype):
    rng = np.random.default_rng(8)
    width, height = 37, 23
    top = np.iinfo(dtype).max if dtype != np.float32 else 1000
    big = (rng.random((2 * height + 9, width + 11, 3)) * top).astype(dtype)
    if dtype == np.float32:
        big[rng.random(big.shape) < 0.05] = np.nan
    region = mv.Mask(width, height).region([Circle(center_col=18, center_row=11, radius=9),
                                            Rect(center_col=18, center_row=11, width=4, height=30, mode="exclude")])
    inside = region.to_mask() != 0
    plane = np.ascontiguousarray(big[..., 1])
    views = {"contiguous": plane[:height, :width].copy(),
             "a window of a wider image": plane[4:4 + height, 5:5 + width],
             "every other row": plane[::2][:height, :width],
             "one channel of three (copied)": big[4:4 + height, 5:5 + width, 2]}
    for name, image in views.items():
        values = image[inside]
        nan = np.isnan(values) if dtype == np.float32 else np.zeros(values.shape, bool)
        kept = values[~nan].astype(np.float64)
        s = region.stats(image)
        assert (s.count, s.nan_count) == (kept.size, np.count_nonzero(nan)), name
        if dtype == np.float32:
            np.testing.assert_allclose(s.sum, kept.sum(), rtol=1e-12)
        else:
            assert s.sum == int(values.astype(np.int64).sum()), name
        assert (s.min, s.max) == (kept.min(), kept.max()), name
        np.testing.assert_allclose([s.mean, s.variance], [kept.mean(), kept.var()], rtol=1e-9)


def test_stats_of_an_empty_region():
    s = Region(4, 3).stats(np.ones((3, 4), np.uint8))
    assert (s.count, s.nan_count, s.sum) == (0, 0, 0.0) and math.isnan(s.mean) and math.isnan(s.min)


def test_paint_writes_only_the_region_into_a_view():
    region = mv.Mask(10, 6).region([Rect(center_col=4, center_row=2, width=4, height=2)])
    canvas = np.full((8, 14), 7, np.uint8)
    view = canvas[1:7, 2:12]
    assert region.paint(view, 200) is view
    want = np.full((8, 14), 7, np.uint8)
    want[1:7, 2:12][region.to_mask() != 0] = 200
    assert np.array_equal(canvas, want)
    # labels: regions painted with their own values
    other = mv.Mask(10, 6).region([Circle(center_col=8, center_row=4, radius=1.5)])
    labels = np.zeros((6, 10), np.uint8)
    region.paint(labels, 1), other.paint(labels, 2)
    assert set(np.unique(labels)) == {0, 1, 2}


def test_polygon_forms_agree():
    square = [(2, 1), (9, 1), (9, 7), (2, 7)]
    want = mv.Mask(12, 10).region([Polygon(vertices=square)])
    contour = np.array(square, np.int32).reshape(-1, 1, 2)  # as cv2.findContours gives it
    flat = [c for vertex in square for c in vertex]         # as COCO writes a polygon
    for form in (square, np.array(square, np.float64), contour, flat):
        assert Region.polygon(form, 12, 10) == want


def test_polygons_up_to_156_vertices_equal_the_polygon_kind():
    rng = np.random.default_rng(9)
    for count in (3, 4, 17, 156):
        points = rng.uniform(-5, 70, (count, 2))
        assert Region.polygon(points, 64, 48) == mv.Mask(64, 48).region([Polygon(vertices=points.tolist())])


def test_polygons_of_any_count():
    # a 400-point contour whose points lie along a quadrilateral's edges draws the quadrilateral
    corners = np.array([(3.0, 2.0), (50.0, 5.0), (44.0, 40.0), (6.0, 33.0)])
    t = np.linspace(0, 1, 100, endpoint=False)[:, None]
    contour = np.concatenate([a + t * (b - a) for a, b in zip(corners, np.roll(corners, -1, axis=0))])
    assert len(contour) == 400
    want = Region.polygon(corners, 64, 48)
    assert want.area > 1000
    got = Region.polygon(contour, 64, 48)
    assert (got ^ want).area <= 8  # subdivided edges round alike but for a few boundary pixels
    with pytest.raises(ValueError, match="at most 156"):
        Polygon(vertices=contour.tolist())


def test_runs_are_a_read_only_view_that_keeps_the_region():
    region = mv.Mask(8, 4).region([Rect(center_col=3, center_row=1.5, width=2, height=1)])
    runs = region.runs
    assert runs.dtype == np.int32 and runs.shape == (2, 3)
    assert runs.tolist() == [[1, 2, 4], [2, 2, 4]]
    assert not runs.flags.writeable
    del region
    gc.collect()
    junk = [Region.from_mask(np.ones((4, 8), np.uint8)) for _ in range(20)]
    assert runs.tolist() == [[1, 2, 4], [2, 2, 4]] and junk
    assert Region(5, 5).runs.shape == (0, 3)


def test_threads_read_one_region_at_once():
    region = mv.Mask(640, 480).region(random_shapes(np.random.default_rng(10), 640, 480, 6))
    image = np.random.default_rng(11).integers(0, 255, (480, 640), dtype=np.uint8)
    want = (region.to_coco(), region.stats(image))
    seen = []

    def work():
        for _ in range(30):
            seen.append((region.to_coco(), region.stats(image)))

    threads = [threading.Thread(target=work) for _ in range(4)]
    [t.start() for t in threads]
    [t.join() for t in threads]
    assert all(item == want for item in seen) and len(seen) == 120


def test_pickles_through_coco():
    import pickle
    region = mv.Mask(30, 20).region([Circle(center_col=10, center_row=10, radius=6)])
    assert pickle.loads(pickle.dumps(region)) == region


a4 = Region(4, 4)
BAD = [
    (lambda: a4 | Region(4, 5), ValueError, "cannot be combined"),
    (lambda: a4 | np.zeros((4, 4)), TypeError, "unsupported operand"),
    (lambda: Region.polygon([(0, 0), (1, 1)], 4, 4), ValueError, "at least 3"),
    (lambda: Region.polygon([(0, 0), (1, np.nan), (2, 0)], 4, 4), ValueError, r"points\[1\]"),
    (lambda: Region.polygon([(0, 0), (1, 1e39), (2, 0)], 4, 4), ValueError, "finite"),
    (lambda: Region.polygon(np.zeros((3, 3)), 4, 4), ValueError, "shape"),
    (lambda: Region.polygon([0, 1, 2, 3, 4], 4, 4), ValueError, "shape"),
    (lambda: Region.polygon([(0, 0), (1, 1), (2, 0)], 0, 4), ValueError, "at least 1"),
    (lambda: Region.from_mask(np.zeros((4, 4), np.float32)), TypeError, "bool or integer"),
    (lambda: Region.from_mask(np.zeros((4, 4, 1), np.uint8)), ValueError, "2-D"),
    (lambda: Region.from_coco({"size": [4, 4], "counts": [3, 4]}), ValueError, "covers 7 pixels"),
    (lambda: Region.from_coco({"size": [0, 4], "counts": [0]}), ValueError, "at least 1"),
    (lambda: a4.stats(np.zeros((4, 4), np.int32)), TypeError, "uint8, uint16 or float32"),
    (lambda: a4.stats(np.zeros((4, 4), ">u2")), TypeError, "uint8, uint16 or float32"),
    (lambda: a4.stats(np.zeros((4, 5), np.uint8)), ValueError, r"shape \(4, 4\)"),
    (lambda: a4.stats([[0] * 4] * 4), TypeError, "numpy array"),
    (lambda: a4.paint(np.zeros((4, 8), np.uint8)[:, ::2]), ValueError, "columns next to each other"),
    (lambda: a4.paint(np.zeros((4, 4), np.uint8)[::-1]), ValueError, "columns next to each other"),
    (lambda: a4.paint(np.zeros((4, 4), np.uint16)), TypeError, "uint8"),
    (lambda: a4.paint(np.broadcast_to(np.zeros(4, np.uint8), (4, 4))), ValueError, "writeable"),
    (lambda: a4.paint(np.zeros((4, 4), np.uint8), 256), ValueError, "0..255"),
    (lambda: mv.iou(a4, a4.to_mask()), TypeError, "two Regions"),
]


@pytest.mark.parametrize("call, error, message", BAD)
def test_bad_input(call, error, message):
    with pytest.raises(error, match=message):
        call()


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="address space limits are Linux's")
def test_running_out_of_memory_is_a_memory_error():
    # A 4096 x 4096 checkerboard holds 8 M runs (96 MB); the process may
    # take 48 MB more than it holds once the board is made.
    script = textwrap.dedent("""
        import resource, numpy as np, mvsupport as mv
        board = (np.indices((4096, 4096)).sum(axis=0) % 2).astype(np.uint8)
        with open("/proc/self/statm") as f:
            held = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (held + (48 << 20), resource.RLIM_INFINITY))
        try:
            mv.Region.from_mask(board)
        except MemoryError as error:
            print("MemoryError", error)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(mv.__file__))))
    assert done.stdout.startswith("MemoryError"), done.stdout + done.stderr
