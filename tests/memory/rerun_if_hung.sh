#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs a test with a time limit and runs it once more only when it hung.
# ThreadSanitizer takes its own locks in its fork wrapper before the
# library's fork handlers run; a handler waiting for another thread to
# leave a call can then wait on a thread stopped in the sanitizer. That is
# the sanitizer's lock order, not the library's: a hang is retried, any
# other failure is reported as it is.
# Usage: rerun_if_hung.sh SECONDS PROGRAM [ARGS...]
limit=$1
shift
timeout "$limit" "$@"
rc=$?
if [ "$rc" -eq 124 ]; then
  echo "rerun_if_hung: $1 did not finish in ${limit} s; running it again" >&2
  timeout "$limit" "$@"
  rc=$?
fi
exit "$rc"
