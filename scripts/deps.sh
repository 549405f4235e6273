#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages a command needs, when they are missing.
# usage: source scripts/deps.sh; need_packages pkg...
need_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages; install them as root with:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The library, its tests and examples
CORE_PACKAGES=(cmake make g++ pkg-config libgtest-dev)
# Google Benchmark for bench/; memory_bench compares with mimalloc and tcmalloc when it can load them
BENCH_PACKAGES=(libbenchmark-dev libmimalloc2.0 libtcmalloc-minimal4)
# mvroi's JSON reader and PNG writer
TOOLS_PACKAGES=(nlohmann-json3-dev libpng-dev)
# scripts/cmake_matrix.sh: the Ninja generator packagers build with
CMAKE_MATRIX_PACKAGES=(ninja-build)
# everything a native build of the presets needs
BUILD_PACKAGES=("${CORE_PACKAGES[@]}" "${BENCH_PACKAGES[@]}" "${TOOLS_PACKAGES[@]}")
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64)
# libFuzzer targets (clang with the fuzzer and sanitizer runtimes) and memcheck
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
VALGRIND_PACKAGES=(valgrind python3)
# The Python package and its tests, pip install included; python3-dev builds the package's
# C module of the render calls (python3-pil or python3-matplotlib, optional, show the README
# example)
PYTHON_PACKAGES=(python3 python3-dev python3-numpy python3-pytest python3-dask python3-distributed
                 python3-setuptools python3-pip python3-wheel python3-venv)
# bench/mvroi/batch_bench.sh: making the inspections and the arithmetic
BATCH_BENCH_PACKAGES=(bc python3)
# optional second baseline of roi_bench (the ROI benchmark skips it when absent; no script installs it)
OPENCV_PACKAGES=(libopencv-dev)
# The ROI editor (web/): emscripten builds the WebAssembly module (node runs it),
# chromium runs the browser tests headless
WEB_BUILD_PACKAGES=(cmake make emscripten nodejs)
WEB_PACKAGES=("${WEB_BUILD_PACKAGES[@]}" chromium chromium-driver)
