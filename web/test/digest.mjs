// SPDX-License-Identifier: Apache-2.0
// Thousands of random shape lists drawn by the library in the page, every
// record written through the page's wrapper: one digest over their sizes,
// result codes, boxes and masks equals the native build's. And the overlay
// shows the mask it was drawn from.
import {spawnSync} from 'node:child_process';
import {readFileSync} from 'node:fs';
import {join} from 'node:path';

import {EXAMPLES_DIR, REFERENCE, assert, native, openEditor, runCases} from './harness.mjs';

const LISTS = 4000;
const SEEDS = [1, 20231, 4000000007];

const editor = await openEditor();
try {
  await runCases('digest', SEEDS.map((seed) => [`${LISTS} random lists, seed ${seed}`, async () => {
    const reference = spawnSync(native(REFERENCE), ['digest', String(seed), String(LISTS)], {encoding: 'utf8'});
    assert(reference.status === 0, `web_reference failed: ${reference.stderr}`);
    const page = await editor.page.evaluate(async (s, n) => {
      const {digestRandomLists} = await import('./shape_lists.js');
      return digestRandomLists(window.mvEditor.editor.lib, s, n);
    }, seed, LISTS);
    assert(page === reference.stdout.trim(), `page "${page}", native "${reference.stdout.trim()}"`);
  }]));
  await runCases('overlay', [['the tint shows the mask pixel under each overlay pixel\'s centre, at any scale', async () => {
    const wrong = await editor.page.evaluate(async (text) => {
      const lib = window.mvEditor.editor.lib;
      const outcome = lib.render('ring_gauge.json', text);
      const {width: w, height: h} = outcome;
      const mask = new Uint8Array(outcome.pixels);
      const TINT = 0x80ff0000;
      for (const [ow, oh] of [[w, h], [1, 1], [97, 61], [w - 1, h + 1], [3 * w, 2 * h + 1], [517, 389]]) {
        const rgba = lib.allocRgba(ow, oh);
        lib.tint(rgba, ow, oh, {minCol: 0, minRow: 0, maxCol: ow - 1, maxRow: oh - 1}, TINT);
        const words = new Uint32Array(lib.module.HEAPU8.buffer, rgba, ow * oh).slice();
        lib.free(rgba);
        for (let y = 0; y < oh; ++y)
          for (let x = 0; x < ow; ++x) {
            const set = mask[Math.floor((2 * y + 1) * h / (2 * oh)) * w + Math.floor((2 * x + 1) * w / (2 * ow))];
            if (words[y * ow + x] !== (set ? TINT >>> 0 : 0)) return `${ow} x ${oh}: pixel (${x}, ${y})`;
          }
      }
      return null;
    }, readFileSync(join(EXAMPLES_DIR, 'ring_gauge.json'), 'utf8'));
    assert(wrong === null, `the overlay is wrong at ${wrong}`);
  }]]);
  assert(editor.problems.length === 0, editor.problems.join('\n'));
} finally {
  await editor.close();
}
