// The callback registry: one registration per callback type.
#include <gtest/gtest.h>

#include "NarvTestSupport.h"

namespace narvtest {
namespace {

NarvResult callback(uint32_t, uint32_t, void*) { return 0; }

using Callbacks = EngineTest;

TEST_F(Callbacks, ARegistrationLastsUntilANullFunctionRemovesIt) {
  char buffer[268] = {};
  char other[16] = {};
  EXPECT_EQ(NarvRegisterCallback(0, 23, 0, sizeof buffer, buffer, callback), 0);
  EXPECT_EQ(NarvRegisterCallback(0, 7, 1, sizeof other, other, callback), 0);
  EXPECT_EQ(NarvCallbackRegistered(23), 1);
  EXPECT_EQ(NarvCallbackRegistered(7), 1);
  EXPECT_EQ(NarvCallbackRegistered(8), 0);
  // A second registration of a type replaces the first.
  EXPECT_EQ(NarvRegisterCallback(0, 23, 5, sizeof other, other, callback), 0);
  EXPECT_EQ(NarvCallbackRegistered(23), 1);

  EXPECT_EQ(NarvRegisterCallback(0, 23, 0, sizeof buffer, buffer, nullptr), 0);
  EXPECT_EQ(NarvCallbackRegistered(23), 0);
  EXPECT_EQ(NarvCallbackRegistered(7), 1);  // other types keep theirs
  // Removing what is not registered succeeds, every time.
  EXPECT_EQ(NarvRegisterCallback(0, 23, 0, sizeof buffer, buffer, nullptr), 0);
  EXPECT_EQ(NarvRegisterCallback(0, 23, 0, sizeof buffer, buffer, nullptr), 0);
  EXPECT_EQ(NarvCallbackRegistered(23), 0);
  EXPECT_EQ(NarvRegisterCallback(0, 7, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(NarvCallbackRegistered(7), 0);
}

TEST_F(Callbacks, AListHandleOrAMissingBufferIsRefusedAndChangesNothing) {
  char buffer[268] = {};
  ASSERT_EQ(NarvRegisterCallback(0, 23, 0, sizeof buffer, buffer, callback), 0);
  EXPECT_EQ(NarvRegisterCallback(5, 23, 0, sizeof buffer, buffer, nullptr), code(mervo::Code::kInvalidArgument));
  EXPECT_EQ(NarvCallbackRegistered(23), 1);
  EXPECT_EQ(NarvRegisterCallback(0, 9, 0, 268, nullptr, callback), code(mervo::Code::kInvalidArgument));
  EXPECT_EQ(NarvCallbackRegistered(9), 0);
  // A registration without a buffer is fine when its length is 0.
  EXPECT_EQ(NarvRegisterCallback(0, 9, 0, 0, nullptr, callback), 0);
  EXPECT_EQ(NarvCallbackRegistered(9), 1);
}

TEST_F(Callbacks, StoppingTheEngineDropsEveryRegistration) {
  ASSERT_EQ(start(""), 0);
  char buffer[268] = {};
  ASSERT_EQ(NarvRegisterCallback(0, 23, 0, sizeof buffer, buffer, callback), 0);
  ASSERT_EQ(NarvStopEngine(), 0);
  EXPECT_EQ(NarvCallbackRegistered(23), 0);
}

}  // namespace
}  // namespace narvtest
