# SPDX-License-Identifier: MIT
# pdx_add_test: one test program and its tests.
#
#   pdx_add_test(<name>
#     SOURCES <file>...
#     [LIBS <target>...]           linked besides pdx_warnings
#     [GTEST]                      a GoogleTest program: links GTest::gtest
#                                  and registers every test it holds
#                                  (gtest_discover_tests)
#     [ARGS <arg>...]              without GTEST: the command's arguments of
#                                  the one test named <name>
#     [ENVIRONMENT <VAR=value>]    the tests' environment
#     [LABELS <label>]
#     [TIMEOUT <seconds>])         without GTEST: the test's time limit
#
# A GoogleTest program brings its own main() or links GTest::gtest_main in
# LIBS. Its tests are listed at build time, the listing given 60 seconds.
include_guard(GLOBAL)
include(GoogleTest)

function(pdx_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "GTEST" "ENVIRONMENT;LABELS;TIMEOUT" "SOURCES;LIBS;ARGS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "pdx_add_test(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} pdx_warnings)

  set(properties)
  if(arg_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT ${arg_ENVIRONMENT})
  endif()
  if(arg_LABELS)
    list(APPEND properties LABELS ${arg_LABELS})
  endif()

  if(arg_GTEST)
    if(arg_ARGS OR arg_TIMEOUT)
      message(FATAL_ERROR "pdx_add_test(${name}): ARGS and TIMEOUT are for programs without GTEST")
    endif()
    target_link_libraries(${name} PRIVATE GTest::gtest)
    if(properties)
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
    else()
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
    endif()
  else()
    add_test(NAME ${name} COMMAND ${name} ${arg_ARGS})
    if(arg_TIMEOUT)
      list(APPEND properties TIMEOUT ${arg_TIMEOUT})
    endif()
    if(properties)
      set_tests_properties(${name} PROPERTIES ${properties})
    endif()
  endif()
endfunction()
