# Saved fuzz inputs (fuzz/regressions/<target>/) run as an ordinary test in every build: each file
# goes through the fuzz target's entry point once. Included from tests/oracle/CMakeLists.txt.
add_executable(fuzz_regression_tests
  ${PROJECT_SOURCE_DIR}/fuzz/regression_test.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/reader_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/fuzz/table_input.cpp
)
target_include_directories(fuzz_regression_tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
target_link_libraries(fuzz_regression_tests PRIVATE paradox GTest::gtest_main)
target_compile_definitions(fuzz_regression_tests PRIVATE
  MERVO_FUZZ_REGRESSIONS="${PROJECT_SOURCE_DIR}/fuzz/regressions")
gtest_discover_tests(fuzz_regression_tests DISCOVERY_TIMEOUT 60)
