#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# `pip install --no-build-isolation ./python` into a fresh venv that sees
# Debian's packages (numpy) but nothing of this build: offline, no index.
# pip builds the library with CMake and bundles it, and the package then
# imports from a folder outside the sources with no MVSUPPORT_LIBRARY set.
# The sources are copied first, since pip builds in the tree it is given.
# usage: pip_venv.sh SOURCE_DIR PYTHON SCRATCH
set -euo pipefail
src=$1 python=$2 scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch/src" "$scratch/elsewhere"
tar -C "$src" --exclude='./build*' --exclude=./.git --exclude=./out --exclude=__pycache__ \
    --exclude='*.egg-info' -cf - . | tar -C "$scratch/src" -xf -
clean=(env -u MVSUPPORT_LIBRARY -u LD_LIBRARY_PATH -u PYTHONPATH PIP_CONFIG_FILE=/dev/null PIP_NO_INDEX=1
       PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONDONTWRITEBYTECODE=1)
"$python" -m venv --system-site-packages "$scratch/venv"
"${clean[@]}" "$scratch/venv/bin/python" -m pip install --no-build-isolation --no-index "$scratch/src/python"
cd "$scratch/elsewhere"
"${clean[@]}" "$scratch/venv/bin/python" - "$scratch/venv" <<'PY'
import os, sys
import mvsupport as mv
venv = os.path.realpath(sys.argv[1])
here = os.path.dirname(os.path.realpath(mv.__file__))
assert here.startswith(venv + os.sep), ("not the venv's package", here)
assert os.path.dirname(mv.library_path) == here, ("not the bundled library", mv.library_path)
assert mv.library_version == mv.__version__, (mv.library_version, mv.__version__)
import sysconfig
headers = os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h"))
calls = mv.roi._calls
assert (calls is not None) == headers, ("the calls module is built exactly when Python's headers are there", calls)
assert calls is None or os.path.dirname(os.path.realpath(calls.__file__)) == here, calls
pixels, box = mv.Mask(12, 8).render([mv.Circle(center_col=5, center_row=3, radius=2.5)])
assert int(pixels.sum()) // 255 == 21 and tuple(box) == (3, 1, 7, 5), box
with mv.MemoryContext():
    pass
print("pip install in a venv: ok,", mv.library_path, "calls module:", calls and calls.__file__)
PY
"${clean[@]}" "$scratch/venv/bin/python" -m pip uninstall -q -y mvsupport
rm -rf "$scratch"
