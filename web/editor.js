// SPDX-License-Identifier: Apache-2.0
// The ROI editor: an inspection in mvroi's schema edited over an image,
// its exact mask drawn by the library after every change.
import {loadMvsupport} from './mvsupport.js';
import {greyPng} from './png.js';
import {FIELDS, KINDS, contains, dragHandle, getPath, handles, moved, newShape, normalised, outline,
        setPath} from './shapes.js';

const TINT = 0x7aff8c1e;  // 0xAABBGGRR: the mask, a translucent blue
const HANDLE_RADIUS = 6;   // screen pixels
const ROTATE_REACH = 28;   // screen pixels between a shape and its turning handle
const MAX_ZOOM = 8;
const HISTORY_LIMIT = 500;
const f32 = Math.fround;
const $ = (id) => document.getElementById(id);

const ui = {
  stage: $('stage'), picture: $('picture'), overlay: $('overlay'),
  message: $('message'), status: $('status'), shapes: $('shapes'), properties: $('properties'),
  frames: $('frames'), addFrame: $('add-frame'), showFrames: $('show-frames'),
};

const editor = {
  lib: null,
  fileName: 'inspection.json',
  doc: blankDoc(640, 480),
  selected: -1,
  undo: [],
  redo: [],
  outcome: null,
  zoom: 1,
  background: null,      // ImageBitmap of the opened picture, or null for a blank one
  rgba: 0,               // the overlay's RGBA buffer in the module's memory
  rgbaSize: [0, 0],
  layout: '',
  imageData: null,
  painted: null,         // the box of the overlay that holds tint
  pool: null,
  frameRecords: new Map(),
  drag: null,
  latencies: [],
  latencyParts: [],
};

function blankDoc(width, height) {
  return {image: {width, height}, frames: [], shapes: []};
}

// ---- messages --------------------------------------------------------
function showMessage(text, kind = 'error') {
  ui.message.textContent = text;
  ui.message.className = kind === 'note' ? 'note' : '';
  ui.message.hidden = false;
}
function clearMessage() { ui.message.hidden = true; ui.message.textContent = ''; }

// ---- frames ----------------------------------------------------------
function frameNames() { return ['image', ...editor.doc.frames.map((f) => f.name)]; }

// The library's frame records for the document's frames, parents placed first.
function placeFrames() {
  const {lib, doc} = editor;
  if (editor.pool) lib.releaseFramePool(editor.pool);
  editor.pool = lib.createFramePool(doc.frames.length + 1);
  editor.frameRecords = new Map([['image', editor.pool.root]]);
  const pending = [...doc.frames];
  while (pending.length > 0) {
    const k = pending.findIndex((f) => editor.frameRecords.has(f.parent ?? 'image'));
    if (k < 0) break; // mvroi refused such a file before it got here
    const [f] = pending.splice(k, 1);
    const record = lib.childFrame(editor.frameRecords.get(f.parent ?? 'image'));
    lib.placeFrame(record, {originX: f.origin[0], originY: f.origin[1], scale: f.scale ?? 1, angle: f.angle ?? 0,
                            aspect: f.aspect ?? 1, skew: f.skew ?? 0});
    editor.frameRecords.set(f.name, record);
  }
}

const recordOf = (frame) => editor.frameRecords.get(frame ?? 'image') ?? editor.pool.root;
const toFrame = (frame, p) => editor.lib.lookImage(recordOf(frame), p[0], p[1]) ?? p;
const toImage = (frame, q) => editor.lib.invLookImage(recordOf(frame), q[0], q[1]) ?? q;
// Screen (stage CSS pixels) from image coordinates: pixel centres sit at integers.
const toScreen = (p) => [(p[0] + 0.5) * editor.zoom, (p[1] + 0.5) * editor.zoom];
const fromScreen = (x, y) => [x / editor.zoom - 0.5, y / editor.zoom - 0.5];
// Frame units per image pixel near image point p.
function frameUnitsPerPixel(frame, p) {
  const a = toFrame(frame, p), b = toFrame(frame, [p[0] + 1, p[1]]);
  return Math.hypot(b[0] - a[0], b[1] - a[1]) || 1;
}

