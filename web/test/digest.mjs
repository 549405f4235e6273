// SPDX-License-Identifier: Apache-2.0
// Thousands of random shape lists drawn by the library in the page, every
// record written through the page's wrapper: one digest over their sizes,
// result codes, boxes and masks equals the native build's.
import {spawnSync} from 'node:child_process';

import {REFERENCE, assert, native, openEditor, runCases} from './harness.mjs';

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
  assert(editor.problems.length === 0, editor.problems.join('\n'));
} finally {
  await editor.close();
}
