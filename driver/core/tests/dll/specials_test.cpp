// The special parameters through the exports, as a program uses them: before a probe, with odd
// values, on the emulator's device, after the driver has ended.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>

#include "driver_dll.h"
#include "emulator_host.h"
#include "host_tools.h"
#include "emulated_qelsti.h"

TEST(DriverSpecials, ThroughTheExports) {
  DriverDll dll;
  ASSERT_TRUE(dll.Loaded());
  uint32_t value = 0;
  EXPECT_EQ(dll.VdxParGet(387, &value), 18);  // no driver object yet
  EXPECT_EQ(dll.VdxParSet(176, 0), 18);

  std::wstring state = kt_test::MakeTempDir(L"specials-state");
  kt_emu::HostSettings settings{"KT-70", "", state};
  std::shared_ptr<kt_emu::ScannerDevice> device = kt_emu::CreateDevice(settings);
  IQelSti* qel = kt_emu::CreateEmulatedQelSti(device);
  VDXPROBEINFO record{0, 0, qel};
  ASSERT_EQ(dll.VdxProbeEx(&record), 0);
  kt_emu::DeviceState s = device->State();
  s.SetServiceValue(kt_emu::DeviceState::kFeedJams, 2);
  s.SetServiceValue(kt_emu::DeviceState::kTrackJams, 3);
  s.SetServiceValue(kt_emu::DeviceState::kTrackJams2, 4);
  std::memcpy(s.diagnostic.data(), "P004", 4);
  device->SetState(s);

  EXPECT_EQ(dll.VdxParGet(387, &value), 0);
  EXPECT_EQ(value, 9u);
  EXPECT_EQ(dll.VdxParGet(387, nullptr), 5);
  EXPECT_EQ(dll.VdxParSet(290, 0), 5);  // no text
  EXPECT_EQ(dll.VdxParSet(425, 500), 5);
  EXPECT_EQ(dll.VdxGetLastError(), 5);
  char serial[32] = {};
  EXPECT_EQ(dll.VdxParGet(290, serial), 0);
  EXPECT_STREQ(serial, "K70A000001");
  // The jam position is added to the paper-jam text.
  char text[256] = {};
  int length = sizeof text;
  EXPECT_EQ(dll.VdxFormatString(7, text, &length), 0);
  EXPECT_NE(std::string(text).find("\r\nJam position : P004(Back Cover)"), std::string::npos) << text;
  // A device that fails: the code of its sense, as the export's result and the last error.
  device->InjectSenseOnOpcode(0x28, kt_emu::Sense::Make(4, 0x44, 0x00), 1, 0x8C);
  EXPECT_EQ(dll.VdxParGet(394, &value), 17);
  EXPECT_EQ(dll.VdxGetLastError(), 17);
  EXPECT_EQ(dll.VdxParGet(394, &value), 0);

  EXPECT_EQ(dll.VdxTerminate(), 0);
  EXPECT_EQ(dll.VdxParGet(387, &value), 18);
  length = sizeof text;
  EXPECT_EQ(dll.VdxFormatString(7, text, &length), 0);
  EXPECT_EQ(std::string(text).find("Jam position"), std::string::npos);
  qel->Release();
  kt_test::RemoveTree(state);
}
