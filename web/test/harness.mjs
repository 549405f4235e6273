// SPDX-License-Identifier: Apache-2.0
// What every browser test needs: the installed Chromium, headless, driven
// by puppeteer-core (which downloads no browser), the page served on
// 127.0.0.1, and the native programs from the linux preset build.
import {spawnSync} from 'node:child_process';
import {accessSync, constants, mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {delimiter, join, resolve} from 'node:path';
import {fileURLToPath} from 'node:url';
import {inflateSync} from 'node:zlib';

import puppeteer from 'puppeteer-core';

import {serve} from '../serve.mjs';

export const SOURCE_DIR = resolve(fileURLToPath(new URL('../..', import.meta.url)));
export const EXAMPLES_DIR = join(SOURCE_DIR, 'examples');
const NATIVE_BIN = process.env.MVSUPPORT_NATIVE_BIN ?? join(SOURCE_DIR, 'build', 'linux', 'bin');
export const MVROI = join(NATIVE_BIN, 'mvroi');
export const REFERENCE = join(NATIVE_BIN, 'web_reference');

const executable = (path) => {
  try { accessSync(path, constants.X_OK); return true; } catch { return false; }
};

// The native program at path, or a message saying how to build it.
export function native(path) {
  if (!executable(path))
    throw new Error(`${path} is missing: build the linux preset's mvroi and web_reference ` +
                    '(cmake --preset linux && cmake --build build/linux --target mvroi web_reference) ' +
                    'or set MVSUPPORT_NATIVE_BIN');
  return path;
}

// MVSUPPORT_CHROMIUM, else chromium (or chromium-browser) on PATH.
export function findChromium() {
  if (process.env.MVSUPPORT_CHROMIUM) return process.env.MVSUPPORT_CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(delimiter))
    for (const name of ['chromium', 'chromium-browser'])
      if (dir && executable(join(dir, name))) return join(dir, name);
  throw new Error('no chromium on PATH: install Debian\'s chromium package or set MVSUPPORT_CHROMIUM');
}

// The page open and its module loaded; close() ends the browser and the server.
export async function openEditor({width = 1400, height = 900, extraArgs = []} = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'mvroi-editor-profile-'));
  const downloads = mkdtempSync(join(tmpdir(), 'mvroi-editor-downloads-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
                `--window-size=${width},${height}`, ...extraArgs];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const {server, url} = await serve({moduleDir: process.env.MVSUPPORT_WEB_MODULE});
  const browser = await puppeteer.launch({executablePath: findChromium(), headless: true, args,
                                          ignoreDefaultArgs: ['--headless=new'], userDataDir: profile,
                                          defaultViewport: {width, height}});
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads});
  await page.goto(url);
  try {
    await page.waitForFunction(() => window.mvEditor !== undefined, {timeout: 15000});
    await page.evaluate(() => window.mvEditor.ready);
  } catch (e) {
    await browser.close();
    server.close();
    throw new Error(`the editor did not start: ${e.message}\n${problems.join('\n')}`);
  }
  return {
    page, browser, url, downloads, problems,
    async close() {
      await browser.close();
      server.close();
      rmSync(profile, {recursive: true, force: true});
      rmSync(downloads, {recursive: true, force: true});
    },
  };
}

// Opens a file through the page's own file input, as a user would.
export async function openFile(page, inputId, path) {
  const input = await page.$(`#${inputId}`);
  await input.uploadFile(path);
}

// The page's mask as a Buffer (null when it shows none).
export async function pageMask(page) {
  const b64 = await page.evaluate(() => {
    const m = window.mvEditor.maskBytes();
    if (!m) return null;
    let s = '';
    for (let k = 0; k < m.length; k += 0x8000) s += String.fromCharCode(...m.subarray(k, k + 0x8000));
    return btoa(s);
  });
  return b64 === null ? null : Buffer.from(b64, 'base64');
}

// Runs native mvroi on an inspection; {status, summary, stderr, mask (decoded PNG)}.
export function nativeMvroi(inspection) {
  const dir = mkdtempSync(join(tmpdir(), 'mvroi-native-'));
  try {
    const out = join(dir, 'mask.png');
    const r = spawnSync(native(MVROI), ['-q', '--mask', out, inspection], {encoding: 'utf8'});
    const result = {status: r.status, stderr: r.stderr, summary: r.status === 0 ? JSON.parse(r.stdout) : null};
    if (r.status === 0) result.mask = decodeGreyPng(readFileSync(out));
    return result;
  } finally {
    rmSync(dir, {recursive: true, force: true});
  }
}

// Pixels of an 8-bit greyscale, non-interlaced PNG (all five row filters).
export function decodeGreyPng(file) {
  let at = 8, width = 0, height = 0;
  const idat = [];
  while (at < file.length) {
    const length = file.readUInt32BE(at), type = file.toString('latin1', at + 4, at + 8);
    const data = file.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      if (data[8] !== 8 || data[9] !== 0 || data[12] !== 0) throw new Error('not an 8-bit greyscale PNG');
    } else if (type === 'IDAT') idat.push(data);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const out = Buffer.alloc(width * height);
  for (let r = 0; r < height; ++r) {
    const filter = raw[r * (width + 1)];
    const row = raw.subarray(r * (width + 1) + 1, (r + 1) * (width + 1));
    for (let c = 0; c < width; ++c) {
      const a = c > 0 ? out[r * width + c - 1] : 0, b = r > 0 ? out[(r - 1) * width + c] : 0;
      const d = c > 0 && r > 0 ? out[(r - 1) * width + c - 1] : 0;
      const p = a + b - d, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - d);
      const predict = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : d][filter];
      out[r * width + c] = (row[c] + predict) & 0xff;
    }
  }
  return {width, height, pixels: out};
}

// Waits for a file of the download folder, then returns its bytes.
export async function downloaded(dir, name, timeoutMs = 10000) {
  const path = join(dir, name);
  for (const until = Date.now() + timeoutMs; Date.now() < until;) {
    try {
      const bytes = readFileSync(path);
      if (bytes.length > 0) return bytes;
    } catch { /* not there yet */ }
    await new Promise((done) => setTimeout(done, 50));
  }
  throw new Error(`no download ${name} after ${timeoutMs} ms`);
}

// A tiny runner: named cases in order, each passed or failed with its
// reason; exits non-zero when any failed.
export async function runCases(title, cases) {
  let failed = 0;
  for (const [name, run] of cases) {
    const started = Date.now();
    try {
      await run();
      console.log(`ok   ${title}: ${name} (${Date.now() - started} ms)`);
    } catch (e) {
      failed += 1;
      console.log(`FAIL ${title}: ${name}\n     ${String(e.stack ?? e).split('\n').join('\n     ')}`);
    }
  }
  console.log(`${cases.length - failed} passed, ${failed} failed`);
  if (failed > 0) process.exitCode = 1;
}

export function assert(condition, message) {
  if (!condition) throw new Error(message);
}

// Where two masks first differ, for messages.
export function firstDifference(a, b, width) {
  if (a.length !== b.length) return `lengths ${a.length} and ${b.length}`;
  for (let k = 0; k < a.length; ++k)
    if (a[k] !== b[k]) return `first at column ${k % width}, row ${Math.floor(k / width)}: ${a[k]} vs ${b[k]}`;
  return null;
}
