// What loading the driver library sets up, for the tests that use the driver core in this
// program: the last-error slot.
#include <gtest/gtest.h>

#include "vdx_last_error.h"

namespace {
class DriverCoreEnvironment : public testing::Environment {
 public:
  void SetUp() override { VdxLastErrorAlloc(); }
};
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new DriverCoreEnvironment);
}  // namespace
