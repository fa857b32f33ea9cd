// Probing through the driver library's exports: the simulated transport, a device that is not
// there, a layer that is incomplete, probes nested too deeply.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "driver_dll.h"
#include "emulator_env.h"
#include "export_table.h"

namespace {

std::vector<std::string>* g_probeLines = nullptr;
void CollectLine(const char* tag, int level, const char* text) {
  if (g_probeLines) g_probeLines->push_back(std::string(tag) + "|" + std::to_string(level) + "|" + text);
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// While it lives, the still-image service has no scanner.
struct StillImageDeviceGone {
  kt_emu::ScannerDevice* device = ServiceDevice(L"sti.dll");
  StillImageDeviceGone() {
    if (device) device->SetGone(true);
  }
  ~StillImageDeviceGone() {
    if (device) device->SetGone(false);
  }
};

}  // namespace

TEST(DriverProbe, SimulationModeProbesAndTerminates) {
  StillImageDeviceGone gone;
  ASSERT_NE(gone.device, nullptr) << "the emulator's sti.dll was not loaded";
  DriverDll dll;
  ASSERT_TRUE(dll.Loaded());
  ASSERT_EQ(dll.VdxParSet(20003, 1), 0);
  EXPECT_EQ(dll.VdxProbe(), 0);
  char name[256] = {};
  EXPECT_EQ(dll.VdxGetDriverName(name, nullptr), 0);
  EXPECT_STREQ(name, "Brenvik KT-70");
  int mode = 0;
  EXPECT_EQ(dll.VdxParGet(22, &mode), 0);  // parameters work on the driver object
  EXPECT_EQ(dll.VdxTerminate(), 0);
  EXPECT_EQ(dll.VdxParSet(22, 1), 18);  // back to "loaded"
  // The pre-probe record survives terminate: the next probes are simulated again, and a probe
  // on a started library replaces the driver object.
  EXPECT_EQ(dll.VdxProbe(), 0);
  EXPECT_EQ(dll.VdxProbe(), 0);
  EXPECT_EQ(dll.VdxTerminate(), 0);
}

TEST(DriverProbe, NoDeviceGives2AndAspiFindsNoAcceptedName) {
  StillImageDeviceGone gone;
  kt_emu::ScannerDevice* aspi = ServiceDevice(L"wnaspi32.dll");
  ASSERT_NE(aspi, nullptr) << "the emulator's wnaspi32.dll was not loaded";
  aspi->Recorder().Clear();
  DriverDll dll;
  ASSERT_TRUE(dll.Loaded());
  EXPECT_EQ(dll.VdxProbe(), 2);
  // The ASPI search asks INQUIRY at every adapter and target; the one scanner answers, but the
  // KT models accept only still-image names.
  EXPECT_EQ(CommandLines(*aspi), (std::vector<std::string>{"12 00 00 00 24 00 <- 36"}));
  EXPECT_EQ(dll.VdxParSet(22, 1), 18);
  EXPECT_EQ(dll.VdxTerminate(), 0);
}

TEST(DriverProbe, IncompleteLayerGives16) {
  DriverDll dll(L"kt_test_layer_incomplete.dll");
  ASSERT_TRUE(dll.Loaded());
  EXPECT_EQ(dll.VdxProbe(), 16);
  EXPECT_EQ(dll.VdxParSet(22, 1), 18);  // the failed probe ran terminate
}

TEST(DriverProbe, MissingLayerGives16) {
  DriverDll dll(L"");
  ASSERT_TRUE(dll.Loaded());
  if (GetFileAttributesW(kt_test::BinPath(L"QelVSOsprin.DLL").c_str()) != INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "a layer lies in the program's folder";
  EXPECT_EQ(dll.VdxProbe(), 16);
}

TEST(DriverProbe, ThirdNestedProbeGives1000) {
  DriverDll dll;
  ASSERT_TRUE(dll.Loaded());
  static DriverDll* s_dll;
  static int s_depth, s_innermost;
  s_dll = &dll;
  s_depth = 0;
  s_innermost = -1;
  std::vector<std::string> lines;
  g_probeLines = &lines;
  // The logging callback probes again from inside the probe, twice deep.
  auto callback = [](const char* tag, int level, const char* text) __stdcall {
    CollectLine(tag, level, text);
    if (std::string(text) == "VdxProbe" && s_depth < 2) {
      ++s_depth;
      int result = s_dll->VdxProbe();
      if (s_innermost < 0) s_innermost = result;
    }
  };
  typedef void(__stdcall * Callback)(const char*, int, const char*);
  ASSERT_EQ(dll.VdxParSet(432, 1), 0);
  ASSERT_EQ(dll.VdxParSet(433, reinterpret_cast<intptr_t>(static_cast<Callback>(callback))), 0);
  EXPECT_EQ(dll.VdxProbe(), 0);
  EXPECT_EQ(s_innermost, 1000);
  EXPECT_TRUE(Contains(lines, "BrenvikDriver|0|VdxProve refcount error"));
  EXPECT_EQ(dll.VdxTerminate(), 0);
  g_probeLines = nullptr;
  dll.VdxParSet(433, 0);
}

// A probe nested inside a probe whose driver object already exists (the logging callback probes
// again when it sees the device-name line): the inner probe's driver stays the started one, the
// outer probe stops with 1000 and neither frees the other's object nor hangs.
TEST(DriverProbe, NestedProbeAfterTheDriverObjectExists) {
  DriverDll dll;
  ASSERT_TRUE(dll.Loaded());
  static DriverDll* s_dll;
  static int s_inner;
  static bool s_nested;
  s_dll = &dll;
  s_inner = -1;
  s_nested = false;
  auto callback = [](const char*, int, const char* text) __stdcall {
    if (!s_nested && std::string(text).compare(0, 9, "devname :") == 0) {
      s_nested = true;
      s_inner = s_dll->VdxProbe();
    }
  };
  typedef void(__stdcall * Callback)(const char*, int, const char*);
  ASSERT_EQ(dll.VdxParSet(432, 1), 0);
  ASSERT_EQ(dll.VdxParSet(433, reinterpret_cast<intptr_t>(static_cast<Callback>(callback))), 0);
  EXPECT_EQ(dll.VdxProbe(), 1000);
  EXPECT_EQ(s_inner, 0);
  dll.VdxParSet(433, 0);
  // The inner probe's driver is the one started: it answers and terminates.
  char name[64] = {};
  EXPECT_EQ(dll.VdxGetScannerName(name), 0);
  EXPECT_STREQ(name, "Brenvik KT-70");
  long value = 0;
  EXPECT_EQ(dll.VdxParGet(22, &value), 0);
  EXPECT_EQ(dll.VdxTerminate(), 0);
  // And the library probes normally afterwards.
  EXPECT_EQ(dll.VdxProbe(), 0);
  EXPECT_EQ(dll.VdxTerminate(), 0);
}
