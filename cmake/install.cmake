# SPDX-License-Identifier: Apache-2.0
# Installation: the header, the library (shared: versioned soname on Linux,
# DLL and import library on Windows; or the static archive), a CMake package
# exporting mvsupport::mvsupport, a pkg-config file, and the command-line
# tools.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(MVSUPPORT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/mvsupport)

install(TARGETS mvsupport EXPORT mvsupportTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/mvsupport.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT mvsupportTargets
  NAMESPACE mvsupport::
  FILE mvsupportTargets.cmake
  DESTINATION ${MVSUPPORT_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/mvsupportConfig.cmake.in
  ${PROJECT_BINARY_DIR}/mvsupportConfig.cmake
  INSTALL_DESTINATION ${MVSUPPORT_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/mvsupportConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/mvsupportConfig.cmake ${PROJECT_BINARY_DIR}/mvsupportConfigVersion.cmake
  DESTINATION ${MVSUPPORT_CMAKE_DIR})

# The .pc file finds the prefix from its own place, so an installed tree
# can be moved or installed with `cmake --install --prefix` elsewhere.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(MVSUPPORT_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(MVSUPPORT_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH MVSUPPORT_PC_UP "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  string(REGEX REPLACE "/$" "" MVSUPPORT_PC_UP "${MVSUPPORT_PC_UP}")
  set(MVSUPPORT_PC_PREFIX "\${pcfiledir}/${MVSUPPORT_PC_UP}")
  set(MVSUPPORT_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(MVSUPPORT_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(MVSUPPORT_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
if(UNIX)
  set(MVSUPPORT_PC_PRIVATE "-lpthread -lm")
endif()
if(NOT BUILD_SHARED_LIBS)
  set(MVSUPPORT_PC_CFLAGS " -DMVSUPPORT_STATIC")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/mvsupport.pc.in ${PROJECT_BINARY_DIR}/mvsupport.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/mvsupport.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET mvroi)
  install(TARGETS mvroi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
