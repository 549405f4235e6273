#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The main job: builds mvroi and runs it on the main example inspection (a
# turned plate, its bores and slot left out), writing the mask and the
# overlay under out/ and printing the summary.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target mvroi >/dev/null
mkdir -p out
./build/linux/bin/mvroi examples/rotated_part.json \
  --mask out/rotated_part-mask.png \
  --overlay examples/part.png --overlay-out out/rotated_part-overlay.png
echo "wrote out/rotated_part-mask.png and out/rotated_part-overlay.png" >&2
