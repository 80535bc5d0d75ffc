# SPDX-License-Identifier: MIT
# The project's version (project(... VERSION ...) in the top CMakeLists.txt) as
# a header for the programs' --version: #include "yarnspin_version.h" and link
# yarnspin_version.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in
               ${CMAKE_BINARY_DIR}/generated/yarnspin_version.h @ONLY)
add_library(yarnspin_version INTERFACE)
yarnspin_headers(yarnspin_version ${CMAKE_BINARY_DIR}/generated yarnspin_version.h)

target_link_libraries(yarnspin PRIVATE yarnspin_version)
target_link_libraries(yarnspin-local PRIVATE yarnspin_version)
target_link_libraries(yarnspin-board PRIVATE yarnspin_version)
if(TARGET yarnspin_e2e_tests)
  target_link_libraries(yarnspin_e2e_tests PRIVATE yarnspin_version)
endif()
