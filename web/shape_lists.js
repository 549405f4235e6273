// SPDX-License-Identifier: Apache-2.0
// Random shape lists, the same ones web/reference/reference.c makes
// natively (call for call the same generator), and a digest over their
// masks: the browser test compares the page's digest with the native one.
import {IROI} from './mvsupport.js';

export const SIZES = [[1, 1], [7, 5], [64, 48], [97, 61], [160, 120]];
const MAX_LIST_SHAPES = 8;
const MAX_RANDOM_VERTICES = 12;

function generator(seed) {
  let x = seed >>> 0 || 1;
  return () => {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    return x;
  };
}

// A multiple of 1/256 in [low, low + span]: exact in float32.
const value = (next, low, span) => (next() % (span * 256 + 1)) / 256 + low;
const length = (next, longest) => {
  const l = value(next, 0, longest);
  return next() % 32 === 0 ? -l : l;
};

function randomShape(next, width, height) {
  const longest = Math.max(width, height);
  const half = Math.trunc(longest / 2) + 1;
  const kind = next() % 6;
  const mode = next() % 3;
  const shape = {kind, mode: mode === 2 ? 7 : mode};
  if (kind === IROI.SHAPE_POLYGON) {
    const n = 3 + next() % (MAX_RANDOM_VERTICES - 2);
    shape.vertices = [];
    for (let k = 0; k < n; ++k) shape.vertices.push([value(next, -20, width + 40), value(next, -20, height + 40)]);
    return shape;
  }
  shape.centerCol = value(next, -20, width + 40);
  shape.centerRow = value(next, -20, height + 40);
  switch (kind) {
    case IROI.SHAPE_RECT:
      shape.rectWidth = length(next, longest);
      shape.rectHeight = length(next, longest);
      shape.rotation = value(next, -360, 720);
      shape.skewAngle = value(next, -80, 160);
      break;
    case IROI.SHAPE_CIRCLE: shape.radius = length(next, half); break;
    case IROI.SHAPE_ELLIPSE:
      shape.radiusX = length(next, half);
      shape.radiusY = length(next, half);
      shape.rotation = value(next, -360, 720);
      break;
    case IROI.SHAPE_SECTOR:
      shape.innerRadius = length(next, half);
      shape.outerRadius = Math.fround(shape.innerRadius + value(next, 0, half));
      shape.angle1 = value(next, -400, 800);
      shape.angle2 = value(next, -400, 800);
      break;
    default: break;
  }
  return shape;
}

function fnv(h, bytes) {
  for (let k = 0; k < bytes.length; ++k) h = Math.imul(h ^ bytes[k], 16777619) >>> 0;
  return h;
}
const int32Bytes = (...values) => new Uint8Array(new Int32Array(values).buffer);

// Draws `lists` random lists with the library in the page; the digest as
// the native program prints it.
export function digestRandomLists(lib, seed, lists) {
  const masks = SIZES.map(([w, h]) => lib.createMask(w, h));
  const list = lib.createShapeList(MAX_LIST_SHAPES);
  const next = generator(seed);
  let h = 2166136261;
  try {
    for (let i = 0; i < lists; ++i) {
      const which = next() % SIZES.length;
      const [width, height] = SIZES[which];
      const count = next() % (MAX_LIST_SHAPES + 1);
      lib.setCount(list, count);
      for (let k = 0; k < count; ++k) lib.writeShape(list, k, randomShape(next, width, height));
      const r = lib.process(masks[which], list);
      h = fnv(h, int32Bytes(width, height, r.code, r.box.minCol, r.box.minRow, r.box.maxCol, r.box.maxRow));
      h = fnv(h, r.pixels);
    }
  } finally {
    masks.forEach(lib.releaseMask);
    lib.releaseShapeList(list);
  }
  return `digest ${h.toString(16).padStart(8, '0')} lists ${lists} seed ${seed}`;
}
