# SPDX-License-Identifier: MIT
# `make package`: a Debian package of what the install rules install, under
# /usr, named yarnspin_VERSION_ARCH.deb, its dependencies found by
# dpkg-shlibdeps (which needs dpkg-dev and file).
set(YARNSPIN_MAINTAINER "Yarnspin developers <yarnspin@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")
set(YARNSPIN_HOMEPAGE "" CACHE STRING "The Homepage field of the Debian package (none when empty)")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME yarnspin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${YARNSPIN_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS door for a shared story written a line at a time")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Yarnspin is a door for bulletin-board systems on Linux. The BBS starts it\n"
  "for one caller: under Synchronet, ENiGMA, Mystic, Magicka or Maximus NG\n"
  "with the caller on standard input and output or a socket, or as a classic\n"
  "door on a serial line, a pty or a network serial server (RFC 2217).\n"
  "Callers read a shared story page by page and type new lines onto its end,\n"
  "each signed with the caller's name, while the sysop lists, prunes and\n"
  "resets it. yarnspin-local runs the door with the local terminal as the\n"
  "caller. yarnspin-board makes a board and checks one as the door's account\n"
  "would see it. A sample board is in /usr/share/yarnspin/sample-board.")
# (No semicolons in the text: CPack would take them for list separators.)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-docs.cmake
                             ${CMAKE_CURRENT_LIST_DIR}/deb-compress.cmake)
set(CPACK_YARNSPIN_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_YARNSPIN_BINARY_DIR ${CMAKE_BINARY_DIR})
set(CPACK_YARNSPIN_STRIP ${CMAKE_STRIP})

# The architecture of the build: a cross build's from its toolchain file,
# whose dependencies dpkg-shlibdeps takes from the cross libraries' shlibs.
if(YARNSPIN_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${YARNSPIN_DEB_ARCH})
else()
  find_program(DPKG dpkg)
  if(DPKG)
    execute_process(COMMAND ${DPKG} --print-architecture
                    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(CMAKE_CROSSCOMPILING)
  # deb-docs.cmake runs dpkg-shlibdeps on the cross libraries instead.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_YARNSPIN_CROSS_LIBRARIES ${CMAKE_FIND_ROOT_PATH}/lib)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(YARNSPIN_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${YARNSPIN_HOMEPAGE})
endif()

include(CPack)

# Builds the package into a scratch directory, unpacks it with dpkg-deb -x and
# checks the files and the control fields; debian_package_lintian runs lintian
# on it. Skipped without dpkg-deb, dpkg-shlibdeps or file (or lintian).
set(package_check ${CMAKE_SOURCE_DIR}/tests/check-package ${CMAKE_CPACK_COMMAND}
    ${CMAKE_BINARY_DIR}/CPackConfig.cmake ${PROJECT_VERSION} ${CMAKE_SOURCE_DIR}/tools/demo-board
    ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
add_test(NAME debian_package COMMAND ${package_check})
# Only a hardened build is a package's; lintian would report the others.
if(YARNSPIN_HARDENED)
  add_test(NAME debian_package_lintian
           COMMAND ${package_check} $<IF:$<CONFIG:Debug>,unhardened,lintian>)
else()
  add_test(NAME debian_package_lintian COMMAND ${package_check} unhardened)
endif()
set_tests_properties(debian_package debian_package_lintian PROPERTIES
                     LABELS install SKIP_RETURN_CODE 77 TIMEOUT 300 RESOURCE_LOCK install_manifest)
