// SPDX-License-Identifier: Apache-2.0
// The README's picture of the editor: the example photograph under its
// inspection, a shape selected with its handles, taken in the browser.
//   MVROI_EDITOR_SCREENSHOT=FILE (default: editor.png in the working folder)
import {statSync} from 'node:fs';
import {join, resolve} from 'node:path';

import {EXAMPLES_DIR, assert, openEditor, openFile, runCases} from './harness.mjs';

const out = resolve(process.env.MVROI_EDITOR_SCREENSHOT ?? 'editor.png');
const editor = await openEditor({width: 1180, height: 640});
const {page} = editor;
try {
  await runCases('screenshot', [[`the editor at work, written to ${out}`, async () => {
    await openFile(page, 'open-inspection', join(EXAMPLES_DIR, 'rotated_part.json'));
    await page.waitForFunction(() => window.mvEditor.editor.doc.shapes.length > 0);
    await openFile(page, 'open-image', join(EXAMPLES_DIR, 'part.png'));
    await page.waitForFunction(() => window.mvEditor.editor.background !== null);
    await page.evaluate(() => window.mvEditor.select(3));
    await page.mouse.move(1, 1);
    await page.screenshot({path: out});
    assert(statSync(out).size > 10000, 'the screenshot is nearly empty');
  }]]);
  assert(editor.problems.length === 0, editor.problems.join('\n'));
} finally {
  await editor.close();
}
