# SPDX-License-Identifier: MIT
# Packaging: `cpack -G DEB` in a configured build tree (or the `deb` package
# preset) makes task2b_<version>-<release>_<arch>.deb.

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

# `make package_source` archives the sources alone, not builds or history.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/\\.git$" "^${PROJECT_SOURCE_DIR}/build")

include(CPack)
