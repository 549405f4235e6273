#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds users of the library the three ways a project takes it in.
# usage: install_and_consume.sh MODE CMAKE CC CXX THIS_DIR ARG [TOOLCHAIN]
#   installed  ARG = BUILD_DIR: installs that build into a scratch prefix; a
#              C99 program through pkg-config, a C++ program through
#              find_package, and the installed mvroi when the build has it.
#   static     ARG = SOURCE_DIR: configures the library alone with
#              BUILD_SHARED_LIBS=OFF, installs it, and builds the same two
#              programs against the archive.
#   subdirectory ARG = SOURCE_DIR: a project that add_subdirectory()s the
#              sources gets mvsupport::mvsupport and no other target.
# With TOOLCHAIN (static only) both builds cross-compile for Windows and the
# programs run under wine.
set -euo pipefail
mode=$1 cmake=$2 cc=$3 cxx=$4 here=$5 arg=$6 toolchain=${7:-}
cross=() run=() exe="" objdump=objdump
if [ -n "$toolchain" ]; then
  cross=(-DCMAKE_TOOLCHAIN_FILE="$toolchain") run=(wine) exe=.exe objdump=x86_64-w64-mingw32-objdump
  export WINEDEBUG=-all
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
jobs=4

fail() { echo "$mode: $*"; exit 1; }
check() { [ -e "$prefix/$1" ] || fail "not installed: $1"; }
quiet() { "$@" >"$scratch/log" 2>&1 || { cat "$scratch/log"; fail "failed: $*"; }; }

# The installed pkg-config file, found from the prefix alone.
use_pkg_config() {
  local pc
  pc=$(find "$prefix" -name mvsupport.pc)
  [ -n "$pc" ] || fail "not installed: mvsupport.pc"
  export PKG_CONFIG_PATH=$(dirname "$pc")
  libdir=$(pkg-config --variable=libdir mvsupport)
}

# Plain C99, every warning an error: the header is C, not C++ in disguise.
build_c_user() { # extra link flags...
  "$cc" -std=c99 -Wall -Wextra -Werror -pedantic $(pkg-config --cflags mvsupport) \
    "$here/road.c" -o "$scratch/road_c$exe" "$@"
  "${run[@]}" "$scratch/road_c$exe"
}

build_cxx_user() {
  # (a cross build finds packages only under its target root unless told)
  local found=()
  [ -n "$toolchain" ] && found=(-Dmvsupport_DIR="$prefix/lib/cmake/mvsupport")
  quiet "$cmake" -S "$here/consumer" -B "$scratch/cxx" "${cross[@]}" "${found[@]}" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release
  quiet "$cmake" --build "$scratch/cxx"
  "${run[@]}" "$scratch/cxx/road_cxx$exe"
}

installed() {
  local build=$arg examples=$here/../../examples soname
  quiet "$cmake" --install "$build" --prefix "$prefix"
  check include/mvsupport.h
  use_pkg_config
  [ -L "$libdir/libmvsupport.so" ] && [ -L "$libdir/libmvsupport.so.0" ] ||
    fail "libmvsupport.so and .so.0 must be links to the versioned file"
  soname=$(readelf -d "$libdir/libmvsupport.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
  [ "$soname" = "libmvsupport.so.0" ] || fail "soname is '$soname', expected libmvsupport.so.0"
  # the README's line, with the rpath it tells pkg-config users to add
  build_c_user $(pkg-config --libs mvsupport) -Wl,-rpath,"$libdir"
  build_cxx_user

  # The tool, when the build has it, runs from the installed tree alone.
  if [ -x "$build/bin/mvroi" ]; then
    check bin/mvroi
    "$prefix/bin/mvroi" "$examples/rotated_part.json" --mask "$scratch/mask.png" | grep -q '"pixelsSet"'
    [ -s "$scratch/mask.png" ] || fail "installed mvroi wrote no mask"
    echo "installed mvroi: ok"
  fi
}

static() {
  quiet "$cmake" -S "$arg" -B "$scratch/build" "${cross[@]}" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_BUILD_TYPE=Release -DMVSUPPORT_BUILD_TESTS=OFF -DMVSUPPORT_BUILD_BENCH=OFF \
    -DMVSUPPORT_BUILD_TOOLS=OFF -DMVSUPPORT_BUILD_EXAMPLES=OFF -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
  quiet "$cmake" --build "$scratch/build" --parallel "$jobs"
  quiet "$cmake" --install "$scratch/build" --prefix "$prefix"
  use_pkg_config
  [ -f "$libdir/libmvsupport.a" ] || fail "no libmvsupport.a"
  [ -z "$(find "$prefix" -name 'libmvsupport.so*' -o -name '*.dll*')" ] || fail "a shared library was installed too"
  # Machine code a plain compiler links, not one compiler's link-time IR.
  ! "$objdump" -h "$libdir/libmvsupport.a" | grep -q '\.gnu\.lto_' || fail "the archive holds LTO sections"
  # pkg-config --static names the threads and maths libraries; the C user
  # links the archive with the C compiler, no C++ runtime. Without
  # MVSUPPORT_STATIC from --cflags a Windows user would ask for DLL imports.
  build_c_user $(pkg-config --static --libs mvsupport) ${toolchain:+-static}
  ! "$objdump" -p "$scratch/road_c$exe" | grep -qi 'mvsupport\|libstdc++' ||
    fail "road_c loads a library it should hold"
  build_cxx_user
}

subdirectory() {
  local targets extra
  quiet "$cmake" -S "$here/subproject" -B "$scratch/sub" -DMVSUPPORT_SOURCE_DIR="$arg" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
  # Every target the parent's build knows: the library's and its own.
  targets=$("$cmake" --build "$scratch/sub" --target help | sed -n 's/^\.\.\. \([^ .]*\)$/\1/p')
  extra=$(echo "$targets" | grep -vxE 'all|clean|depend|edit_cache|rebuild_cache|list_install_components|install|install/local|install/strip|road_c|mvsupport|mvsupport_objects' || true)
  [ -z "$extra" ] || fail "the sub-project defines more than the library: $(echo $extra)"
  [ ! -f "$scratch/sub/mvsupport/CTestTestfile.cmake" ] || fail "the sub-project adds tests"
  quiet "$cmake" --build "$scratch/sub" --parallel "$jobs" --target road_c
  ! objdump -p "$scratch/sub/road_c" | grep -q 'NEEDED.*libmvsupport' || fail "static by default, yet road_c loads the library"
  "$scratch/sub/road_c"
  # the parent's BUILD_SHARED_LIBS decides
  quiet "$cmake" -S "$here/subproject" -B "$scratch/shared" -DMVSUPPORT_SOURCE_DIR="$arg" \
    -DBUILD_SHARED_LIBS=ON -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
  quiet "$cmake" --build "$scratch/shared" --parallel "$jobs" --target road_c
  objdump -p "$scratch/shared/road_c" | grep -q 'NEEDED.*libmvsupport' || fail "BUILD_SHARED_LIBS=ON, yet road_c holds the library"
  "$scratch/shared/road_c"
}

case "$mode" in
  installed|static|subdirectory) "$mode" ;;
  *) fail "unknown mode" ;;
esac
echo "packaging $mode: ok"
