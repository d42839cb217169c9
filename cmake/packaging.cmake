# SPDX-License-Identifier: MIT
# Packaging: `cpack -G DEB` in a configured build tree (or the `deb` package
# preset) makes task2b_<version>-<release>_<arch>.deb, and `cpack -G RPM`
# (the `rpm` preset) task2b-<version>-<release>.<arch>.rpm, with the same
# files but for the two only Debian wants.

# The Maintainer field. The default names no real person; whoever publishes
# the package sets it, e.g. -DCPACK_PACKAGE_CONTACT="Name <mail@example.org>".
set(CPACK_PACKAGE_CONTACT "task2b maintainers <maintainers@task2b.invalid>"
    CACHE STRING "Package maintainer, as: Name <e-mail>")

# Values reach CPack exactly as written here, escapes and newlines included.
set(CPACK_VERBATIM_VARIABLES ON)

set(CPACK_PACKAGE_NAME task2b)
set(CPACK_PACKAGE_VENDOR "task2b maintainers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "task2b reads input_2b.txt in the working directory and writes\n"
       "output_2b.txt beside it, with every line rewritten as its words, each\n"
       "followed by exactly one space. Lines are cut into chunks of at most\n"
       "999 bytes, and only the space character separates words. It runs in\n"
       "one pass with fixed memory, and prints Error and exits with status 1\n"
       "when a file cannot be opened, read or written.")

