# SPDX-License-Identifier: Apache-2.0
"""Which library file the package loads: one per process, of the package's own version."""
import ctypes.util
import glob
import os
import shutil
import subprocess
import sys

import pytest

import mvsupport

PACKAGE = os.path.dirname(os.path.abspath(mvsupport.__file__))
CC = os.environ.get("MVSUPPORT_CC", "cc")


def _run(script, directory, *args, env_library=None):
    env = {k: v for k, v in os.environ.items() if k not in ("MVSUPPORT_LIBRARY", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(directory)
    if env_library is not None:
        env["MVSUPPORT_LIBRARY"] = str(env_library)
    return subprocess.run([sys.executable, "-c", script, *map(str, args)], env=env, cwd=directory,
                          capture_output=True, text=True, timeout=60)


def _import_in(directory, env_library=None):
    return _run("import mvsupport; print(mvsupport.library_path)", directory, env_library=env_library)


def _package_copy(tmp_path):
    shutil.copytree(PACKAGE, tmp_path / "mvsupport",
                    ignore=shutil.ignore_patterns("__pycache__", "*.so*", "*.dll", "_installed.py"))
    return tmp_path / "mvsupport"


def _compile(tmp_path, name, source, *flags):
    (tmp_path / f"{name}.c").write_text(source)
    out = tmp_path / name
    subprocess.run([CC, "-shared", "-fPIC", "-o", str(out), str(tmp_path / f"{name}.c"), *flags], check=True)
    return out


def _fake_library(tmp_path, name, version):
    """A library with the soname of the real one that reports `version` (None: no version at all)."""
    body = "int kesMemInit(void) { return 0; }\n"
    if version is not None:
        body += f"int mvsupportVersion(void) {{ return {version}; }}\n"
    return _compile(tmp_path, name, body, "-Wl,-soname,libmvsupport.so.0")


# ------------------------------------------------------------ one library per process

MODULE = r"""
#include "mvsupport.h"
/* 1: the calling thread's context handed out memory and took it back; 0: it has none. */
int module_round_trip(void) {
    void* p = kesMalloc(256);
    if (p == NULL) return 0;
    return kesFree(p) == 0 ? 1 : -1;
}
"""

ORDERS = r"""
import ctypes, sys
order, module_path = sys.argv[1], sys.argv[2]
def load_module():
    module = ctypes.CDLL(module_path)
    module.module_round_trip.restype = ctypes.c_int
    return module
if order == "module first":
    module = load_module()
    import mvsupport as mv
else:
    import mvsupport as mv
    module = load_module()
with mv.MemoryContext():
    inside = module.module_round_trip()
outside = module.module_round_trip()
with open("/proc/self/maps") as maps:
    files = sorted({f.split(None, 5)[5].strip() for f in maps if "libmvsupport" in f and len(f.split(None, 5)) == 6})
print(inside, outside, mv.library_path, *files)
"""


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """(package folder, installed library, C module linked to it) of this build installed into a prefix."""
    build = os.environ.get("MVSUPPORT_BUILD_DIR")
    if not build:
        if os.environ.get("MVSUPPORT_REQUIRE_INSTALL") == "1":
            pytest.fail("MVSUPPORT_BUILD_DIR is not set")
        pytest.skip("MVSUPPORT_BUILD_DIR (a build to install) is not set")
    prefix = tmp_path_factory.mktemp("prefix")
    subprocess.run([os.environ.get("MVSUPPORT_CMAKE", "cmake"), "--install", build, "--prefix", str(prefix)],
                   check=True, capture_output=True, timeout=120)
    package, = glob.glob(str(prefix / "**" / "mvsupport" / "__init__.py"), recursive=True)
    library, = glob.glob(str(prefix / "**" / "libmvsupport.so.0"), recursive=True)
    package = os.path.dirname(package)
    # A copy inside the package as well, where `pip install` puts one: the
    # installed library must still win.
    shutil.copy(library, os.path.join(package, f"libmvsupport.so.{mvsupport.__version__}"))
    module = _compile(prefix, "libmodule.so", MODULE, f"-I{prefix}/include", library,
                      f"-Wl,-rpath,{os.path.dirname(library)}")
    return os.path.dirname(package), library, module


@pytest.mark.parametrize("order", ["module first", "package first"])
def test_a_c_module_and_the_package_share_one_library(installed, order):
    site, library, module = installed
    done = _run(ORDERS, site, order, module)
    assert done.returncode == 0, done.stderr
    inside, outside, loaded, *mapped = done.stdout.split()
    assert (inside, outside) == ("1", "0"), "the module's kesMalloc does not see the package's context"
    assert mapped == [os.path.realpath(library)] and loaded == mapped[0], done.stdout


def test_an_already_loaded_copy_other_than_the_named_one_is_refused(installed, tmp_path):
    site, library, module = installed
    other = tmp_path / "libmvsupport.so.0"
    shutil.copy(library, other)
    done = _run(ORDERS, site, "module first", module, env_library=other)
    assert done.returncode != 0
    assert f"MVSUPPORT_LIBRARY names {other}, but the process already holds the library" in done.stderr
    done = _run(ORDERS, site, "module first", module, env_library=library)  # the same file: fine
    assert done.returncode == 0, done.stderr


# ------------------------------------------------------------ versions and search order

def test_a_library_of_another_version_is_refused(tmp_path):
    _package_copy(tmp_path)
    newer = _fake_library(tmp_path, "libnewer.so", 20301)
    done = _import_in(tmp_path, env_library=newer)
    assert done.returncode != 0
    assert (f"mvsupport {mvsupport.__version__}: the library {newer} is version 2.3.1, while this package "
            f"is version {mvsupport.__version__}") in done.stderr
    older = _fake_library(tmp_path, "libolder.so", None)
    done = _import_in(tmp_path, env_library=older)
    assert done.returncode != 0 and f"the library {older} reports no version" in done.stderr


def test_the_environment_variable_is_the_only_place_tried_when_set(tmp_path):
    copy = _package_copy(tmp_path)
    shutil.copy(mvsupport.library_path, copy / "libmvsupport.so.0")
    done = _import_in(tmp_path, env_library=mvsupport.library_path)
    assert done.returncode == 0 and done.stdout.strip() == mvsupport.library_path, done.stderr
    done = _import_in(tmp_path, env_library=tmp_path / "missing.so")
    assert done.returncode != 0
    assert f"cannot load the library MVSUPPORT_LIBRARY names: {tmp_path / 'missing.so'}" in done.stderr


@pytest.mark.skipif(ctypes.util.find_library("mvsupport") is not None,
                    reason="a library on the system search path comes before bundled copies")
def test_the_bundled_copy_of_the_packages_version_is_taken_then_a_clear_error(tmp_path):
    copy = _package_copy(tmp_path)
    # sorts before the right one and names a version its content agrees with
    _fake_library(copy, "libmvsupport.so.0.0.9", 9)
    shutil.copy(mvsupport.library_path, copy / f"libmvsupport.so.{mvsupport.__version__}")
    done = _import_in(tmp_path)
    assert done.returncode == 0, done.stderr
    assert os.path.basename(done.stdout.strip()) == f"libmvsupport.so.{mvsupport.__version__}"

    os.remove(copy / f"libmvsupport.so.{mvsupport.__version__}")
    done = _import_in(tmp_path)
    assert done.returncode != 0
    assert "cannot load the mvsupport library. Tried, in order:" in done.stderr
    assert "system search path: libmvsupport.so.0:" in done.stderr
    assert f"bundled in the package: {copy / 'libmvsupport.so.0.0.9'}: version 0.0.9, not" in done.stderr
    assert "MVSUPPORT_LIBRARY: not set" in done.stderr


def test_result_texts_and_version_reach_python():
    assert mvsupport.library_version == mvsupport.__version__
    assert mvsupport.result_text(0) == "success"
    assert mvsupport.result_text(-1208) == "the pointer is not the newest allocation of its block"
    assert mvsupport.result_text(12345) == "unknown result code"
    with pytest.raises(ValueError, match="int32"):
        mvsupport.result_text(2**31)
