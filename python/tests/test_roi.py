# SPDX-License-Identifier: Apache-2.0
import gc
import threading

import numpy as np
import pytest
from conftest import mask_from_runs

import mvsupport as mv
from mvsupport import EXCLUDE, Circle, Ellipse, Polygon, Rect, Sector
from mvsupport.roi import check_size

# (mask size, shapes, expected 255 runs per row, expected box)
FIXTURES = {
    "include rect with an exclude cut": (
        (12, 8),
        [Rect(center_col=5, center_row=3, width=6, height=4),
         Rect(center_col=5, center_row=3, width=2, height=0, mode="exclude")],
        {1: [(2, 8)], 2: [(2, 8)], 3: [(2, 3), (7, 8)], 4: [(2, 8)], 5: [(2, 8)]},
        (2, 1, 8, 5)),
    "rect turned 90 degrees: box one column and row wider than the pixels": (
        (16, 12), [Rect(center_col=7, center_row=5, width=7, height=3, rotation=90)],
        {r: [(6, 8)] for r in range(2, 9)}, (5, 1, 8, 8)),
    "skewed rect leans its lower part right": (
        (24, 16), [Rect(center_col=11, center_row=7, width=3, height=9, skew=30)],
        {4: [(8, 10)], 5: [(9, 11)], 6: [(9, 11)], 7: [(10, 12)], 8: [(11, 13)], 9: [(11, 13)],
         10: [(12, 14)]},
        (7, 3, 14, 10)),
    "circle of radius 2.5": (
        (12, 8), [Circle(center_col=5, center_row=3, radius=2.5)],
        {1: [(4, 6)], 2: [(3, 7)], 3: [(3, 7)], 4: [(3, 7)], 5: [(4, 6)]}, (3, 1, 7, 5)),
    "axis-aligned ellipse": (
        (20, 12), [Ellipse(center_col=9, center_row=5, radius_x=6, radius_y=2)],
        {3: [(9, 9)], 4: [(4, 14)], 5: [(3, 15)], 6: [(4, 14)], 7: [(9, 9)]}, (3, 3, 15, 7)),
    "quarter ring below and right of the centre": (
        (24, 14), [Sector(center_col=11, center_row=6, inner_radius=2, outer_radius=5, angle1=0, angle2=90)],
        {6: [(13, 16)], 7: [(13, 15)], 8: [(11, 15)], 9: [(11, 15)], 10: [(11, 14)], 11: [(11, 11)]},
        (11, 5, 16, 11)),
    "diamond: rows through the top and bottom vertices stay empty": (
        (20, 12), [Polygon(vertices=[(10, 1), (15, 6), (10, 11), (5, 6)])],
        {2: [(9, 10)], 3: [(8, 11)], 4: [(7, 12)], 5: [(6, 13)], 6: [(5, 14)], 7: [(6, 13)],
         8: [(7, 12)], 9: [(8, 11)], 10: [(9, 10)]},
        (5, 1, 15, 11)),
    "concave polygon: a touching vertex counts twice": (
        (20, 12), [Polygon(vertices=[(2, 2), (10, 8), (18, 2), (18, 10), (2, 10)])],
        None, None),
    "exclude alone writes nothing but widens the box": (
        (12, 8), [Circle(center_col=5, center_row=3, radius=1, mode="exclude")], {}, (4, 2, 6, 4)),
    "shape wholly right of the mask raises max_col only": (
        (12, 8), [Circle(center_col=40, center_row=3, radius=1)], {}, (11, 2, 11, 4)),
    "no shapes": ((4, 10), [], {}, None),
    "zero radius between pixels: an empty window": (
        (12, 8), [Circle(center_col=5.5, center_row=3.5, radius=0)], {}, None),
}


@pytest.mark.parametrize("name", FIXTURES)
def test_render_matches_fixture(name):
    (width, height), shapes, runs, box = FIXTURES[name]
    pixels, got_box = mv.Mask(width, height).render(shapes)
    assert pixels.shape == (height, width) and pixels.dtype == np.uint8
    if runs is None:  # the concave polygon: check the rows the rule decides
        assert not pixels[2].any()
        assert np.array_equal(np.flatnonzero(pixels[8]), np.arange(2, 18))
        assert np.array_equal(np.flatnonzero(pixels[10]), np.arange(2, 19))
        return
    assert np.array_equal(pixels, mask_from_runs(width, height, runs))
    assert got_box == (None if box is None else mv.Box(*box))


