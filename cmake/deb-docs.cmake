# SPDX-License-Identifier: MIT
# Run by CPack on the staged package tree before deb-compress.cmake: the
# Debian form of the documents. The project's CHANGELOG.md becomes
# usr/share/doc/yarnspin/changelog (gzipped by deb-compress.cmake), the
# lintian overrides, each with its reason, go to usr/share/lintian/overrides,
# the programs lose their .comment sections, and a cross build gets its
# Depends from the target's libraries.
set(doc ${CPACK_TEMPORARY_DIRECTORY}/usr/share/doc/yarnspin)

# The staged tree is no installation that make uninstall will remove: drop
# the note of the directories that its install made (see install.cmake).
string(MD5 stage_key "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
file(REMOVE ${CPACK_YARNSPIN_BINARY_DIR}/install-made/${stage_key})
if(NOT EXISTS ${doc}/CHANGELOG.md)
  message(FATAL_ERROR "the staged package has no ${doc}/CHANGELOG.md")
endif()
execute_process(
  COMMAND ${CPACK_YARNSPIN_SOURCE_DIR}/tools/debian-changelog ${doc}/CHANGELOG.md
          ${CPACK_PACKAGE_CONTACT}
  OUTPUT_FILE ${doc}/changelog
  COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${doc}/CHANGELOG.md)
set(overrides ${CPACK_TEMPORARY_DIRECTORY}/usr/share/lintian/overrides)
file(MAKE_DIRECTORY ${overrides})
file(COPY_FILE ${CPACK_YARNSPIN_SOURCE_DIR}/cmake/lintian-overrides ${overrides}/yarnspin)
file(CHMOD ${overrides}/yarnspin PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# CPack strips the programs of their symbols; the compilers' notes in
# .comment go as well, as Debian's own packages strip them.
foreach(program yarnspin yarnspin-local yarnspin-board)
  execute_process(
    COMMAND ${CPACK_YARNSPIN_STRIP} --remove-section=.comment
            ${CPACK_TEMPORARY_DIRECTORY}/usr/bin/${program}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# A cross build's dependencies: dpkg-shlibdeps for the target architecture,
# on the cross libraries (the shlibs of Debian's *-ARCH-cross packages), and
# their names as the target knows them: libc6:arm64 is libc6, and
# libgcc-s1-arm64-cross is libgcc-s1.
if(CPACK_YARNSPIN_CROSS_LIBRARIES)
  set(shlibs_dir ${CPACK_TEMPORARY_DIRECTORY}/../shlibdeps)
  file(REMOVE_RECURSE ${shlibs_dir})
  file(MAKE_DIRECTORY ${shlibs_dir}/debian)
  file(WRITE ${shlibs_dir}/debian/control
       "Source: yarnspin\n\nPackage: yarnspin\nArchitecture: ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}\n")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}
            dpkg-shlibdeps -O -l${CPACK_YARNSPIN_CROSS_LIBRARIES}
            ${CPACK_TEMPORARY_DIRECTORY}/usr/bin/yarnspin ${CPACK_TEMPORARY_DIRECTORY}/usr/bin/yarnspin-local
            ${CPACK_TEMPORARY_DIRECTORY}/usr/bin/yarnspin-board
    WORKING_DIRECTORY ${shlibs_dir}
    OUTPUT_VARIABLE shlibs ERROR_VARIABLE shlibs_errors
    COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${shlibs_dir})
  string(REGEX REPLACE "^.*shlibs:Depends=([^\n]*).*$" "\\1" depends "${shlibs}")
  string(REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}" "" depends "${depends}")
  string(REPLACE "-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}-cross" "" depends "${depends}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
  message(STATUS "Depends for ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}: ${depends}")
endif()
