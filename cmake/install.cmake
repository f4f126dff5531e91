# What `cmake --install` (and so the package) puts under the prefix. The layout is fixed: the
# editor finds its help at <exe dir>/../share/kavlina/kavlina.hlp, so bin/ and share/ stay siblings.

# Whoever builds the package for others puts their own name and address here; the default is the
# project's.
set(KAVLINA_PACKAGE_MAINTAINER "The kavlina developers <developers@kavlina.org>"
    CACHE STRING "Maintainer of the Debian package, \"Name <address>\": its control file and changelog")
set(KAVLINA_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the package")

# Manual pages are filled in with the version and release date, then go out compressed, as Debian
# expects them; -n keeps the archives reproducible.
set(kavlina_man_pages kavlina.1 kavlina-sim.1)
set(kavlina_man_outputs)
foreach(page IN LISTS kavlina_man_pages)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.in ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  set(out ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(
    OUTPUT ${out}
    COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/man/${page} > ${out}
    DEPENDS ${PROJECT_BINARY_DIR}/man/${page}
    COMMENT "Compressing the manual page ${page}")
  list(APPEND kavlina_man_outputs ${out})
endforeach()
add_custom_target(kavlina_man ALL DEPENDS ${kavlina_man_outputs})

# The documents in share/doc/kavlina: the user's README, the licence as a Debian copyright file,
# the changelog as written (changelog.gz) and in Debian's form (changelog.Debian.gz).
set(doc ${PROJECT_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${doc})
# The copyright file takes the holder and the licence text from LICENSE, the text in that file's
# form: every line indented by one blank, an empty line as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE kavlina_license)
if(NOT kavlina_license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n")
  message(FATAL_ERROR "LICENSE has no \"Copyright (c) YEAR HOLDER\" line")
endif()
set(KAVLINA_COPYRIGHT "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*\n(Permission )" "\\1" kavlina_license "${kavlina_license}")
string(REGEX REPLACE "\n+$" "" kavlina_license "${kavlina_license}")
string(REGEX REPLACE "\n\n" "\n.\n" kavlina_license "${kavlina_license}")
string(REGEX REPLACE "\n" "\n " kavlina_license " ${kavlina_license}")
set(KAVLINA_LICENSE_TEXT "${kavlina_license}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${doc}/copyright @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

add_custom_command(
  OUTPUT ${doc}/changelog.Debian.gz
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUT=${doc}/changelog.Debian
          -DPACKAGE=kavlina -DRELEASE=${KAVLINA_PACKAGE_RELEASE} "-DMAINTAINER=${KAVLINA_PACKAGE_MAINTAINER}"
          -DVERSION=${PROJECT_VERSION} -DDATE=${KAVLINA_RELEASE_DATE}
          -P ${PROJECT_SOURCE_DIR}/cmake/debian-changelog.cmake
  COMMAND gzip -9 -n -f ${doc}/changelog.Debian
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/debian-changelog.cmake
          ${PROJECT_SOURCE_DIR}/cmake/dates.cmake
  COMMENT "Making the Debian changelog"
  VERBATIM)
add_custom_command(
  OUTPUT ${doc}/changelog.gz
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/CHANGELOG.md > ${doc}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  COMMENT "Compressing the changelog")
add_custom_target(kavlina_doc ALL DEPENDS ${doc}/changelog.Debian.gz ${doc}/changelog.gz)

# Whatever builds the editor also makes the pages and documents, so an install never misses them.
add_dependencies(kavlina kavlina_man kavlina_doc)

install(TARGETS kavlina kavlina-sim RUNTIME DESTINATION bin)
# A stripped install (--strip, and the package) also drops the .comment section, as Debian's
# dh_strip does: it only names the compiler that built each object.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program kavlina kavlina-sim)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/\${program}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")
install(FILES ${PROJECT_BINARY_DIR}/kavlina.hlp DESTINATION share/kavlina)
install(FILES ${kavlina_man_outputs} DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/README ${doc}/copyright ${doc}/changelog.gz
              ${doc}/changelog.Debian.gz
        DESTINATION share/doc/kavlina)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides DESTINATION share/lintian/overrides
        RENAME kavlina)
# Shell completion, where each shell looks for what packages bring.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/completion/kavlina.bash DESTINATION share/bash-completion/completions
        RENAME kavlina)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/completion/_kavlina DESTINATION share/zsh/vendor-completions)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/completion/kavlina.fish DESTINATION share/fish/vendor_completions.d)
