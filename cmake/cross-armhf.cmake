# SPDX-License-Identifier: MIT
# The toolchain of `make cross ARCH=armhf` and `make package ARCH=armhf`:
# Debian's cross compiler (g++-arm-linux-gnueabihf), GoogleTest built from
# Debian's googletest sources with it, and the tests run under qemu-user with
# the cross libraries as the root of their dynamic loader, so no binfmt
# registration and no foreign-architecture packages are needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf)
set(YARNSPIN_DEB_ARCH armhf CACHE STRING "The Debian architecture of the build")
set(YARNSPIN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
