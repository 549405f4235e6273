// SPDX-License-Identifier: Apache-2.0
// The library's ROI and frame calls in the page. Records are written into
// the module's memory at the offsets of include/mvsupport.h (every pointer
// in an 8-byte slot, little-endian), and masks are Uint8Array views of the
// module's memory: a view is only good until the next call that may grow
// that memory, so each call hands out fresh views.

export const IROI = Object.freeze({
  SHAPE_RECT: 0, SHAPE_CIRCLE: 1, SHAPE_ELLIPSE: 2, SHAPE_POLYGON: 3, SHAPE_SECTOR: 4,
  EXCLUDE: 0, INCLUDE: 1,
  SHAPE_BYTES: 1280, MAX_POLYGON_VERTICES: 156, POLYGON_SLOTS: 158,
});

export const KIND_CODES = Object.freeze({rect: 0, circle: 1, ellipse: 2, polygon: 3, sector: 4});

// Parameter fields of each kind, in record order after the 8-byte header:
// every one a float32, the polygon's count an int32 followed by its points.
export const SHAPE_FIELDS = Object.freeze({
  [IROI.SHAPE_RECT]: ['centerCol', 'centerRow', 'rectWidth', 'rectHeight', 'rotation', 'skewAngle'],
  [IROI.SHAPE_CIRCLE]: ['centerCol', 'centerRow', 'radius'],
  [IROI.SHAPE_ELLIPSE]: ['centerCol', 'centerRow', 'radiusX', 'radiusY', 'rotation'],
  [IROI.SHAPE_SECTOR]: ['centerCol', 'centerRow', 'innerRadius', 'outerRadius', 'angle1', 'angle2'],
});

const LIST_HEADER_BYTES = 4;
const SHAPE_PARAMS_OFFSET = 8;
const POLYGON_VERTICES_OFFSET = SHAPE_PARAMS_OFFSET + 4;
const MASK_BOX_OFFSET = 16;
const MASK_IMAGE_OFFSET = 32;
const IMAGE_PIXELS_OFFSET = 32;
const RESULT_BYTES = 24;
const RESULT_BOX_OFFSET = 8;
const RESULT_IMAGE_OFFSET = 16;
const POINT_BYTES = 8;

// The library's radians for degrees, as mvroi turns a file's angles into them.
const DEGREES_PER_RADIAN = 180 / Math.PI;
export const radiansOf = (degrees) => Math.fround(degrees / DEGREES_PER_RADIAN);

export async function loadMvsupport(moduleUrl = new URL('./module/mvsupport_web.js', import.meta.url).href) {
  const {default: createMvsupport} = await import(moduleUrl);
  const m = await createMvsupport();
  return wrap(m);
}

