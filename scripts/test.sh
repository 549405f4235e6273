#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the library, its tests and tools without a warning, and runs every
# test: natively on Linux, then the Windows x64 build under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/build.sh
need_packages "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${PYTHON_PACKAGES[@]}"
jobs=$(nproc)

build_preset linux "$jobs"
ctest --preset linux -j "$jobs"

export WINEDEBUG=-all
# Create the wine prefix once, before tests start in parallel.
wineboot -i >/dev/null 2>&1 || true
build_preset windows "$jobs"
ctest --preset windows -j "$jobs"