def test_pixels_equal_the_per_pixel_formula():
    # Circles and unturned rects, against their float32 definitions computed by numpy.
    rng = np.random.default_rng(7)
    height, width = 61, 83
    rows, cols = np.mgrid[0:height, 0:width].astype(np.float32)
    mask = mv.Mask(width, height)
    for _ in range(200):
        cc, cr = np.float32(rng.uniform(-10, 90)), np.float32(rng.uniform(-10, 70))
        radius, w, h = (np.float32(v) for v in rng.uniform(0, 40, 3))
        pixels, _ = mask.render([Circle(center_col=cc, center_row=cr, radius=radius)])
        d = np.sqrt((rows - cr) * (rows - cr) + (cols - cc) * (cols - cc))
        assert np.array_equal(pixels == 255, radius >= d)
        pixels, _ = mask.render([Rect(center_col=cc, center_row=cr, width=w, height=h)])
        hw, hh = w * np.float32(0.5), h * np.float32(0.5)
        inside = (cc - hw <= cols) & (cols <= cc + hw) & (cr - hh <= rows) & (rows <= cr + hh)
        assert np.array_equal(pixels == 255, inside)


@pytest.mark.parametrize("rotation, taller, leaning", [(0, False, 0), (90, True, 0), (30, None, 1), (-30, None, -1)])
def test_ellipse_rotation_is_clockwise_on_the_display(rotation, taller, leaning):
    pixels, _ = mv.Mask(20, 20).render([Ellipse(center_col=9, center_row=9, radius_x=6, radius_y=2,
                                                 rotation=rotation)])
    rows, cols = np.nonzero(pixels)
    if taller is not None:  # radius_x along the columns, turned onto the rows by 90 degrees
        assert (np.ptp(rows) > np.ptp(cols)) == taller
    # Leaning +1: from the upper left to the lower right, rows growing with columns.
    assert np.sign(round(float(np.mean((rows - rows.mean()) * (cols - cols.mean()))), 3)) == leaning


def test_new_array_view_and_out():
    mask = mv.Mask(12, 8)
    circle = [Circle(center_col=5, center_row=3, radius=2.5)]
    kept, _ = mask.render(circle)
    assert kept.flags.writeable and kept.flags.owndata, "the default is a new array of the caller's"
    view = mask.render(circle, view=True).pixels
    out = np.full((8, 12), 7, dtype=np.uint8)
    assert mask.render(circle, out=out).pixels is out
    assert np.array_equal(out, kept) and np.array_equal(view, kept)
    with pytest.raises(ValueError):
        view[0, 0] = 1  # the view is the library's buffer: read-only
    mask.render([])
    assert not view.any(), "the view shows the latest render"
    assert kept.any() and out.any(), "copies keep theirs"
    with pytest.raises(ValueError, match="not both"):
        mask.render(circle, out=out, view=True)
    # The buffer outlives the Mask while a view of it exists.
    mask.render(circle)
    mask.close()
    del mask
    gc.collect()
    assert np.array_equal(view, kept)


@pytest.mark.parametrize("width, height", [(12, 8), (200, 100)])  # a large mask is copied out by the library call
def test_every_way_out_gives_the_same_pixels_and_box(width, height):
    mask = mv.Mask(width, height)
    shapes = [Circle(center_col=width / 2, center_row=height / 2, radius=height / 3),
              Rect(center_col=width / 3, center_row=height / 2, width=width / 4, height=2, mode=EXCLUDE)]
    view, box = mask.render(shapes, view=True)
    view = view.copy()
    kept = mask.render(shapes)
    assert kept.pixels.flags.owndata and kept.pixels.flags.writeable and kept.box == box
    assert np.array_equal(kept.pixels, view) and view.any()
    padded = np.full((height, width + 8), 7, np.uint8)  # rows further apart than the mask's
    transposed = np.full((width, height), 7, np.uint8).T  # columns further apart than one byte
    for out in (np.full((height, width), 7, np.uint8), padded[:, :width], transposed):
        rendered = mask.render(shapes, out=out)
        assert rendered.pixels is out and rendered.box == box and np.array_equal(out, view)
    assert (padded[:, width:] == 7).all(), "only the mask's columns of the caller's rows are written"
    # The box follows the list: another list, then the first again.
    other = mask.render([Circle(center_col=1, center_row=1, radius=1)])
    assert other.box == (0, 0, 2, 2) and mask.render(shapes).box == box


