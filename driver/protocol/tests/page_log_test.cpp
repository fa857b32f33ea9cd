// With the registry switch "WriteLog" set, every page the driver reads or writes is dumped to the
// driver log: the pages of the probe and those of later calls.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "inprocess_driver.h"
#include "log_capture.h"
#include "par_exports.h"
#include "registry_key.h"
#include "vdx_log.h"
#include "vdx_parameter_cache.h"

namespace {

std::vector<std::string>& g_log = LogCapture::Lines();

class PageLog : public InProcessDriver {
 protected:
  void SetUp() override {
    InProcessDriver::SetUp();
    ASSERT_NO_FATAL_FAILURE(log.Start());
  }
  void TearDown() override {
    InProcessDriver::TearDown();
    log.Stop();
  }
  static bool Has(const std::string& line) { return std::find(g_log.begin(), g_log.end(), line) != g_log.end(); }
  LogCapture log;
};

}  // namespace

TEST_F(PageLog, PagesOfTheProbeAndLaterCallsAreDumped) {
  std::shared_ptr<kt_emu::ScannerDevice> device;
  ASSERT_EQ(VdxProbeCore(NewDevice("KT-70", &device)), 0);
  for (const char* line : {"InquiryLong----->", "Vendor = \"BRENVIK \"", "InquiryEx----->", "BasicXResolution = 1200",
                           "Mode Select ----->", "MUD = 1200", "ReadServiceData----->", "ReadServiceData<-----",
                           "ReadCartridgeInfoData----->"})
    EXPECT_TRUE(Has(line)) << line;
  // The user page of the probe: every named field, framed.
  for (const char* prefix : {"SleepModeTime = ", "PowerOFFTime = ", "FeatureSelectOnEEPROM = "})
    EXPECT_TRUE(std::any_of(g_log.begin(), g_log.end(), [prefix](const std::string& l) {
      return l.compare(0, std::strlen(prefix), prefix) == 0;
    })) << prefix;
  // A later page write: the maximum paper length of 230 mm as 230000 micrometres.
  kt_emu::DeviceState state = device->State();
  state.user[56] |= 0x80;
  state.user[16] = state.user[17] = state.user[18] = 0;
  state.user[19] = 1;
  device->SetState(state);
  g_log.clear();
  ASSERT_EQ(GetDriver()->ParSet(425, 230), 0);
  EXPECT_EQ(std::count(g_log.begin(), g_log.end(), std::string("MaximumPaperLength = 1h")), 1);  // read
  EXPECT_EQ(std::count(g_log.begin(), g_log.end(), std::string("MaximumPaperLength = 38270h")), 1);  // written
  // The jam position query dumps its diagnostic page.
  g_log.clear();
  char code[8];
  GetDriver()->GetDiagnosticCode(code, 8);
  EXPECT_TRUE(Has("ReceiveDiagnosticData ----->"));
  EXPECT_TRUE(Has("PageCode = 128"));
}

namespace {
IQelSti* g_innerDevice = nullptr;
int g_innerResult = -1;
void __stdcall ProbeOnServiceRead(const char*, int, const char* text) {
  g_log.push_back(text);
  if (g_innerDevice && std::string(text).compare(0, 35, "CDB : 28 00 8C 00 00 00 00 00 80 00") == 0) {
    IQelSti* device = g_innerDevice;
    g_innerDevice = nullptr;
    g_innerResult = VdxProbeCore(device);
  }
}
}  // namespace

// A probe nested inside a command of another probe, once its layer is bound (the trace line of
// a command): the outer stops with 1000, the inner's driver is the one that stays.
TEST_F(PageLog, ProbeNestedInsideACommandOfTheOuterProbe) {
  std::shared_ptr<kt_emu::ScannerDevice> outer, inner;
  IQelSti* outerDevice = NewDevice("KT-70", &outer);
  g_innerDevice = NewDevice("KT-40", &inner);
  g_innerResult = -1;
  GetParameterCache().loggingCallback = &ProbeOnServiceRead;
  VdxLogOpen();
  EXPECT_EQ(VdxProbeCore(outerDevice), 1000);
  GetParameterCache().loggingCallback = &LogCapture::Collect;
  VdxLogOpen();
  EXPECT_EQ(g_innerResult, 0);
  ASSERT_NE(GetDriver(), nullptr);
  uint32_t jams = 0;
  inner->Recorder().Clear();
  EXPECT_EQ(GetDriver()->ParGet(387, &jams), 0);  // the inner driver reaches its device
  EXPECT_EQ(inner->Recorder().Size(), 3u);
  EXPECT_EQ(VdxTerminate(), 0);
}

// Trace texts from the application go into the driver log as they are, not as formats.
TEST_F(PageLog, TraceTextsGoToTheLogAsTheyAre) {
  ASSERT_EQ(VdxProbeCore(NewDevice("KT-70")), 0);
  g_log.clear();
  EXPECT_EQ(VdxParSet(390, reinterpret_cast<intptr_t>("100% %s done")), 0);
  EXPECT_EQ(VdxParSet(391, reinterpret_cast<intptr_t>(L"caf\u00e9")), 0);
  EXPECT_EQ(VdxParSet(391, 0), 5);
  EXPECT_TRUE(Has("100% %s done"));
  EXPECT_TRUE(Has("caf\xc3\xa9"));
}
