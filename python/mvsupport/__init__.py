# SPDX-License-Identifier: Apache-2.0
"""mvsupport from Python: ROI masks as numpy arrays, coordinate frames, memory contexts, COCO RLE.

    import mvsupport as mv
    pixels, box = mv.Mask(640, 480).render([mv.Circle(320, 240, 100)])  # a new uint8 array
    tool = mv.FramePool(4).root.child().update(origin_x=320, origin_y=240, angle_degrees=30)
    corners = tool.to_image([[0, 0], [100, 0]])

The package calls the mvsupport C library through ctypes (the GIL is
released during every call); `library_path` tells which file was loaded,
`library_version` its release and `result_text(code)` what a result code means.
mv.Mask(w, h).region(shapes) draws the same pixels as runs (mvsupport.Region),
with algebra, moments and image statistics that never touch a W x H image.
mvsupport.distributed renders many masks on a Dask cluster.
"""
from . import rle
from ._version import __version__
from ._lib import has_batch, library_path, library_version, result_text
from .frames import Frame, FrameParams, FramePool
from .memory import MemoryContext, route_errors_to_logging
from .region import Moments, Region, Stats, iou
from .roi import EXCLUDE, INCLUDE, Box, Circle, Ellipse, Mask, Polygon, Rect, Rendered, Sector, Shape, render

__all__ = ["Box", "Circle", "EXCLUDE", "Ellipse", "Frame", "FrameParams", "FramePool", "INCLUDE", "Mask",
           "MemoryContext", "Moments", "Polygon", "Rect", "Region", "Rendered", "Sector", "Shape", "Stats",
           "has_batch", "iou", "library_path", "library_version", "render", "result_text", "rle",
           "route_errors_to_logging"]
