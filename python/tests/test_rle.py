# SPDX-License-Identifier: Apache-2.0
import numpy as np
import pytest

import mvsupport as mv
from mvsupport import rle


def column(values):
    return np.array(values, dtype=np.uint8).reshape(-1, 1)


# mask, column-major run counts, compressed text, bbox [x, y, w, h]: worked out by hand.
FIXTURES = {
    "third count is written as is": (
        np.array([[0, 1, 1], [0, 1, 0]]), [2, 3, 1], "231", [1, 0, 2, 2]),
    "first pixel set: an empty zero run": (np.ones((2, 2), bool), [0, 4], "04", [0, 0, 2, 2]),
    "no pixel set: two groups for 96": (np.zeros((8, 12), np.uint8), [96], "P3", [0, 0, 0, 0]),
    "fourth count on: difference to the count two before": (
        column([0, 1, 0, 0, 0, 0, 0, 1, 1, 0]), [1, 1, 5, 2, 1], "1151L", [0, 1, 1, 8]),
    "positive value with the 0x10 bit needs a sign group": (
        column([0] * 999 + [1]), [999, 1], "Wo01", [0, 999, 1, 1]),
    "negative difference over two groups": (
        column([0] + [1] * 50 + [0] + [1] * 2), [1, 50, 1, 2], "1b11`N", [0, 1, 1, 53]),
    "run across a column end spans every row": (
        np.array([[0, 1], [0, 0], [1, 0]]), [2, 2, 2], "222", [0, 0, 2, 3]),
}


@pytest.mark.parametrize("name", FIXTURES)
def test_encode_matches_hand_computed(name):
    mask, counts, text, box = FIXTURES[name]
    h, w = mask.shape
    assert rle.encode(mask) == {"size": [h, w], "counts": text}
    assert rle.encode(mask, compressed=False) == {"size": [h, w], "counts": counts}
    for form in (text, text.encode(), counts):
        code = {"size": [h, w], "counts": form}
        assert np.array_equal(rle.decode(code), (mask != 0).astype(np.uint8))
        assert rle.area(code) == int(np.count_nonzero(mask))
        assert rle.bbox(code) == box


def test_round_trips_random_masks():
    rng = np.random.default_rng(3)
    for h, w in [(1, 1), (1, 37), (41, 1), (17, 23), (64, 48)]:
        for density in (0.0, 0.02, 0.5, 0.98, 1.0):
            mask = (rng.random((h, w)) < density).astype(np.uint8) * 255
            code = rle.encode(mask)
            assert np.array_equal(rle.decode(code, value=255), mask)
            assert rle.compress(rle.decompress(code["counts"])) == code["counts"]
            ys, xs = np.nonzero(mask)
            tight = [xs.min(), ys.min(), xs.max() - xs.min() + 1, ys.max() - ys.min() + 1] if xs.size else [0] * 4
            assert rle.bbox(code) == [float(v) for v in tight]


def test_rendered_mask_to_rle():
    pixels, box = mv.Mask(12, 8).render([mv.Rect(center_col=5, center_row=3, width=6, height=4),
                                         mv.Rect(center_col=5, center_row=3, width=2, height=0, mode="exclude")])
    code = rle.encode(pixels)
    assert rle.area(code) == 32 and rle.bbox(code) == [2.0, 1.0, 7.0, 5.0]
    assert code["counts"] == rle.compress([17, 5, 3, 5, 3] + [2, 1, 2, 3] * 3 + [5, 3, 5, 26])


BAD = [
    (lambda: rle.encode(np.zeros((2, 2), np.float32)), TypeError, "mask"),
    (lambda: rle.encode(np.zeros((2, 2, 2), np.uint8)), ValueError, "mask must be 2-D"),
    (lambda: rle.decode({"size": [2, 2], "counts": [1, 2]}), ValueError, "covers 3 pixels"),
    (lambda: rle.decode({"size": [2, 2], "counts": [5, -1]}), ValueError, "negative"),
    (lambda: rle.decode({"size": [2, 2], "counts": "4 "}), ValueError, "character"),
    (lambda: rle.decode({"size": [2, 2], "counts": "P"}), ValueError, "ends inside"),
    (lambda: rle.decode({"size": [2], "counts": "4"}), ValueError, "size"),
    (lambda: rle.decode({"size": [2, 2.5], "counts": "4"}), TypeError, "size"),
    (lambda: rle.decode({"size": [2, 2], "counts": 4}), TypeError, "counts"),
    (lambda: rle.decode([2, 2]), TypeError, "rle"),
    (lambda: rle.decode({"size": [2, 2], "counts": "4"}, value=256), ValueError, "value"),
]


@pytest.mark.parametrize("call, error, message", BAD)
def test_bad_input(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_decode_peak_memory_is_the_mask_it_returns():
    import tracemalloc
    code = rle.encode(mv.render(4096, 4096, [mv.Circle(center_col=2000, center_row=2100, radius=1500),
                                             mv.Rect(center_col=2048, center_row=2048, width=300, height=4000,
                                                     rotation=30, mode="exclude")]).pixels)
    tracemalloc.start()
    try:
        mask = rle.decode(code, value=255)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert mask.shape == (4096, 4096) and rle.encode(mask) == code
    assert peak <= 2 * mask.nbytes, f"peak {peak / mask.nbytes:.2f}x the mask"


def test_masks_with_a_side_of_0():
    for empty in (np.zeros((0, 5), np.uint8), np.zeros((3, 0), np.uint8)):
        code = rle.encode(empty)
        assert code == {"size": list(empty.shape), "counts": "0"} and rle.area(code) == 0
        assert rle.decode(code).shape == empty.shape and rle.bbox(code) == [0.0] * 4
