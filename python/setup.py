# SPDX-License-Identifier: Apache-2.0
"""`pip install --no-build-isolation ./python`: builds the library with CMake
from the source tree this folder belongs to and bundles it in the package,
so the install works with no library installed on the system, and beside it
the optional C module of the render calls when Python's headers are there.

MVSUPPORT_SOURCE_DIR points at another source tree, MVSUPPORT_CMAKE_ARGS
adds arguments to the CMake configure (e.g. -G Ninja), and the usual
CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs (default: all cores).
Everything else is in pyproject.toml.
"""
import glob
import os
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = os.path.dirname(os.path.abspath(__file__))


def _package_version():
    scope = {}
    with open(os.path.join(HERE, "mvsupport", "_version.py"), encoding="utf-8") as source:
        exec(source.read(), scope)
    return scope["__version__"]


def _fail(message):
    sys.exit(f"mvsupport: {message}")


def build_library(build_dir):
    """Configures and builds the shared library alone; returns the built file."""
    source = os.environ.get("MVSUPPORT_SOURCE_DIR", os.path.dirname(HERE))
    if not os.path.isfile(os.path.join(source, "include", "mvsupport.h")):
        _fail(f"no mvsupport source tree at {source}: install from a checkout, or set MVSUPPORT_SOURCE_DIR")
    cmake = shutil.which("cmake")
    if cmake is None:
        _fail("building the library needs CMake and a C++ compiler (Debian: apt-get install cmake g++)")
    configure = [cmake, "-S", source, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_SHARED_LIBS=ON",
                 "-DMVSUPPORT_INSTALL=OFF"]
    configure += [f"-DMVSUPPORT_BUILD_{part}=OFF" for part in ("TESTS", "BENCH", "TOOLS", "EXAMPLES", "FUZZ")]
    configure += shlex.split(os.environ.get("MVSUPPORT_CMAKE_ARGS", ""))
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
    for command in (configure, [cmake, "--build", build_dir, "--target", "mvsupport", "--parallel", jobs]):
        print(" ".join(command), flush=True)
        subprocess.run(command, check=True)
    version = _package_version()
    pattern = "bin/mvsupport.dll" if sys.platform == "win32" else f"lib/libmvsupport.so.{version}"
    built = glob.glob(os.path.join(build_dir, pattern))
    if not built:
        found = glob.glob(os.path.join(build_dir, "lib", "libmvsupport.so.*.*.*"))
        _fail(f"the build made {found or 'no library'}, not {pattern}: the sources are not of version {version}")
    return built[0]


class BuildPyWithLibrary(build_py):
    """The package's Python files, and beside them a freshly built library."""

    def run(self):
        super().run()
        build_temp = self.get_finalized_command("build").build_temp
        library = build_library(os.path.join(os.path.abspath(build_temp), "cmake"))
        target = os.path.join(self.build_lib, "mvsupport", os.path.basename(library))
        shutil.copyfile(library, target)


def calls_extension():
    """The optional module that makes the render calls without ctypes; none without numpy's headers.

    optional=True: with no compiler or no Python headers the install goes
    on without it, and the package makes the same calls through ctypes.
    """
    try:
        import numpy
    except ImportError:
        return []
    source = os.environ.get("MVSUPPORT_SOURCE_DIR", os.path.dirname(HERE))
    sources = ["_calls.c", "_calls_gil.c", "_calls_records.c", "_calls_renderer.c"]
    return [Extension("mvsupport._calls", [f"mvsupport/{name}" for name in sources],
                      include_dirs=[os.path.join(source, "include"), numpy.get_include()],
                      depends=["mvsupport/_calls.h", "mvsupport/_calls_gil.h"], optional=True)]


class BinaryDistribution(Distribution):
    """The wheel holds a native library: tagged for this platform, installed to platlib."""

    def has_ext_modules(self):
        return True


setup(cmdclass={"build_py": BuildPyWithLibrary}, distclass=BinaryDistribution, ext_modules=calls_extension())
