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
    ['a JPEG opens as the picture, and a blank W x H sets the inspection\'s size', async () => {
      await openExample('ring_gauge.json');
      const size = await page.evaluate(async () => {
        const c = new OffscreenCanvas(320, 240);
        const g = c.getContext('2d');
        g.fillStyle = '#808890';
        g.fillRect(0, 0, 320, 240);
        const blob = await c.convertToBlob({type: 'image/jpeg', quality: 0.8});
        const input = document.getElementById('open-image');
        const files = new DataTransfer();
        files.items.add(new File([blob], 'bench.jpg', {type: 'image/jpeg'}));
        input.files = files.files;
        input.dispatchEvent(new Event('change'));
        for (let k = 0; k < 100 && !window.mvEditor.editor.background; ++k) await new Promise((r) => setTimeout(r, 20));
        return window.mvEditor.editor.background?.width;
      });
      assert(size === 320, `the JPEG opened ${size} wide`);
      await page.$eval('#blank-width', (e) => { e.value = '97'; });
      await page.$eval('#blank-height', (e) => { e.value = '61'; });
      await page.click('#blank');
      const mask = await pageMask(page);
      assert(mask.length === 97 * 61, `the mask has ${mask.length} bytes after a blank 97 x 61`);
      assert(await page.evaluate(() => window.mvEditor.editor.background === null), 'the picture stayed');
    }],
  ]);
  assert(editor.problems.filter((p) => !p.includes('favicon')).length === 0, editor.problems.join('\n'));
} finally {
  await editor.close();
}
