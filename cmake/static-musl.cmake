# SPDX-License-Identifier: MIT
# TASK2B_STATIC_MUSL=ON links the tool, and the tool alone, as a static PIE
# on musl, the C library of Debian's musl-dev (musl-dev:arm64 for AArch64),
# with the same compiler as every other target. A run then starts with no
# loader to map or relocate and no glibc start-up: an empty run takes a few
# thousand instructions rather than about 140,000. The tests, the fuzz
# target and the benchmarks stay on the system's C library and run this
# tool from outside, as they run the dynamic one.
#
# The tool uses the C++ headers for their templates alone and links no C++
# runtime, so libstdc++'s headers serve over musl's. They are searched
# first, as their <cstdlib> and the like #include_next the C library's own;
# then GCC's (<arm_neon.h>, <immintrin.h>, <stddef.h>); then musl's, in
# place of glibc's. libstdc++'s os_defines.h asks __GLIBC_PREREQ, which
# only glibc defines: musl-glue/glibc_prereq.h answers no, a function-like
# macro that a -D cannot pass through every generator.
#
# A static PIE needs musl's rcrt1.o, which relocates the program before
# anything else runs, and GCC's start files for a PIE, crtbeginS.o and
# crtendS.o, around everything else.

option(TASK2B_STATIC_MUSL "Link the tool statically against musl (musl-dev)" OFF)

if(TASK2B_STATIC_MUSL)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "TASK2B_STATIC_MUSL needs g++ (or a cross g++)")
  endif()
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
    OUTPUT_VARIABLE task2b_gnu_triplet OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "-linux-gnu$" "-linux-musl" TASK2B_MUSL_TRIPLET
         "${task2b_gnu_triplet}")
  set(TASK2B_MUSL_LIB_DIR "/usr/lib/${TASK2B_MUSL_TRIPLET}"
      CACHE PATH "musl's libc.a and start files")
  set(TASK2B_MUSL_INCLUDE_DIR "/usr/include/${TASK2B_MUSL_TRIPLET}"
      CACHE PATH "musl's headers")
  if(NOT EXISTS "${TASK2B_MUSL_LIB_DIR}/rcrt1.o"
     OR NOT EXISTS "${TASK2B_MUSL_INCLUDE_DIR}/stdlib.h")
    message(FATAL_ERROR "musl for ${TASK2B_MUSL_TRIPLET} not found in "
                        "${TASK2B_MUSL_LIB_DIR}: install musl-dev (for AArch64 "
                        "musl-dev:arm64, after dpkg --add-architecture arm64)")
  endif()

  # The compiler's own C++ and built-in header directories, in its order;
  # the C library's (/usr/include and the like) are left out.
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
    OUTPUT_VARIABLE task2b_gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REAL_PATH "${task2b_gcc_include}" task2b_gcc_include)
  set(task2b_musl_compile -nostdinc)
  foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    file(REAL_PATH "${dir}" real_dir)
    if(real_dir MATCHES "/c\\+\\+/" OR real_dir STREQUAL task2b_gcc_include)
      list(APPEND task2b_musl_compile "SHELL:-isystem ${dir}")
    endif()
  endforeach()
  list(APPEND task2b_musl_compile "SHELL:-isystem ${TASK2B_MUSL_INCLUDE_DIR}"
       "SHELL:-include ${PROJECT_SOURCE_DIR}/musl-glue/glibc_prereq.h")

  foreach(file crtbeginS.o crtendS.o)
    execute_process(
      COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${file}
      OUTPUT_VARIABLE task2b_${file} OUTPUT_STRIP_TRAILING_WHITESPACE)
  endforeach()
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
    OUTPUT_VARIABLE task2b_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
  message(STATUS "The tool is linked statically against musl in ${TASK2B_MUSL_LIB_DIR}")
endif()

# Compiles and links one target against musl, with musl-glue/relro.cpp and
# musl-glue/close.cpp; the start files come before the target's objects,
# the libraries and end files after them. -static-pie goes with the
# latter, as the driver takes the last of -pie and -static-pie, and CMake
# writes a PIE's -pie after the link options.
function(task2b_link_static_musl target)
  target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/musl-glue/relro.cpp"
                                   "${PROJECT_SOURCE_DIR}/musl-glue/close.cpp")
  target_compile_options(${target} PRIVATE ${task2b_musl_compile})
  target_link_options(
    ${target} PRIVATE -nostdlib "${TASK2B_MUSL_LIB_DIR}/rcrt1.o"
    "${TASK2B_MUSL_LIB_DIR}/crti.o" "${task2b_crtbeginS.o}"
    "LINKER:-T,${PROJECT_SOURCE_DIR}/musl-glue/layout.ld")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
                                               "${PROJECT_SOURCE_DIR}/musl-glue/layout.ld")
  target_link_libraries(
    ${target} PRIVATE -static-pie "${TASK2B_MUSL_LIB_DIR}/libc.a"
    "${task2b_libgcc}" "${task2b_crtendS.o}" "${TASK2B_MUSL_LIB_DIR}/crtn.o")
endfunction()
