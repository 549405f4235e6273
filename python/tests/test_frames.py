# SPDX-License-Identifier: Apache-2.0
import ctypes
import os
import threading

import numpy as np
import pytest

import mvsupport as mv
from mvsupport import _lib, frames

BATCH_MODES = [pytest.param(True, id="batch"), pytest.param(False, id="point by point")]


@pytest.fixture(params=BATCH_MODES)
def batch(request, monkeypatch):
    if request.param and not _lib.has_batch:
        # CI requires them once the header declares them.
        if os.environ.get("MVSUPPORT_REQUIRE_BATCH") == "1":
            pytest.fail("the loaded library has no batch point exports")
        pytest.skip("the loaded library has no batch point exports")
    monkeypatch.setattr(frames, "use_batch", request.param)
    return request.param


def chain():
    """Root, P under it (origin 10, 20, scale 2) and G under P (origin 5, 7)."""
    pool = mv.FramePool(4)
    p = pool.root.child().update(origin_x=10, origin_y=20, scale=2)
    g = p.child().update(origin_x=5, origin_y=7)
    return pool, p, g


# (frame, method, other frame or None, point, expected) with frames named in chain().
KNOWN = [
    ("g", "from_image", None, (3, 4), (-19, -39)),
    ("g", "to_image", None, (3, 4), (14, 25.5)),
    ("g", "from_image", None, (14, 25.5), (3, 4)),
    ("p", "from_parent", None, (3, 4), (-14, -32)),
    ("p", "to_parent", None, (-14, -32), (3, 4)),
    ("p", "to_frame", "g", (3, 4), (-2, -3)),
]


@pytest.mark.parametrize("name, method, other, point, expected", KNOWN)
def test_known_mappings(batch, name, method, other, point, expected):
    pool, p, g = chain()
    frame = {"p": p, "g": g}[name]
    args = ({"p": p, "g": g}[other],) if other else ()
    got = getattr(frame, method)(*args, np.array([point, point], np.float32))
    assert got.dtype == np.float32 and got.shape == (2, 2)
    assert np.array_equal(got, [expected, expected])
    assert np.array_equal(getattr(frame, method)(*args, point), expected)  # one (2,) point


def test_root_placement_moves_the_image():
    pool, p, _ = chain()
    pool.root.update(origin_x=100, origin_y=50, scale=2)
    assert np.array_equal(p.from_image([3, 4]), [-408, -224])
    assert np.array_equal(p.to_image([-408, -224]), [3, 4])


def test_update_keywords_land_in_their_fields():
    frame = mv.FramePool(2).root.child()
    assert not frame.placed
    frame.update(origin_x=10, origin_y=20, scale=2, aspect=0.5, angle_radians=0.3, skew_radians=0.1)
    assert frame.placed
    assert frame.params == mv.FrameParams(10, 20, 2, np.float32(0.3), 0.5, np.float32(0.1))
    assert np.allclose(frame.from_parent([10, 20]), [0, 0], atol=1e-6)


# Degrees as the ROI shapes convert theirs: 90 is 1.5707964 in float32, not pi / 2 rounded otherwise.
DEGREES = [(90, 1.5707964), (180, 3.1415927), (45, 0.7853982), (-30, -0.5235988), (0, 0.0), (720, 12.566371),
           (1e-30, 1.7453292e-32)]


@pytest.mark.parametrize("degrees, radians", DEGREES)
def test_degrees_give_the_float32_radians_of_the_roi_shapes(degrees, radians):
    assert frames.radians_from_degrees(degrees) == float(np.float32(radians))
    by_degrees = mv.FramePool(2).root.child().update(origin_x=3, angle_degrees=degrees, skew_degrees=degrees / 4)
    by_radians = mv.FramePool(2).root.child().update(origin_x=3, angle_radians=frames.radians_from_degrees(degrees),
                                                     skew_radians=frames.radians_from_degrees(degrees / 4))
    assert ctypes.string_at(by_degrees.address, 72) == ctypes.string_at(by_radians.address, 72)  # matrices, params
    assert by_degrees.params.angle_radians == float(np.float32(radians))
    assert by_degrees.params.angle_degrees == pytest.approx(degrees, rel=1e-6, abs=1e-30)


