#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The ROI editor's browser tests (ctest label browser of the wasm preset):
# the page in headless chromium against the native mvroi and web_reference
# of the linux preset, built here only when the main test run has not.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" "${WEB_PACKAGES[@]}"
[ -f build/linux/CMakeCache.txt ] || cmake --preset linux >/dev/null
cmake --build build/linux -j4 --target mvroi web_reference
bash scripts/web_module.sh
ctest --preset wasm -L browser
