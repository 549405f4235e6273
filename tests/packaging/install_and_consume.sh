#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# usage: install_and_consume.sh BUILD_DIR CMAKE CC CXX THIS_DIR EXAMPLES_DIR
set -euo pipefail
build=$1 cmake=$2 cc=$3 cxx=$4 here=$5 examples=$6
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

check() { [ -e "$prefix/$1" ] || { echo "not installed: $1"; exit 1; }; }
check include/mvsupport.h
pc=$(find "$prefix" -name mvsupport.pc)
[ -n "$pc" ] || { echo "not installed: mvsupport.pc"; exit 1; }
export PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir mvsupport)
[ -L "$libdir/libmvsupport.so" ] && [ -L "$libdir/libmvsupport.so.0" ] || {
  echo "libmvsupport.so and .so.0 must be links to the versioned file"; exit 1; }
soname=$(readelf -d "$libdir/libmvsupport.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = "libmvsupport.so.0" ] || { echo "soname is '$soname', expected libmvsupport.so.0"; exit 1; }

# Plain C99, every warning an error: the header is C, not C++ in disguise.
"$cc" -std=c99 -Wall -Wextra -Werror -pedantic $(pkg-config --cflags mvsupport) \
  "$here/road.c" -o "$scratch/road_c" $(pkg-config --libs mvsupport) -Wl,-rpath,"$libdir"
"$scratch/road_c"

"$cmake" -S "$here/consumer" -B "$scratch/cxx" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release >/dev/null
"$cmake" --build "$scratch/cxx" >/dev/null
"$scratch/cxx/road_cxx"

# The tool, when the build has it, runs from the installed tree alone.
if [ -x "$build/bin/mvroi" ]; then
  check bin/mvroi
  "$prefix/bin/mvroi" "$examples/rotated_part.json" --mask "$scratch/mask.png" | grep -q '"pixelsSet"'
  [ -s "$scratch/mask.png" ] || { echo "installed mvroi wrote no mask"; exit 1; }
  echo "installed mvroi: ok"
fi
echo "packaging: ok"
