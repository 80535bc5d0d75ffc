# SPDX-License-Identifier: MIT
# What `make install` and the Debian package put under the prefix:
#   bin/yarnspin, bin/yarnspin-local, bin/yarnspin-board
#   share/man/man1/yarnspin.1, yarnspin-local.1, yarnspin-board.1
#   share/yarnspin/sample-board/   the board that tools/demo-board makes
#   share/doc/yarnspin/README.md, CHANGELOG.md, docs/*.md and docs/*.svg (the
#                                  documents the README links and its pictures)
#   share/doc/yarnspin/copyright   the licence, in Debian's machine-readable form
include(GNUInstallDirs)

# Installing and packaging take the programs as they are built and build
# nothing themselves, so that neither builds (or relinks, while they run) the
# test suite. The Makefile's install and package build what is installed first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The first install rule notes, for uninstall.cmake, which directories of
# the installation did not exist before: those under the prefix (relative to
# it), and the prefix itself with those above it that the install makes too
# (absolute: a new DESTDIR, /opt/yarnspin). build/install-made/ holds one
# list per installed prefix (with $DESTDIR), named by the path's hash. An
# install over an earlier one keeps the earlier list.
set(YARNSPIN_INSTALL_DIRS bin share share/man share/man/man1 share/doc share/doc/yarnspin
    share/doc/yarnspin/docs share/yarnspin share/yarnspin/sample-board)
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  string(MD5 key \"\${root}\")
  set(record \"${CMAKE_BINARY_DIR}/install-made/\${key}\")
  if(NOT EXISTS \"\${record}\")
    set(made \"\")
    foreach(dir ${YARNSPIN_INSTALL_DIRS})
      if(NOT IS_DIRECTORY \"\${root}/\${dir}\")
        string(APPEND made \"\${dir}\\n\")
      endif()
    endforeach()
    cmake_path(ABSOLUTE_PATH root NORMALIZE OUTPUT_VARIABLE above)
    string(REGEX REPLACE \"(.)/$\" \"\\\\1\" above \"\${above}\")
    while(NOT IS_DIRECTORY \"\${above}\")
      string(APPEND made \"\${above}\\n\")
      cmake_path(GET above PARENT_PATH above)
    endwhile()
    file(WRITE \"\${record}\" \"\${made}\")
  endif()")

# The sample board, made at build time by the same script as `make demo`'s.
set(YARNSPIN_SAMPLE_BOARD ${CMAKE_BINARY_DIR}/sample-board)
set(sample_board_files reginfo.txt sysfil.loc story.ttl story.dat story.vir door.sys)
list(TRANSFORM sample_board_files PREPEND ${YARNSPIN_SAMPLE_BOARD}/ OUTPUT_VARIABLE sample_board_outputs)
add_custom_command(
  OUTPUT ${sample_board_outputs}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${YARNSPIN_SAMPLE_BOARD}
  COMMAND ${CMAKE_SOURCE_DIR}/tools/demo-board ${YARNSPIN_SAMPLE_BOARD}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/demo-board
  COMMENT "Making the sample board"
  VERBATIM)
add_custom_target(sample-board ALL DEPENDS ${sample_board_outputs})

install(TARGETS yarnspin yarnspin-local yarnspin-board RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/yarnspin.1 man/yarnspin-local.1 man/yarnspin-board.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(DIRECTORY ${YARNSPIN_SAMPLE_BOARD}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/yarnspin/sample-board)
install(FILES README.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(GLOB doc_pictures CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.svg ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${doc_pictures} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# share/doc/yarnspin/copyright: LICENSE in the machine-readable format of
# Debian (DEP-5), the licence's text indented and its empty lines as " .".
file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE licence_lines)
set(licence_text "")
set(in_text OFF)
foreach(line IN LISTS licence_lines)
  if(line MATCHES "^Copyright \\(c\\) (.+)$")
    set(licence_holders ${CMAKE_MATCH_1})
  elseif(line MATCHES "^Permission ")
    set(in_text ON)
  endif()
  if(in_text)
    if(line STREQUAL "")
      string(APPEND licence_text " .\n")
    else()
      string(APPEND licence_text " ${line}\n")
    endif()
  endif()
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/copyright CONTENT [=[
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Yarnspin

Files: *
Copyright: @licence_holders@
License: Expat

License: Expat
@licence_text@]=] @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# `cmake --build build --target uninstall` removes what the install rules put
# under CMAKE_INSTALL_PREFIX (and $DESTDIR); `make uninstall PREFIX=...` the same
# under another prefix.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DYARNSPIN_BUILD_DIR=${CMAKE_BINARY_DIR}
          -DYARNSPIN_PREFIX=${CMAKE_INSTALL_PREFIX} -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
  VERBATIM)

# The manual pages must render without a single warning.
add_test(NAME man_pages_lint
         COMMAND ${CMAKE_SOURCE_DIR}/tests/check-man-pages
                 ${CMAKE_SOURCE_DIR}/man/yarnspin.1 ${CMAKE_SOURCE_DIR}/man/yarnspin-local.1
                 ${CMAKE_SOURCE_DIR}/man/yarnspin-board.1)
set_tests_properties(man_pages_lint PROPERTIES LABELS install SKIP_RETURN_CODE 77)

# make install and make uninstall under a scratch DESTDIR. It and the package
# test both install this build, which rewrites its install_manifest.txt: one
# at a time.
add_test(NAME install_and_uninstall
         COMMAND ${CMAKE_SOURCE_DIR}/tests/check-install ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR}
                 ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake ${CMAKE_SOURCE_DIR}/README.md)
set_tests_properties(install_and_uninstall PROPERTIES LABELS install RESOURCE_LOCK install_manifest)

# Without GoogleTest the programs still configure, build and install.
add_test(NAME builds_without_googletest
         COMMAND ${CMAKE_SOURCE_DIR}/tests/check-without-gtest ${CMAKE_COMMAND} ${CMAKE_SOURCE_DIR})
set_tests_properties(builds_without_googletest PROPERTIES LABELS install TIMEOUT 120)
