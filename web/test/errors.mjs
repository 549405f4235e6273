// SPDX-License-Identifier: Apache-2.0
// Malformed inspections: the page shows what is wrong in mvroi's own words,
// the same JSON pointer (or line and column) included, keeps showing what it
// showed before, and never goes blank.
import {mkdtempSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';

import {EXAMPLES_DIR, assert, nativeMvroi, openEditor, openFile, pageMask, runCases} from './harness.mjs';

const shapes = '"shapes": [{"kind": "circle", "mode": "include", "center": [5, 5], "radius": 3}]';
// [file name, text, what the message must name]
const CASES = [
  ['radius.json', '{"image": {"width": 20, "height": 10}, "shapes": [{"kind": "circle", "mode": "include", ' +
   '"center": [5, 5], "radius": 3}, {"kind": "circle", "mode": "exclude", "center": [5, 5], "radius": -1}]}',
   '/shapes/1/radius'],
  ['frame.json', '{"image": {"width": 20, "height": 10}, "shapes": [{"kind": "rect", "mode": "include", ' +
   '"frame": "nowhere", "center": [5, 5], "width": 3, "height": 2}]}', '/shapes/0/frame'],
  ['field.json', `{"image": {"width": 20, "height": 10}, "frames": [{"name": "f", "origin": [1, 2], "colour": 3}], ${shapes}}`,
   '/frames/0'],
  ['width.json', `{"image": {"width": 20.5, "height": 10}, ${shapes}}`, '/image/width'],
  ['kind.json', '{"image": {"width": 20, "height": 10}, "shapes": [{"kind": "star", "mode": "include"}]}',
   '/shapes/0/kind'],
  ['cycle.json', `{"image": {"width": 20, "height": 10}, "frames": [{"name": "a", "parent": "b", "origin": [0, 0]}, ` +
   `{"name": "b", "parent": "a", "origin": [0, 0]}], ${shapes}}`, '/frames/'],
  ['missing.json', '{"image": {"width": 20, "height": 10}}', '/shapes'],
  ['syntax.json', '{"image": {"width": 20, "height": 10},\n  "shapes": [,]}', 'line 2'],
  ['duplicate.json', `{"image": {"width": 20, "height": 10}, "image": {"width": 5, "height": 5}, ${shapes}}`, '/image'],
];

const dir = mkdtempSync(join(tmpdir(), 'mvroi-errors-'));
const editor = await openEditor();
const {page} = editor;

try {
  const opened = await page.evaluate(() => window.mvEditor.editor.undo.length);
  await openFile(page, 'open-inspection', join(EXAMPLES_DIR, 'ring_gauge.json'));
  await page.waitForFunction((n) => window.mvEditor.editor.undo.length > n, {}, opened);
  const shown = await pageMask(page);

  const imageCase = ['a file that is no image is refused by name, and the page stays', async () => {
    const path = join(dir, 'notes.png');
    writeFileSync(path, 'not a picture');
    await page.evaluate(() => { document.getElementById('message').hidden = true; });
    await openFile(page, 'open-image', path);
    await page.waitForSelector('#message:not([hidden])', {visible: true, timeout: 5000});
    const message = await page.$eval('#message', (m) => m.textContent);
    assert(message.startsWith('notes.png: not a PNG or JPEG image'), `page says "${message}"`);
    assert(Buffer.compare(await pageMask(page), shown) === 0, 'the page no longer shows the inspection it had');
  }];
  await runCases('errors', [imageCase, ...CASES.map(([name, text, names]) => [`${name} names ${names}`, async () => {
    const path = join(dir, name);
    writeFileSync(path, text);
    const native = nativeMvroi(path);
    assert(native.status === 2, `native mvroi exits ${native.status} on ${name}`);
    // mvroi: PATH: WHERE: WHAT. The page names the file as the user picked it.
    const expected = native.stderr.trim().replace(/^mvroi: /, '').replace(path, name);
    await page.evaluate(() => { document.getElementById('message').hidden = true; });
    await openFile(page, 'open-inspection', path);
    await page.waitForSelector('#message:not([hidden])', {visible: true, timeout: 5000});
    const message = await page.$eval('#message', (m) => m.textContent);
    assert(message === expected, `page says "${message}", mvroi "${expected}"`);
    assert(message.includes(names), `"${message}" does not name ${names}`);
    const mask = await pageMask(page);
    assert(mask !== null && Buffer.compare(mask, shown) === 0, 'the page no longer shows the inspection it had');
    assert(await page.$eval('#stage', (s) => s.getBoundingClientRect().height > 0), 'the stage is gone');
  }])]);
  assert(editor.problems.length === 0, editor.problems.join('\n'));
} finally {
  await editor.close();
  rmSync(dir, {recursive: true, force: true});
}
