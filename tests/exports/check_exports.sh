#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The library exports exactly the functions of the committed list, and the
# public header declares exactly those with MVSUPPORT_API: no C++ mangled,
# internal or runtime names leak out, and none goes missing or slips in.
# usage: check_exports.sh LIST HEADER LIBRARY (ELF .so or PE .dll)
set -euo pipefail
list=$1 header=$2 lib=$3
expected=$(grep -vE '^[[:space:]]*(#|$)' "$list" | sort -u)
declared=$(grep -oE '^MVSUPPORT_API[^(]*\b([a-zA-Z0-9_]+)\(' "$header" |
           sed -E 's/.*\b([a-zA-Z0-9_]+)\($/\1/' | sort -u)
case "$lib" in
  *.dll) actual=$(x86_64-w64-mingw32-objdump -p "$lib" |
                  awk '/\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^[ \t]*\[/{print $NF} on && /^$/{on=0}' | sort -u) ;;
  *)     actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWDdBbRrVv]$/ {print $3}' |
                  { grep -vE "^(_init|_fini|_edata|_end|__bss_start)$" || true; } | sort -u) ;;
esac
status=0
compare() {  # what, names
  if [ "$expected" != "$2" ]; then
    echo "$1 differ from the list (< list only, > $1 only):"
    diff <(echo "$expected") <(echo "$2") || true
    status=1
  fi
}
compare "header declarations" "$declared"
compare "library exports" "$actual"
[ "$status" -eq 0 ] && echo "exports: $(echo "$actual" | wc -l) functions, exactly those of the list and the header"
exit "$status"
