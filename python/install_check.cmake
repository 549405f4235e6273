# SPDX-License-Identifier: Apache-2.0
# Installs the python component into a scratch prefix and imports the
# package from there with no MVSUPPORT_LIBRARY set: it must load the copy of
# the library installed beside it and render a mask.
# usage: cmake -DBUILD=... -DPYTHON=... -DPACKAGE_DIR=... -DSCRATCH=... -P install_check.cmake
file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${SCRATCH} --component python
  OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --install --component python failed")
endif()
set(script [=[
import os, mvsupport as mv
here = os.path.dirname(mv.__file__)
assert os.path.dirname(mv.library_path) == here, (mv.library_path, here)
pixels, box = mv.Mask(12, 8).render([mv.Circle(center_col=5, center_row=3, radius=2.5)])
assert int(pixels.sum()) // 255 == 21 and tuple(box) == (3, 1, 7, 5), box
print("installed package: ok,", mv.library_path)
]=])
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=MVSUPPORT_LIBRARY --unset=LD_LIBRARY_PATH
          PYTHONPATH=${SCRATCH}/${PACKAGE_DIR} PYTHONDONTWRITEBYTECODE=1 ${PYTHON} -c "${script}"
  WORKING_DIRECTORY ${SCRATCH} RESULT_VARIABLE failed)
file(REMOVE_RECURSE ${SCRATCH})
if(failed)
  message(FATAL_ERROR "the installed package did not import or render")
endif()
