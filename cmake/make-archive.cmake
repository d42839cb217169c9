# SPDX-License-Identifier: MIT
# Run by the archive target (cmake/archive.cmake) with -D TOOL, STRIP,
# NAME, VERSION, SOURCE_DIR, MANUAL, MUSL_COPYRIGHT, STAGE, OUT_DIR, EPOCH.
#
# The same sources give the same archive, whoever builds it and however:
# every member is dated EPOCH (the last commit's time), owned by root,
# listed in name order, and has mode 0755 or 0644 whatever the umask; GNU
# tar's own format stores no access or change times, as pax would, and
# gzip -n no name or time.
foreach(var TOOL STRIP NAME VERSION SOURCE_DIR MANUAL MUSL_COPYRIGHT STAGE OUT_DIR EPOCH)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make-archive.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT EXISTS "${MUSL_COPYRIGHT}")
  message(FATAL_ERROR "musl's copyright notice ${MUSL_COPYRIGHT} is missing: install musl-dev")
endif()
find_program(TAR tar REQUIRED)
find_program(GZIP gzip REQUIRED)

set(dir "${STAGE}/${NAME}")
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${dir}" "${OUT_DIR}")
execute_process(COMMAND "${STRIP}" --strip-all -o "${dir}/task2b" "${TOOL}"
                COMMAND_ERROR_IS_FATAL ANY)
foreach(file README.md LICENSE CHANGELOG.md)
  configure_file("${SOURCE_DIR}/${file}" "${dir}/${file}" COPYONLY)
endforeach()
# The manual compressed, as every install places it, so that one prefix
# holds one task2b.1.gz whichever install put it there.
configure_file("${MANUAL}" "${dir}/task2b.1.gz" COPYONLY)
configure_file("${MUSL_COPYRIGHT}" "${dir}/COPYRIGHT.musl" COPYONLY)

set(archive "${OUT_DIR}/${NAME}.tar.gz")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C
          "${TAR}" --create --format=gnu --sort=name "--mtime=@${EPOCH}"
          --owner=0 --group=0 --numeric-owner --mode=go-w,u+w,a+rX
          --file=- --directory "${STAGE}" "${NAME}"
  COMMAND "${GZIP}" -9n
  OUTPUT_FILE "${archive}"
  COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Wrote ${archive}")

# One SHA256SUMS for every archive of this version here, each
# architecture's made by its own build, in whichever order they ran.
file(GLOB archives RELATIVE "${OUT_DIR}" "${OUT_DIR}/task2b-${VERSION}-*.tar.gz")
list(SORT archives)
set(sums "")
foreach(name IN LISTS archives)
  file(SHA256 "${OUT_DIR}/${name}" hash)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE "${OUT_DIR}/SHA256SUMS" "${sums}")
