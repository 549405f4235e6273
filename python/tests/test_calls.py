# SPDX-License-Identifier: Apache-2.0
"""The render calls without ctypes (mvsupport/_calls.c) against those through ctypes."""
import os
import subprocess
import sys

import numpy as np
import pytest

import mvsupport as mv
from mvsupport import roi

CHOSEN = os.environ.get("MVSUPPORT_CALLS", "")

# Renders every form of a few masks and prints a digest of each result: run
# once with the calls module and once through ctypes, the lines must agree.
RENDERS = r"""
import hashlib, numpy as np, mvsupport as mv
from mvsupport import Circle, Ellipse, Polygon, Rect, Sector
def shapes(w, h):
    return [Rect(w / 2, h / 2, w * 0.8, h * 0.7, 5, 3), Circle(w / 2, h / 2, h / 4, "exclude"),
            Ellipse(w / 3, h / 3, w / 5, h / 7, 20), Sector(w / 2, h / 2, 1, h / 3, 30, 250, "exclude"),
            Polygon([(1, 1), (w - 2, h / 3), (w / 4, h - 1)], "exclude")]
def line(name, rendered):
    pixels = np.ascontiguousarray(rendered.pixels)
    print(name, pixels.shape, hashlib.sha256(pixels.tobytes()).hexdigest()[:16], rendered.box)
print("calls module:", mv.roi._calls is not None)
for w, h in [(8, 8), (7, 300), (200, 100), (640, 480)]:
    mask = mv.Mask(w, h)
    for name, list_ in [("five", shapes(w, h)), ("none", []), ("outside", [Circle(-50, -50, 3)])]:
        line(f"{w}x{h} {name} new", mask.render(list_))
        line(f"{w}x{h} {name} view", mask.render(tuple(list_), view=True))
        padded = np.full((h, w + 5), 7, np.uint8)
        for form, out in [("out", np.full((h, w), 7, np.uint8)), ("padded", padded[:, :w]),
                          ("transposed", np.full((w, h), 7, np.uint8).T)]:
            # a remembered list, and an iterator the package reads itself
            line(f"{w}x{h} {name} {form}", mask.render(list_ if form != "transposed" else iter(list_), out=out))
        assert (padded[:, w:] == 7).all()
    mask.close()
    try:
        mask.render([])
    except ValueError as error:
        print("closed:", error)
"""


def _run_renders(calls):
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(mv.__file__)))
    path = os.pathsep.join(filter(None, (package_root, os.environ.get("PYTHONPATH"))))
    env = dict(os.environ, MVSUPPORT_CALLS=calls, PYTHONPATH=path)
    done = subprocess.run([sys.executable, "-c", RENDERS], env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


def test_the_named_module_is_the_one_used():
    if CHOSEN.lower() == "off":
        assert roi._calls is None
    elif CHOSEN:
        assert roi._calls is not None and os.path.samefile(roi._calls.__file__, CHOSEN)
    else:
        pytest.skip("MVSUPPORT_CALLS names no module: the package uses its own copy when it has one")


def test_renders_agree_with_and_without_the_module():
    if roi._calls is None:
        pytest.skip("no calls module in this package")
    through_ctypes = _run_renders("off")
    through_module = _run_renders(CHOSEN)
    assert through_ctypes[0] == "calls module: False" and through_module[0] == "calls module: True"
    assert through_module[1:] == through_ctypes[1:]
    assert any(line.startswith("closed:") and "closed" in line[7:] for line in through_module)


def test_process_into_draws_only_into_arrays_that_fit():
    calls = roi._calls
    if calls is None:
        pytest.skip("no calls module in this package")
    mask = mv.Mask(12, 8)
    mask.render([mv.Circle(5, 3, 2.5)])
    call = (mask._mask_addr, mask._records_addr, mask._result_addr, mask._release)
    frozen = np.full((8, 12), 7, np.uint8)
    frozen.flags.writeable = False
    for pixels in (frozen, np.full((8, 11), 7, np.uint8), np.full((9, 12), 7, np.uint8),
                   np.full((12, 8), 7, np.uint8).T, np.full((8, 12, 1), 7, np.uint8), np.full((8, 12), 7, np.uint16),
                   np.frombuffer(bytearray(b"\x07" * 96), np.uint8)[::-1].reshape(8, 12)):
        with pytest.raises(ValueError, match="columns one byte apart"):
            calls.process_into(*call, pixels, 8, 12)
        assert (pixels == 7).all(), "nothing drawn"
    good = np.full((8, 12), 7, np.uint8)
    assert calls.process_into(*call, good, 8, 12) == 0
    assert np.array_equal(good, mask.render([mv.Circle(5, 3, 2.5)]).pixels)
    with pytest.raises(TypeError):
        calls.process_into(*call, good, 8)


def test_records_through_struct_agree_too():
    # This run builds shapes through the module; the record tests of
    # test_roi.py run again on the struct path, in a process without it.
    if roi._calls is None:
        pytest.skip("no calls module in this package: test_roi.py already ran on the struct path")
    here = os.path.dirname(os.path.abspath(__file__))
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(mv.__file__)))
    env = dict(os.environ, MVSUPPORT_CALLS="off",
               PYTHONPATH=os.pathsep.join(filter(None, (package_root, here, os.environ.get("PYTHONPATH")))))
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-k", "records or bad_input",
                           os.path.join(here, "test_roi.py")], env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-2000:]
    assert " passed" in done.stdout and " failed" not in done.stdout


