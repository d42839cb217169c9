# SPDX-License-Identifier: MIT
# The release archive of the static build: `cmake --build DIR --target
# archive` (the archive and archive-arm64 workflows) writes
# task2b-VERSION-ARCH-linux-musl.tar.gz into TASK2B_ARCHIVE_DIR, with the
# stripped tool, its manual (task2b.1.gz), README, LICENSE, CHANGELOG and musl's
# copyright notice, which musl's licence asks to go with its code, and
# SHA256SUMS beside it for every archive of this version there. The bytes
# depend on the sources alone: cmake/make-archive.cmake says how.
set(TASK2B_ARCHIVE_DIR "${PROJECT_BINARY_DIR}" CACHE PATH
    "Where the release archive and SHA256SUMS are written")
set(TASK2B_MUSL_COPYRIGHT "/usr/share/doc/musl-dev/copyright" CACHE FILEPATH
    "musl's copyright notice, as musl-dev ships it")
if(NOT CMAKE_STRIP)
  message(FATAL_ERROR "the release archive needs strip (binutils)")
endif()
add_custom_target(
  archive
  COMMAND
    "${CMAKE_COMMAND}" "-DTOOL=$<TARGET_FILE:task2b>" "-DSTRIP=${CMAKE_STRIP}"
    "-DNAME=task2b-${PROJECT_VERSION}-${TASK2B_MUSL_TRIPLET}"
    "-DVERSION=${PROJECT_VERSION}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "-DMANUAL=${PROJECT_BINARY_DIR}/doc/task2b.1.gz"
    "-DMUSL_COPYRIGHT=${TASK2B_MUSL_COPYRIGHT}"
    "-DSTAGE=${PROJECT_BINARY_DIR}/archive"
    "-DOUT_DIR=${TASK2B_ARCHIVE_DIR}" "-DEPOCH=${TASK2B_SOURCE_DATE_EPOCH}"
    -P "${PROJECT_SOURCE_DIR}/cmake/make-archive.cmake"
  DEPENDS task2b task2b_docs
  VERBATIM)
