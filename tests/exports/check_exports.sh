#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The library exports exactly the functions the public header declares with
# MVSUPPORT_API: no C++ mangled, internal or runtime names leak out.
# usage: check_exports.sh HEADER LIBRARY (ELF .so or PE .dll)
set -euo pipefail
header=$1 lib=$2
expected=$(grep -oE '^MVSUPPORT_API[^(]*\b([a-zA-Z0-9_]+)\(' "$header" |
           sed -E 's/.*\b([a-zA-Z0-9_]+)\($/\1/' | sort -u)
case "$lib" in
  *.dll) actual=$(x86_64-w64-mingw32-objdump -p "$lib" |
                  awk '/\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^[ \t]*\[/{print $NF} on && /^$/{on=0}' | sort -u) ;;
  *)     actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWDdBbRrVv]$/ {print $3}' |
                  { grep -vE "^(_init|_fini|_edata|_end|__bss_start)$" || true; } | sort -u) ;;
esac
if [ "$expected" != "$actual" ]; then
  echo "exports differ from the header's declarations (< header only, > library only):"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "exports: $(echo "$actual" | wc -l) functions, exactly those of the header"
