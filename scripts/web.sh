#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the ROI editor's WebAssembly module (the wasm preset) and serves
# web/ on 127.0.0.1, printing the address. Ctrl+C stops it.
# usage: bash scripts/web.sh [PORT]   (default 8023)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages "${WEB_BUILD_PACKAGES[@]}"
bash scripts/web_module.sh
exec node web/serve.mjs --port "${1:-8023}"
