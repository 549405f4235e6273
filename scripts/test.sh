#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the library, its tests and tools without a warning, and runs every
# test: natively on Linux (the vector paths' tests also held to the SSE2
# baseline), then the Windows x64 build under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/build.sh
need_packages "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${PYTHON_PACKAGES[@]}"
jobs=$(nproc)

build_preset linux "$jobs"
ctest --preset linux -j "$jobs"
# The differential and digest tests again on the SSE2 path that processors
# without AVX take.
MVSUPPORT_CPU=baseline ctest --preset linux -j "$jobs" -R 'differential|golden|kernels|points_test|platform_cpu'

export WINEDEBUG=-all
# Create the wine prefix once, before tests start in parallel.
wineboot -i >/dev/null 2>&1 || true
build_preset windows "$jobs"
ctest --preset windows -j "$jobs"