def test_old_angle_spellings_still_work_with_a_warning():
    new = mv.FramePool(2).root.child().update(origin_x=1, angle_radians=0.3, skew_radians=-0.2)
    with pytest.warns(DeprecationWarning, match="angle_radians"):
        old = mv.FramePool(2).root.child().update(origin_x=1, angle=0.3, skew_radians=-0.2)
    with pytest.warns(DeprecationWarning, match="skew_radians"):
        old_skew = mv.FramePool(2).root.child().update(origin_x=1, angle_radians=0.3, skew=-0.2)
    assert old.params == new.params == old_skew.params
    with pytest.warns(DeprecationWarning, match="angle_radians"):
        assert new.params.angle == new.params.angle_radians
    with pytest.warns(DeprecationWarning, match="skew_radians"):
        assert new.params.skew == new.params.skew_radians
    with pytest.raises(TypeError, match="angle once"):
        new.update(angle=0.3, angle_radians=0.3)


def _points(rng, n):
    regular = rng.uniform(-1e4, 1e4, (n, 2))
    odd = [[0.0, -0.0], [1e-40, -1e-42], [3e38, -3e38], [1e-7, 1e7], [0.5, 0.49999997], [-1.5, 2.5]]
    return np.concatenate([regular, odd]).astype(np.float32)


def _random_pool(rng):
    pool = mv.FramePool(6)
    a = pool.root.child()
    b = a.child()
    c = pool.root.child()
    for frame in (pool.root, a, b, c):
        frame.update(origin_x=rng.uniform(-500, 500), origin_y=rng.uniform(-500, 500),
                     scale=rng.uniform(0.2, 5), aspect=rng.uniform(0.3, 3),
                     angle_radians=rng.uniform(-7, 7), skew_radians=rng.uniform(-1.2, 1.2))
    return pool, (a, b, c)


def _bits(points):
    """The float bits, every NaN made the one quiet NaN (payloads may differ)."""
    points = points.copy()
    points[np.isnan(points)] = np.nan
    return points.view(np.uint32).tobytes()


def _one_point_calls(name, points, addresses):
    out = np.full_like(points, np.nan)
    function = getattr(_lib.lib, name)
    for k in range(len(points)):
        src = points[k:k + 1].ctypes.data
        assert function(src, *addresses, out[k:k + 1].ctypes.data) == 0
    return out


def test_mapping_is_bit_identical_to_one_point_calls(batch):
    rng = np.random.default_rng(11)
    for _ in range(20):
        pool, (a, b, c) = _random_pool(rng)
        pts = _points(rng, 300)
        for frame in (a, b, c):
            for method, name in [("from_parent", "cordLook"), ("to_parent", "cordInvLook"),
                                 ("from_image", "cordLookImage"), ("to_image", "cordInvLookImage")]:
                got = getattr(frame, method)(pts)
                want = _one_point_calls(name, pts, [frame.address])
                assert _bits(got) == _bits(want), method
        got = b.to_frame(c, pts)
        want = _one_point_calls("cordLookRelate", pts, [b.address, c.address])
        assert _bits(got) == _bits(want)


def test_frames_without_parameters_are_refused(batch):
    pool = mv.FramePool(4)
    parent = pool.root.child()
    child = parent.child().update(origin_x=1)
    assert np.array_equal(child.from_parent([3, 4]), [2, 4])  # only the frame itself is needed
    for call in (lambda: parent.from_parent([1, 2]), lambda: child.to_image([1, 2]),
                 lambda: child.from_image([1, 2]), lambda: pool.root.to_frame(child, [1, 2])):
        with pytest.raises(ValueError, match="frame 1 has no parameters"):
            call()


@pytest.mark.parametrize("placement", [dict(aspect=-1), dict(scale=0), dict(skew_radians=2),
                                       dict(scale=0.0009)])
def test_placement_without_inverse_refuses_outward_maps(placement):
    pool = mv.FramePool(3)
    frame = pool.root.child()
    inner = frame.child().update(origin_x=1)
    frame.update(origin_x=4, origin_y=2, scale=2)
    before = frame.to_parent([3, 4])
    frame.update(origin_x=4, origin_y=2, **placement)
    assert not frame.invertible and frame.placed
    assert np.all(np.isfinite(frame.from_parent([3, 4])))  # the forward map still works
    for call in (lambda: frame.to_parent([3, 4]), lambda: frame.to_image([3, 4]),
                 lambda: inner.to_image([3, 4]), lambda: frame.to_frame(pool.root, [3, 4])):
        with pytest.raises(ValueError, match="frame 1 has no inverse"):
            call()
    frame.update(origin_x=4, origin_y=2, scale=2)
    assert frame.invertible and np.array_equal(frame.to_parent([3, 4]), before)


