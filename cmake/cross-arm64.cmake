# SPDX-License-Identifier: MIT
# The toolchain of `make cross ARCH=arm64` and `make package ARCH=arm64`:
# Debian's cross compiler (g++-aarch64-linux-gnu), GoogleTest built from
# Debian's googletest sources with it, and the tests run under qemu-user with
# the cross libraries as the root of their dynamic loader, so no binfmt
# registration and no foreign-architecture packages are needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
set(YARNSPIN_DEB_ARCH arm64 CACHE STRING "The Debian architecture of the build")
set(YARNSPIN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(YARNSPIN_E2E_UNDER_QEMU ON CACHE BOOL "Build and run the end-to-end tests in a cross build")
