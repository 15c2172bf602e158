# mervo_add_test(<name> <source>... [LIBS <target>...] [MAIN <target>] [DEFINES <NAME=value>...]
#                [RUNS <target>...] [ENVIRONMENT <VAR=value>...])
#
# One GoogleTest program and its tests: the sources, linked with GoogleTest, GoogleMock and LIBS;
# MAIN is the library with main() (GoogleTest's unless named); DEFINES are compile definitions;
# RUNS are programs the tests start, built first; ENVIRONMENT is set for every test. Each test of
# the program becomes a ctest test of its own.
include(GoogleTest)

function(mervo_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "MAIN" "LIBS;DEFINES;RUNS;ENVIRONMENT")
  if(NOT arg_MAIN)
    set(arg_MAIN GTest::gtest_main)
  endif()
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} ${arg_MAIN} GTest::gmock GTest::gtest)
  if(arg_DEFINES)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINES})
  endif()
  if(arg_RUNS)
    add_dependencies(${name} ${arg_RUNS})
  endif()
  # Listing the tests starts the program; under the sanitizers on a busy machine that is slow.
  set(properties)
  if(arg_ENVIRONMENT)
    set(properties PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 ${properties})
endfunction()
