#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Multi-thread soak of the memory family (tests/memory/memsoak.cpp):
# arena mode for SECONDS with THREADS threads (owners, threads attached to a
# shared context beyond the 63-entry table, context churn), the same under
# ThreadSanitizer for a third of the time, and pass-through mode briefly.
# usage: scripts/memsoak.sh [SECONDS, default 180] [THREADS, default 200]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}"

seconds=${1:-180}
threads=${2:-200}
jobs=$(nproc)
for preset in linux tsan; do
  dir=build/memsoak-$preset
  cmake --preset "$preset" -B "$dir" -DMVSUPPORT_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" -j "$jobs" --target memsoak >/dev/null
done

build/memsoak-linux/bin/memsoak "$seconds" "$threads" 0
TSAN_OPTIONS=halt_on_error=1 build/memsoak-tsan/bin/memsoak $((seconds / 3 + 1)) $((threads / 2)) 0
build/memsoak-linux/bin/memsoak $((seconds / 6 + 1)) "$threads" 1
