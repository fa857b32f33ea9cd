// The emulated KT-70 and KT-S1 probed through each road the driver has to a scanner: our
// still-image service with plain VdxProbe, and the emulator's IQelSti with VdxProbeEx. The
// emulator's recorder holds what the driver sent.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "driver_dll.h"
#include "emulator_env.h"
#include "emulator_host.h"
#include "host_tools.h"
#include "emulated_qelsti.h"

namespace {

// The probe's commands, in order, for a device whose sleep time still has the factory value:
// TEST UNIT READY and INQUIRY before the layer, then through the layer the device
// initialisation (TEST UNIT READY, SERVICE INQUIRY, TEST UNIT READY, unload, service page,
// cartridge, INQUIRY, vendor page F0, feature page, MODE SELECT with the divisor 1200) and the
// user page, sent back with 720000 for a sleep time of 10000; last the service page of the
// maintenance counter file.
std::vector<std::string> ProbeSequence(bool sleepTimeRewrite) {
  std::vector<std::string> lines = {
      "00 00 00 00 00 00",
      "12 00 00 00 24 00 <- 36",
      "00 00 00 00 00 00",
      "FF 00 CF 00 00 00 00 00 18 00 <- 24",
      "00 00 00 00 00 00",
      "31 00 00 00 00 00 00 00 00 00",
      "28 00 8C 00 00 00 00 00 80 00 <- 128",
      "28 00 96 00 00 00 00 00 10 00 <- 16",
      "12 00 00 00 30 00 <- 48",
      "12 01 F0 00 20 00 <- 32",
      "28 00 8C 00 00 02 00 00 80 00 <- 128",
      "15 10 00 00 0C 00 -> 12: 00 00 00 00 03 06 00 00 04 B0 00 00",
      "28 00 8C 00 00 01 00 00 80 00 <- 128",
  };
  if (sleepTimeRewrite) lines.push_back("2A 00 8C 00 00 01 00 00 80 00 -> 128");
  lines.push_back("28 00 8C 00 00 00 00 00 80 00 <- 128");
  return lines;
}

// The recorded lines without the data of a 128-byte SEND (checked apart).
std::vector<std::string> Shortened(std::vector<std::string> lines) {
  for (std::string& l : lines)
    if (l.compare(0, 5, "2A 00") == 0) l = l.substr(0, l.find(':'));
  return lines;
}

uint32_t SleepTime(kt_emu::ScannerDevice& device) {
  const auto user = device.State().user;
  return (uint32_t(user[12]) << 24) | (uint32_t(user[13]) << 16) | (uint32_t(user[14]) << 8) | user[15];
}

void SetSleepTime(kt_emu::ScannerDevice& device, uint32_t value) {
  kt_emu::DeviceState state = device.State();
  state.user[12] = uint8_t(value >> 24);
  state.user[13] = uint8_t(value >> 16);
  state.user[14] = uint8_t(value >> 8);
  state.user[15] = uint8_t(value);
  device.SetState(state);
}

bool LayerLoaded(const DriverDll& dll, const wchar_t* file) {
  return GetModuleHandleW((dll.folder + L"\\" + file).c_str()) != nullptr;
}

std::string Model() {
  wchar_t model[32] = {};
  GetEnvironmentVariableW(L"KT_EMULATOR_MODEL", model, 32);
  return kt_emu::Narrow(model);
}

}  // namespace

TEST(DriverStillImage, PlainProbeFindsTheScannerAndSendsTheProbeSequence) {
  kt_emu::ScannerDevice* device = ServiceDevice(L"sti.dll");
  ASSERT_NE(device, nullptr) << "the emulator's sti.dll was not loaded";
  SetSleepTime(*device, 10000);
  device->Recorder().Clear();
  DriverDll dll;
  ASSERT_TRUE(dll.Loaded());
  ASSERT_EQ(dll.VdxProbe(), 0);
  EXPECT_EQ(Shortened(CommandLines(*device)), ProbeSequence(true));
  EXPECT_EQ(SleepTime(*device), 720000u);
  bool s1 = Model() == "KT-S1";
  EXPECT_EQ(LayerLoaded(dll, L"QelVSSkerin.DLL"), s1);
  EXPECT_EQ(LayerLoaded(dll, L"QelVSOsprin.DLL"), !s1);

  char names[64] = {};
  EXPECT_EQ(dll.VdxGetScannerName(names), 0);
  EXPECT_STREQ(names, "Brenvik KT-70");
  char name[256] = {}, version[32] = {};
  EXPECT_EQ(dll.VdxGetDriverName(name, version), 0);
  EXPECT_STREQ(name, "Brenvik KT-70");
  EXPECT_STREQ(version, "1.0.0.0");
  EXPECT_EQ(dll.VdxTerminate(), 0);
  EXPECT_FALSE(LayerLoaded(dll, L"QelVSOsprin.DLL") || LayerLoaded(dll, L"QelVSSkerin.DLL"));

  // A second probe: the sleep time is left alone now.
  device->Recorder().Clear();
  ASSERT_EQ(dll.VdxProbe(), 0);
  EXPECT_EQ(CommandLines(*device), ProbeSequence(false));
  EXPECT_EQ(dll.VdxTerminate(), 0);
  EXPECT_EQ(device->Recorder().Size(), ProbeSequence(false).size());  // terminate sends nothing
}

