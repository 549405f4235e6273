#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The npm packages of web/ (acorn for emscripten, puppeteer-core for the
# browser tests) and the WebAssembly module, built with the wasm preset.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v npm >/dev/null || { source scripts/deps.sh; need_packages npm; }
# npm ci starts from scratch: only when the lockfile changed since the last one.
if [ ! -f web/node_modules/.package-lock.json ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
fi
# Debian's emscripten needs acorn on NODE_PATH.
export NODE_PATH="$PWD/web/node_modules"
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j4
