# SPDX-License-Identifier: MIT
# The manual page, the copyright file and the changelog, as installed:
# compressed as Debian wants them (gzip -9n stores no name or time, so the
# bytes depend on the text alone), under share/doc/task2b and share/man.

find_program(TASK2B_GZIP gzip REQUIRED)
set(task2b_doc_dir "${PROJECT_BINARY_DIR}/doc")

# Adds a build step that writes <file>.gz beside file, and returns its name.
function(task2b_gzip file out)
  add_custom_command(
    OUTPUT "${file}.gz"
    COMMAND "${TASK2B_GZIP}" -9nkf "${file}"
    DEPENDS "${file}"
    VERBATIM)
  set(${out} "${file}.gz" PARENT_SCOPE)
endfunction()

# The changelog must describe the version being built.
file(READ CHANGELOG.md task2b_changelog)
string(REPLACE "." "\\." task2b_version_re "${PROJECT_VERSION}")
string(REGEX MATCH "\n## \\[${task2b_version_re}\\] - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])"
       task2b_entry "${task2b_changelog}")
if(NOT task2b_entry)
  message(FATAL_ERROR "CHANGELOG.md has no entry '## [${PROJECT_VERSION}] - "
                      "YYYY-MM-DD' for the version in project()")
endif()
# The day of that entry, which dates the manual.
set(TASK2B_RELEASE_DATE "${CMAKE_MATCH_1}")

# The manual carries the version, which is kept in one place, project(),
# and that version's date in the changelog.
configure_file(doc/task2b.1.in "${task2b_doc_dir}/task2b.1" @ONLY)
task2b_gzip("${task2b_doc_dir}/task2b.1" task2b_manual)
configure_file(CHANGELOG.md "${task2b_doc_dir}/changelog" COPYONLY)
task2b_gzip("${task2b_doc_dir}/changelog" task2b_changelog_gz)

# Debian's machine-readable copyright format, with the licence text taken
# from LICENSE so that it is written down once.
file(READ LICENSE task2b_license)
if(NOT task2b_license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE does not start with a copyright line")
endif()
set(TASK2B_COPYRIGHT "${CMAKE_MATCH_1}")
# Each line of the text indented by one space, an empty line as " .".
string(REPLACE "\n" "\n " TASK2B_LICENSE_TEXT " ${CMAKE_MATCH_2}")
string(REPLACE "\n \n" "\n .\n" TASK2B_LICENSE_TEXT "${TASK2B_LICENSE_TEXT}")
configure_file(packaging/copyright.in "${task2b_doc_dir}/copyright" @ONLY)

add_custom_target(task2b_docs ALL DEPENDS "${task2b_manual}"
                                          "${task2b_changelog_gz}")

install(FILES "${task2b_manual}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${task2b_doc_dir}/copyright" "${task2b_changelog_gz}"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")
