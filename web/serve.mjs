// SPDX-License-Identifier: Apache-2.0
// Serves the editor on 127.0.0.1: web/ at /, the WebAssembly module's
// build folder at /module/, and the examples at /examples/.
//   node web/serve.mjs [--port N] [--module DIR]
import {createServer} from 'node:http';
import {readFile, stat} from 'node:fs/promises';
import {extname, join, normalize, resolve, sep} from 'node:path';
import {fileURLToPath} from 'node:url';

const WEB_DIR = fileURLToPath(new URL('.', import.meta.url));
const SOURCE_DIR = resolve(WEB_DIR, '..');
const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.json': 'application/json', '.wasm': 'application/wasm',
  '.png': 'image/png', '.jpg': 'image/jpeg', '.jpeg': 'image/jpeg', '.svg': 'image/svg+xml',
};

// The file a request path names inside one of the served folders, or null.
function fileFor(urlPath, moduleDir) {
  const path = decodeURIComponent(urlPath.split('?')[0]);
  const roots = [['/module/', moduleDir], ['/examples/', join(SOURCE_DIR, 'examples')], ['/', WEB_DIR]];
  for (const [prefix, dir] of roots) {
    if (!path.startsWith(prefix)) continue;
    const rest = path.slice(prefix.length) || 'index.html';
    const root = resolve(dir);
    const file = normalize(join(root, rest));
    // node_modules and anything outside the folder stay private.
    if (!file.startsWith(root + sep) || file.includes(`${sep}node_modules${sep}`)) return null;
    return file;
  }
  return null;
}

export async function serve({port = 0, moduleDir = join(SOURCE_DIR, 'build', 'wasm', 'web', 'module')} = {}) {
  const server = createServer(async (request, response) => {
    const file = fileFor(request.url, moduleDir);
    try {
      if (file === null || !(await stat(file)).isFile()) throw new Error('not found');
      const body = await readFile(file);
      response.writeHead(200, {'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
                               'Cache-Control': 'no-store'});
      response.end(body);
    } catch {
      response.writeHead(404, {'Content-Type': 'text/plain'});
      response.end('not found\n');
    }
  });
  await new Promise((done, fail) => {
    server.once('error', fail);
    server.listen(port, '127.0.0.1', done);
  });
  return {server, url: `http://127.0.0.1:${server.address().port}/`};
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const option = (name, fallback) => {
    const at = args.indexOf(name);
    return at >= 0 && at + 1 < args.length ? args[at + 1] : fallback;
  };
  const {url} = await serve({port: Number(option('--port', 8023)), moduleDir: option('--module', undefined)});
  console.log(`The ROI editor is at ${url} (Ctrl+C stops it)`);
}
