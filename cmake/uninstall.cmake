# SPDX-License-Identifier: MIT
# Removes what the last `cmake --install` from a build directory placed, as
# install-record.cmake recorded it there; run as the uninstall.cmake that
# configuring writes into each build directory:
#
#   cmake -P build/install/uninstall.cmake
#
# A file that is no longer the one the install wrote belongs to a later
# install into the same prefix (the release archive's tool, say): then
# nothing is removed, and the message names the file. One that is gone
# already is passed over. The directories the install made go once empty.
set(sums_file "${RECORD_DIR}/install_sha256.txt")
if(NOT EXISTS "${sums_file}")
  message(FATAL_ERROR "No install from ${RECORD_DIR} to remove: it has no "
                      "install_sha256.txt, which cmake --install writes.")
endif()

file(STRINGS "${sums_file}" lines)
set(ours "")
set(replaced "")
foreach(line IN LISTS lines)
  string(SUBSTRING "${line}" 0 64 want)
  string(SUBSTRING "${line}" 66 -1 file)
  if(NOT EXISTS "${file}")
    message(STATUS "Gone already: ${file}")
    continue()
  endif()
  file(SHA256 "${file}" have)
  if(have STREQUAL want)
    list(APPEND ours "${file}")
  else()
    list(APPEND replaced "${file}")
  endif()
endforeach()
if(replaced)
  list(JOIN replaced "\n  " names)
  message(FATAL_ERROR
          "Nothing removed: another install has since replaced\n  ${names}\n"
          "Remove that install first, then run this again.")
endif()

foreach(file IN LISTS ours)
  message(STATUS "Removing: ${file}")
  file(REMOVE "${file}")
endforeach()
file(STRINGS "${RECORD_DIR}/install_dirs.txt" dirs)
foreach(dir IN LISTS dirs)
  if(IS_DIRECTORY "${dir}")
    file(GLOB left LIST_DIRECTORIES true "${dir}/*" "${dir}/.*")
    if(NOT left)
      message(STATUS "Removing: ${dir}/")
      file(REMOVE_RECURSE "${dir}")
    endif()
  endif()
endforeach()
