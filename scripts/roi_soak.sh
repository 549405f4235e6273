#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Soak of the ROI rasterisers against the per-pixel reference: the
# differential test (tests/roi/differential_test.cpp) over SHAPES random
# shapes, split into one seeded slice per core, run side by side.
# usage: scripts/roi_soak.sh [SHAPES, default 2000000] [SEED, default 1] [JOBS, default nproc]
# MV_ROI_DIFF_POLYGONS=1 in the environment soaks polygons only.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}"

shapes=${1:-2000000}
seed=${2:-1}
jobs=${3:-$(nproc)}
dir=build/roisoak-linux
cmake --preset linux -B "$dir" -DMVSUPPORT_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target roi_differential_test >/dev/null

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
per=$(( (shapes + jobs - 1) / jobs ))
start=$(date +%s)
pids=()
for ((k = 0; k < jobs; ++k)); do
  MV_ROI_DIFF_SEED=$((seed * 1000 + k)) MV_ROI_DIFF_SHAPES=$per \
    "$dir/bin/roi_differential_test" --gtest_brief=1 >"$logs/$k.log" 2>&1 &
  pids+=($!)
done
failed=0
for ((k = 0; k < jobs; ++k)); do
  if ! wait "${pids[$k]}"; then
    failed=$((failed + 1))
    echo "slice $k (seed $((seed * 1000 + k))) failed:"
    head -c 20000 "$logs/$k.log"
  fi
done
awk '/^differential:/ { lists += $5; shapes += $7; pixels += $9; bad += $11 }
     END { printf "roi soak: %.0f lists, %.0f shapes, %.0f pixels compared, %.0f mismatching lists\n",
           lists, shapes, pixels, bad }' "$logs"/*.log
echo "roi soak: $jobs slices, $(( $(date +%s) - start )) s, $failed failed"
[ "$failed" -eq 0 ]
