// SPDX-License-Identifier: Apache-2.0
// Every inspection of examples/ opens in the page through its file input,
// and the page's mask, its saved mask PNG and its COCO RLE are those native
// mvroi writes for the same file, byte for byte.
import {spawnSync} from 'node:child_process';
import {readdirSync} from 'node:fs';
import {join} from 'node:path';

import {EXAMPLES_DIR, MVROI, assert, decodeGreyPng, downloaded, firstDifference, native, nativeMvroi, openEditor,
        openFile, pageMask, runCases} from './harness.mjs';

const examples = readdirSync(EXAMPLES_DIR).filter((f) => f.endsWith('.json')).sort();
assert(examples.length > 0, `no inspections in ${EXAMPLES_DIR}`);

const editor = await openEditor();
const {page} = editor;

async function openExample(file) {
  const before = await page.evaluate(() => window.mvEditor.editor.undo.length);
  await openFile(page, 'open-inspection', join(EXAMPLES_DIR, file));
  await page.waitForFunction((n) => window.mvEditor.editor.undo.length > n, {}, before);
}

function nativeRle(file) {
  const r = spawnSync(native(MVROI), ['batch', '-q', join(EXAMPLES_DIR, file)], {encoding: 'utf8'});
  assert(r.status === 0, `mvroi batch failed: ${r.stderr}`);
  return JSON.stringify(JSON.parse(r.stdout).rle);
}

try {
  await runCases('examples', [
    ...examples.map((file) => [`${file}: the page's mask is native mvroi's`, async () => {
      const native = nativeMvroi(join(EXAMPLES_DIR, file));
      assert(native.status === 0, `native mvroi refused ${file}: ${native.stderr}`);
      await openExample(file);
      const shown = await page.$eval('#message', (m) => (m.hidden ? '' : m.textContent));
      assert(shown === '', `the page says: ${shown}`);
      const mask = await pageMask(page);
      assert(mask !== null, 'the page shows no mask');
      const diff = firstDifference(mask, native.mask.pixels, native.mask.width);
      assert(diff === null, `masks differ: ${diff}`);
      const status = await page.$eval('#status', (s) => s.textContent);
      assert(status.includes(`${native.summary.pixelsSet} pixels set`), `status "${status}" lacks the pixel count`);
      const b = native.summary.box;
      assert(status.includes(`(${b.minCol}, ${b.minRow}) – (${b.maxCol}, ${b.maxRow})`), `status "${status}" lacks the box`);
    }]),
    ...examples.map((file) => [`${file}: saved mask PNG and COCO RLE are mvroi's`, async () => {
      await openExample(file);
      const native = nativeMvroi(join(EXAMPLES_DIR, file));
      const stem = file.replace(/\.json$/, '');
      await page.click('#save-mask');
      const png = decodeGreyPng(await downloaded(editor.downloads, `${stem}_mask.png`));
      assert(png.width === native.mask.width && png.height === native.mask.height, 'the saved PNG has another size');
      const diff = firstDifference(png.pixels, native.mask.pixels, png.width);
      assert(diff === null, `saved mask differs: ${diff}`);
      await page.click('#save-rle');
      const rle = JSON.parse((await downloaded(editor.downloads, `${stem}_rle.json`)).toString('utf8'));
      assert(JSON.stringify(rle) === nativeRle(file), 'the COCO RLE differs from mvroi batch\'s');
    }]),
    ['the example photograph opens under its inspection', async () => {
      await openExample('rotated_part.json');
      await openFile(page, 'open-image', join(EXAMPLES_DIR, 'part.png'));
      await page.waitForFunction(() => window.mvEditor.editor.background !== null);
      const size = await page.evaluate(() => [window.mvEditor.editor.background.width,
                                              window.mvEditor.editor.doc.image.width]);
      assert(size[0] === 320 && size[1] === 320, `image ${size[0]} wide, inspection ${size[1]}`);
    }],
  ]);
  assert(editor.problems.filter((p) => !p.includes('favicon')).length === 0, editor.problems.join('\n'));
} finally {
  await editor.close();
}