// ---- the mask --------------------------------------------------------
// Sizes the stage to fit its area. The overlay, tint and outlines in one
// canvas, is held at the screen's resolution: a redraw hands the browser
// one canvas of the screen's size whatever the image's. Canvases are
// resized only when their size changes (a resize reallocates them).
function ensureCanvases() {
  const {width, height} = editor.doc.image;
  const area = $('stage-area');
  const fit = Math.min((area.clientWidth - 24) / width, (area.clientHeight - 24) / height);
  editor.zoom = Math.max(Math.min(fit, MAX_ZOOM), 1 / 64);
  const cssW = width * editor.zoom, cssH = height * editor.zoom;
  const ratio = window.devicePixelRatio || 1;
  const out = [Math.max(1, Math.round(cssW * ratio)), Math.max(1, Math.round(cssH * ratio))];
  const layout = `${width}x${height}:${out[0]}x${out[1]}`;
  if (editor.layout === layout) return;
  editor.layout = layout;
  for (const e of [ui.stage, ui.picture, ui.overlay]) {
    e.style.width = `${cssW}px`;
    e.style.height = `${cssH}px`;
  }
  if (editor.rgba) editor.lib.free(editor.rgba);
  editor.rgba = editor.lib.allocRgba(...out);
  editor.rgbaSize = out;
  editor.imageData = null;
  editor.painted = null;
  ui.overlay.width = out[0];
  ui.overlay.height = out[1];
  drawPicture();
}

// The picture at the screen's resolution below a zoom of 1, at its own
// above (the browser scales it up, pixel by pixel).
function drawPicture() {
  const {width, height} = editor.doc.image;
  const outW = Math.min(width, editor.rgbaSize[0]), outH = Math.min(height, editor.rgbaSize[1]);
  ui.picture.width = outW;
  ui.picture.height = outH;
  const ctx = ui.picture.getContext('2d');
  if (editor.background && editor.background.width === width && editor.background.height === height) {
    ctx.imageSmoothingEnabled = outW < width;
    ctx.imageSmoothingQuality = 'medium';
    ctx.drawImage(editor.background, 0, 0, outW, outH);
  } else {
    ctx.fillStyle = '#4a4f55';
    ctx.fillRect(0, 0, outW, outH);
  }
}

const unite = (a, b) => !a ? b : !b ? a : {minCol: Math.min(a.minCol, b.minCol), minRow: Math.min(a.minRow, b.minRow),
                                            maxCol: Math.max(a.maxCol, b.maxCol), maxRow: Math.max(a.maxRow, b.maxRow)};

// Brings the overlay's tint up to date where it was or now is: outside the
// box the mask is all 0. drawOutlines hands it to the canvas.
function paintMask(outcome) {
  const {width, height} = editor.doc.image;
  const [outW, outH] = editor.rgbaSize;
  const lib = editor.lib;
  if (!editor.imageData || editor.imageData.data.buffer !== lib.module.HEAPU8.buffer)
    editor.imageData = new ImageData(lib.rgbaView(editor.rgba, outW, outH), outW, outH);
  const box = outcome.ok && outcome.box ? outcome.box : null;
  const dirty = unite(editor.painted, box);
  editor.painted = box;
  if (!dirty) return;
  // The box in overlay pixels, a pixel wider all round for the rounding.
  const area = {minCol: Math.max(0, Math.floor(dirty.minCol * outW / width) - 1),
                minRow: Math.max(0, Math.floor(dirty.minRow * outH / height) - 1),
                maxCol: Math.min(outW - 1, Math.ceil((dirty.maxCol + 1) * outW / width)),
                maxRow: Math.min(outH - 1, Math.ceil((dirty.maxRow + 1) * outH / height))};
  if (area.minCol > area.maxCol || area.minRow > area.maxRow) return;
  if (outcome.ok) lib.tint(editor.rgba, outW, outH, area, TINT);
  else editor.imageData.data.fill(0);
}

