# Installing the tools for people, and the Debian package.
#
# Install components: "tools" holds the two programs, their manual pages, the
# shell completions, the menu entry and the icons; "library" holds
# libvireloop, its header and its CMake package. `cmake --install` installs
# both; `cpack -G DEB` packs the tools alone, so that the package needs no
# library package and no -dev package beside it.
#
# Included before the source folders are added: the rule that strips a Release
# install has to run before their install rules.
include(GNUInstallDirs)

set(VIRELOOP_INSTALLS_APP OFF)
if(VIRELOOP_BUILD_APP AND EXISTS ${PROJECT_SOURCE_DIR}/src/app/CMakeLists.txt)
  set(VIRELOOP_INSTALLS_APP ON)
endif()

# A Release install is stripped, with or without `cmake --install --strip`.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  install(CODE "if(NOT DEFINED CMAKE_INSTALL_DO_STRIP)\n  set(CMAKE_INSTALL_DO_STRIP ON)\nendif()"
          ALL_COMPONENTS)
endif()

# FILE.gz beside FILE, compressed as Debian compresses documentation (no name
# or time stamp inside, so that the same file gives the same bytes).
set(gzipped_docs)
function(vireloop_gzip file)
  add_custom_command(OUTPUT ${file}.gz COMMAND gzip -9 -n -k -f ${file} DEPENDS ${file})
  set(gzipped_docs ${gzipped_docs} ${file}.gz PARENT_SCOPE)
endfunction()

# Manual pages, with the version filled in.
set(man_pages vireloop-cli.1)
if(VIRELOOP_INSTALLS_APP)
  list(APPEND man_pages vireloop.1)
endif()
foreach(page ${man_pages})
  configure_file(${PROJECT_SOURCE_DIR}/res/man/${page} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  vireloop_gzip(${PROJECT_BINARY_DIR}/man/${page})
  install(FILES ${PROJECT_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endforeach()

# Shell completions, where each shell looks for those of installed packages.
set(completions ${PROJECT_SOURCE_DIR}/res/completions)
install(FILES ${completions}/vireloop-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME vireloop-cli COMPONENT tools)
# zsh's folder for packages on Debian; in /usr/local zsh looks in
# share/zsh/site-functions instead.
set(VIRELOOP_ZSH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
    CACHE STRING "Where the zsh completion is installed, below the prefix")
install(FILES ${completions}/_vireloop-cli DESTINATION ${VIRELOOP_ZSH_COMPLETION_DIR} COMPONENT tools)
install(FILES ${completions}/vireloop-cli.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT tools)

set(VIRELOOP_PACKAGE_MAINTAINER "Vireloop developers <vireloop@users.noreply.invalid>"
    CACHE STRING "Maintainer named in the Debian package")

# The package's documentation as Debian expects it: the copyright file, and a
# changelog of one entry for the version (dated by SOURCE_DATE_EPOCH when set,
# for a reproducible package).
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog @ONLY CONTENT
"vireloop (@PROJECT_VERSION@) unstable; urgency=medium

  * Vireloop @PROJECT_VERSION@, built from its sources by CPack.

 -- @VIRELOOP_PACKAGE_MAINTAINER@  @changelog_date@
")
vireloop_gzip(${PROJECT_BINARY_DIR}/doc/changelog)
add_custom_target(vireloop_docs ALL DEPENDS ${gzipped_docs})
install(FILES ${PROJECT_SOURCE_DIR}/res/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tools)

# The Debian package: `cpack -G DEB` in the build folder.
set(CPACK_PACKAGE_NAME vireloop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vireloop")
set(CPACK_PACKAGE_CONTACT ${VIRELOOP_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lossless converter from animated GIF to animated PNG (APNG)")
set(package_holds "the command-line tool vireloop-cli, for any number\nof files")
if(VIRELOOP_INSTALLS_APP)
  string(APPEND package_holds ", and the desktop program vireloop (Qt 6)")
endif()
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Vireloop converts animated GIF files into animated PNG (APNG) files with
the same frames, delays and loop count, and aims at the smallest files:
each frame is stored in the cheapest of several encodings and compressed
with zlib, Zopfli or a deflate encoder of its own with optimal parsing.
.
This package holds ${package_holds}.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (package dpkg-dev) names the packages of the libraries the
# programs are linked with.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
