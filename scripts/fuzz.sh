#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the libFuzzer targets (fuzz preset: clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one, side by side, for a bounded
# time from its seed corpus and regression inputs.
# usage: scripts/fuzz.sh [SECONDS per target, default 60] [TARGET...]
#   FUZZ_BUILD_DIR  build directory (default build/fuzz)
# New coverage goes to $FUZZ_BUILD_DIR/work/<target>/, failing inputs to
# $FUZZ_BUILD_DIR/crashes/<target>/; commit each failing input under
# fuzz/regressions/<target>/ so that the ordinary test suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(roi coord memory coco)
build=${FUZZ_BUILD_DIR:-build/fuzz}

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

# A single ROI input may take seconds (huge ellipses and angles). Every
# memory input makes and frees 128 MiB blocks: ASan's own poisoning of a
# freed heap block would touch 16 MiB of shadow each time, so it is off for
# that target (poison_heap=0); the arena poisons only what it has handed
# out and taken back, which keeps every access of the library and of the
# target checked at a few hundred inputs a second.
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
runs=()
for t in "${targets[@]}"; do
  runs+=("$t")
done
pids=()
for run in "${runs[@]}"; do
  t=$run
  mkdir -p "$build/work/$run" "$build/crashes/$run"
  asan=quarantine_size_mb=16:malloc_context_size=10
  [ "$t" = memory ] && asan=$asan:poison_heap=0
  # git keeps no empty folders: a target without regressions has none
  inputs=()
  for d in "fuzz/corpus/$t" "fuzz/regressions/$t"; do [ -d "$d" ] && inputs+=("$d"); done
  ASAN_OPTIONS=$asan "$build/bin/fuzz_$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$build/crashes/$run/" \
    "$build/work/$run" "${inputs[@]}" >"$build/work/$run.log" 2>&1 &
  pids+=($!)
done

status=0
for k in "${!runs[@]}"; do
  run=${runs[$k]}
  if wait "${pids[$k]}"; then
    units=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$build/work/$run.log" | grep -oE '[0-9]+$' || echo '?')
    cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$build/work/$run.log" | tail -1)
    echo "fuzz $run: ${seconds}s, $units executions, $cov, no failure"
  else
    status=1
    echo "fuzz $run FAILED; log $build/work/$run.log, input(s) in $build/crashes/$run/:"
    grep -E 'check failed|ERROR: |SUMMARY' "$build/work/$run.log" | head -5 || true
    ls "$build/crashes/$run/"
  fi
done
exit $status
