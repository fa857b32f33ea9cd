// Sets that change other parameters, the driver's registry settings or its switches, as an
// application sees them through the exported calls; the INI file's ".SDKAPI" section loading
// further files; text sets of every kind of parameter.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "file_test_util.h"
#include "driver_dll.h"
#include "host_tools.h"
#include "probed_driver.h"
#include "process_lock.h"
#include "registry_guard.h"

namespace {

using driver_test::Narrow;

using driver_test::kGeneralKey;
using driver_test::kSection;

class ParameterEffects : public ProbedDriverTest {};

// Each set, then every value it changes, read back at once.
TEST_F(ParameterEffects, SetsChangeTheParametersTheyStandFor) {
  struct Effect {
    int id;
    int value;
  };
  struct Case {
    int id;
    intptr_t value;
    const char* text;  // the value of a text set
    std::vector<Effect> effects;
  };
  const Case cases[] = {
      {131, 1, nullptr, {{131, 1}}},                           // bDecodeMicr
      {236, 1, nullptr, {{235, 1}, {236, 1}}},                 // bMicrRemoveSpace → nMicrSpaceFormat
      {236, 0, nullptr, {{235, 0}, {236, 0}}},
      {1046, 3, nullptr, {{280, 160}, {281, 128}, {1046, 3}}},  // sensitivity → the two MICR levels
      {1046, 7, nullptr, {{280, 192}, {281, 192}, {1046, 7}}},
      {60, 1, nullptr, {{60, 1}}},                              // bImprint
      {66, 1, nullptr, {{225, 1}, {66, 1}}},                    // bImpSmallFont → nImpCharFont
      {66, 0, nullptr, {{225, 0}, {66, 0}}},
      {284, 0, "0042", {{73, 42}}},                             // counter text → its number
      {7, 100, nullptr, {{6, 100}, {7, 100}}},                  // one resolution for both directions
      {426, 0, nullptr, {{426, 0}}},                            // the callback lock's switch
      {426, 1, nullptr, {{426, 1}}},
  };
  for (const Case& c : cases) {
    int code = c.text ? SetText(c.id, c.text) : dll.VdxParSet(c.id, c.value);
    ASSERT_EQ(code, 0) << c.id;
    for (const Effect& e : c.effects) EXPECT_EQ(Long(e.id), e.value) << "after " << c.id << ": id " << e.id;
  }
  // The number sets the text, and the public imprint text is checked.
  ASSERT_EQ(dll.VdxParSet(73, 7), 0);
  EXPECT_EQ(Text(284), "7");
  EXPECT_EQ(SetText(62, "No.<C5> <MDY>"), 0);
  EXPECT_EQ(Text(62), "No.<C5> <MDY>");
  EXPECT_EQ(SetText(62, "<C0>"), 5);
  EXPECT_EQ(Text(62), "No.<C5> <MDY>");
  // A sensitivity beyond the table changes nothing.
  EXPECT_EQ(dll.VdxParSet(1046, 9), 5);
  EXPECT_EQ(Long(280), 192);
  // The add-on counter reset is a command of the driver object.
  EXPECT_EQ(dll.VdxParSet(347, 1), 0);
}

TEST_F(ParameterEffects, TraceSwitchesLiveInTheRegistry) {
  // "Trace Log" is shared with the trace tests of the other test programs of the run.
  kt_test::ProcessLock traceSwitch(L"Local\\KtTestsDriverTraceLogSwitch");
  ASSERT_TRUE(traceSwitch.Held());
  // The driver's own key: whatever the test changes there is put back, also when it fails.
  kt_test::RegistryKeyGuard general(HKEY_CURRENT_USER, kGeneralKey);
  kt_test::RegistryValueGuard traceLog(HKEY_CURRENT_USER, kGeneralKey, "Trace Log");
  kt_test::RegistryValueGuard traceLogFile(HKEY_CURRENT_USER, kGeneralKey, "Trace Log File");
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kGeneralKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  std::unique_ptr<std::remove_pointer<HKEY>::type, decltype(&RegCloseKey)> keyCloser(key, &RegCloseKey);
  auto dword = [&](const char* name) {
    DWORD value = 77, size = sizeof value;
    return RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS
               ? int(value)
               : -1;
  };
  auto text = [&](const char* name) {
    char value[300] = {};
    DWORD size = sizeof value;
    RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
    return std::string(value);
  };
  RegDeleteValueA(key, "Trace Log");
  RegDeleteValueA(key, "Trace Log File");
  EXPECT_EQ(Long(227), 0);
  EXPECT_EQ(Text(228), "");
  ASSERT_EQ(dll.VdxParSet(227, 1), 0);
  EXPECT_EQ(dword("Trace Log"), 1);
  EXPECT_EQ(Long(227), 1);
  ASSERT_EQ(SetText(228, "C:\\trace\\api.log"), 0);
  EXPECT_EQ(text("Trace Log File"), "C:\\trace\\api.log");
  EXPECT_EQ(Text(228), "C:\\trace\\api.log");
  // Resetting every parameter keeps them.
  ASSERT_EQ(dll.VdxParSetDefault(0), 0);
  EXPECT_EQ(Long(227), 1);
  EXPECT_EQ(Text(228), "C:\\trace\\api.log");
  ASSERT_EQ(dll.VdxParSet(227, 0), 0);
  EXPECT_EQ(dword("Trace Log"), 0);
  EXPECT_EQ(Long(227), 0);
}

// A ".SDKAPI" line that loads its own file again: the loading stops at its depth limit.
TEST_F(ParameterEffects, ConfigFilesLoadAndSaveAndNestingStops) {
  std::string folder = Narrow(kt_test::MakeTempDir(L"effects-config"));
  std::string saved = folder + "\\saved.ini";
  ASSERT_EQ(dll.VdxParSet(6, 300), 0);
  ASSERT_EQ(SetText(187, saved.c_str()), 0);  // SaveConfig
  EXPECT_EQ(Text(187), "");
  char value[32] = {};
  GetPrivateProfileStringA(kSection, "wXResolution(1)", "", value, sizeof value, saved.c_str());
  EXPECT_STREQ(value, "300");
  ASSERT_EQ(dll.VdxParSet(6, 100), 0);
  ASSERT_EQ(SetText(186, saved.c_str()), 0);  // LoadConfig
  EXPECT_EQ(Long(6), 300);
  // A file that loads itself stops at the depth limit; a missing file or one that cannot be
  // written changes nothing, and the set succeeds all the same.
  std::string self = folder + "\\self.ini";
  std::string sdk = std::string(kSection) + ".SDKAPI";
  ASSERT_TRUE(WritePrivateProfileStringA(sdk.c_str(), "VDXP_LOAD_CONFIG_FILE", self.c_str(), self.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA(sdk.c_str(), "VDXP_YRESOLUTION", "120", self.c_str()));
  EXPECT_EQ(SetText(186, self.c_str()), 0);
  EXPECT_EQ(Long(6), 120);
  EXPECT_EQ(SetText(186, (folder + "\\missing.ini").c_str()), 0);
  EXPECT_EQ(Long(6), 120);
  EXPECT_EQ(SetText(187, (folder + "\\no-such-folder\\saved.ini").c_str()), 0);
  EXPECT_EQ(dll.VdxParRestoreFile(self.c_str()), 0);
  EXPECT_EQ(SetText(186, ""), 0);
  // File names past the system's path limit never reach the profile calls.
  for (size_t length : {300u, 1000u, 100000u}) {
    std::string name = folder + "\\" + std::string(length, 'n') + ".ini";
    EXPECT_EQ(SetText(187, name.c_str()), 0) << length;
    EXPECT_EQ(SetText(186, name.c_str()), 0) << length;
    EXPECT_EQ(dll.VdxParSaveFile(name.c_str()), 4) << length;
    EXPECT_EQ(dll.VdxParRestoreFile(name.c_str()), 0) << length;
  }
  EXPECT_EQ(Long(6), 120);
}

// Text sets reach integers, arrays and texts alike (no rational parameter has a public name).
TEST_F(ParameterEffects, TextSetsReachEveryKindOfParameter) {
  ASSERT_EQ(dll.VdxParSetAscii("VDXP_XRESOLUTION", "120"), 0);
  EXPECT_EQ(Long(7), 120);
  ASSERT_EQ(dll.VdxParSet(131, 1), 0);
  ASSERT_EQ(dll.VdxParSetAscii("VDXP_MICR_USERSENSITIVITY", "5"), 0);
  EXPECT_EQ(Long(280), 192);
  ASSERT_EQ(dll.VdxParSetAscii("VDXP_GAMMAGRAY_FRONT", "1 2 3"), 0);
  std::vector<int> table(256, -1);
  ASSERT_EQ(dll.VdxParGet(238, table.data()), 0);
  EXPECT_EQ((std::vector<int>{table[0], table[1], table[2], table[3]}), (std::vector<int>{1, 2, 3, 0}));
  ASSERT_EQ(dll.VdxParSet(60, 1), 0);
  ASSERT_EQ(dll.VdxParSetAscii("VDXP_IMPSTRING", "<TIME>"), 0);
  EXPECT_EQ(Text(62), "<TIME>");
  EXPECT_EQ(dll.VdxParSetAscii("VDXP_IMPSTRING", "<C99>"), 5);
}

}  // namespace

namespace {

// The pictures beside the scan modes: a bitmap of five 12 x 12 images at 4 bits per pixel.
TEST(ModePictures, BitmapResourceOfTheDriver) {
  DriverDll dll;
  ASSERT_TRUE(dll.Loaded());
  HRSRC found = FindResourceA(dll.module, "MODE", MAKEINTRESOURCEA(2));  // RT_BITMAP
  ASSERT_NE(found, nullptr);
  const BITMAPINFOHEADER* info = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(dll.module, found)));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->biWidth, 60);
  EXPECT_EQ(info->biHeight, 12);
  EXPECT_EQ(info->biBitCount, 4);
}

}  // namespace
