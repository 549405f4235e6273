#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the library, its tests and tools, and runs every test: natively on
# Linux, then the Windows x64 build under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${PYTHON_PACKAGES[@]}"
jobs=$(nproc)

cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"
ctest --preset linux -j "$jobs"

export WINEDEBUG=-all
# Create the wine prefix once, before tests start in parallel.
wineboot -i >/dev/null 2>&1 || true
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$jobs"
