// Settings files and text sets are outside input: they never set a code or data address, the
// rest of the file still applies and the refusal is logged; a file with a resolution no scan can
// use keeps the resolution; LoadConfig and SaveConfig with paths that cannot be read or written
// succeed and log why.
#include <gtest/gtest.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "file_test_util.h"
#include "driver_dll.h"
#include "host_tools.h"

namespace {

using driver_test::Narrow;

using driver_test::kSection;

std::mutex g_settingsLinesLock;
std::vector<std::string> g_settingsLines;
void __stdcall CollectSettingsLine(const char*, int, const char* text) {
  std::lock_guard<std::mutex> guard(g_settingsLinesLock);
  g_settingsLines.push_back(text);
}

void __stdcall ProgramCallback(uint32_t, int32_t, int32_t) {}

class DriverSettingsFiles : public testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(dll.Loaded());
    ASSERT_EQ(dll.VdxParSet(20003, 1), 0);  // simulation: no device needed
    ASSERT_EQ(dll.VdxParSet(432, 1), 0);
    ASSERT_EQ(dll.VdxParSet(433, reinterpret_cast<intptr_t>(&CollectSettingsLine)), 0);
    ASSERT_EQ(dll.VdxProbe(), 0);
    folder = Narrow(kt_test::MakeTempDir(L"settings-files"));
    Clear();
  }
  void TearDown() override {
    dll.VdxTerminate();
    dll.VdxParSet(433, 0);
    dll.VdxParSet(432, 0);
  }
  static void Clear() {
    std::lock_guard<std::mutex> guard(g_settingsLinesLock);
    g_settingsLines.clear();
  }
  // True when a log line contains every one of `parts`.
  static bool Logged(std::initializer_list<const char*> parts) {
    std::lock_guard<std::mutex> guard(g_settingsLinesLock);
    for (const std::string& line : g_settingsLines) {
      bool all = true;
      for (const char* part : parts) all = all && line.find(part) != std::string::npos;
      if (all) return true;
    }
    return false;
  }
  int Long(int id) {
    int value = -12345;
    EXPECT_EQ(dll.VdxParGet(id, &value), 0) << id;
    return value;
  }
  int SetText(int id, const char* text) { return dll.VdxParSet(id, reinterpret_cast<intptr_t>(text)); }

  DriverDll dll;
  std::string folder;
};

// The address-valued parameters by their API names; the internal version procedure has none.
const char* const kAddressNames[] = {"VDXP_CALLBACK_FUNC", "VDXP_YIELDPROC_KT"};

