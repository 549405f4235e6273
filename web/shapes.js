// SPDX-License-Identifier: Apache-2.0
// The five shape kinds as an inspection file gives them, in their frame's
// coordinates: their fields, outlines, handles, what dragging a handle
// does, and whether a point lies inside. Outlines and hit tests are for
// the eye and the pointer only; the mask always comes from the library.

const RAD = Math.PI / 180;
const f32 = Math.fround;
// Dragged values are kept to hundredths, so that saved files stay readable.
const tidy = (v) => f32(Math.round(v * 100) / 100);

// Numeric fields of each kind: [label, path into the shape].
export const FIELDS = {
  rect: [['center x', ['center', 0]], ['center y', ['center', 1]], ['width', ['width']], ['height', ['height']],
         ['rotation °', ['rotation']], ['skew °', ['skew']]],
  circle: [['center x', ['center', 0]], ['center y', ['center', 1]], ['radius', ['radius']]],
  ellipse: [['center x', ['center', 0]], ['center y', ['center', 1]], ['radiusX', ['radiusX']],
            ['radiusY', ['radiusY']], ['rotation °', ['rotation']]],
  sector: [['center x', ['center', 0]], ['center y', ['center', 1]], ['innerRadius', ['innerRadius']],
           ['outerRadius', ['outerRadius']], ['angle1 °', ['angle1']], ['angle2 °', ['angle2']]],
  polygon: [],
};
export const KINDS = Object.keys(FIELDS);

export function getPath(shape, path) { return path.reduce((o, k) => o[k], shape); }
export function setPath(shape, path, value) {
  const last = path[path.length - 1];
  path.slice(0, -1).reduce((o, k) => o[k], shape)[last] = f32(value);
}

// A shape of a file with every optional field written out and every number
// a float32, as mvroi holds it after reading.
export function normalised(shape) {
  const s = structuredClone(shape);
  if (s.center) s.center = s.center.map(f32);
  if (s.vertices) s.vertices = s.vertices.map((p) => p.map(f32));
  const defaults = {rect: {rotation: 0, skew: 0}, ellipse: {rotation: 0}, sector: {innerRadius: 0}}[s.kind] ?? {};
  for (const [k, v] of Object.entries(defaults)) if (s[k] === undefined) s[k] = v;
  for (const [, path] of FIELDS[s.kind] ?? []) setPath(s, path, getPath(s, path));
  return s;
}

// A new shape of `kind` centred on c with a size of about `size`.
export function newShape(kind, c, size, frame) {
  const [x, y] = c.map(tidy);
  const r = tidy(size);
  const base = {kind, name: '', mode: 'include'};
  if (frame !== 'image') base.frame = frame;
  switch (kind) {
    case 'rect': return {...base, center: [x, y], width: tidy(2 * r), height: r, rotation: 0, skew: 0};
    case 'circle': return {...base, center: [x, y], radius: r};
    case 'ellipse': return {...base, center: [x, y], radiusX: r, radiusY: tidy(r / 2), rotation: 0};
    case 'sector': return {...base, center: [x, y], innerRadius: tidy(r / 2), outerRadius: r, angle1: -45, angle2: 45};
    default: return {...base, vertices: [[x - r, y - r], [x + r, y - r], [x + r, y + r], [x - r, y + r]].map((p) => p.map(tidy))};
  }
}

const axes = (degrees) => {
  const t = degrees * RAD;
  return {u: [Math.cos(t), Math.sin(t)], v: [-Math.sin(t), Math.cos(t)]}; // clockwise on the display
};
const add = (p, d, k = 1) => [p[0] + k * d[0], p[1] + k * d[1]];
const dot = (a, b) => a[0] * b[0] + a[1] * b[1];
const sub = (a, b) => [a[0] - b[0], a[1] - b[1]];
const direction = (degrees) => [Math.cos(degrees * RAD), Math.sin(degrees * RAD)];

// Local (u, v) of a rect, skew leaning the lower part right, to frame coordinates.
function rectPoint(s, pu, pv) {
  const {u, v} = axes(s.rotation);
  const lean = pu + pv * Math.tan(s.skew * RAD);
  return add(add(s.center, u, lean), v, pv);
}

function sectorSpan(s) {
  const lo = Math.min(s.angle1, s.angle2), hi = Math.max(s.angle1, s.angle2);
  return hi - lo >= 360 ? [0, 360] : [lo, hi];
}

// Closed outline rings in frame coordinates (a sector's is one ring).
export function outline(s) {
  const ring = (n, at) => Array.from({length: n}, (_, k) => at(k / n));
  switch (s.kind) {
    case 'rect': {
      const w = s.width / 2, h = s.height / 2;
      return [[[-w, -h], [w, -h], [w, h], [-w, h]].map(([a, b]) => rectPoint(s, a, b))];
    }
    case 'circle': return [ring(72, (t) => add(s.center, direction(360 * t), s.radius))];
    case 'ellipse': {
      const {u, v} = axes(s.rotation);
      return [ring(72, (t) => add(add(s.center, u, s.radiusX * Math.cos(2 * Math.PI * t)), v,
                                  s.radiusY * Math.sin(2 * Math.PI * t)))];
    }
    case 'sector': {
      const [lo, hi] = sectorSpan(s);
      const n = Math.max(8, Math.ceil((hi - lo) / 5));
      const arc = (r, from, to) => Array.from({length: n + 1}, (_, k) => add(s.center, direction(from + (to - from) * k / n), r));
      if (hi - lo >= 360) return [arc(s.outerRadius, 0, 360), arc(s.innerRadius, 0, 360)];
      return [[...arc(s.outerRadius, lo, hi), ...arc(s.innerRadius, hi, lo)]];
    }
    default: return [s.vertices];
  }
}

