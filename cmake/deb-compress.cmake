# SPDX-License-Identifier: MIT
# Run by CPack on the staged package tree before it makes the .deb: Debian
# keeps manual pages, and documents above 4 kB, compressed with gzip -9n.
find_program(GZIP gzip REQUIRED)
file(GLOB_RECURSE compress
     ${CPACK_TEMPORARY_DIRECTORY}/usr/share/man/*.[0-9]
     ${CPACK_TEMPORARY_DIRECTORY}/usr/share/doc/*.md
     ${CPACK_TEMPORARY_DIRECTORY}/usr/share/doc/*/changelog)
foreach(file IN LISTS compress)
  execute_process(COMMAND ${GZIP} -9nf ${file} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
