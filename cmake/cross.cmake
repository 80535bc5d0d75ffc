# SPDX-License-Identifier: MIT
# The toolchain of the cross builds (the arm64 and armhf presets, and make
# with ARCH=arm64 or ARCH=armhf): Debian's cross compiler of the target
# YARNSPIN_CROSS_TRIPLE (aarch64-linux-gnu: g++-aarch64-linux-gnu;
# arm-linux-gnueabihf: g++-arm-linux-gnueabihf), GoogleTest built from
# Debian's googletest sources with it, and the tests run under qemu-user with
# the cross libraries as the root of their dynamic loader, so no binfmt
# registration and no foreign-architecture packages are needed.
#   cmake -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/cross.cmake -DYARNSPIN_CROSS_TRIPLE=aarch64-linux-gnu
if(NOT YARNSPIN_CROSS_TRIPLE)
  message(FATAL_ERROR "cmake/cross.cmake builds for -DYARNSPIN_CROSS_TRIPLE=aarch64-linux-gnu, "
                      "arm-linux-gnueabihf or another of Debian's cross triples")
endif()
# Debian's name of the architecture: the package's, and dpkg-buildflags'.
if(NOT YARNSPIN_DEB_ARCH)
  if(YARNSPIN_CROSS_TRIPLE STREQUAL "aarch64-linux-gnu")
    set(YARNSPIN_DEB_ARCH arm64)
  elseif(YARNSPIN_CROSS_TRIPLE STREQUAL "arm-linux-gnueabihf")
    set(YARNSPIN_DEB_ARCH armhf)
  else()
    message(FATAL_ERROR "Debian's architecture of ${YARNSPIN_CROSS_TRIPLE}: -DYARNSPIN_DEB_ARCH=...")
  endif()
endif()
set(YARNSPIN_DEB_ARCH ${YARNSPIN_DEB_ARCH} CACHE STRING "The Debian architecture of the build")
# CMake's checks read this file again in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES YARNSPIN_CROSS_TRIPLE YARNSPIN_DEB_ARCH)

# The triple's first word is the processor, and qemu-user's name for it.
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR ${YARNSPIN_CROSS_TRIPLE})
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${YARNSPIN_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${YARNSPIN_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${YARNSPIN_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CMAKE_SYSTEM_PROCESSOR} -L /usr/${YARNSPIN_CROSS_TRIPLE})
set(YARNSPIN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