# The DEB generator installs under /usr unless told otherwise.
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
# Directories the install creates get the usual modes whatever the umask of
# whoever builds the package.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is worked out from the binary by dpkg-shlibdeps (from dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# A cross build is packaged for the architecture it compiles for, not the
# one CPack runs on (the default): dpkg-architecture names the Debian
# architecture of the compiler's GNU triplet, aarch64-linux-gnu giving arm64.
# dpkg-shlibdeps is told the same through DEB_HOST_ARCH, as a cross build
# with dpkg-buildpackage --host-arch would tell it. It finds the libraries
# the tool needs in that architecture's directories (/usr/lib/aarch64-linux-gnu)
# and takes the versions it depends on from the symbols files of that
# architecture's packages: libc6:arm64 and libstdc++6:arm64, installed beside
# the native ones with dpkg's multiarch. The cross compiler's own copies
# cannot serve: the files of their packages name the cross packages or
# architecture-qualified names (libgcc-s1-arm64-cross, libc6:arm64), not what
# an arm64 system installs.
set(task2b_deb_host_arch "")
set(task2b_deb_arch_unknown FALSE)
if(CMAKE_CROSSCOMPILING)
  find_program(TASK2B_DPKG_ARCHITECTURE dpkg-architecture)
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
    OUTPUT_VARIABLE task2b_triplet OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
  if(TASK2B_DPKG_ARCHITECTURE AND task2b_triplet)
    # It warns that CC is not a compiler for that triplet: no matter here.
    execute_process(
      COMMAND "${TASK2B_DPKG_ARCHITECTURE}" "--host-type=${task2b_triplet}"
              --query DEB_HOST_ARCH
      OUTPUT_VARIABLE task2b_deb_host_arch OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
  endif()
  if(task2b_deb_host_arch)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${task2b_deb_host_arch}")
  else()
    # Building needs none of this; making a .deb, which would otherwise be
    # labelled for the host, stops (below).
    set(task2b_deb_arch_unknown TRUE)
  endif()
endif()

# The Debian changelog: one entry, for this version, dated by the source
# (SOURCE_DATE_EPOCH) rather than by the build. It goes into the package
# alone, not into a plain `cmake --install`.
string(TIMESTAMP TASK2B_DEBIAN_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(packaging/changelog.Debian.in
               "${PROJECT_BINARY_DIR}/doc/changelog.Debian" @ONLY)
task2b_gzip("${PROJECT_BINARY_DIR}/doc/changelog.Debian"
            task2b_debian_changelog)
add_custom_target(task2b_debian_docs ALL DEPENDS "${task2b_debian_changelog}")
install(FILES "${task2b_debian_changelog}"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT debian EXCLUDE_FROM_ALL)
# Each override says why its tag is wrong for this package.
install(FILES packaging/lintian-overrides
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides"
        RENAME ${CPACK_PACKAGE_NAME} COMPONENT debian EXCLUDE_FROM_ALL)
# Everything a plain install places, then the Debian component.
set(task2b_install_all "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/")
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${task2b_install_all}"
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")

# The RPM package: the files of a plain install, so not the Debian
# component, under /usr, where it owns no directory but its own
# /usr/share/doc/task2b: the others belong to the system's filesystem
# package.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/Text")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# rpm's own dependency generator (elfdeps) reads the sonames and symbol
# versions the tool needs from its ELF headers, whatever the machine it was
# built for, so Requires names glibc's sonames as an RPM system of the
# package's architecture provides them.
set(CPACK_RPM_PACKAGE_AUTOREQ yes)
# Marked as the licence, which rpm -qL lists and --excludedocs keeps; the
# file stays where the .deb has it.
set(CPACK_RPM_USER_FILELIST
    "%license ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/copyright")
if(CMAKE_CROSSCOMPILING AND task2b_triplet)
  # rpm names these processors as the GNU triplet does (x86_64, aarch64);
  # otherwise CPack labels the package for the machine it runs on.
  string(REGEX REPLACE "-.*" "" CPACK_RPM_PACKAGE_ARCHITECTURE "${task2b_triplet}")
endif()
string(TIMESTAMP TASK2B_RPM_DATE "%a %b %d %Y" UTC)
configure_file(packaging/changelog.rpm.in "${PROJECT_BINARY_DIR}/doc/changelog.rpm" @ONLY)
set(CPACK_RPM_CHANGELOG_FILE "${PROJECT_BINARY_DIR}/doc/changelog.rpm")
# rpmbuild's settings. The Packager tag, an RPM package's Maintainer, is
# taken from %packager. Reproducible: the build time is SOURCE_DATE_EPOCH
# (set below for the packaging run) rather than the changelog's day, no
# file is dated later, and the build host is a fixed word. CPack has
# stripped the tool and the install compressed the manual already, so
# rpm's own post-install steps, which would run the host's strip on a
# cross-built tool, are off; and no /usr/lib/.build-id links are added, so
# that the package holds the files of the .deb alone.
string(CONCAT CPACK_RPM_SPEC_MORE_DEFINE
       "%define packager ${CPACK_PACKAGE_CONTACT}\n"
       "%define _buildhost reproducible\n"
       "%define source_date_epoch_from_changelog 0\n"
       "%define use_source_date_epoch_as_buildtime 1\n"
       "%define clamp_mtime_to_source_date_epoch 1\n"
       "%define _build_id_links none\n"
       "%define __os_install_post %{nil}")

# CPack stamps every file in the .deb, and the archive members, with
# SOURCE_DATE_EPOCH when it is set; the one configure took is set here for
# the packaging run, with DEB_HOST_ARCH for dpkg-shlibdeps in a cross build.
set(task2b_cpack_config "set(ENV{SOURCE_DATE_EPOCH} \"@TASK2B_SOURCE_DATE_EPOCH@\")\n")
string(APPEND task2b_cpack_config [[
if(CPACK_GENERATOR STREQUAL "RPM")
  set(CPACK_INSTALL_CMAKE_PROJECTS "@task2b_install_all@")
  # Installed where it was built for, as the .deb is: no Prefix tag.
  set(CPACK_PACKAGE_RELOCATABLE OFF)
endif()
]])
if(task2b_deb_host_arch)
  string(APPEND task2b_cpack_config
         "set(ENV{DEB_HOST_ARCH} \"@task2b_deb_host_arch@\")\n")
elseif(task2b_deb_arch_unknown)
  string(APPEND task2b_cpack_config [[
if(CPACK_GENERATOR STREQUAL "DEB")
  message(FATAL_ERROR "cannot tell the Debian architecture of this cross "
                      "build: dpkg-architecture (dpkg-dev) was not found")
endif()
]])
endif()
file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake"
     CONTENT "${task2b_cpack_config}" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/deb-member-modes.cmake")

# `make package_source` archives the sources alone, not builds or history.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/\\.git$" "^${PROJECT_SOURCE_DIR}/build")

include(CPack)