TEST_F(DriverSettingsFiles, AddressesAreSetByTheProgramOnly) {
  // The program sets the scan callback; no text or file changes it afterwards.
  const intptr_t program = reinterpret_cast<intptr_t>(&ProgramCallback);
  ASSERT_EQ(dll.VdxParSet(269, program), 0);
  for (const char* name : kAddressNames) {
    SCOPED_TRACE(name);
    Clear();
    dll.VdxSetLastError(0);
    EXPECT_EQ(dll.VdxParSetAscii(name, "1094795585"), 5);
    EXPECT_EQ(dll.VdxGetLastError(), 5);
    EXPECT_TRUE(Logged({name, "address"}));
  }
  // The callbacks the program hands over before the probe have no text set at all.
  for (const char* name : {"VDXP_KEYCALLBACK_FUNC", "VDXP_LOADCALLBACK_FUNC", "VDXP_LOGGING_CALLBACK_FUNC"})
    EXPECT_NE(dll.VdxParSetAscii(name, "1094795585"), 0) << name;
  // An ".SDKAPI" section, a plain section naming the members, and the same file through
  // LoadConfig: every address line is skipped and logged, the other lines apply.
  std::string file = folder + "\\addresses.ini";
  std::string sdk = std::string(kSection) + ".SDKAPI";
  for (const char* name : kAddressNames)
    ASSERT_TRUE(WritePrivateProfileStringA(sdk.c_str(), name, "1094795585", file.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA(sdk.c_str(), "VDXP_YRESOLUTION", "120", file.c_str()));
  for (const char* member : {"fnScanCallBack", "fnScanYieldCallBack", "fnVersionProc"})
    ASSERT_TRUE(WritePrivateProfileStringA(kSection, member, "1094795585", file.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA(kSection, "bDecodeMicr", "1", file.c_str()));
  struct Load {
    const char* how;
    int (*run)(DriverSettingsFiles&, const char*);
  };
  const Load loads[] = {
      {"VdxParRestoreFile", [](DriverSettingsFiles& t, const char* f) { return t.dll.VdxParRestoreFile(f); }},
      {"LoadConfig", [](DriverSettingsFiles& t, const char* f) { return t.SetText(186, f); }},
  };
  for (const Load& load : loads) {
    SCOPED_TRACE(load.how);
    ASSERT_EQ(dll.VdxParSet(6, 200), 0);
    ASSERT_EQ(dll.VdxParSet(131, 0), 0);
    Clear();
    EXPECT_EQ(load.run(*this, file.c_str()), 0);
    EXPECT_EQ(Long(6), 120);   // the ".SDKAPI" line beside them
    EXPECT_EQ(Long(131), 1);   // the plain line beside them
    int callback = 0;
    ASSERT_EQ(dll.VdxParGet(269, &callback), 0);
    EXPECT_EQ(callback, int(int32_t(program)));  // still the program's
    for (const char* name : kAddressNames) EXPECT_TRUE(Logged({"SDKAPI line skipped", name})) << name;
    for (const char* member : {"fnScanCallBack", "fnScanYieldCallBack", "fnVersionProc"})
      EXPECT_TRUE(Logged({member, "skipped"})) << member;
  }
  // The program can still set and clear it.
  EXPECT_EQ(dll.VdxParSet(269, 0), 0);
  int callback = -1;
  ASSERT_EQ(dll.VdxParGet(269, &callback), 0);
  EXPECT_EQ(callback, 0);
}

// A resolution below 1 in a file is skipped (no scan could use it); a valid one applies.
TEST_F(DriverSettingsFiles, AResolutionNoScanCanUseIsNotTakenFromAFile) {
  std::string file = folder + "\\resolution.ini";
  ASSERT_TRUE(WritePrivateProfileStringA(kSection, "wXResolution(1)", "-1200", file.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA(kSection, "wYResolution(1)", "0", file.c_str()));
  ASSERT_EQ(dll.VdxParSet(6, 300), 0);
  EXPECT_EQ(dll.VdxParRestoreFile(file.c_str()), 0);
  EXPECT_EQ(Long(6), 300);
  EXPECT_EQ(Long(7), 300);
  EXPECT_TRUE(Logged({"wXResolution(1)=-1200", "skipped"}));
  ASSERT_TRUE(WritePrivateProfileStringA(kSection, "wXResolution(1)", "200", file.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA(kSection, "wYResolution(1)", "200", file.c_str()));
  EXPECT_EQ(dll.VdxParRestoreFile(file.c_str()), 0);
  EXPECT_EQ(Long(6), 200);
  // The text set refuses such a value as any set does.
  EXPECT_EQ(dll.VdxParSetAscii("VDXP_XRESOLUTION", "-1200"), 5);
  EXPECT_EQ(Long(6), 200);
}

// LoadConfig and SaveConfig succeed whatever becomes of the file, and log a file they could not
// read or write.
TEST_F(DriverSettingsFiles, ConfigFilesThatCannotBeReadOrWrittenAreLogged) {
  ASSERT_EQ(dll.VdxParSet(6, 200), 0);
  const std::string missing = folder + "\\missing.ini";
  const std::string unwritable = folder + "\\no-such-folder\\saved.ini";
  const std::string aFolder = folder;  // a folder is no file to read or write
  struct Case {
    int id;
    std::string path;
    const char* line;
  };
  const Case cases[] = {
      {186, missing, "LoadConfig: cannot read"},
      {186, aFolder, "LoadConfig: cannot read"},
      {187, unwritable, "SaveConfig: cannot write"},
      {187, aFolder, "SaveConfig: cannot write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Clear();
    EXPECT_EQ(SetText(c.id, c.path.c_str()), 0);
    EXPECT_TRUE(Logged({c.line, c.path.c_str()}));
  }
  EXPECT_EQ(Long(6), 200);
  EXPECT_EQ(GetFileAttributesA(missing.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
