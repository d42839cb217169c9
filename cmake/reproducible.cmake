# SPDX-License-Identifier: MIT
# The same sources give the same bytes, wherever they are built and
# whenever: no build path reaches a compiled file, and every time stamp
# that ships (the Debian changelog's date, the times of the files in the
# .deb) is SOURCE_DATE_EPOCH, taken from the last commit unless set.

# __FILE__, debug information and assertion messages name files relative to
# the source tree, not by the absolute path of this checkout. The build
# tree is mapped too, for builds made outside the sources. Debug builds keep
# the paths, so that a debugger run anywhere finds the sources.
add_compile_options(
  "$<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>"
  "$<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${PROJECT_BINARY_DIR}/=>")

# The time of the last commit when the sources are a git checkout of their
# own; otherwise (an unpacked source archive) the time of CMakeLists.txt,
# which the archive keeps.
function(task2b_source_date_epoch out)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(${out} "$ENV{SOURCE_DATE_EPOCH}" PARENT_SCOPE)
    return()
  endif()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" rev-parse --show-toplevel --absolute-git-dir
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      OUTPUT_VARIABLE dirs OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status ERROR_QUIET)
    string(REPLACE "\n" ";" dirs "${dirs}")
    list(LENGTH dirs found)
    set(top "")
    if(status EQUAL 0 AND found EQUAL 2)
      list(GET dirs 0 top)
      file(REAL_PATH "${top}" top)
    endif()
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_dir)
    if(top STREQUAL source_dir)
      execute_process(
        COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE status ERROR_QUIET)
      # A new commit configures again, so the time follows it.
      list(GET dirs 1 git_dir)
      if(EXISTS "${git_dir}/logs/HEAD")
        set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND
                     PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_dir}/logs/HEAD")
      endif()
      if(status EQUAL 0 AND epoch MATCHES "^[0-9]+$")
        set(${out} "${epoch}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endif()
  file(TIMESTAMP "${PROJECT_SOURCE_DIR}/CMakeLists.txt" epoch "%s" UTC)
  set(${out} "${epoch}" PARENT_SCOPE)
endfunction()

task2b_source_date_epoch(TASK2B_SOURCE_DATE_EPOCH)
# string(TIMESTAMP) reads it from the environment.
set(ENV{SOURCE_DATE_EPOCH} "${TASK2B_SOURCE_DATE_EPOCH}")
