# SPDX-License-Identifier: Apache-2.0
# Installs the build into a scratch prefix and imports the package from
# there with no MVSUPPORT_LIBRARY set: it must load the library installed
# in the prefix's lib folder (no copy inside the package) and render a mask.
# usage: cmake -DBUILD=... -DPYTHON=... -DPACKAGE_DIR=... -DSCRATCH=... -DCALLS=ON|OFF -P install_check.cmake
# (CALLS: whether the build made the C module of the render calls)
file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${SCRATCH}
  OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()
set(script [=[
import glob, os, sys, mvsupport as mv
here = os.path.dirname(mv.__file__)
assert not glob.glob(os.path.join(here, "*mvsupport.so*")), "a copy of the library inside the package"
installed = glob.glob(os.path.join(sys.argv[1], "**", "libmvsupport.so.0"), recursive=True)
assert [os.path.realpath(p) for p in installed] == [mv.library_path], (installed, mv.library_path)
assert mv.library_version == mv.__version__
calls = mv.roi._calls
assert (calls is not None) == (sys.argv[2] == "ON"), ("the calls module is installed with the package", calls)
assert calls is None or os.path.dirname(calls.__file__) == here, calls.__file__
pixels, box = mv.Mask(12, 8).render([mv.Circle(center_col=5, center_row=3, radius=2.5)])
assert int(pixels.sum()) // 255 == 21 and tuple(box) == (3, 1, 7, 5), box
print("installed package: ok,", mv.library_path)
]=])
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=MVSUPPORT_LIBRARY --unset=MVSUPPORT_CALLS --unset=LD_LIBRARY_PATH
          PYTHONPATH=${SCRATCH}/${PACKAGE_DIR} PYTHONDONTWRITEBYTECODE=1 ${PYTHON} -c "${script}" ${SCRATCH} ${CALLS}
  WORKING_DIRECTORY ${SCRATCH} RESULT_VARIABLE failed)
file(REMOVE_RECURSE ${SCRATCH})
if(failed)
  message(FATAL_ERROR "the installed package did not import or render")
endif()