class _Pairs(list):
    pass


# (vertices, whether the quick path takes them); the rest go to the checked path.
POLYGON_INPUTS = [
    ([], True), ([(1, 2), [3.5, -4], (2 ** 61, -0.0)], True), (((0.1, 0.2),) * 156, True),
    (((0.1, 0.2),) * 157, False), ([(1, 2, 3)], False), ([(1,)], False), ([(True, 2)], False),
    ([(np.float64(1), 2)], False), ([(float("nan"), 2)], False), ([(2 ** 62, 0)], False), ([(-1e300, 0)], False),
    ([(10 ** 400, 0)], False), (_Pairs([(1, 2)]), False), ([_Pairs((1, 2))], False), ("ab", False),
]


@pytest.mark.parametrize("vertices, quick", POLYGON_INPUTS)
def test_polygon_records_of_the_module_and_of_struct_agree(vertices, quick):
    if roi._calls is None:
        pytest.skip("no calls module in this package")
    made = roi._calls.polygon_record(vertices, 3, 1)
    assert (made is not None) == quick
    if quick:
        by_struct = roi._polygon_record(vertices, 3, 1)
        assert made == by_struct and all(type(c) is float for pair in made[1] for c in pair)


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork() here")
def test_a_fork_amid_threaded_renders_renders_on():
    # Threads coming back from the library pass a gate one at a time; a
    # child forked meanwhile has none of them and must find the gate open.
    import threading
    shapes = [mv.Circle(80, 60, 40), mv.Rect(80, 60, 100, 20, 30, 0, "exclude")]
    want = mv.render(160, 120, shapes).pixels
    stop = threading.Event()

    def work():
        mask = mv.Mask(160, 120)
        while not stop.is_set():
            mask.render(shapes)

    threads = [threading.Thread(target=work) for _ in range(3)]
    for t in threads:
        t.start()
    try:
        children = []
        for _ in range(5):
            pid = os.fork()
            if pid == 0:  # the child: a few renders, then out without cleanup
                ok = all(np.array_equal(mv.Mask(160, 120).render(shapes).pixels, want) for _ in range(50))
                os._exit(0 if ok else 1)
            children.append(pid)
        for pid in children:
            assert os.waitpid(pid, 0)[1] == 0
    finally:
        stop.set()
        for t in threads:
            t.join()


def test_renders_of_the_list_drawn_last_keep_references_even():
    if roi._calls is None:
        pytest.skip("no calls module in this package")
    mask = mv.Mask(160, 120)
    shapes = [mv.Circle(80, 60, 40), mv.Rect(80, 60, 100, 20, 30, 0, "exclude")]
    first = mask.render(shapes)  # drawn by the package's path, then remembered
    counts = [sys.getrefcount(x) for x in (*shapes, first.box, roi.Rendered)]
    for view in (False, True) * 200:
        again = mask.render(list(shapes), view=view)
        assert type(again) is roi.Rendered and again.box is first.box
        assert (again.pixels is mask._view) == view
    del again
    assert [sys.getrefcount(x) for x in (*shapes, first.box, roi.Rendered)] == counts
    assert np.array_equal(mask.render(shapes).pixels, first.pixels)


def test_closing_a_mask_other_threads_render_on():
    import threading
    mask = mv.Mask(160, 120)
    shapes = [mv.Circle(80, 60, 40)]
    want = mv.render(160, 120, shapes).pixels
    outcomes, started = [], threading.Barrier(4)

    def work():
        started.wait()
        try:
            while True:
                assert np.array_equal(mask.render(shapes).pixels, want)
        except ValueError as error:
            outcomes.append(str(error))
        except Exception as error:  # pragma: no cover - reported below
            outcomes.append(repr(error))

    threads = [threading.Thread(target=work) for _ in range(3)]
    for t in threads:
        t.start()
    started.wait()
    mask.close()
    for t in threads:
        t.join(timeout=60)
    assert outcomes == ["the mask is closed"] * 3