function describeBox(box) {
  return box ? `box (${box.minCol}, ${box.minRow}) – (${box.maxCol}, ${box.maxRow})` : 'box: none (no shape reaches the image)';
}

// Reads the document as mvroi would and draws its mask: after every change.
function render() {
  ensureCanvases();
  placeFrames();
  const outcome = editor.lib.render(editor.fileName, JSON.stringify(editor.doc));
  editor.outcome = outcome;
  paintMask(outcome);
  // While a drag goes on the box and count are drawn on the overlay only:
  // changing the page's text would cost a redraw of the page each move.
  if (!editor.drag) showStatus();
  if (outcome.ok) {
    if (!ui.message.hidden && ui.message.className === '') clearMessage();
  } else {
    showMessage(outcome.text);
  }
  drawOutlines();
}

const pixelCount = (o) => `${o.pixelsSet} pixels set of ${o.width} × ${o.height}`;

function showStatus() {
  const o = editor.outcome;
  ui.status.textContent = o?.ok ? `${describeBox(o.box)}\n${pixelCount(o)}` : 'no mask: see the message above';
}

// The box and the pixel count at the box's corner, on the overlay.
function drawBoxLabel(ctx, box) {
  const text = `(${box.minCol}, ${box.minRow}) – (${box.maxCol}, ${box.maxRow}) · ${editor.outcome.pixelsSet} px`;
  ctx.font = '11px ui-monospace, monospace';
  const [x0, y0] = toScreen([box.minCol - 0.5, box.minRow - 0.5]);
  const w = ctx.measureText(text).width + 8;
  const x = Math.max(0, Math.min(x0, parseFloat(ui.overlay.style.width) - w)), y = Math.max(0, y0 - 16);
  ctx.fillStyle = 'rgba(20, 22, 25, 0.8)';
  ctx.fillRect(x, y, w, 15);
  ctx.fillStyle = '#ffd84a';
  ctx.fillText(text, x + 4, y + 11);
}

// ---- outlines and handles ---------------------------------------------
// The tint, then the frames, outlines, box and handles over it.
function drawOutlines() {
  // Low-latency: the canvas reaches the screen without waiting for the
  // page's next frame to be committed, which in a software-drawn page costs
  // more than the mask does.
  const ctx = ui.overlay.getContext('2d', {desynchronized: true});
  ctx.putImageData(editor.imageData, 0, 0);
  const ratio = ui.overlay.width / parseFloat(ui.overlay.style.width);
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  if (ui.showFrames.checked) editor.doc.frames.forEach((f) => drawFrame(ctx, f.name));
  editor.doc.shapes.forEach((s, k) => drawShape(ctx, s, k === editor.selected));
  const box = editor.outcome?.ok ? editor.outcome.box : null;
  if (box) {
    const [x0, y0] = toScreen([box.minCol - 0.5, box.minRow - 0.5]);
    const [x1, y1] = toScreen([box.maxCol + 0.5, box.maxRow + 0.5]);
    ctx.setLineDash([4, 3]);
    ctx.strokeStyle = '#ffd84a';
    ctx.lineWidth = 1;
    ctx.strokeRect(x0, y0, x1 - x0, y1 - y0);
    ctx.setLineDash([]);
    drawBoxLabel(ctx, box);
  }
  const s = editor.doc.shapes[editor.selected];
  if (s) for (const h of screenHandles(s)) {
    ctx.beginPath();
    ctx.arc(h.x, h.y, HANDLE_RADIUS, 0, 2 * Math.PI);
    ctx.fillStyle = h.round ? '#ffd84a' : '#ffffff';
    ctx.fill();
    ctx.strokeStyle = '#111';
    ctx.stroke();
  }
}

