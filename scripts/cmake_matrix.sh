#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The build switches packagers turn, in a representative set of
# combinations rather than all of them: each configures, builds the library
# and the targets its switches add, installs with DESTDIR and checks what
# landed where. The first combination that fails, or prints a warning,
# stops the run; its full output is kept in build/cmake_matrix/NAME.log.
# usage: scripts/cmake_matrix.sh [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" "${CMAKE_MATRIX_PACKAGES[@]}"
jobs=${1:-$(nproc)}
here=$PWD
logs=$here/build/cmake_matrix
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$logs"

fail() { echo "cmake matrix, $name: $*" >&2; exit 1; }

# combo NAME SOURCE "TARGETS" "EXPECTED" CMAKE_ARGS...
#   TARGETS are built (all: the default build), then the tree is installed
#   into a DESTDIR. EXPECTED are paths (glob patterns) under the DESTDIR that
#   must exist, each prefixed with ! when it must not; "empty" asks for an
#   install that writes nothing, "no-tests" for a build without the tests.
combo() {
  name=$1
  local source=$2 targets=$3 expected=$4 build=$scratch/$1/build dest=$scratch/$1/dest log=$logs/$1.log
  shift 4
  local target_args=()
  [ "$targets" = all ] || target_args=(--target $targets)
  local start=$SECONDS
  { cmake -S "$source" -B "$build" "$@" &&
    cmake --build "$build" -j "$jobs" "${target_args[@]}" &&
    DESTDIR=$dest cmake --install "$build"; } >"$log" 2>&1 || { tail -30 "$log"; fail "failed; full output in $log"; }
  if grep -qiE 'warning:|CMake Warning|Deprecation Warning' "$log"; then
    grep -iE -A3 'warning:|CMake Warning|Deprecation Warning' "$log" | head -30
    fail "printed warnings; full output in $log"
  fi
  for path in $expected; do
    case "$path" in
      no-tests) [ ! -e "$build/tests" ] || fail "the tests were configured" ;;
      empty) [ -z "$(find "$dest" -type f 2>/dev/null)" ] || fail "installed files: $(cd "$dest" && find . -type f | head)" ;;
      !*) ! compgen -G "$dest/${path#!}" >/dev/null || fail "installed ${path#!}" ;;
      *) compgen -G "$dest/$path" >/dev/null || fail "did not install $path" ;;
    esac
  done
  echo "cmake matrix: $name ok ($((SECONDS - start)) s)"
  rm -rf "${scratch:?}/$name"
}

# Tests off, everything else at its default: examples and the tool built,
# both installed in /usr/local.
combo tests-off . "mvsupport memory_road roi_road mvroi" \
  "usr/local/include/mvsupport.h usr/local/lib/libmvsupport.so.0 usr/local/lib/pkgconfig/mvsupport.pc
   usr/local/lib/cmake/mvsupport/mvsupportConfig.cmake usr/local/bin/mvroi no-tests" \
  -DMVSUPPORT_BUILD_TESTS=OFF

# A distribution's package: the standard BUILD_TESTING=OFF (GoogleTest is
# not looked for), build type None, Ninja, /usr with a multiarch libdir.
combo distribution . all \
  "usr/include/mvsupport.h usr/lib/x86_64-linux-gnu/libmvsupport.so.0
   usr/lib/x86_64-linux-gnu/pkgconfig/mvsupport.pc usr/lib/x86_64-linux-gnu/cmake/mvsupport/mvsupportTargets.cmake
   usr/bin/mvroi usr/lib/python3*/*-packages/mvsupport/__init__.py !usr/lib/libmvsupport* no-tests" \
  -G Ninja -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_INSTALL_LIBDIR=lib/x86_64-linux-gnu -DMVSUPPORT_BUILD_BENCH=OFF -DMVSUPPORT_BUILD_EXAMPLES=OFF

# The static archive in Debug, tests on, in /opt with lib64: no shared
# library and no Python package (which loads the shared one).
combo static-debug . "mvsupport memory_road header_version coord_points_test" \
  "opt/mvsupport/lib64/libmvsupport.a opt/mvsupport/lib64/pkgconfig/mvsupport.pc
   opt/mvsupport/lib64/cmake/mvsupport/mvsupportConfig.cmake opt/mvsupport/include/mvsupport.h
   !opt/mvsupport/lib64/libmvsupport.so* !opt/mvsupport/lib/python*" \
  -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX=/opt/mvsupport \
  -DCMAKE_INSTALL_LIBDIR=lib64 -DMVSUPPORT_BUILD_BENCH=OFF -DMVSUPPORT_BUILD_TOOLS=OFF

# No install rules, tests and benchmarks on: installing writes nothing.
combo install-off . "mvsupport coord_bench coord_kernels_test" empty \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMVSUPPORT_INSTALL=OFF -DMVSUPPORT_BUILD_TOOLS=OFF \
  -DMVSUPPORT_BUILD_EXAMPLES=OFF

# A parent project that adds the sources and asks for the examples.
combo subproject-examples tests/packaging/subproject "road_c memory_road roi_road" empty \
  -DMVSUPPORT_SOURCE_DIR="$here" -DMVSUPPORT_BUILD_EXAMPLES=ON

# The optimised Release build (-O3) of the tests and examples, with every
# warning an error.
combo release-werror . all "usr/local/lib/libmvsupport.so.0" \
  -G Ninja -DCMAKE_BUILD_TYPE=Release -DMVSUPPORT_WERROR=ON -DMVSUPPORT_BUILD_BENCH=OFF \
  -DMVSUPPORT_BUILD_TOOLS=OFF

echo "cmake matrix: every combination configured, built and installed"
