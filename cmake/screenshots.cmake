# SPDX-License-Identifier: MIT
# The screenshot tool (`make screenshots`) and the tests that keep docs/*.svg
# true to the door need libvterm (Debian libvterm-dev); without it neither is
# built. Nor in a cross build, where the tool would be of no use.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND AND NOT CMAKE_CROSSCOMPILING)
  pkg_check_modules(VTERM QUIET IMPORTED_TARGET vterm)
endif()
if(VTERM_FOUND)
  add_subdirectory(tools/screenshots)
else()
  message(STATUS "libvterm not found: the screenshot tool and its tests are not built")
endif()
