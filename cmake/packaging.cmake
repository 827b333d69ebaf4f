# What an installed tree carries besides the libraries (the tool's manual page, the licence) and
# the Debian package of it all: cpack -G DEB in a build configured with CMAKE_INSTALL_PREFIX=/usr
# (so that GNUInstallDirs gives Debian's multiarch library folder) makes
# ondrelmoor-dat_VERSION_ARCH.deb with the tool, the C ABI's shared library, the static C++
# library, headers, CMake and pkg-config files, the licence and the manual page.
if(NOT ONDRELMOOR_DAT_INSTALL)
  return()
endif()
include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/ondrelmoor-dat
  RENAME copyright)

# The manual page comes from the built tool's --help, so it needs a tool that runs here.
if(ONDRELMOOR_BUILD_TOOL AND NOT CMAKE_CROSSCOMPILING)
  find_program(ONDRELMOOR_GZIP gzip)
  set(ondrelmoor_man_page ${CMAKE_BINARY_DIR}/man/ondrelmoor-dat.1)
  if(ONDRELMOOR_GZIP)
    set(ondrelmoor_man_file ${ondrelmoor_man_page}.gz)
  else()
    set(ondrelmoor_man_file ${ondrelmoor_man_page})
  endif()
  add_custom_command(OUTPUT ${ondrelmoor_man_file}
    COMMAND ${CMAKE_COMMAND} -D TOOL=$<TARGET_FILE:ondrelmoor_dat_tool> -D VERSION=${PROJECT_VERSION}
      -D OUTPUT=${ondrelmoor_man_page} -D GZIP=${ONDRELMOOR_GZIP} -P ${CMAKE_CURRENT_LIST_DIR}/man_page.cmake
    DEPENDS ondrelmoor_dat_tool ${CMAKE_CURRENT_LIST_DIR}/man_page.cmake
    COMMENT "Writing the manual page of ondrelmoor-dat from its --help"
    VERBATIM)
  add_custom_target(ondrelmoor_man_page ALL DEPENDS ${ondrelmoor_man_file})
  install(FILES ${ondrelmoor_man_file} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

if(NOT PROJECT_IS_TOP_LEVEL OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

set(ONDRELMOOR_PACKAGE_MAINTAINER "The ondrelmoor_dat authors" CACHE STRING
  "The Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ondrelmoor-dat)
set(CPACK_PACKAGE_VENDOR "The ondrelmoor_dat authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # ondrelmoor-dat_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ONDRELMOOR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The summary above is the first line; CPack indents these.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The command-line tool ondrelmoor-dat lists, reads, extracts and checks the
records of an archive and resolves its sound tables. The package also holds
the library for programs: the C ABI as a shared library (libondrelmoor_dat_c,
pkg-config ondrelmoor_dat_c), the C++23 library as a static one (pkg-config
ondrelmoor_dat, CMake find_package(ondrelmoor_dat)), and their headers.")
# Depends from what the tool and the library link (dpkg-shlibdeps), and a shlibs file with the
# ldconfig trigger for the shared library.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
include(CPack)
