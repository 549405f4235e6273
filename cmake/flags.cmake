# SPDX-License-Identifier: Apache-2.0
# Exact float32: no contraction into FMAs, no fast-math, anywhere.
add_compile_options(-ffp-contract=off -fno-fast-math -Wall -Wextra)

# CI builds fail on any warning in the project's own targets; third-party
# code built here (GoogleTest for Windows) opts out where it is added.
if(MVSUPPORT_WERROR)
  set(CMAKE_COMPILE_WARNING_AS_ERROR ON)
endif()

if(MVSUPPORT_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(MVSUPPORT_SANITIZE STREQUAL "fuzzer")
  # libFuzzer builds (clang): coverage hooks everywhere, the fuzzer's own
  # main is linked only into the fuzz targets.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(MVSUPPORT_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
elseif(NOT MVSUPPORT_SANITIZE STREQUAL "")
  message(FATAL_ERROR "MVSUPPORT_SANITIZE must be empty, address, fuzzer or thread")
endif()

if(EMSCRIPTEN)
  # SSE2 intrinsics become WebAssembly SIMD; the AVX paths and their
  # run-time dispatch are x86-only and drop out.
  add_compile_options(-msimd128 -msse2)
endif()

if(MINGW)
  # Ship one self-contained DLL: no libgcc, libstdc++ or winpthread DLLs beside it.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

# Optimised gcc builds inline across units (the memory family's hot path is
# a handful of small calls under one lock). With link-time optimisation the
# code generator runs at link time, so it gets the float flags there too.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND MVSUPPORT_SANITIZE STREQUAL ""
   AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
  set(CMAKE_POLICY_DEFAULT_CMP0069 NEW) # also for GoogleTest built from source
  add_link_options(-ffp-contract=off -fno-fast-math)
  # The code generator's warnings come at link time: errors too in CI.
  if(MVSUPPORT_WERROR)
    add_link_options(-Werror)
  endif()
endif()