function drawFrame(ctx, name) {
  const o = toScreen(toImage(name, [0, 0]));
  const length = 40 * frameUnitsPerPixel(name, toImage(name, [0, 0])) / editor.zoom;
  const ends = [[length, 0, '#ff6b6b', 'x'], [0, length, '#6bff8a', 'y']];
  ctx.lineWidth = 1.5;
  for (const [x, y, colour, label] of ends) {
    const e = toScreen(toImage(name, [x, y]));
    ctx.strokeStyle = colour;
    ctx.beginPath();
    ctx.moveTo(...o);
    ctx.lineTo(...e);
    ctx.stroke();
    ctx.fillStyle = colour;
    ctx.fillText(label, e[0] + 3, e[1] + 3);
  }
  ctx.fillStyle = '#e3e6e8';
  ctx.font = '11px system-ui, sans-serif';
  ctx.fillText(name, o[0] + 4, o[1] - 4);
}

function drawShape(ctx, s, selected) {
  ctx.beginPath();
  for (const ring of outline(s)) {
    ring.forEach((q, k) => {
      const p = toScreen(toImage(s.frame, q));
      if (k === 0) ctx.moveTo(...p); else ctx.lineTo(...p);
    });
    ctx.closePath();
  }
  ctx.setLineDash(s.mode === 'exclude' ? [5, 4] : []);
  ctx.lineWidth = selected ? 2 : 1;
  ctx.strokeStyle = selected ? '#ffffff' : s.mode === 'exclude' ? '#ff9b7a' : '#7fe08a';
  ctx.stroke();
  ctx.setLineDash([]);
}

function screenHandles(s) {
  const centre = s.center ?? s.vertices[0];
  const reach = ROTATE_REACH / editor.zoom * frameUnitsPerPixel(s.frame, toImage(s.frame, centre));
  return handles(s, reach).map((h) => {
    const [x, y] = toScreen(toImage(s.frame, h.at));
    return {...h, x, y};
  });
}

// ---- history -----------------------------------------------------------
function remember() {
  editor.undo.push(JSON.stringify({doc: editor.doc, selected: editor.selected}));
  if (editor.undo.length > HISTORY_LIMIT) editor.undo.shift();
  editor.redo = [];
  updateHistoryButtons();
}
function travel(from, to) {
  if (from.length === 0) return;
  to.push(JSON.stringify({doc: editor.doc, selected: editor.selected}));
  const state = JSON.parse(from.pop());
  editor.doc = state.doc;
  editor.selected = state.selected;
  refreshAll();
}
const undo = () => travel(editor.undo, editor.redo);
const redo = () => travel(editor.redo, editor.undo);
function updateHistoryButtons() {
  $('undo').disabled = editor.undo.length === 0;
  $('redo').disabled = editor.redo.length === 0;
}

// A change: remembered, applied, drawn.
function change(apply) {
  remember();
  apply();
  refreshAll();
}

function refreshAll() {
  render();
  buildShapeList();
  buildProperties();
  buildFrames();
  updateHistoryButtons();
}

// ---- side panels -------------------------------------------------------
function el(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else if (k === 'dataset') Object.assign(e.dataset, v);
    else if (k in e) e[k] = v;
    else e.setAttribute(k, v);
  }
  e.append(...children);
  return e;
}

const shapeLabel = (s, k) => `${k + 1}. ${s.name || s.kind}`;

function buildShapeList() {
  ui.shapes.replaceChildren(...editor.doc.shapes.map((s, k) => {
    const stop = (f) => (e) => { e.stopPropagation(); f(); };
    return el('li', {className: k === editor.selected ? 'selected' : '', onclick: () => select(k), dataset: {index: k}},
      el('span', {className: 'name', title: `${s.kind}${s.name ? ` "${s.name}"` : ''}`}, shapeLabel(s, k)),
      el('span', {className: 'frame'}, s.frame ?? 'image'),
      el('button', {className: `mode-${s.mode}`, title: 'include or exclude', dataset: {action: 'mode'},
                    onclick: stop(() => change(() => { s.mode = s.mode === 'include' ? 'exclude' : 'include'; }))}, s.mode),
      el('button', {title: 'draw earlier', disabled: k === 0, dataset: {action: 'up'}, onclick: stop(() => reorder(k, -1))}, '↑'),
      el('button', {title: 'draw later', disabled: k === editor.doc.shapes.length - 1, dataset: {action: 'down'},
                    onclick: stop(() => reorder(k, 1))}, '↓'),
      el('button', {title: 'delete', dataset: {action: 'delete'}, onclick: stop(() => removeShape(k))}, '✕'));
  }));
}