function wrap(m) {
  const view = () => new DataView(m.HEAPU8.buffer);
  const bytes = (ptr, n) => new Uint8Array(m.HEAPU8.buffer, ptr, n);
  const alloc = (n) => {
    const ptr = m._malloc(n);
    if (ptr === 0) throw new Error(`the module could not allocate ${n} bytes`);
    return ptr;
  };
  const readBox = (ptr) => {
    const v = view();
    return {minCol: v.getInt32(ptr, true), minRow: v.getInt32(ptr + 4, true),
            maxCol: v.getInt32(ptr + 8, true), maxRow: v.getInt32(ptr + 12, true)};
  };
  // A scratch point pair for the frame calls: src then dst.
  const points = alloc(2 * POINT_BYTES);

  function withText(text, use) {
    const n = m.lengthBytesUTF8(text) + 1;
    const ptr = alloc(n);
    try {
      m.stringToUTF8(text, ptr, n);
      return use(ptr, n - 1);
    } finally {
      m._free(ptr);
    }
  }

  // ---- ROI masks -------------------------------------------------------
  function createMask(width, height) {
    const out = alloc(8), size = alloc(8);
    try {
      const v = view();
      v.setInt32(size, width, true);
      v.setInt32(size + 4, height, true);
      const code = m._iroiCreate(out, size);
      if (code !== 0) throw new Error(`iroiCreate(${width} x ${height}) failed with ${code}`);
      return {ptr: view().getUint32(out, true), width, height, result: alloc(RESULT_BYTES)};
    } finally {
      m._free(out);
      m._free(size);
    }
  }

  function releaseMask(mask) {
    m._iroiRelease(mask.ptr);
    m._free(mask.result);
    mask.ptr = 0;
  }

  // The mask's image as a view and its box, as the last iroiProcess left them.
  function maskState(mask) {
    const v = view();
    const pixels = v.getUint32(mask.ptr + MASK_IMAGE_OFFSET + IMAGE_PIXELS_OFFSET, true);
    return {box: readBox(mask.ptr + MASK_BOX_OFFSET), pixels: bytes(pixels, mask.width * mask.height)};
  }

  // A list with room for `capacity` records, all bytes zero.
  function createShapeList(capacity) {
    const n = LIST_HEADER_BYTES + IROI.SHAPE_BYTES * capacity;
    const ptr = alloc(n);
    bytes(ptr, n).fill(0);
    return {ptr, capacity};
  }

  const recordOf = (list, k) => {
    if (!(k >= 0 && k < list.capacity)) throw new RangeError(`record ${k} is outside the list`);
    return list.ptr + LIST_HEADER_BYTES + IROI.SHAPE_BYTES * k;
  };

  function setCount(list, count) { view().setInt32(list.ptr, count, true); }

  // shape: {kind, mode, ...the header's field names} (kind and mode as the
  // header's codes); a polygon gives vertices [[x, y], ...] or {x, y}
  // points. The record is cleared first: bytes a kind does not use are 0.
  function writeShape(list, k, shape) {
    const at = recordOf(list, k);
    bytes(at, IROI.SHAPE_BYTES).fill(0);
    const v = view();
    v.setInt32(at, shape.kind, true);
    v.setInt32(at + 4, shape.mode, true);
    if (shape.kind === IROI.SHAPE_POLYGON) {
      const vertices = shape.vertices;
      if (vertices.length > IROI.MAX_POLYGON_VERTICES) throw new RangeError('too many polygon vertices');
      v.setInt32(at + SHAPE_PARAMS_OFFSET, shape.vertexCount ?? vertices.length, true);
      vertices.forEach((p, j) => {
        const [x, y] = Array.isArray(p) ? p : [p.x, p.y];
        v.setFloat32(at + POLYGON_VERTICES_OFFSET + POINT_BYTES * j, x, true);
        v.setFloat32(at + POLYGON_VERTICES_OFFSET + POINT_BYTES * j + 4, y, true);
      });
      return;
    }
    (SHAPE_FIELDS[shape.kind] ?? ['centerCol', 'centerRow']).forEach((name, j) => {
      v.setFloat32(at + SHAPE_PARAMS_OFFSET + 4 * j, shape[name] ?? 0, true);
    });
  }

  // The record back as writeShape takes it (the polygon with the closing
  // copies iroiProcess put behind its last vertex left out).
  function readShape(list, k) {
    const at = recordOf(list, k);
    const v = view();
    const shape = {kind: v.getInt32(at, true), mode: v.getInt32(at + 4, true)};
    if (shape.kind === IROI.SHAPE_POLYGON) {
      const n = v.getInt32(at + SHAPE_PARAMS_OFFSET, true);
      shape.vertices = [];
      for (let j = 0; j < Math.min(Math.max(n, 0), IROI.MAX_POLYGON_VERTICES); ++j)
        shape.vertices.push([v.getFloat32(at + POLYGON_VERTICES_OFFSET + POINT_BYTES * j, true),
                             v.getFloat32(at + POLYGON_VERTICES_OFFSET + POINT_BYTES * j + 4, true)]);
      return shape;
    }
    (SHAPE_FIELDS[shape.kind] ?? []).forEach((name, j) => {
      shape[name] = v.getFloat32(at + SHAPE_PARAMS_OFFSET + 4 * j, true);
    });
    return shape;
  }

  const listBytes = (list, count) => bytes(list.ptr, LIST_HEADER_BYTES + IROI.SHAPE_BYTES * count);
  function releaseShapeList(list) { m._free(list.ptr); list.ptr = 0; }

  // iroiProcess: {code, filled, box, pixels (a fresh view)}.
  function process(mask, list) {
    const code = m._iroiProcess(mask.ptr, list.ptr, mask.result);
    const v = view();
    const filled = v.getInt32(mask.result, true);
    const box = readBox(v.getUint32(mask.result + RESULT_BOX_OFFSET, true));
    const image = v.getUint32(mask.result + RESULT_IMAGE_OFFSET, true);
    const pixels = bytes(view().getUint32(image + IMAGE_PIXELS_OFFSET, true), mask.width * mask.height);
    return {code, filled, box, pixels};
  }

  // ---- coordinate frames -----------------------------------------------
  // A pool for `count` frames (the root included) in a block of the module's
  // memory; frames are record addresses.
  function createFramePool(count) {
    const size = m._cordCalc(count);
    if (size < 0) throw new RangeError(`cordCalc(${count}) failed`);
    const block = alloc(size), rootOut = alloc(8);
    try {
      const code = m._cordInit(block, count, rootOut);
      if (code !== 0) throw new Error(`cordInit failed with ${code}`);
      return {block, root: view().getUint32(rootOut, true), count};
    } finally {
      m._free(rootOut);
    }
  }

  function releaseFramePool(pool) { m._free(pool.block); pool.block = 0; }

  function childFrame(parent) {
    const frame = m._cordChild(parent);
    if (frame === 0) throw new Error('cordChild: the pool is full');
    return frame;
  }

  // Angles in degrees, as the inspection files give them.
  function placeFrame(frame, {originX, originY, scale = 1, angle = 0, aspect = 1, skew = 0}) {
    return m._cordUpdate(originX, originY, scale, aspect, radiansOf(angle), radiansOf(skew), frame);
  }

  const mapPoint = (call) => (frame, x, y) => {
    const v = view();
    v.setFloat32(points, x, true);
    v.setFloat32(points + 4, y, true);
    const code = call(points, frame, points + POINT_BYTES);
    if (code !== 0) return null;
    const w = view();
    return [w.getFloat32(points + POINT_BYTES, true), w.getFloat32(points + POINT_BYTES + 4, true)];
  };

  // ---- mvroi's road in the page ----------------------------------------
  // Reads an inspection as mvroi reads it and draws its mask. Returns the
  // summary ({ok: true, width, height, box, pixelsSet, frames}) or the
  // refusal ({ok: false, exit, file, line, column, pointer, message, text}).
  function render(file, text) {
    withText(file, (name) => withText(text, (ptr, n) => m._webRender(name, ptr, n)));
    const outcome = JSON.parse(m.UTF8ToString(m._webOutcomeJson()));
    if (outcome.ok) outcome.pixels = bytes(m._webMaskPixels(), outcome.width * outcome.height);
    return outcome;
  }

  // The last rendered mask as {"size": [h, w], "counts": "..."} text, or null.
  function cocoRle() {
    const text = m.UTF8ToString(m._webCocoRle());
    return text === 'null' ? null : text;
  }

  // Paints the last rendered mask, seen at outWidth x outHeight, into an RGBA buffer of the module's memory (from allocRgba):
  // `tint` (0xAABBGGRR) where set, only within `area` of the output.
  function tint(rgba, outWidth, outHeight, area, tintWord) {
    return m._webTint(rgba, outWidth, outHeight, area.minCol, area.minRow, area.maxCol, area.maxRow, tintWord >>> 0);
  }
  function allocRgba(width, height) {
    const ptr = alloc(4 * width * height);
    bytes(ptr, 4 * width * height).fill(0);
    return ptr;
  }
  const rgbaView = (ptr, width, height) => new Uint8ClampedArray(m.HEAPU8.buffer, ptr, 4 * width * height);

  return {
    module: m,
    createMask, releaseMask, maskState, process,
    createShapeList, setCount, writeShape, readShape, listBytes, releaseShapeList,
    createFramePool, releaseFramePool, childFrame, placeFrame,
    // parent -> frame and back, image -> frame and back
    look: mapPoint((s, f, d) => m._cordLook(s, f, d)),
    invLook: mapPoint((s, f, d) => m._cordInvLook(s, f, d)),
    lookImage: mapPoint((s, f, d) => m._cordLookImage(s, f, d)),
    invLookImage: mapPoint((s, f, d) => m._cordInvLookImage(s, f, d)),
    render, cocoRle, tint, allocRgba, rgbaView, free: (p) => m._free(p),
  };
}
