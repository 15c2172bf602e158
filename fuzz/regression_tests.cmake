# Saved fuzz inputs (fuzz/regressions/<target>/) run as an ordinary test in every build: each file
# goes through the fuzz target's entry point once. Included from tests/oracle/CMakeLists.txt.
function(mervo_fuzz_regression_test target)
  add_executable(fuzz_${target}_regression_tests
    ${PROJECT_SOURCE_DIR}/fuzz/regression_test.cpp
    ${PROJECT_SOURCE_DIR}/fuzz/table_input.cpp
    ${ARGN})
  target_include_directories(fuzz_${target}_regression_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
  target_compile_definitions(fuzz_${target}_regression_tests PRIVATE
    MERVO_FUZZ_REGRESSIONS="${PROJECT_SOURCE_DIR}/fuzz/regressions" MERVO_FUZZ_TARGET="${target}")
  target_link_libraries(fuzz_${target}_regression_tests PRIVATE paradox_internal GTest::gtest_main)
  gtest_discover_tests(fuzz_${target}_regression_tests DISCOVERY_TIMEOUT 60)
endfunction()

mervo_fuzz_regression_test(reader ${PROJECT_SOURCE_DIR}/fuzz/reader_fuzz.cpp)
if(TARGET vell32)
  mervo_fuzz_regression_test(vell ${PROJECT_SOURCE_DIR}/fuzz/vell_fuzz.cpp ${PROJECT_SOURCE_DIR}/fuzz/vell_calls.cpp)
  target_link_libraries(fuzz_vell_regression_tests PRIVATE vell32)
endif()

# The verify-and-rebuild target also runs under a plain mutation driver in this (gcc) build: the
# clang on the machine cannot compile the utility library, so libFuzzer cannot drive it yet.
if(TARGET vell32)
  add_executable(vell_mutation_fuzz
    ${PROJECT_SOURCE_DIR}/fuzz/mutation_driver.cpp
    ${PROJECT_SOURCE_DIR}/fuzz/vell_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/fuzz/vell_calls.cpp
    ${PROJECT_SOURCE_DIR}/fuzz/table_input.cpp)
  target_include_directories(vell_mutation_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
  target_link_libraries(vell_mutation_fuzz PRIVATE paradox vell32)
endif()
