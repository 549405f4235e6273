// SPDX-License-Identifier: Apache-2.0
// Editing with the pointer, the keyboard and the side panel: what the page
// saves reads back in native mvroi as the very mask the page shows, and
// undo walks back to the first mask exactly.
import {mkdtempSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';

import {EXAMPLES_DIR, assert, downloaded, firstDifference, nativeMvroi, openEditor, openFile, pageMask,
        runCases} from './harness.mjs';

const editor = await openEditor();
const {page} = editor;
const scratch = mkdtempSync(join(tmpdir(), 'mvroi-edit-'));
const WIDTH = 320;

const state = () => page.evaluate(() => JSON.parse(JSON.stringify(window.mvEditor.editor.doc)));
const historyLength = () => page.evaluate(() => window.mvEditor.editor.undo.length);

async function open(file) {
  const before = await historyLength();
  await openFile(page, 'open-inspection', join(EXAMPLES_DIR, file));
  await page.waitForFunction((n) => window.mvEditor.editor.undo.length > n, {}, before);
}

// A pointer drag in small steps, as a hand makes one.
async function drag(from, to, steps = 12) {
  await page.mouse.move(...from);
  await page.mouse.down();
  for (let k = 1; k <= steps; ++k)
    await page.mouse.move(from[0] + (to[0] - from[0]) * k / steps, from[1] + (to[1] - from[1]) * k / steps);
  await page.mouse.up();
}

async function selectRow(k) {
  await page.click(`#shapes li[data-index="${k}"] .name`);
}

// Saves through the page's button; the saved file's mask from native mvroi.
let saves = 0;
async function saveAndReadBack(stem) {
  await page.click('#save-inspection');
  const text = await downloaded(editor.downloads, `${stem}.json`);
  const path = join(scratch, `saved_${saves++}.json`);
  writeFileSync(path, text);
  rmSync(join(editor.downloads, `${stem}.json`), {force: true});
  const native = nativeMvroi(path);
  assert(native.status === 0, `native mvroi refused the saved file: ${native.stderr}\n${text}`);
  return native.mask.pixels;
}

function sameMask(a, b, what) {
  const diff = firstDifference(a, b, WIDTH);
  assert(diff === null, `${what}: ${diff}`);
}

async function keys(...combo) {
  for (const k of combo.slice(0, -1)) await page.keyboard.down(k);
  await page.keyboard.press(combo[combo.length - 1]);
  for (const k of combo.slice(0, -1).reverse()) await page.keyboard.up(k);
}

try {
  await runCases('edit', [
    ['drag a rect\'s turning handle, move a circle, save: mvroi reads back the page\'s mask; undo returns the first', async () => {
      await open('rotated_part.json');
      const first = await pageMask(page);
      const original = await state();
      await selectRow(0);
      const handle = await page.evaluate(() => window.mvEditor.handleAt('rotate'));
      assert(handle !== null, 'the selected rect has no turning handle');
      const centre = await page.evaluate(() => window.mvEditor.imagePointAt(window.mvEditor.shapeCentreInImage(0)));
      // A quarter of the way round to the handle's right.
      const arm = [handle[0] - centre[0], handle[1] - centre[1]];
      const turn = 25 * Math.PI / 180;
      const to = [centre[0] + arm[0] * Math.cos(turn) - arm[1] * Math.sin(turn),
                  centre[1] + arm[0] * Math.sin(turn) + arm[1] * Math.cos(turn)];
      await drag(handle, to);
      const turned = (await state()).shapes[0].rotation;
      assert(Math.abs(turned - 25) < 2, `the rect turned to ${turned} degrees, not about 25`);
      const bore = await page.evaluate(() => window.mvEditor.imagePointAt(window.mvEditor.shapeCentreInImage(1)));
      await drag(bore, [bore[0] + 30, bore[1] + 18]);
      const after = await state();
      assert(after.shapes[1].center[0] !== original.shapes[1].center[0], 'the circle did not move');
      assert(after.shapes[1].frame === 'plate', 'the circle left its frame');
      const edited = await pageMask(page);
      assert(firstDifference(edited, first, WIDTH) !== null, 'the mask did not change');
      sameMask(await saveAndReadBack('rotated_part'), edited, 'saved file through mvroi vs the page');
      await page.focus('#stage');
      await keys('Control', 'z');
      await keys('Control', 'z');
      sameMask(await pageMask(page), first, 'after two undos');
      assert(JSON.stringify(await state()) === JSON.stringify(original), 'undo did not restore the inspection');
      await keys('Control', 'Shift', 'z');
      await keys('Control', 'Shift', 'z');
      sameMask(await pageMask(page), edited, 'after two redos');
    }],
    ['every kind added, fields, toggles, order, nudges and Delete: the saved file gives the page\'s mask', async () => {
      await open('rotated_part.json');
      const first = await pageMask(page);
      const start = await historyLength();
      await page.select('#add-frame', 'plate');
      for (const kind of ['rect', 'circle', 'ellipse', 'polygon', 'sector']) await page.click(`#add-buttons [data-kind="${kind}"]`);
      let doc = await state();
      assert(doc.shapes.length === 9, `${doc.shapes.length} shapes after adding five`);
      assert(doc.shapes.slice(4).every((s) => s.frame === 'plate'), 'a new shape is not in the chosen frame');
      // A numeric field of the selected sector, then of a rect.
      const setField = async (label, value) => {
        const input = await page.$(`#properties input[aria-label="${label}"]`);
        assert(input !== null, `no field "${label}"`);
        await input.click({clickCount: 3});
        await input.type(String(value));
        await input.press('Enter');
      };
      await setField('angle2 °', 200);
      await selectRow(4);
      await setField('skew °', 12.5);
      await setField('rotation °', -33);
      doc = await state();
      assert(doc.shapes[8].angle2 === 200 && doc.shapes[4].skew === 12.5 && doc.shapes[4].rotation === -33,
             'a numeric field did not reach the shape');
      await page.click('#shapes li[data-index="5"] [data-action="mode"]');
      await page.click('#shapes li[data-index="6"] [data-action="down"]');
      await selectRow(2);
      await page.focus('#stage');
      await keys('ArrowRight');
      await keys('Shift', 'ArrowDown');
      await selectRow(3);
      await page.focus('#stage');
      await keys('Delete');
      doc = await state();
      assert(doc.shapes.length === 8, 'Delete did not remove the shape');
      assert(doc.shapes[4].mode === 'exclude', 'the mode toggle did not take');
      assert(doc.shapes[5].kind === 'polygon' && doc.shapes[6].kind === 'ellipse', 'the order did not change');
      assert(doc.shapes[2].center[0] === 61 && doc.shapes[2].center[1] === 10, `nudged to ${doc.shapes[2].center}`);
      sameMask(await saveAndReadBack('rotated_part'), await pageMask(page), 'saved file through mvroi vs the page');
      await page.focus('#stage');
      while ((await historyLength()) > start) await keys('Control', 'z');
      sameMask(await pageMask(page), first, 'after undoing every change');
    }],
    ['a circle carried through a frame with aspect is refused with mvroi\'s message, and the page stays', async () => {
      await open('outline_keepout.json');
      const before = await pageMask(page);
      await page.select('#add-frame', 'bracket');
      await page.click('#add-buttons [data-kind="circle"]');
      const message = await page.$eval('#message', (m) => (m.hidden ? '' : m.textContent));
      assert(message.includes('/shapes/3') || message.includes('shape 3'), `message "${message}" does not name the shape`);
      await page.click('#save-inspection');
      const path = join(scratch, 'refused.json');
      writeFileSync(path, await downloaded(editor.downloads, 'outline_keepout.json'));
      const native = nativeMvroi(path);
      assert(native.status === 3, `native mvroi exits ${native.status} on the saved file`);
      assert(message.endsWith(native.stderr.trim().replace(/^mvroi: [^:]*: /, '')),
             `page "${message}" vs mvroi "${native.stderr.trim()}"`);
      assert(await page.$eval('#stage', (s) => s.getBoundingClientRect().width > 0), 'the stage is gone');
      await page.focus('#stage');
      await keys('Control', 'z');
      sameMask(await pageMask(page), before, 'after undoing the refused circle');
    }],
  ]);
  assert(editor.problems.length === 0, editor.problems.join('\n'));
} finally {
  await editor.close();
  rmSync(scratch, {recursive: true, force: true});
}
