# SPDX-License-Identifier: Apache-2.0
"""mvroi's batch mode and this package write the same COCO RLE for the same masks."""
import json
import os
import subprocess

import numpy as np
import pytest

import mvsupport as mv
from mvsupport import rle

MVROI = os.environ.get("MVSUPPORT_MVROI")


def _mvroi_with_batch():
    if not MVROI:
        pytest.skip("MVSUPPORT_MVROI is not set (the build has no mvroi)")
    usage = subprocess.run([MVROI, "--help"], capture_output=True, text=True, timeout=30)
    if "mvroi batch" not in usage.stdout + usage.stderr:
        if os.environ.get("MVSUPPORT_REQUIRE_MVROI_RLE") == "1":
            pytest.fail("this mvroi has no batch command")
        pytest.skip("this mvroi has no batch command")
    return MVROI


def _f32(values):
    return [float(np.float32(v)) for v in values]


def random_inspection(rng):
    """An inspection of image-frame shapes as mvroi reads it, and the same shapes for render()."""
    w, h = int(rng.integers(1, 100)), int(rng.integers(1, 80))
    records, shapes = [], []
    for _ in range(int(rng.integers(1, 5))):
        mode = "exclude" if rng.random() < 0.3 else "include"
        kind = int(rng.integers(0, 5))
        center = _f32(rng.uniform([-10, -10], [w + 10, h + 10]))
        record = {"mode": mode, "center": center}
        base = dict(center_col=center[0], center_row=center[1], mode=mode)
        if kind == 0:
            width, height, rotation, skew = _f32(rng.uniform([0, 0, -180, -60], [w, h, 180, 60]))
            record.update(kind="rect", width=width, height=height, rotation=rotation, skew=skew)
            shapes.append(mv.Rect(width=width, height=height, rotation=rotation, skew=skew, **base))
        elif kind == 1:
            (radius,) = _f32([rng.uniform(0, 40)])
            record.update(kind="circle", radius=radius)
            shapes.append(mv.Circle(radius=radius, **base))
        elif kind == 2:
            rx, ry, rotation = _f32(rng.uniform([0.1, 0.1, -180], [40, 40, 180]))
            record.update(kind="ellipse", radiusX=rx, radiusY=ry, rotation=rotation)
            shapes.append(mv.Ellipse(radius_x=rx, radius_y=ry, rotation=rotation, **base))
        elif kind == 3:
            vertices = [_f32(v) for v in rng.uniform(-10, max(w, h) + 10, (int(rng.integers(3, 30)), 2))]
            record = {"mode": mode, "kind": "polygon", "vertices": vertices}
            shapes.append(mv.Polygon(vertices=vertices, mode=mode))
        else:
            inner, outer, a1, a2 = _f32(rng.uniform([0, 10, -720, -720], [10, 50, 720, 720]))
            record.update(kind="sector", innerRadius=inner, outerRadius=outer, angle1=a1, angle2=a2)
            shapes.append(mv.Sector(inner_radius=inner, outer_radius=outer, angle1=a1, angle2=a2, **base))
        records.append(record)
    return {"image": {"width": w, "height": h}, "shapes": records}, (w, h), shapes


def test_mvroi_batch_rle_equals_the_package_encoding(tmp_path):
    mvroi = _mvroi_with_batch()
    rng = np.random.default_rng(21)
    cases = [random_inspection(rng) for _ in range(150)]
    listing = tmp_path / "inspections.jsonl"
    listing.write_text("".join(json.dumps(inspection) + "\n" for inspection, _, _ in cases))
    done = subprocess.run([mvroi, "batch", "-q", str(listing)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    assert len(lines) == len(cases)
    for k, (line, (_, (w, h), shapes)) in enumerate(zip(lines, cases)):
        pixels = mv.render(w, h, shapes).pixels
        assert line["rle"] == rle.encode(pixels), f"inspection {k}"