function reorder(k, step) {
  const j = k + step, shapes = editor.doc.shapes;
  if (j < 0 || j >= shapes.length) return;
  change(() => {
    [shapes[k], shapes[j]] = [shapes[j], shapes[k]];
    if (editor.selected === k) editor.selected = j;
    else if (editor.selected === j) editor.selected = k;
  });
}

function removeShape(k) {
  change(() => {
    editor.doc.shapes.splice(k, 1);
    if (editor.selected === k) editor.selected = -1;
    else if (editor.selected > k) editor.selected -= 1;
  });
}

function select(k) {
  editor.selected = k;
  buildShapeList();
  buildProperties();
  drawOutlines();
}

function numberInput(value, commit, label) {
  return el('input', {type: 'number', step: 'any', value: String(value), 'aria-label': label,
                      onchange: (e) => {
                        const v = Number(e.target.value);
                        if (e.target.value.trim() === '' || !Number.isFinite(v)) { e.target.value = String(value); return; }
                        change(() => commit(v));
                      }});
}

function buildProperties() {
  const s = editor.doc.shapes[editor.selected];
  if (!s) {
    ui.properties.replaceChildren(el('p', {className: 'hint'}, 'Click a shape or a row above.'));
    return;
  }
  const rows = [
    el('label', {}, 'kind', el('span', {}, s.kind)),
    el('label', {}, 'name', el('input', {type: 'text', value: s.name ?? '', 'aria-label': 'name',
                                         onchange: (e) => change(() => { s.name = e.target.value; })})),
    el('label', {}, 'mode', selectInput(['include', 'exclude'], s.mode, 'mode', (v) => change(() => { s.mode = v; }))),
    el('label', {}, 'frame', selectInput(frameNames(), s.frame ?? 'image', 'frame', (v) => change(() => {
      if (v === 'image') delete s.frame; else s.frame = v;
    }))),
    ...FIELDS[s.kind].map(([label, path]) =>
      el('label', {}, label, numberInput(getPath(s, path), (v) => setPath(s, path, v), label))),
  ];
  if (s.kind === 'polygon') rows.push(vertexTable(s));
  ui.properties.replaceChildren(...rows);
}

function vertexTable(s) {
  const cells = [];
  s.vertices.forEach((p, k) => {
    cells.push(el('span', {}, String(k)),
               numberInput(p[0], (v) => { p[0] = f32(v); }, `vertex ${k} x`),
               numberInput(p[1], (v) => { p[1] = f32(v); }, `vertex ${k} y`),
               el('button', {title: 'remove vertex', disabled: s.vertices.length <= 3,
                             onclick: () => change(() => s.vertices.splice(k, 1))}, '✕'));
  });
  const addVertex = el('button', {disabled: s.vertices.length >= 156, onclick: () => change(() => {
    const a = s.vertices[s.vertices.length - 1], b = s.vertices[0];
    s.vertices.push([f32((a[0] + b[0]) / 2), f32((a[1] + b[1]) / 2)]);
  })}, 'add a vertex');
  return el('div', {}, el('div', {className: 'vertices'}, ...cells), addVertex);
}

function selectInput(options, value, label, commit) {
  return el('select', {'aria-label': label, onchange: (e) => commit(e.target.value)},
            ...options.map((o) => el('option', {value: o, selected: o === value}, o)));
}

