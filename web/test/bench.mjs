// SPDX-License-Identifier: Apache-2.0
// The editor's speed, from one run: pointer move to painted overlay while
// 8 shapes at 2048 x 1536 are dragged (median and 95th percentile over 100
// drags), and the page's iroiProcess against the native build's on the
// same shape list. It prints; the budgets stand beside the figures.
import {spawnSync} from 'node:child_process';
import {mkdtempSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';

import {REFERENCE, assert, native, openEditor, openFile} from './harness.mjs';

const WIDTH = 2048, HEIGHT = 1536;
const DRAGS = 100, MOVES_PER_DRAG = 2;
const BATCHES = 60;
const BUDGET_MS = 16, BUDGET_RATIO = 3;

// Eight shapes of all five kinds over most of the image, in image coordinates.
const SHAPES = [
  {kind: 'rect', mode: 'include', center: [1024, 768], width: 1500, height: 1000, rotation: 12, skew: 4},
  {kind: 'circle', mode: 'exclude', center: [700, 600], radius: 210},
  {kind: 'ellipse', mode: 'include', center: [1300, 900], radiusX: 420, radiusY: 260, rotation: -25},
  {kind: 'polygon', mode: 'exclude', vertices: [[400, 300], [900, 250], [1100, 700], [650, 1000], [350, 800]]},
  {kind: 'sector', mode: 'include', center: [1024, 768], innerRadius: 300, outerRadius: 620, angle1: -60, angle2: 150},
  {kind: 'rect', mode: 'exclude', center: [1500, 500], width: 300, height: 180, rotation: 35, skew: 0},
  {kind: 'circle', mode: 'include', center: [1600, 1200], radius: 240},
  {kind: 'ellipse', mode: 'exclude', center: [900, 1150], radiusX: 260, radiusY: 120, rotation: 70},
];

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const fmt = (v) => v.toFixed(2).padStart(7);

const dir = mkdtempSync(join(tmpdir(), 'mvroi-bench-'));
const editor = await openEditor({width: 1600, height: 1000});
const {page} = editor;
try {
  const inspection = join(dir, 'bench.json');
  writeFileSync(inspection, JSON.stringify({image: {width: WIDTH, height: HEIGHT}, shapes: SHAPES}));
  await openFile(page, 'open-inspection', inspection);
  await page.waitForFunction((w) => window.mvEditor.editor.doc.image.width === w, {}, WIDTH);

  // Drags of the big rect's body and of the circle's rim, alternately, each
  // move waited for until its overlay is painted.
  await page.evaluate(() => { window.mvEditor.editor.latencies.length = 0; window.mvEditor.editor.latencyParts.length = 0; });
  const handlerTimes = [];
  for (let d = 0; d < DRAGS; ++d) {
    const target = d % 2 === 0 ? 0 : 1;
    await page.evaluate((k) => window.mvEditor.select(k), target);
    const from = await page.evaluate((k) => (k === 0
      ? window.mvEditor.imagePointAt([1024, 1100])
      : window.mvEditor.handleAt('radius')), target);
    await page.mouse.move(...from);
    await page.mouse.down();
    for (let m = 1; m <= MOVES_PER_DRAG; ++m) {
      const before = await page.evaluate(() => window.mvEditor.editor.latencies.length);
      const step = (d % 4 < 2 ? 1 : -1) * 3 * m;
      await page.mouse.move(from[0] + step, from[1] + step / 2);
      await page.waitForFunction((n) => window.mvEditor.editor.latencies.length > n, {polling: 'raf'}, before);
    }
    await page.mouse.up();
  }
  const latencies = (await page.evaluate(() => window.mvEditor.editor.latencies.slice())).sort((a, b) => a - b);
  const parts = await page.evaluate(() => window.mvEditor.editor.latencyParts.slice());
  const waits = parts.map((p) => p[0]).sort((a, b) => a - b), handlers = parts.map((p) => p[1]).sort((a, b) => a - b);
  assert(latencies.length === DRAGS * MOVES_PER_DRAG, `${latencies.length} paints measured`);

  // The same list as records, timed in the page and natively.
  const wasm = await page.evaluate(async (shapes, w, h, batches) => {
    const {KIND_CODES, IROI} = await import('./mvsupport.js');
    const lib = window.mvEditor.editor.lib;
    const records = shapes.map((s) => {
      const r = {kind: KIND_CODES[s.kind], mode: s.mode === 'include' ? IROI.INCLUDE : IROI.EXCLUDE};
      if (s.center) [r.centerCol, r.centerRow] = s.center;
      Object.assign(r, {rectWidth: s.width, rectHeight: s.height, rotation: s.rotation, skewAngle: s.skew,
                        radius: s.radius, radiusX: s.radiusX, radiusY: s.radiusY, innerRadius: s.innerRadius,
                        outerRadius: s.outerRadius, angle1: s.angle1, angle2: s.angle2, vertices: s.vertices});
      return r;
    });
    const mask = lib.createMask(w, h), list = lib.createShapeList(records.length);
    lib.setCount(list, records.length);
    records.forEach((r, k) => lib.writeShape(list, k, r));
    lib.process(mask, list);
    const times = [];
    for (let b = 0; b < batches; ++b) {
      const start = performance.now();
      for (let k = 0; k < 10; ++k) lib.process(mask, list);
      times.push((performance.now() - start) / 10);
    }
    times.sort((a, b) => a - b);
    const bytes = Array.from(lib.listBytes(list, records.length));
    lib.releaseMask(mask);
    lib.releaseShapeList(list);
    return {ms: times[Math.floor(batches / 2)], bytes};
  }, SHAPES, WIDTH, HEIGHT, BATCHES);
  const listFile = join(dir, 'list.bin');
  writeFileSync(listFile, Buffer.from(wasm.bytes));
  const reference = spawnSync(native(REFERENCE), ['time', listFile, String(WIDTH), String(HEIGHT), String(BATCHES)],
                           {encoding: 'utf8'});
  assert(reference.status === 0, `web_reference failed: ${reference.stderr}`);
  const nativeMs = Number(/iroiProcess ([0-9.]+) ms/.exec(reference.stdout)[1]);

  const median = quantile(latencies, 0.5), p95 = quantile(latencies, 0.95);
  const ratio = wasm.ms / nativeMs;
  console.log(`ROI editor, ${SHAPES.length} shapes at ${WIDTH} x ${HEIGHT}, headless Chromium`);
  console.log('| measure | median ms | p95 ms | budget |');
  console.log('|---|---|---|---|');
  console.log(`| pointer move to painted overlay (${DRAGS} drags, ${latencies.length} moves) | ${fmt(median)} | ` +
              `${fmt(p95)} | median <= ${BUDGET_MS} ms |`);
  console.log(`| of which: the event waiting for its handler | ${fmt(quantile(waits, 0.5))} | ${fmt(quantile(waits, 0.95))} | |`);
  console.log(`| of which: the handler (road, mask, overlay) | ${fmt(quantile(handlers, 0.5))} | ` +
              `${fmt(quantile(handlers, 0.95))} | |`);
  const toFrame = parts.map((p) => p[2]).sort((a, b) => a - b);
  console.log(`| of which: handler end to its animation frame | ${fmt(quantile(toFrame, 0.5))} | ` +
              `${fmt(quantile(toFrame, 0.95))} | |`);
  console.log('| measure | WebAssembly ms | native ms | ratio | budget |');
  console.log('|---|---|---|---|---|');
  console.log(`| iroiProcess, same list (median of ${BATCHES} x 10 calls) | ${fmt(wasm.ms)} | ${fmt(nativeMs)} | ` +
              `${ratio.toFixed(2)}x | <= ${BUDGET_RATIO}x |`);
  console.log(`within budget: redraw ${median <= BUDGET_MS ? 'yes' : 'NO'}, iroiProcess ${ratio <= BUDGET_RATIO ? 'yes' : 'NO'}`);
  assert(editor.problems.length === 0, editor.problems.join('\n'));
  console.log('1 passed, 0 failed');
} finally {
  await editor.close();
  rmSync(dir, {recursive: true, force: true});
}
