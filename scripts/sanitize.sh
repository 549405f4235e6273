#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The test suite under AddressSanitizer + UndefinedBehaviorSanitizer, and
# under ThreadSanitizer; both builds without a warning.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/build.sh
need_packages "${BUILD_PACKAGES[@]}"
jobs=$(nproc)
for preset in asan tsan; do
  build_preset "$preset" "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