function buildFrames() {
  const origins = editor.outcome?.ok ? editor.outcome.frames : {};
  const head = el('tr', {}, ...['name', 'parent', 'origin', 'scale', 'angle', 'aspect', 'skew'].map((t) => el('th', {}, t)));
  const rows = editor.doc.frames.map((f) => el('tr', {title: origins[f.name] ? `origin in the image: ${origins[f.name].join(', ')}` : ''},
    ...[f.name, f.parent ?? 'image', `${f.origin[0]}, ${f.origin[1]}`, f.scale ?? 1, f.angle ?? 0, f.aspect ?? 1,
        f.skew ?? 0].map((t) => el('td', {}, String(t)))));
  ui.frames.replaceChildren(head, ...(rows.length ? rows : [el('tr', {}, el('td', {colSpan: 7}, 'image only'))]));
  const chosen = ui.addFrame.value;
  ui.addFrame.replaceChildren(...frameNames().map((n) => el('option', {value: n, selected: n === chosen}, n)));
}

// ---- pointer -----------------------------------------------------------
function stagePoint(e) {
  const r = ui.stage.getBoundingClientRect();
  return [e.clientX - r.left, e.clientY - r.top];
}

function hitHandle(x, y) {
  const s = editor.doc.shapes[editor.selected];
  if (!s) return null;
  return screenHandles(s).find((h) => Math.hypot(h.x - x, h.y - y) <= HANDLE_RADIUS + 3) ?? null;
}

function hitShape(p) {
  for (let k = editor.doc.shapes.length - 1; k >= 0; --k) {
    const s = editor.doc.shapes[k];
    if (contains(s, toFrame(s.frame, p))) return k;
  }
  return -1;
}

function onPointerDown(e) {
  if (e.button !== 0) return;
  ui.stage.focus();
  const [x, y] = stagePoint(e);
  const p = fromScreen(x, y);
  const handle = hitHandle(x, y);
  const index = handle ? editor.selected : hitShape(p);
  if (index !== editor.selected) select(index);
  if (index < 0) return;
  const s = editor.doc.shapes[index];
  ui.stage.setPointerCapture(e.pointerId);
  editor.drag = {index, handle: handle?.id ?? null, start: structuredClone(s), from: toFrame(s.frame, p), moved: false};
}

function onPointerMove(e) {
  const drag = editor.drag;
  if (!drag) return;
  const s = drag.start;
  const q = toFrame(s.frame, fromScreen(...stagePoint(e)));
  if (!drag.moved) {
    remember();
    drag.moved = true;
  }
  editor.doc.shapes[drag.index] = drag.handle ? dragHandle(s, drag.handle, q)
                                              : moved(s, [q[0] - drag.from[0], q[1] - drag.from[1]]);
  const handlerStart = performance.now();
  render();
  notePaint(e.timeStamp, handlerStart, performance.now());
}

function onPointerUp(e) {
  if (!editor.drag) return;
  const wasMoved = editor.drag.moved;
  editor.drag = null;
  if (ui.stage.hasPointerCapture(e.pointerId)) ui.stage.releasePointerCapture(e.pointerId);
  if (wasMoved) { showStatus(); buildProperties(); buildShapeList(); }
}

// Pointer-to-paint times: from the event to the first task after the frame
// that shows its mask; with the wait before the handler ran and the
// handler's own time.
function notePaint(eventTime, handlerStart, handlerEnd) {
  requestAnimationFrame(() => {
    const frameStart = performance.now();
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      editor.latencies.push(performance.now() - eventTime);
      editor.latencyParts.push([handlerStart - eventTime, handlerEnd - handlerStart, frameStart - handlerEnd]);
      if (editor.latencies.length > 10000) { editor.latencies.shift(); editor.latencyParts.shift(); }
    };
    channel.port2.postMessage(0);
  });
}

// ---- keyboard ----------------------------------------------------------
function onKey(e) {
  const typing = e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement;
  const ctrl = e.ctrlKey || e.metaKey;
  if (ctrl && e.key.toLowerCase() === 'z' && !typing) {
    e.preventDefault();
    if (e.shiftKey) redo(); else undo();
    return;
  }
  if (ctrl && e.key.toLowerCase() === 'y' && !typing) { e.preventDefault(); redo(); return; }
  if (typing || editor.selected < 0) return;
  const step = e.shiftKey ? 10 : 1;
  const nudges = {ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step]};
  if (nudges[e.key]) {
    e.preventDefault();
    const k = editor.selected;
    change(() => { editor.doc.shapes[k] = moved(editor.doc.shapes[k], nudges[e.key]); });
  } else if (e.key === 'Delete' || e.key === 'Backspace') {
    e.preventDefault();
    removeShape(editor.selected);
  }
}

