# SPDX-License-Identifier: MIT
# Run by `cmake --install` twice, with task2b_record_step set to begin
# before the first file is placed and to end after the last, and with
# task2b_record_dir (the build directory) and task2b_record_dests (the
# directories the files go to, relative to the prefix) set.
#
# It writes the record that uninstall.cmake, in the same build directory,
# removes by: install_sha256.txt, each file placed with its SHA-256 (the
# format of sha256sum), and install_dirs.txt, the directories the install
# made, deepest first. A second install from this build directory replaces
# the record, so each prefix is installed from a build directory of its own.
# A staged install (DESTDIR, as CPack makes) is no install on this system
# and writes no record.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()

if(task2b_record_step STREQUAL "begin")
  # Every directory from the prefix down to each destination that is not
  # there yet is one the install makes.
  set(task2b_made_dirs "")
  foreach(dest IN LISTS task2b_record_dests)
    if(IS_ABSOLUTE "${dest}")
      set(dir "${dest}")
    else()
      set(dir "${CMAKE_INSTALL_PREFIX}/${dest}")
    endif()
    while(NOT EXISTS "${dir}")
      list(APPEND task2b_made_dirs "${dir}")
      get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
  endforeach()
  return()
endif()

set(sums "")
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  file(SHA256 "${file}" hash)
  string(APPEND sums "${hash}  ${file}\n")
endforeach()
file(WRITE "${task2b_record_dir}/install_sha256.txt" "${sums}")
# Deepest first, so that a directory is emptied before its parent is tried.
list(REMOVE_DUPLICATES task2b_made_dirs)
list(SORT task2b_made_dirs)
list(REVERSE task2b_made_dirs)
list(JOIN task2b_made_dirs "\n" dirs)
file(WRITE "${task2b_record_dir}/install_dirs.txt" "${dirs}\n")
