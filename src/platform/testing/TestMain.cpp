// The main of test programs that use the toolkit: the tests run inside a TestToolkit.
#include <gtest/gtest.h>

#include "platform/testing/Testing.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  TestToolkit toolkit(argc, argv);
  return RUN_ALL_TESTS();
}
