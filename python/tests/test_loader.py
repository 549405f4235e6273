# SPDX-License-Identifier: Apache-2.0
import os
import shutil
import subprocess
import sys

import mvsupport

PACKAGE = os.path.dirname(os.path.abspath(mvsupport.__file__))


def _import_in(directory, env_library):
    env = {k: v for k, v in os.environ.items() if k not in ("MVSUPPORT_LIBRARY", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(directory)
    if env_library is not None:
        env["MVSUPPORT_LIBRARY"] = env_library
    return subprocess.run([sys.executable, "-c", "import mvsupport; print(mvsupport.library_path)"],
                          env=env, cwd=directory, capture_output=True, text=True, timeout=60)


def _package_copy(tmp_path):
    shutil.copytree(PACKAGE, tmp_path / "mvsupport", ignore=shutil.ignore_patterns("__pycache__", "*.so*", "*.dll"))
    return tmp_path / "mvsupport"


def test_library_next_to_the_package_comes_first(tmp_path):
    copy = _package_copy(tmp_path)
    shutil.copy(mvsupport.library_path, copy / os.path.basename(mvsupport.library_path))
    done = _import_in(tmp_path, env_library="/nowhere/libmvsupport.so")
    assert done.returncode == 0, done.stderr
    assert os.path.dirname(done.stdout.strip()) == str(copy)


def test_environment_variable_then_a_clear_error(tmp_path):
    _package_copy(tmp_path)
    done = _import_in(tmp_path, env_library=mvsupport.library_path)
    assert done.returncode == 0 and done.stdout.strip() == mvsupport.library_path, done.stderr
    done = _import_in(tmp_path, env_library=str(tmp_path / "missing.so"))
    if done.returncode == 0:  # a library installed system-wide answered last
        assert "missing.so" not in done.stdout
        return
    assert "cannot load the mvsupport library" in done.stderr
    assert f"MVSUPPORT_LIBRARY: {tmp_path / 'missing.so'}" in done.stderr
    assert "system search path" in done.stderr
