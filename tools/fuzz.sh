#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset: clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one, side by side, for a bounded
# time from its seed corpus and regression inputs.
# usage: tools/fuzz.sh [SECONDS per target, default 60] [TARGET...]
#   FUZZ_BUILD_DIR  build directory (default build/fuzz)
# New coverage goes to $FUZZ_BUILD_DIR/work/<target>/, failing inputs to
# $FUZZ_BUILD_DIR/crashes/<target>/; commit each failing input under
# fuzz/regressions/<target>/ so that the ordinary test suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/deps.sh
need_packages "${BUILD_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(roi coord memory)
build=${FUZZ_BUILD_DIR:-build/fuzz}

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

# A single ROI input may take seconds (huge ellipses and angles). Every
# memory input makes and frees 128 MiB blocks, which ASan's own heap
# poisoning would fill shadow for on each free (about 30 ms a block); the
# arena poisons its blocks itself, so that target runs without it.
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/work/$t" "$build/crashes/$t"
  asan=quarantine_size_mb=16:malloc_context_size=10
  [ "$t" = memory ] && asan=$asan:poison_heap=0
  ASAN_OPTIONS=$asan "$build/bin/fuzz_$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$build/crashes/$t/" \
    "$build/work/$t" "fuzz/corpus/$t" "fuzz/regressions/$t" >"$build/work/$t.log" 2>&1 &
  pids+=($!)
done

status=0
for k in "${!targets[@]}"; do
  t=${targets[$k]}
  if wait "${pids[$k]}"; then
    runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$build/work/$t.log" | grep -oE '[0-9]+$' || echo '?')
    cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$build/work/$t.log" | tail -1)
    echo "fuzz_$t: ${seconds}s, $runs executions, $cov, no failure"
  else
    status=1
    echo "fuzz_$t FAILED; log $build/work/$t.log, input(s) in $build/crashes/$t/:"
    grep -E 'check failed|ERROR: |SUMMARY' "$build/work/$t.log" | head -5 || true
    ls "$build/crashes/$t/"
  fi
done
exit $status
