# SPDX-License-Identifier: MIT
# The hardening flags of Debian's dpkg-buildflags (with every hardening
# feature on: fortified functions, the stack protector, relro and bindnow;
# gcc builds PIE by default), on yarnspin_build_flags, so the tests run the
# programs as they are packaged. Only its hardening flags are taken: the build
# type keeps choosing the optimisation and debug information. Left out when
# dpkg-buildflags is missing, in sanitizer builds and in Debug builds (a
# multi-configuration generator's Debug configuration too: _FORTIFY_SOURCE
# needs optimisation), or with -DYARNSPIN_HARDEN=OFF.
option(YARNSPIN_HARDEN "Build with the hardening flags of dpkg-buildflags" ON)
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(YARNSPIN_HARDEN AND DPKG_BUILDFLAGS AND yarnspin_sanitize MATCHES "^(|off)$"
   AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(hardening_env DEB_BUILD_MAINT_OPTIONS=hardening=+all)
  if(YARNSPIN_DEB_ARCH)
    list(APPEND hardening_env DEB_HOST_ARCH=${YARNSPIN_DEB_ARCH})
  endif()
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${hardening_env} ${DPKG_BUILDFLAGS} --get ${kind}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*|f(file|debug|macro)-prefix-map=.*)$")
    if(kind STREQUAL "LDFLAGS")
      target_link_options(yarnspin_build_flags INTERFACE "$<$<NOT:$<CONFIG:Debug>>:${flags}>")
    else()
      target_compile_options(yarnspin_build_flags INTERFACE "$<$<NOT:$<CONFIG:Debug>>:${flags}>")
    endif()
  endforeach()
  set(YARNSPIN_HARDENED ON)
  message(STATUS "Hardening flags of dpkg-buildflags: on")
else()
  set(YARNSPIN_HARDENED OFF)
  message(STATUS "Hardening flags of dpkg-buildflags: off")
endif()