// ---- files -------------------------------------------------------------
// An inspection text: opened only when mvroi would read it; otherwise the
// page keeps what it had and says what is wrong and where.
function openInspection(name, text) {
  const outcome = editor.lib.render(name, text);
  if (!outcome.ok && outcome.exit === 2) {
    keepShowing(outcome.text);
    return false;
  }
  const parsed = JSON.parse(text);
  const doc = {};
  if (parsed.description !== undefined) doc.description = parsed.description;
  doc.image = {width: parsed.image.width, height: parsed.image.height};
  doc.frames = (parsed.frames ?? []).map((f) => {
    const frame = {name: f.name};
    if (f.parent !== undefined && f.parent !== 'image') frame.parent = f.parent;
    frame.origin = f.origin.map(f32);
    for (const [k, v] of [['scale', 1], ['angle', 0], ['aspect', 1], ['skew', 0]]) frame[k] = f32(f[k] ?? v);
    return frame;
  });
  doc.shapes = parsed.shapes.map((s) => {
    const shape = normalised(s);
    if (shape.frame === 'image') delete shape.frame;
    return shape;
  });
  remember();
  editor.fileName = name;
  editor.doc = doc;
  editor.selected = -1;
  clearMessage();
  refreshAll();
  if (!outcome.ok) showMessage(outcome.text);
  return true;
}

// After a refused file the page draws what it showed before, and says why.
function keepShowing(message) {
  render();
  showMessage(message);
}

async function openImageFile(file) {
  let bitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    showMessage(`${file.name}: not a PNG or JPEG image this browser can read`);
    return;
  }
  const {width, height} = editor.doc.image;
  editor.background = bitmap;
  if (bitmap.width !== width || bitmap.height !== height) {
    change(() => { editor.doc.image = {width: bitmap.width, height: bitmap.height}; });
    showMessage(`${file.name} is ${bitmap.width} × ${bitmap.height}: the inspection's /image is now that size ` +
                `(it was ${width} × ${height})`, 'note');
  } else {
    drawPicture();
  }
}

function newBlank() {
  const width = Number($('blank-width').value), height = Number($('blank-height').value);
  const ok = (v) => Number.isInteger(v) && v >= 1 && v <= 32768;
  if (!ok(width) || !ok(height)) {
    showMessage('a blank image has whole sides from 1 to 32768 pixels');
    return;
  }
  editor.background = null;
  change(() => {
    editor.doc = {...editor.doc, image: {width, height}};
  });
  drawPicture();
}

function addShape(kind) {
  const frame = ui.addFrame.value || 'image';
  const {width, height} = editor.doc.image;
  const centre = [width / 2, height / 2];
  const size = Math.min(width, height) / 6 * frameUnitsPerPixel(frame, centre);
  change(() => {
    editor.doc.shapes.push(newShape(kind, toFrame(frame, centre), size, frame));
    editor.selected = editor.doc.shapes.length - 1;
  });
}

// Numbers as the shortest text that reads back as the same float32.
function floatText(v) {
  for (let digits = 1; digits < 10; ++digits) {
    const t = Number(v.toPrecision(digits));
    if (f32(t) === v) return String(t);
  }
  return String(v);
}