@pytest.mark.parametrize("copy, is_view", [(True, False), (False, True)])
def test_copy_is_the_old_spelling_and_warns(copy, is_view):
    mask = mv.Mask(12, 8)
    circle = [Circle(center_col=5, center_row=3, radius=2.5)]
    with pytest.warns(DeprecationWarning, match="view=True"):
        pixels = mask.render(circle, copy=copy).pixels
    assert np.array_equal(pixels, mask.render(circle).pixels)
    assert (not pixels.flags.writeable) == is_view


# The documented order of each shape's fields: (positional call, keyword call).
POSITIONAL = [
    (lambda: Rect(5, 3, 6, 4), lambda: Rect(center_col=5, center_row=3, width=6, height=4)),
    (lambda: Rect(5, 3, 6, 4, 30, -10, "exclude"),
     lambda: Rect(center_col=5, center_row=3, width=6, height=4, rotation=30, skew=-10, mode="exclude")),
    (lambda: Circle(5, 3, 2.5), lambda: Circle(center_col=5, center_row=3, radius=2.5)),
    (lambda: Ellipse(9, 5, 6, 2, 20, EXCLUDE),
     lambda: Ellipse(center_col=9, center_row=5, radius_x=6, radius_y=2, rotation=20, mode="exclude")),
    (lambda: Sector(11, 6, 2, 5, 0, 90),
     lambda: Sector(center_col=11, center_row=6, inner_radius=2, outer_radius=5, angle1=0, angle2=90)),
    (lambda: Sector(11, 6, outer_radius=5, angle1=0, angle2=90),
     lambda: Sector(center_col=11, center_row=6, inner_radius=0, outer_radius=5, angle1=0, angle2=90)),
    (lambda: Polygon([(10, 1), (15, 6), (10, 11)], "exclude"),
     lambda: Polygon(vertices=[(10, 1), (15, 6), (10, 11)], mode="exclude")),
]


@pytest.mark.parametrize("positional, keywords", POSITIONAL)
def test_shapes_take_positional_arguments_in_their_documented_order(positional, keywords):
    a, b = positional(), keywords()
    assert a == b and a._record == b._record and repr(a) == repr(b)


def test_out_must_fit():
    mask = mv.Mask(12, 8)
    circle = [Circle(center_col=5, center_row=3, radius=2.5)]
    strided = np.zeros((12, 8), np.uint8).T
    mask.render(circle, out=strided)
    assert np.array_equal(strided, mask.render(circle).pixels)
    frozen = np.zeros((8, 12), np.uint8)
    frozen.flags.writeable = False
    for out, error, message in [(np.zeros((8, 12), np.float32), TypeError, "uint8"),
                                (np.zeros((12, 8), np.uint8), ValueError, r"\(8, 12\)"),
                                ([[0] * 12] * 8, TypeError, "numpy array"),
                                (frozen, ValueError, "writeable")]:
        with pytest.raises(error, match=message):
            mask.render(circle, out=out)


BAD_INPUT = [
    (lambda: mv.Mask(0, 5), ValueError, "width and height"),
    (lambda: mv.Mask(5, -1), ValueError, "width and height"),
    (lambda: mv.Mask(5.0, 5), TypeError, "width"),
    (lambda: mv.Mask(5, True), TypeError, "height"),
    (lambda: mv.Mask(2147476, 1000), ValueError, "too large"),
    (lambda: Circle(center_col=float("nan"), center_row=1, radius=2), ValueError, "Circle.center_col"),
    (lambda: Circle(center_col=1, center_row=1, radius=-2), ValueError, "Circle.radius"),
    (lambda: Circle(center_col=1, center_row=1, radius="2"), TypeError, "Circle.radius"),
    (lambda: Circle(1, True, 2), TypeError, "Circle.center_row"),
    (lambda: Rect(1, 1, 2, 2, np.bool_(True)), TypeError, "Rect.rotation"),
    (lambda: Circle(1, 1, 2, ["include"]), ValueError, "Circle.mode"),
    (lambda: Circle(1, 1), TypeError, "radius"),
    (lambda: Circle(1, 1, 2, radius=3), TypeError, "radius"),
    (lambda: Circle(1, 1, 2, "include", 5), TypeError, "positional"),
    (lambda: Sector(1, 1, 2), TypeError, "Sector.. missing required argument: 'outer_radius'"),
    (lambda: Sector(1, 1, outer_radius=3, angle1=0), TypeError, "'angle2'"),
    (lambda: Polygon(), TypeError, "vertices"),
    (lambda: Circle(center_col=1, center_row=1, radius=2, mode="inside"), ValueError, "Circle.mode"),
    (lambda: Rect(center_col=1, center_row=1, width=1e39, height=1), ValueError, "Rect.width"),
    (lambda: Rect(center_col=1, center_row=1, width=1, height=1, rotation=float("inf")), ValueError,
     "Rect.rotation"),
    (lambda: Ellipse(center_col=1, center_row=1, radius_x=2.0 ** 24, radius_y=1), ValueError,
     "Ellipse.radius_x"),
    (lambda: Sector(center_col=1, center_row=1, outer_radius=2, angle1=float("nan"), angle2=3), ValueError,
     "Sector.angle1"),
    (lambda: Polygon(vertices=[(k, k % 3) for k in range(157)]), ValueError, "157 vertices"),
    (lambda: Polygon(vertices=[(1, 2, 3)]), ValueError, r"Polygon.vertices must have shape"),
    (lambda: Polygon(vertices=[(1, 2), (3,)]), ValueError, "Polygon.vertices"),
    (lambda: Polygon(vertices=[("a", "b")]), TypeError, "Polygon.vertices"),
    (lambda: Polygon(vertices=[(1, 2), (3, float("nan"))]), ValueError, r"vertices\[1\].y"),
    (lambda: mv.Mask(4, 4).render([{"kind": "circle"}]), TypeError, r"shapes\[0\]"),
    (lambda: mv.Mask(4, 4).render(5), TypeError, "shapes"),
]


