# The Debian package: `cpack -G DEB` in the build tree gives kavlina_<version>-<release>_<arch>.deb.
# The runtime dependencies (ncurses' terminfo library, libstdc++, libc) are read from the binaries by
# dpkg-shlibdeps, from dpkg-dev.

# KAVLINA_PACKAGE_MAINTAINER and KAVLINA_PACKAGE_RELEASE are set in install.cmake, which writes
# them into the Debian changelog too.

# An instrumented build configures quietly (tools/test makes one every run) and says it only when
# a package is made from it.
if(KAVLINA_SANITIZE OR KAVLINA_FUZZ)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackInstrumented.cmake)
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
       "message(WARNING \"This build is instrumented; a package made from it depends on the sanitizer runtimes.\")\n")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kavlina)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KAVLINA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "editor and loader for eight-output sequence controller programs")
# Lines kept short: dpkg shows them as they stand.
set(CPACK_PACKAGE_DESCRIPTION
"kavlina is a full-screen text-mode editor for the step programs of an
eight-output sequence controller: up to 500 steps, each saying which outputs
are on and for how many seconds. It keeps programs in .dat files, sets the
four device options, and downloads a program to the device over an RS-232
line (a serial port or a USB adapter) or reads it back.

The package also holds kavlina-sim, which plays the device on a
pseudo-terminal, for trying everything without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KAVLINA_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KAVLINA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# xz, as dpkg-deb itself compresses.
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# A source tarball, should anyone ask for one, without build trees or the repository.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

include(CPack)
