# SPDX-License-Identifier: MIT
# A rule that the build enforces, checked by breaking it: a snippet of
# tests/build_rules/ is compiled with the compile command of one of the
# project's sources (its layer's view, its warnings, -Werror), once keeping
# the rule, which must build, and once breaking it (YARNSPIN_BREAK_THE_RULE),
# which must fail with the rule's diagnostic.
#   cmake -DBUILD_DIR=build -DSOURCE_DIR=. -DRULE=NAME -P cmake/check-build-rules.cmake
# The lock rule says so and stops, skipped, when the compiler has no lock
# analysis.
cmake_minimum_required(VERSION 3.25)
foreach(variable BUILD_DIR SOURCE_DIR RULE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check-build-rules.cmake needs -D${variable}=...")
  endif()
endforeach()

# Each rule: the source whose command it borrows, its snippet, the diagnostic.
if(RULE STREQUAL "layers")
  set(borrowed story/story_screens.cpp)
  set(snippet include_from_above.cpp)
  set(diagnostic "sysop/sysop_screens.h")
elseif(RULE STREQUAL "dropped-failure")
  set(borrowed files/appending_file.cpp)
  set(snippet dropped_failure.cpp)
  set(diagnostic "nodiscard")
elseif(RULE STREQUAL "unlocked-write")
  set(borrowed line/serial_line.cpp)
  set(snippet unlocked_write.cpp)
  set(diagnostic "requires holding mutex")
else()
  message(FATAL_ERROR "no build rule '${RULE}'")
endif()

file(REAL_PATH ${BUILD_DIR} build_dir)
file(REAL_PATH ${SOURCE_DIR} source_dir)
set(borrowed ${source_dir}/${borrowed})
set(snippet ${source_dir}/tests/build_rules/${snippet})
file(READ ${build_dir}/compile_commands.json commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(command "")
foreach(index RANGE ${last})
  string(JSON file GET "${commands}" ${index} file)
  file(REAL_PATH ${file} file)
  if(file STREQUAL borrowed)
    string(JSON command GET "${commands}" ${index} command)
    string(JSON directory GET "${commands}" ${index} directory)
    break()
  endif()
endforeach()
if(command STREQUAL "")
  message(FATAL_ERROR "${borrowed} is not in ${build_dir}/compile_commands.json")
endif()

# The borrowed command with the snippet for its source, checked only for
# syntax and meaning: no object file, no dependency file.
separate_arguments(words UNIX_COMMAND "${command}")
set(compile "")
set(skip_next FALSE)
foreach(word IN LISTS words)
  if(skip_next)
    set(skip_next FALSE)
  elseif(word MATCHES "^-(o|MF|MT|MQ)$")
    set(skip_next TRUE)
  elseif(word MATCHES "^-(c|MD|MMD)$" OR word STREQUAL borrowed)
  else()
    list(APPEND compile "${word}")
  endif()
endforeach()
if(RULE STREQUAL "unlocked-write" AND NOT compile MATCHES "-Wthread-safety")
  message("this build's compiler has no lock analysis (-Wthread-safety): the clang build "
          "(make test's tsan pass) checks the rule")
  return()
endif()
# Warnings are errors, as in the test passes' builds (-Werror=format-security
# alone is not that).
list(FIND compile -Werror werror)
if(werror EQUAL -1)
  list(APPEND compile -Werror)
endif()

execute_process(COMMAND ${compile} -fsyntax-only ${snippet}
                WORKING_DIRECTORY ${directory} RESULT_VARIABLE kept_status
                OUTPUT_VARIABLE kept_output ERROR_VARIABLE kept_output)
if(NOT kept_status EQUAL 0)
  message(FATAL_ERROR "${snippet} keeping the rule does not build:\n${kept_output}")
endif()
execute_process(COMMAND ${compile} -fsyntax-only -DYARNSPIN_BREAK_THE_RULE ${snippet}
                WORKING_DIRECTORY ${directory} RESULT_VARIABLE broken_status
                OUTPUT_VARIABLE broken_output ERROR_VARIABLE broken_output)
if(broken_status EQUAL 0)
  message(FATAL_ERROR "${snippet} breaking the rule '${RULE}' builds")
endif()
string(FIND "${broken_output}" "${diagnostic}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "${snippet} breaking the rule '${RULE}' fails, but not with "
                      "\"${diagnostic}\":\n${broken_output}")
endif()
message("the rule '${RULE}' holds: breaking it fails with \"${diagnostic}\"")
