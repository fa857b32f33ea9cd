// The feed source and item count the host asks for, as the driver hears them before the scan
// starts: the manual drop slot is feeding option 2, every other source feeds from the hopper (0).
#include <gtest/gtest.h>

#include <algorithm>

#include "plugin_fixture.h"

using namespace plugin_test;

namespace {

class FeedSourceTest : public PluginFixture {
 protected:
  void SetUp() override { BringUp(); }
};

}  // namespace

TEST_F(FeedSourceTest, ManualDropIsFeedingOptionTwoAndTheCountIsTheMaximum) {
  const struct {
    FeedSource source;
    int count;
    const char* option;
    const char* maximum;
  } cases[] = {
      {FeedSourceManualDrop, 1, "VdxParSet(14, 2)", "VdxParSet(172, 1)"},
      {FeedSourceMainHopper, 3, "VdxParSet(14, 0)", "VdxParSet(172, 3)"},
      {FeedSourceManualDrop, 0, "VdxParSet(14, 2)", "VdxParSet(172, 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    ASSERT_TRUE(hostWrapper.EnableOptions(
        "SN100",
        "<GenericOptions><OptionalDevices><NeedImaging>true</NeedImaging><NeedFrontImage1>true</NeedFrontImage1>"
        "</OptionalDevices></GenericOptions>",
        "<UniqueOptions></UniqueOptions>"));
    host.ClearRecords();
    fake.Reset();
    // The scan start is refused as cancelled: the feeding ends there, with no document to
    // confirm, and the driver's record holds what was set for it.
    fake.SetResult("VdxStartScan", 29);
    ASSERT_TRUE(hostWrapper.StartFeeding("SN100", c.source, c.count));
    ASSERT_TRUE(host.WaitForCalls("DeviceIsIdle", 1, kBound));
    const std::vector<std::string> calls = fake.Calls();
    // Where a call is in the driver's record; the record's size when it is not there.
    auto at = [&](const char* prefix) {
      return size_t(std::find_if(calls.begin(), calls.end(),
                                 [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }) -
                    calls.begin());
    };
    const size_t start = at("VdxStartScan(");
    ASSERT_LT(start, calls.size()) << "the scan was not started";
    EXPECT_LT(at(c.option), start) << c.option << " is not sent before the scan starts";
    EXPECT_LT(at(c.maximum), start) << c.maximum << " is not sent before the scan starts";
    for (const std::string& call : calls) {
      if (call.rfind("VdxParSet(14,", 0) == 0) {
        EXPECT_EQ(c.option, call);
      }
    }
  }
}
