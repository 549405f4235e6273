#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Configures and builds one preset and fails on any warning in the output,
# also those -Werror cannot reach (link-time code generation, the linker,
# CMake itself). The full output is kept in build/<preset>.log.
# usage: source scripts/build.sh; build_preset PRESET JOBS [TARGET...]
build_preset() {
  local preset=$1 jobs=$2 log=build/$1.log
  shift 2
  mkdir -p build
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  { cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs" "${targets[@]}"; } >"$log" 2>&1 || {
    tail -40 "$log"; echo "build $preset failed; full output in $log" >&2; return 1; }
  if grep -qiE 'warning:|CMake Warning|Deprecation Warning' "$log"; then
    grep -iE -A3 'warning:|CMake Warning|Deprecation Warning' "$log" | head -40
    echo "build $preset printed warnings; full output in $log" >&2
    return 1
  fi
  echo "build $preset: no warnings"
}