class DriverCallerDevice : public testing::TestWithParam<const char*> {};

TEST_P(DriverCallerDevice, ProbeExThroughTheEmulatorsIQelSti) {
  kt_emu::HostSettings settings{GetParam(), "", kt_test::MakeTempDir(L"caller-state")};
  std::shared_ptr<kt_emu::ScannerDevice> device = kt_emu::CreateDevice(settings);
  ASSERT_TRUE(device);
  IQelSti* qel = kt_emu::CreateEmulatedQelSti(device);
  kt_emu::ScannerDevice* sti = ServiceDevice(L"sti.dll");
  if (sti) sti->Recorder().Clear();

  DriverDll dll;
  ASSERT_TRUE(dll.Loaded());
  VDXPROBEINFO record{0, 0, qel};
  ASSERT_EQ(dll.VdxProbeEx(&record), 0);
  EXPECT_EQ(Shortened(CommandLines(*device)), ProbeSequence(true));
  // The SEND carries the user page with the new sleep time, every other byte as read.
  std::vector<kt_emu::RecordedCommand> sends = device->Recorder().WithOpcode(0x2A, 0x8C);
  ASSERT_EQ(sends.size(), 1u);
  kt_emu::DeviceState defaults = kt_emu::DeviceState::Defaults(device->Profile());
  std::vector<uint8_t> expected(defaults.user.begin(), defaults.user.end());
  expected[12] = 0x00;
  expected[13] = 0x0A;
  expected[14] = 0xFC;
  expected[15] = 0x80;
  EXPECT_EQ(sends[0].dataOut, expected);
  // No still-image or ASPI transport was used.
  if (sti) {
    EXPECT_EQ(sti->Recorder().Size(), 0u);
  }
  bool s1 = std::string(GetParam()) == "KT-S1";
  EXPECT_EQ(LayerLoaded(dll, L"QelVSSkerin.DLL"), s1);
  EXPECT_EQ(LayerLoaded(dll, L"QelVSOsprin.DLL"), !s1);

  // The probe core under its decorated name takes the interface itself.
  device->Recorder().Clear();
  ASSERT_EQ(dll.VdxProbeCore(qel), 0);
  EXPECT_EQ(CommandLines(*device), ProbeSequence(false));
  EXPECT_EQ(dll.VdxTerminate(), 0);
  qel->Release();
}
INSTANTIATE_TEST_SUITE_P(Models, DriverCallerDevice, testing::Values("KT-70", "KT-S1", "KT-40"));

TEST(DriverCallerDevice, DeviceErrorsOfTheInitialisationGive16) {
  kt_emu::HostSettings settings{"KT-70", "", kt_test::MakeTempDir(L"caller-fault")};
  std::shared_ptr<kt_emu::ScannerDevice> device = kt_emu::CreateDevice(settings);
  IQelSti* qel = kt_emu::CreateEmulatedQelSti(device);
  // INQUIRY of the device information fails with a hardware error.
  device->InjectSenseOnCommand(9, kt_emu::Sense::Make(4, 0x44, 0x00));
  DriverDll dll;
  ASSERT_TRUE(dll.Loaded());
  VDXPROBEINFO record{0, 0, qel};
  EXPECT_EQ(dll.VdxProbeEx(&record), 16);
  EXPECT_EQ(dll.VdxParSet(22, 1), 18);
  qel->Release();
}

TEST(DriverStillImage, UnloadingAStartedLibraryEndsItsDriver) {
  kt_emu::ScannerDevice* device = ServiceDevice(L"sti.dll");
  ASSERT_NE(device, nullptr);
  {
    DriverDll dll;
    ASSERT_TRUE(dll.Loaded());
    ASSERT_EQ(dll.VdxProbe(), 0);
  }  // unloaded without VdxTerminate: the library ends the driver object itself
  // The device is free again for the next driver.
  DriverDll again;
  ASSERT_TRUE(again.Loaded());
  EXPECT_EQ(again.VdxProbe(), 0);
  EXPECT_EQ(again.VdxTerminate(), 0);
}
