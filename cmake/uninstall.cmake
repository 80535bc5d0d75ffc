# SPDX-License-Identifier: MIT
# Removes an installation of this build: cmake -DYARNSPIN_BUILD_DIR=build
# -DYARNSPIN_PREFIX=/usr/local -P cmake/uninstall.cmake, with DESTDIR in the
# environment when the installation was staged.
#
# The list of files is what the install rules put under the prefix now: the
# build is installed into a scratch directory and each file found there is
# removed from the real prefix. So nothing depends on a manifest that a later
# install or package run may have overwritten, and nothing but those files
# goes. Of the directories, the project's own (share/yarnspin,
# share/doc/yarnspin) and those that the install made (as install.cmake noted
# in build/install-made/: under the prefix, the prefix itself and those above
# it, such as a DESTDIR that did not exist) are removed, and only when empty.
if(NOT YARNSPIN_BUILD_DIR OR NOT YARNSPIN_PREFIX)
  message(FATAL_ERROR "uninstall.cmake needs -DYARNSPIN_BUILD_DIR=... and -DYARNSPIN_PREFIX=...")
endif()
if(NOT EXISTS ${YARNSPIN_BUILD_DIR}/cmake_install.cmake)
  message(FATAL_ERROR "${YARNSPIN_BUILD_DIR} holds no configured build: run make first")
endif()

get_filename_component(YARNSPIN_BUILD_DIR ${YARNSPIN_BUILD_DIR} ABSOLUTE)
string(RANDOM LENGTH 8 suffix)
set(stage ${YARNSPIN_BUILD_DIR}/uninstall-stage-${suffix})
file(REMOVE_RECURSE ${stage})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${stage}
          ${CMAKE_COMMAND} --install ${YARNSPIN_BUILD_DIR} --prefix ${YARNSPIN_PREFIX}
  OUTPUT_QUIET
  RESULT_VARIABLE staged)
if(NOT staged EQUAL 0)
  file(REMOVE_RECURSE ${stage})
  message(FATAL_ERROR "cannot list the installed files (is the build complete? run make first)")
endif()

set(staged_prefix ${stage}${YARNSPIN_PREFIX})
set(real_prefix $ENV{DESTDIR}${YARNSPIN_PREFIX})
file(GLOB_RECURSE installed RELATIVE ${staged_prefix} ${staged_prefix}/*)
file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${staged_prefix} ${staged_prefix}/*)
set(own_dirs "")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY ${staged_prefix}/${entry} AND entry MATCHES "(^|/)yarnspin(/|$)")
    list(APPEND own_dirs ${entry})
  endif()
endforeach()
file(REMOVE_RECURSE ${stage})
string(MD5 stage_key "${staged_prefix}")
file(REMOVE ${YARNSPIN_BUILD_DIR}/install-made/${stage_key})

foreach(file IN LISTS installed)
  if(EXISTS ${real_prefix}/${file} OR IS_SYMLINK ${real_prefix}/${file})
    message(STATUS "Removing: ${real_prefix}/${file}")
    file(REMOVE ${real_prefix}/${file})
  endif()
endforeach()

string(MD5 key "${real_prefix}")
set(record ${YARNSPIN_BUILD_DIR}/install-made/${key})
if(EXISTS ${record})
  file(STRINGS ${record} made_dirs)
  list(APPEND own_dirs ${made_dirs})
  list(REMOVE_DUPLICATES own_dirs)
  file(REMOVE ${record})
endif()

# The record names the directories under the prefix relative to it, and the
# prefix and those above it that the install made as absolute paths.
set(paths "")
foreach(dir IN LISTS own_dirs)
  if(NOT IS_ABSOLUTE "${dir}")
    set(dir "${real_prefix}/${dir}")
  endif()
  cmake_path(NORMAL_PATH dir)
  string(REGEX REPLACE "(.)/$" "\\1" dir "${dir}")
  list(APPEND paths "${dir}")
endforeach()
# Deepest first, so that share/yarnspin/sample-board goes before share/yarnspin
# and the prefix before the directory above it.
list(SORT paths ORDER DESCENDING)
foreach(dir IN LISTS paths)
  file(GLOB left ${dir}/* ${dir}/.*)
  if(IS_DIRECTORY ${dir} AND NOT IS_SYMLINK ${dir} AND NOT left)
    message(STATUS "Removing: ${dir}/")
    file(REMOVE_RECURSE ${dir})
  endif()
endforeach()