def test_pool_limits_and_bad_arguments():
    pool = mv.FramePool(2)
    frame = pool.root.child().update()
    with pytest.raises(RuntimeError, match="pool is full"):
        frame.child()
    assert len(pool) == 2 and pool.frames[1] is frame and frame.parent is pool.root
    cases = [
        (lambda: mv.FramePool(0), ValueError, "capacity"),
        (lambda: mv.FramePool(_lib.CORD_MAX_FRAMES + 1), ValueError, "capacity"),
        (lambda: mv.FramePool(2.0), TypeError, "capacity"),
        (lambda: frame.update(scale=float("nan")), ValueError, "scale"),
        (lambda: frame.update(angle_radians=1e39), ValueError, "angle_radians"),
        (lambda: frame.update(skew_degrees=float("inf")), ValueError, "skew_degrees"),
        (lambda: frame.update(angle_degrees=1, angle_radians=1), TypeError, "angle once"),
        (lambda: frame.update(0, 0), TypeError, "positional"),
        (lambda: frame.to_image(np.zeros((3, 3))), ValueError, "points"),
        (lambda: frame.to_image([[1, 2], [3]]), ValueError, "points"),
        (lambda: frame.to_image(["a", "b"]), TypeError, "points"),
        (lambda: frame.to_image(np.zeros((2, 2), complex)), TypeError, "points"),
        (lambda: frame.to_frame([1, 2], [1, 2]), TypeError, "other"),
    ]
    for call, error, message in cases:
        with pytest.raises(error, match=message):
            call()
    assert frame.to_image(np.zeros((0, 2))).shape == (0, 2)


def test_block_layout_is_the_library_one():
    pool = mv.FramePool(3)
    child = pool.root.child()
    assert child.address - pool.root.address == 96 and pool.root.address % 16 == 0
    parent = ctypes.c_void_p.from_address(child.address + 72).value
    assert parent == pool.root.address


# Placements of P in chain(): two with an inverse and one without (determinant 0).
PLACEMENTS = [dict(origin_x=10, origin_y=20, scale=2, angle_radians=0.3),
              dict(origin_x=-300, origin_y=45, scale=0.5, aspect=3, angle_degrees=-115, skew_radians=0.4),
              dict(origin_x=1, origin_y=2, scale=0)]


class _WatchedLib:
    """The library, with a copy of one frame record taken before and after every call."""

    def __init__(self, lib, address):
        self._lib, self._address, self.seen = lib, address, []

    def __getattr__(self, name):
        function = getattr(self._lib, name)

        def call(*args):
            self.seen.append(ctypes.string_at(self._address, 96))
            result = function(*args)
            self.seen.append(ctypes.string_at(self._address, 96))
            return result
        return call


@pytest.mark.parametrize("first, second", [(0, 1), (1, 0), (0, 2), (2, 1)])
def test_update_only_ever_shows_old_or_new_numbers(monkeypatch, first, second):
    # Every state of the record a reader could meet between the steps of an
    # update holds, field by field, the number before or after it.
    pool, p, _ = chain()
    p.update(**PLACEMENTS[first])
    before = np.frombuffer(ctypes.string_at(p.address, 48), np.float32)
    watched = _WatchedLib(_lib.lib, p.address)
    monkeypatch.setattr(frames, "lib", watched)
    p.update(**PLACEMENTS[second])
    after = np.frombuffer(ctypes.string_at(p.address, 48), np.float32)
    assert watched.seen
    for state in watched.seen:
        matrices = np.frombuffer(state[:48], np.float32)
        assert np.all((matrices == before) | (matrices == after)), matrices
    assert p.invertible == (second != 2)


def test_mapping_during_updates_on_another_thread_stays_finite():
    pool, p, g = chain()
    points = np.random.default_rng(5).uniform(-100, 100, (4000, 2)).astype(np.float32)
    expected = []
    for placement in PLACEMENTS[:2]:
        p.update(**placement)
        expected.append(g.to_image(points))
    stop = threading.Event()
    bad, refused = [], []

    def updates():
        k = 0
        while not stop.is_set():
            p.update(**PLACEMENTS[k % 3])
            k += 1

    def mappings():
        for _ in range(1500):
            try:
                got = g.to_image(points)
            except ValueError:  # P had no inverse when the mapping began
                refused.append(1)
                continue
            # Each output number comes from the old or the new matrices, or a mix of them: finite here.
            if not np.all(np.isfinite(got)):
                bad.append(int(np.count_nonzero(~np.isfinite(got))))

    updater = threading.Thread(target=updates)
    readers = [threading.Thread(target=mappings) for _ in range(3)]
    updater.start()
    for t in readers:
        t.start()
    for t in readers:
        t.join(timeout=120)
    stop.set()
    updater.join(timeout=60)
    assert not bad, f"{len(bad)} mappings held NaN or infinite numbers"
    p.update(**PLACEMENTS[0])
    assert np.array_equal(g.to_image(points), expected[0])
