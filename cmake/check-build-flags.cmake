# SPDX-License-Identifier: MIT
# Reads a build's compile_commands.json: every source of the project is
# compiled with the project's warnings, and no other source (GoogleTest's, in
# a cross build) with any of the project's flags: its warnings, -Werror or the
# sanitizers.
#   cmake -DBUILD_DIR=build -DSOURCE_DIR=. -P cmake/check-build-flags.cmake
# Sources that CMake generates in the build directory (each header compiled
# on its own) are left out: they build with their targets' usage requirements.
cmake_minimum_required(VERSION 3.25)
foreach(variable BUILD_DIR SOURCE_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check-build-flags.cmake needs -D${variable}=...")
  endif()
endforeach()
file(REAL_PATH ${BUILD_DIR} build_dir)
file(REAL_PATH ${SOURCE_DIR} source_dir)
file(READ ${build_dir}/compile_commands.json commands)
string(JSON count LENGTH "${commands}")

# -Wconversion stands for the project's warnings: GoogleTest's own flags
# have -Wall, -Wextra and -Wshadow but not it.
set(project_marks -Wconversion)
set(foreign_marks -Wconversion -Wpedantic -Werror "-fsanitize=[a-z,]+")

set(own 0)
set(foreign 0)
set(failures "")
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON file GET "${commands}" ${index} file)
  string(JSON command GET "${commands}" ${index} command)
  file(REAL_PATH ${file} file)
  separate_arguments(words UNIX_COMMAND "${command}")
  cmake_path(IS_PREFIX build_dir ${file} in_build)
  cmake_path(IS_PREFIX source_dir ${file} in_source)
  if(in_build)
    continue()
  elseif(in_source)
    math(EXPR own "${own} + 1")
    foreach(mark IN LISTS project_marks)
      if(NOT mark IN_LIST words)
        string(APPEND failures "${file} is compiled without ${mark}\n")
      endif()
    endforeach()
  else()
    math(EXPR foreign "${foreign} + 1")
    foreach(mark IN LISTS foreign_marks)
      foreach(word IN LISTS words)
        if(word MATCHES "^${mark}$")
          string(APPEND failures "${file}, not the project's, is compiled with ${word}\n")
        endif()
      endforeach()
    endforeach()
  endif()
endforeach()

if(own EQUAL 0)
  string(APPEND failures "no source of the project in ${build_dir}/compile_commands.json\n")
endif()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "${own} sources of the project with its flags, ${foreign} others without them")