// The document as a file: one frame or shape per line.
function inspectionText() {
  const value = (v) => typeof v === 'number' ? floatText(v) : Array.isArray(v) ? `[${v.map(value).join(', ')}]`
    : v !== null && typeof v === 'object' ? `{${Object.entries(v).map(([k, x]) => `${JSON.stringify(k)}: ${value(x)}`).join(', ')}}`
    : JSON.stringify(v);
  const {description, image, frames, shapes} = editor.doc;
  const shapeOut = shapes.map((s) => {
    const out = {...s};
    if (!out.name) delete out.name;
    return out;
  });
  const lines = ['{'];
  if (description !== undefined) lines.push(`  "description": ${JSON.stringify(description)},`);
  lines.push(`  "image": ${value(image)},`);
  lines.push(`  "frames": [${frames.length ? '\n' + frames.map((f) => `    ${value(f)}`).join(',\n') + '\n  ' : ''}],`);
  lines.push(`  "shapes": [${shapeOut.length ? '\n' + shapeOut.map((s) => `    ${value(s)}`).join(',\n') + '\n  ' : ''}]`);
  lines.push('}');
  return lines.join('\n') + '\n';
}

function maskCopy() {
  return editor.outcome?.ok ? new Uint8Array(editor.outcome.pixels) : null;
}

async function maskPng() {
  const o = editor.outcome;
  if (!o?.ok) return null;
  return greyPng(maskCopy(), o.width, o.height);
}

function download(name, data, type) {
  const url = URL.createObjectURL(new Blob([data], {type}));
  const a = el('a', {href: url, download: name});
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

const baseName = () => editor.fileName.replace(/\.json$/i, '');

function needMask(what) {
  if (editor.outcome?.ok) return true;
  showMessage(`no ${what} to save: ${editor.outcome?.text ?? 'nothing drawn yet'}`);
  return false;
}

function readFileInput(input, use) {
  input.addEventListener('change', async () => {
    const file = input.files[0];
    input.value = '';
    if (file) await use(file);
  });
}

// ---- start ---------------------------------------------------------------
async function start() {
  try {
    editor.lib = await loadMvsupport();
  } catch (e) {
    showMessage(`the WebAssembly module did not load (${e.message}); build it with: bash scripts/web.sh`);
    throw e;
  }
  readFileInput($('open-image'), openImageFile);
  readFileInput($('open-inspection'), async (file) => openInspection(file.name, await file.text()));
  $('blank').addEventListener('click', newBlank);
  $('undo').addEventListener('click', undo);
  $('redo').addEventListener('click', redo);
  $('save-inspection').addEventListener('click', () => download(`${baseName()}.json`, inspectionText(), 'application/json'));
  $('save-mask').addEventListener('click', async () => {
    if (needMask('mask')) download(`${baseName()}_mask.png`, await maskPng(), 'image/png');
  });
  $('save-rle').addEventListener('click', () => {
    if (needMask('mask')) download(`${baseName()}_rle.json`, editor.lib.cocoRle() + '\n', 'application/json');
  });
  $('add-buttons').addEventListener('click', (e) => {
    if (e.target.dataset.kind) addShape(e.target.dataset.kind);
  });
  ui.showFrames.addEventListener('change', drawOutlines);
  ui.stage.addEventListener('pointerdown', onPointerDown);
  ui.stage.addEventListener('pointermove', onPointerMove);
  ui.stage.addEventListener('pointerup', onPointerUp);
  ui.stage.addEventListener('pointercancel', onPointerUp);
  document.addEventListener('keydown', onKey);
  window.addEventListener('resize', () => { editor.layout = ''; render(); });
  refreshAll();
}

// What the browser tests read and drive, besides the page itself.
window.mvEditor = {
  ready: start(),
  editor,
  kinds: KINDS,
  maskBytes: maskCopy,
  maskPng,
  inspectionText,
  cocoRle: () => editor.lib.cocoRle(),
  openInspection,
  select,
  // Page coordinates of the selected shape's handle `id`, or of an image point.
  handleAt: (id) => {
    const h = screenHandles(editor.doc.shapes[editor.selected]).find((x) => x.id === id);
    const r = ui.stage.getBoundingClientRect();
    return h ? [r.left + h.x, r.top + h.y] : null;
  },
  imagePointAt: (p) => {
    const r = ui.stage.getBoundingClientRect();
    const [x, y] = toScreen(p);
    return [r.left + x, r.top + y];
  },
  shapeCentreInImage: (k) => {
    const s = editor.doc.shapes[k];
    return toImage(s.frame, s.center ?? s.vertices[0]);
  },
};