// Handles in frame coordinates; `reach` is the frame length of a screen
// offset for handles that stand off the outline.
export function handles(s, reach) {
  switch (s.kind) {
    case 'rect':
      return [{id: 'width', at: rectPoint(s, s.width / 2, 0)}, {id: 'height', at: rectPoint(s, 0, s.height / 2)},
              {id: 'rotate', at: rectPoint(s, 0, -s.height / 2 - reach), round: true}];
    case 'circle': return [{id: 'radius', at: add(s.center, [s.radius, 0])}];
    case 'ellipse': {
      const {u, v} = axes(s.rotation);
      return [{id: 'radiusX', at: add(s.center, u, s.radiusX)}, {id: 'radiusY', at: add(s.center, v, s.radiusY)},
              {id: 'rotate', at: add(s.center, v, -s.radiusY - reach), round: true}];
    }
    case 'sector': {
      const [lo, hi] = sectorSpan(s);
      const mid = direction((lo + hi) / 2), middle = (s.innerRadius + s.outerRadius) / 2;
      return [{id: 'outerRadius', at: add(s.center, mid, s.outerRadius)}, {id: 'innerRadius', at: add(s.center, mid, s.innerRadius)},
              {id: 'angle1', at: add(s.center, direction(s.angle1), middle), round: true},
              {id: 'angle2', at: add(s.center, direction(s.angle2), middle), round: true}];
    }
    default: return s.vertices.map((p, k) => ({id: `vertex:${k}`, at: p}));
  }
}

// The angle of d in degrees nearest to `near` (so a drag never jumps by 360).
function angleNear(degrees, near) {
  return degrees + 360 * Math.round((near - degrees) / 360);
}

// Drags handle `id` of `start` (the shape as the drag began) to frame point q.
export function dragHandle(start, id, q) {
  const s = structuredClone(start);
  const d = s.center ? sub(q, s.center) : null;
  const {u, v} = axes(s.rotation ?? 0);
  const turn = () => tidy(angleNear(Math.atan2(d[0], -d[1]) / RAD, start.rotation));
  switch (id) {
    case 'width': s.width = tidy(Math.max(0, 2 * Math.abs(dot(d, u)))); break;
    case 'height': s.height = tidy(Math.max(0, 2 * Math.abs(dot(d, v)))); break;
    case 'rotate': s.rotation = turn(); break;
    case 'radius': s.radius = tidy(Math.hypot(...d)); break;
    case 'radiusX': s.radiusX = tidy(Math.abs(dot(d, u))); break;
    case 'radiusY': s.radiusY = tidy(Math.abs(dot(d, v))); break;
    case 'outerRadius': s.outerRadius = tidy(Math.max(s.innerRadius, Math.hypot(...d))); break;
    case 'innerRadius': s.innerRadius = tidy(Math.min(s.outerRadius, Math.hypot(...d))); break;
    case 'angle1': case 'angle2': s[id] = tidy(angleNear(Math.atan2(d[1], d[0]) / RAD, start[id])); break;
    default: s.vertices[Number(id.split(':')[1])] = q.map(tidy);
  }
  return s;
}

// The shape moved by d frame units.
export function moved(start, d) {
  const s = structuredClone(start);
  if (s.center) s.center = add(s.center, d).map(tidy);
  else s.vertices = s.vertices.map((p) => add(p, d).map(tidy));
  return s;
}

export function contains(s, q) {
  switch (s.kind) {
    case 'rect': {
      const {u, v} = axes(s.rotation);
      const d = sub(q, s.center), pv = dot(d, v), pu = dot(d, u) - pv * Math.tan(s.skew * RAD);
      return Math.abs(pu) <= s.width / 2 && Math.abs(pv) <= s.height / 2;
    }
    case 'circle': return Math.hypot(...sub(q, s.center)) <= s.radius;
    case 'ellipse': {
      const {u, v} = axes(s.rotation), d = sub(q, s.center);
      return (dot(d, u) / s.radiusX) ** 2 + (dot(d, v) / s.radiusY) ** 2 <= 1;
    }
    case 'sector': {
      const d = sub(q, s.center), r = Math.hypot(...d);
      if (r < s.innerRadius || r > s.outerRadius) return false;
      const [lo, hi] = sectorSpan(s);
      const a = Math.atan2(d[1], d[0]) / RAD;
      return hi - lo >= 360 || angleNear(a, (lo + hi) / 2) >= lo && angleNear(a, (lo + hi) / 2) <= hi;
    }
    default: {
      let inside = false;
      const p = s.vertices;
      for (let i = 0, j = p.length - 1; i < p.length; j = i++)
        if ((p[i][1] > q[1]) !== (p[j][1] > q[1]) &&
            q[0] < (p[j][0] - p[i][0]) * (q[1] - p[i][1]) / (p[j][1] - p[i][1]) + p[i][0]) inside = !inside;
      return inside;
    }
  }
}
