#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Valgrind memcheck over every compiled test program of the suite: any
# memory error or leak (definite, indirect or possible) fails the test.
# The build tells memcheck about the arena blocks (MVSUPPORT_VALGRIND), so
# memory that kesMalloc has not handed out, or that kesFree took back, is
# inaccessible to the tests. Script tests (bash, wine) are skipped.
# usage: scripts/valgrind.sh [ctest -R regex]
#   VALGRIND_BUILD_DIR  build directory (default build/valgrind)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" "${VALGRIND_PACKAGES[@]}"

dir=${VALGRIND_BUILD_DIR:-build/valgrind}
cmake --preset linux -B "$dir" -DMVSUPPORT_BUILD_BENCH=OFF -DMVSUPPORT_VALGRIND=ON >/dev/null
cmake --build "$dir" -j "$(nproc)"

# Only programs built here: not bash scripts or wine runs.
skip=$(ctest --test-dir "$dir" --show-only=json-v1 | python3 -c '
import json, os, sys
bin_dir = os.path.realpath(sys.argv[1]) + "/bin/"
names = [t["name"] for t in json.load(sys.stdin)["tests"]
         if not os.path.realpath(t.get("command", [""])[0]).startswith(bin_dir)]
print("|".join("^" + n + "$" for n in names) or "^$")' "$dir")

options="--error-exitcode=97 --leak-check=full --show-leak-kinds=definite,indirect,possible"
options+=" --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes --num-callers=30"
ctest --test-dir "$dir" -T memcheck -j "$(nproc)" --output-on-failure -E "$skip" ${1:+-R "$1"} \
  --overwrite MemoryCheckCommand=/usr/bin/valgrind \
  --overwrite "MemoryCheckCommandOptions=$options" | tee "$dir/memcheck.txt"
# ctest does not fail on defects by itself; valgrind's exit code has failed
# the test already, and the defect summary must be empty.
if grep -qE '^Memory checking results:$' "$dir/memcheck.txt" &&
   grep -A20 '^Memory checking results:' "$dir/memcheck.txt" | grep -qE ' - [0-9]+'; then
  echo "memcheck found defects; logs in $dir/Testing/Temporary/MemoryChecker.*.log" >&2
  exit 1
fi