@pytest.mark.parametrize("make, error, message", BAD_INPUT)
def test_bad_input_raises_naming_the_argument(make, error, message):
    with pytest.raises(error, match=message):
        make()


def test_limits_are_accepted():
    Polygon(vertices=[(k, k % 3) for k in range(156)])
    Ellipse(center_col=1, center_row=1, radius_x=float(np.nextafter(np.float32(2 ** 24), np.float32(0))),
            radius_y=1)
    assert check_size(2147475, 1000) == (2147475, 1000)  # (W + 8) * H just below 2**31


def test_closed_mask_refuses_to_render():
    mask = mv.Mask(4, 4)
    mask.close()
    with pytest.raises(ValueError, match="closed"):
        mask.render([])


# A small mask's render keeps the GIL; from 4096 pixels on it is let go.
@pytest.mark.parametrize("width, height", [(64, 48), (160, 120)])
def test_threads_render_as_one(width, height):
    shapes = [[Circle(center_col=20 + k, center_row=15, radius=3 + k % 7),
               Polygon(vertices=[(k, 0), (60, 10 + k), (5, 40)], mode="exclude")] for k in range(40)]
    serial = [mv.render(width, height, s).pixels for s in shapes]
    shared = mv.Mask(width, height)  # one mask for all threads: renders take turns
    results, errors = {}, []

    def work(t):
        try:
            own = mv.Mask(width, height)
            for k, s in enumerate(shapes):
                a = own.render(s).pixels
                b = shared.render(s).pixels
                results[t, k] = (a, b)
        except Exception as error:  # pragma: no cover - reported below
            errors.append(error)

    threads = [threading.Thread(target=work, args=(t,)) for t in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    assert not errors
    for (t, k), (a, b) in results.items():
        assert np.array_equal(a, serial[k]) and np.array_equal(b, serial[k])
    assert len(results) == 6 * len(shapes)


# Numbers at the edges of float32: signed zeros, subnormals, ties of the
# rounding, the largest finite value and the first values that round past it.
_F32_MAX = float(np.finfo(np.float32).max)
EDGE_NUMBERS = [0, -0.0, 0.0, 1, -1, 0.1, 1e-45, -1e-45, 7e-46, 1e-39, 16777217, 2 ** 100, -(2 ** 70),
                1.0000000596046448, 1.0000001788139343, _F32_MAX, -_F32_MAX, 3.4028235677973366e38,
                3.4028235677973362e38, 1e39, float("inf"), float("nan"), 2.0 ** 24, 16777215.0, 123456.789]
SHAPE_KINDS = [(Rect, 0, ("center_col", "center_row", "width", "height", "rotation", "skew")),
               (Circle, 1, ("center_col", "center_row", "radius")),
               (Ellipse, 2, ("center_col", "center_row", "radius_x", "radius_y", "rotation")),
               (Sector, 4, ("center_col", "center_row", "inner_radius", "outer_radius", "angle1", "angle2"))]


def _build(make):
    try:
        return make()
    except (TypeError, ValueError) as error:
        return type(error)


def _reference_record(kind, mode, values):
    """The record as the header lays it out, from numpy's float32 rounding."""
    body = np.array([kind, mode], "<i4").tobytes() + np.array(values, "<f4").tobytes()
    return body + bytes(1280 - len(body))


def test_shape_records_equal_the_checked_path_and_the_layout():
    # Plain ints and floats take the quick path, numpy float64 the checked
    # one: both must store the same numbers and record, or refuse alike.
    rng = np.random.default_rng(3)
    for cls, kind, names in SHAPE_KINDS:
        for trial in range(400):
            values = [EDGE_NUMBERS[k] for k in rng.integers(0, len(EDGE_NUMBERS), len(names))]
            if trial % 2:
                values = [abs(v) if k in (2, 3) else v for k, v in enumerate(values)]
            mode = ("include", "exclude")[trial % 2]
            quick = _build(lambda: cls(**dict(zip(names, values)), mode=mode))
            checked = _build(lambda: cls(**{n: np.float64(v) for n, v in zip(names, values)}, mode=mode))
            if isinstance(quick, type):
                assert quick is checked, (cls, values)
                continue
            assert not isinstance(checked, type), (cls, values, checked)
            assert quick._record == checked._record and quick == checked
            assert [getattr(quick, n) for n in names] == [getattr(checked, n) for n in names]
            want = np.array(values, np.float32)
            assert quick._record == _reference_record(kind, trial % 2 == 0, want)
            assert np.array_equal(np.array([getattr(quick, n) for n in names], np.float32).view(np.uint32),
                                  want.view(np.uint32))


def test_polygon_records_equal_the_checked_path_and_the_layout():
    rng = np.random.default_rng(4)
    for trial in range(300):
        count = int(rng.integers(0, 157))
        flat = [EDGE_NUMBERS[k] if rng.random() < 0.02 else float(rng.uniform(-1e4, 1e4))
                for k in rng.integers(0, len(EDGE_NUMBERS), 2 * count)]
        vertices = [(flat[2 * k], flat[2 * k + 1]) for k in range(count)]
        quick = _build(lambda: Polygon(vertices=vertices))
        checked = _build(lambda: Polygon._checked_vertices(vertices))  # the checks alone, for any input
        if isinstance(quick, type):
            assert quick is checked
            continue
        assert quick.vertices == checked
        assert _build(lambda: Polygon(vertices=np.array(vertices, np.float64).reshape(-1, 2))) == quick
        body = np.array([3, 1, count], "<i4").tobytes() + np.array(flat, "<f4").tobytes()
        assert quick._record == body + bytes(1280 - len(body))


def test_shapes_are_immutable_values():
    import dataclasses
    import pickle
    circle = Circle(center_col=5, center_row=3, radius=2.5)
    with pytest.raises(dataclasses.FrozenInstanceError):
        circle.radius = 7  # a changed shape would keep the old record
    bigger = dataclasses.replace(circle, radius=4)
    assert bigger.radius == 4 and bigger._record != circle._record
    assert mv.render(12, 8, [bigger]).pixels.sum() > mv.render(12, 8, [circle]).pixels.sum()
    again = pickle.loads(pickle.dumps(circle))
    assert again == circle and hash(again) == hash(circle) and again._record == circle._record
    # Equal means drawing the same, bit for bit: a zero's sign is part of it.
    assert Rect(center_col=1, center_row=1, width=2, height=2, rotation=-0.0) != \
        Rect(center_col=1, center_row=1, width=2, height=2, rotation=0.0)
    assert Circle(center_col=1, center_row=1, radius=2) != Ellipse(center_col=1, center_row=1, radius_x=2, radius_y=2)


def test_render_follows_changes_of_the_shape_list():
    # A mask keeps the record of the shapes it rendered last: it must notice
    # a list changed in place, new equal shapes and a generator.
    mask = mv.Mask(12, 8)
    small, large = Circle(center_col=5, center_row=3, radius=1), Circle(center_col=5, center_row=3, radius=3)
    shapes = [small]
    first = mask.render(shapes).pixels
    shapes[0] = large
    assert np.array_equal(mask.render(shapes).pixels, mv.render(12, 8, [large]).pixels)
    shapes.append(Rect(center_col=5, center_row=3, width=12, height=1, mode="exclude"))
    assert mask.render(shapes).pixels[3].sum() == 0
    assert np.array_equal(mask.render(iter([small])).pixels, first)
    assert np.array_equal(mask.render((Circle(center_col=5, center_row=3, radius=1),)).pixels, first)
    assert mask.render([]).box is None
