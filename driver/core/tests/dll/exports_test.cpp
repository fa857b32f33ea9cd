// The driver library's export table and the calls that work before any probe.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "driver_dll.h"
#include "export_table.h"
#include "host_tools.h"
#include "test_wait.h"

namespace {

// Each export name with its fixed ordinal. The table test compares the whole map, so an export
// that is added, dropped or renumbered fails until this list agrees. Programs can bind by number
// alone, which makes a changed ordinal as breaking as a changed name.
const std::map<std::string, uint16_t> kExports = {
    {"VdxCreateImageClass", 1},
    {"VdxCreateImage", 2},
    {"VdxCreateImageEx", 3},
    {"VdxReleaseImage", 4},
    {"VdxGetLastError", 5},
    {"VdxSetLastError", 6},
    {"VdxGetDriverName", 7},
    {"VdxGetScannerName", 8},
    {"VdxProbe", 10},
    {"VdxTerminate", 13},
    {"VdxUploadFirmware", 53},
    {"VdxProbeEx", 22},
    {"VdxParSet", 30},
    {"VdxParGet", 31},
    {"VdxParGetType", 32},
    {"VdxParGetChoiceFlags", 33},
    {"VdxParGetChoiceCount", 34},
    {"VdxParGetChoice", 35},
    {"VdxParSaveFile", 36},
    {"VdxParRestoreFile", 37},
    {"VdxParGetChoiceLen", 38},
    {"VdxFormatString", 51},
    {"VdxSaveImage", 70},
    {"VdxLoadImage", 71},
    {"VdxGetPageNumber", 72},
    {"VdxSaveImageEx", 73},
    {"VdxCompImage", 75},
    {"VdxDecompImage", 76},
    {"VdxScan", 11},
    {"VdxStartScan", 12},
    {"VdxScanOnePage", 14},
    {"VdxReadPage", 15},
    {"VdxReadBuffer", 16},
    {"VdxGetStatus", 17},
    {"VdxStopScan", 18},
    {"VdxAbortScan", 19},
    {"VdxReadPageStart", 20},
    {"VdxCountOnlyStart", 21},
    {"VdxReadPageEx", 23},
    {"VdxGetFinalPageInformation", 24},
    {"VdxCountOnly", 50},
    {"VdxFlashScannedImage", 52},
    {"VdxInit", 100},
    {"VdxUninit", 101},
    {"?VdxProbeCore@@YGHPAUIQelSti@@@Z", 102},
    {"VdxGetLocale", 103},
    {"VdxSetLocale", 104},
    {"VdxParGetDefault", 110},
    {"VdxParSetDefault", 111},
    {"VdxParSaveValue", 112},
    {"VdxParRestoreValue", 113},
    {"VdxParFlushValue", 114},
    {"VdxParSaveFileA", 115},
    {"VdxParRestoreFileA", 116},
    {"?VdxParSetAscii@@YGHPBD0@Z", 117},
    {"_ResetInkRemainFunc@12", 120},
    {"_VdxLoadImageEx@12", 121},
    // The settings dialogs.
    {"?VdxDrvDialog2@@YGHPAUHINSTANCE__@@PAUHWND__@@H@Z", 9},
    {"VdxDrvSetDialog", 60},
    {"VdxDrvDialog", 61},
    {"GammaDlgFunc", 80},
    {"ImpSpecialFunc", 81},
};

// The settings dialogs' exports that have a name and no fixed ordinal.
const std::set<std::string> kNamedOnly = {
    "_VdxDrvDialog@12", "VdxDrvDialogEx", "?VdxDrvDialogExV1@@YGHPAUHINSTANCE__@@PAUHWND__@@I@Z",
    "?VdxDrvDialogExV2@@YGHPAUHINSTANCE__@@PAUHWND__@@IPAUtagDRVDIALOGINFO@@@Z", "_TagSetAllDefaultFunc@12",
    "_TagSetDefaultFunc@12", "_TagSetAllDefaultChildrenFunc@12", "_TagSetDefaultChildrenFunc@12", "_AboutDialog@12",
    "_AddonSpecialFunc@12", "_TagSetStrImpBmpFileDialog@12", "_IMPRINTERDIALOG_OnOK@12", "_IMPRINTERPAGE_OnOK@12",
    "_ADDONDIALOG_OnOK@12", "_ADDONPAGE_OnOK@12", "_ADDONDIALOG_OnCancel@12", "_ABOUTDIALOG_OnInitDialog@12",
    "_SETDIALOG_OnInitDialog@12", "_SETDIALOG_OnHelp@12", "_SETPAGE_OnHelp@12", "_MICRPAGE_OnHelp@12",
    "_IMPRINTERPAGE_OnHelp@12", "_ADDONPAGE_OnHelp@12", "_OCRPAGE_OnHelp@12", "_OTHERPAGE_OnHelp@12",
    "_UPLOADPROGRESS_OnInitDialog@20", "_UPLOADPROGRESS_OnOK@12", "_UPLOADPROGRESS_OnCancel@12"};

}  // namespace

// The parameter picks the library: false takes the one in this build's folder, true the one in the
// 32-bit tree.
class DriverExportTable : public testing::TestWithParam<bool> {};

TEST_P(DriverExportTable, NamesAndOrdinals) {
  std::wstring path = GetParam() ? kt_test::X86BinPath(L"VeskOsprin.dll") : kt_test::BinPath(L"VeskOsprin.dll");
  // An empty path means there is no such tree to check, so the case is skipped and does not fail.
  if (path.empty()) GTEST_SKIP() << "no 32-bit tree";
  std::vector<kt_test::ExportEntry> entries;
  std::string error;
  ASSERT_TRUE(kt_test::ReadExportTable(path, entries, &error)) << error;
  std::map<std::string, uint16_t> fixed;
  std::set<std::string> namedOnly;
  // Names in kNamedOnly are checked for presence and their ordinal is dropped. Any other name goes
  // to the fixed map, so an export in neither list shows up as a difference from kExports.
  for (const auto& e : kt_test::ExportsByName(entries)) {
    if (kNamedOnly.count(e.first)) namedOnly.insert(e.first);
    else fixed[e.first] = e.second;
  }
  EXPECT_EQ(fixed, kExports);
  EXPECT_EQ(namedOnly, kNamedOnly);
}
INSTANTIATE_TEST_SUITE_P(Builds, DriverExportTable, testing::Values(false, true));

TEST(DriverExports, BindByNameAndAliasesAreOneFunction) {
  DriverDll dll;
  ASSERT_TRUE(dll.Loaded());
  for (const auto& e : kExports) EXPECT_NE(dll.Proc(e.first.c_str()), nullptr) << e.first;
  // The decorated names are the only names of those two functions.
  EXPECT_EQ(dll.Proc("VdxProbeCore"), nullptr);
  // GetProcAddress matches the exact exported text, so the plain spelling finds nothing.
  EXPECT_EQ(dll.Proc("VdxParSetAscii"), nullptr);
  EXPECT_EQ(dll.Proc("VdxLoadImageEx"), nullptr);
  // Equal addresses show that the two names lead to one entry point, not to two copies that could
  // drift apart.
  EXPECT_EQ(dll.Proc("VdxParSaveFileA"), dll.Proc("VdxParSaveFile"));
  EXPECT_EQ(dll.Proc("VdxParRestoreFileA"), dll.Proc("VdxParRestoreFile"));
  // MAKEINTRESOURCEA passes a number in place of a name, so this looks up ordinal 22, which
  // kExports gives to VdxProbeEx.
  EXPECT_EQ(dll.Proc(MAKEINTRESOURCEA(22)), dll.Proc("VdxProbeEx"));
}

TEST(DriverExports, NamesLocaleAndLifeCycleWithoutAProbe) {
  DriverDll dll;
  ASSERT_TRUE(dll.Loaded());
  // Start, stop and terminate each answer 0 even though no probe has made a driver object.
  EXPECT_EQ(dll.VdxInit(7), 0);
  EXPECT_EQ(dll.VdxUninit(), 0);
  EXPECT_EQ(dll.VdxTerminate(), 0);
  char name[256] = "untouched", version[32] = "untouched";
  EXPECT_EQ(dll.VdxGetDriverName(nullptr, version), 0);
  EXPECT_STREQ(version, "untouched");  // nothing written without a name buffer
  EXPECT_EQ(dll.VdxGetDriverName(name, version), 0);
  EXPECT_STREQ(name, "Brenvik KT-70");
  EXPECT_STREQ(version, "1.0.0.0");
  char names[64];
  // The fill makes visible how far the call writes.
  std::memset(names, 'x', sizeof names);
  EXPECT_EQ(dll.VdxGetScannerName(names), 0);
  // Three names of 13 characters with a null each take 42 bytes, and one more null ends the list:
  // 43. The explicit length is needed because a string built from the bare literal would stop at
  // the first null.
  EXPECT_EQ(std::string(names, 43), std::string("Brenvik KT-70\0Brenvik KT-40\0Brenvik KT-S1\0\0", 43));
  EXPECT_EQ(names[43], 'x');
  EXPECT_EQ(dll.VdxGetLocale(), 1033);
  // The call answers 0 although the locale stays as it was, so its result does not tell a caller
  // that the locale changed.
  EXPECT_EQ(dll.VdxSetLocale(1041), 0);
  EXPECT_EQ(dll.VdxGetLocale(), 1033);  // no localizer: nothing changes
}

TEST(DriverExports, PreProbeParameters) {
  DriverDll dll;
  ASSERT_TRUE(dll.Loaded());
  // Parameters set before a probe fall into three groups: 0 for an accepted one, 5 for a refused
  // value, such as 417 with 0, and 18, whose text is "Driver is not started.", for an id that
  // needs a driver object or is not known at this stage.
  struct Case {
    int id;
    intptr_t value;
    int result;
  } cases[] = {
      {415, 1, 0},   {417, 0, 5},    {418, 0, 0},   {419, 0, 0},   {427, 1, 0},  {20002, 1, 0},
      {20003, 0, 0}, {432, 0, 0},    {433, 0, 0},   {434, 0, 0},   {435, 1, 0},  {22, 1, 18},
      {183, 0, 18},  {0, 0, 18},     {10323, 0, 18},
  };
  for (const Case& c : cases) EXPECT_EQ(dll.VdxParSet(c.id, c.value), c.result) << c.id;
  // The table left 415 at 1; this puts it back to 0 before the folder checks.
  EXPECT_EQ(dll.VdxParSet(415, 0), 0);

  // 416: a trailing backslash is added and the folder is made.
  std::wstring parent = kt_test::MakeTempDir(L"logdir");
  char ansi[MAX_PATH];
  // Parameter 416 takes its text as a pointer carried in the integer value, in the ANSI code page,
  // so the wide path is converted first.
  WideCharToMultiByte(CP_ACP, 0, (parent + L"\\made").c_str(), -1, ansi, MAX_PATH, nullptr, nullptr);
  EXPECT_EQ(dll.VdxParSet(416, reinterpret_cast<intptr_t>(ansi)), 0);
  EXPECT_NE(GetFileAttributesA(ansi), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(dll.VdxParSet(416, 0), 5);  // no folder text
  // With the backslash and the closing null the text would take 261 characters, one more than
  // MAX_PATH.
  std::string tooLong(259, 'a');         // 259 characters leave no room for the backslash
  EXPECT_EQ(dll.VdxParSet(416, reinterpret_cast<intptr_t>(tooLong.c_str())), 5);

  int type = 0;
  EXPECT_EQ(dll.VdxParGetType(427, &type), 0);
  EXPECT_EQ(type, 4);
  // Cleared so that the 4 expected next cannot be left over from the call before.
  type = 0;
  EXPECT_EQ(dll.VdxParGetType(20002, &type), 0);
  EXPECT_EQ(type, 4);
  EXPECT_EQ(dll.VdxParGetType(22, &type), 18);
  int value = 0;
  EXPECT_EQ(dll.VdxParGet(22, &value), 18);
  EXPECT_EQ(dll.VdxParGetChoiceCount(22, &value), 18);
  EXPECT_EQ(dll.VdxParSetAscii("VDXP_MODE", "1"), 18);
  EXPECT_EQ(dll.VdxParSaveFile("x.ini"), 18);
  EXPECT_EQ(dll.VdxParRestoreFile("x.ini"), 18);
  // Resets and value stores do nothing without a driver object.
  EXPECT_EQ(dll.VdxParSetDefault(0), 0);
  EXPECT_EQ(dll.VdxParSaveValue(0), 0);
  EXPECT_EQ(dll.VdxParRestoreValue(0), 0);
  EXPECT_EQ(dll.VdxParFlushValue(0), 0);
}

TEST(DriverExports, ProbeExWithoutARecordIsRefused) {
  DriverDll dll;
  ASSERT_TRUE(dll.Loaded());
  EXPECT_EQ(dll.VdxProbeEx(nullptr), 5);
  EXPECT_EQ(dll.VdxGetLastError(), 5);
}

// Carries the library to the second thread and its reading back. The test starts seen at -1, so a
// 0 can only come from the thread itself.
struct LastErrorProbe {
  DriverDll* dll;
  int seen;
};

static DWORD WINAPI ReadLastErrorThread(void* p) {
  auto* c = static_cast<LastErrorProbe*>(p);
  c->seen = c->dll->VdxGetLastError();
  // Stores a different code on this thread; the first thread must still read its own 1002
  // afterwards, which a shared slot would have turned into 7.
  c->dll->VdxSetLastError(7);
  return 0;
}

TEST(DriverExports, LastErrorIsPerThread) {
  DriverDll dll;
  ASSERT_TRUE(dll.Loaded());
  dll.VdxSetLastError(1002);
  EXPECT_EQ(dll.VdxGetLastError(), 1002);
  LastErrorProbe ctx{&dll, -1};
  HANDLE t = CreateThread(nullptr, 0, ReadLastErrorThread, &ctx, 0, nullptr);
  // The wait must end before seen is read, and the thread uses objects on this test's stack.
  ASSERT_TRUE(kt_test::Awaited(t, "the thread reading its last error"));
  CloseHandle(t);
  EXPECT_EQ(ctx.seen, 0);  // a thread that never stored a code reads 0
  EXPECT_EQ(dll.VdxGetLastError(), 1002);
}

TEST(DriverExports, FormatStringCases) {
  DriverDll dll;
  ASSERT_TRUE(dll.Loaded());
  struct Case {
    int code;
    // Size of the buffer in characters, closing null included: a length of 3 cuts the text of code
    // 17 to "Sc", while "OK" just fits.
    int length;
    const char* text;  // expected buffer
  } cases[] = {
      {18, 64, "Driver is not started."},
      {14, 64, "User cancelled operation."},
      {29, 64, "User cancelled operation."},
      {1, 64, ""},
      {17, 3, "Sc"},
      {0, 3, "OK"},
      {102, 64, "Invalid cdb"},
      {9999, 64, ""},
  };
  for (const Case& c : cases) {
    char buffer[64];
    // With the buffer full of x, an expected empty text passes only if the call really wrote a
    // null at the start.
    std::memset(buffer, 'x', sizeof buffer);
    // The call takes a pointer to the length, so each case hands over a copy and the table stays
    // as written.
    int length = c.length;
    EXPECT_EQ(dll.VdxFormatString(c.code, buffer, &length), 0) << c.code;
    EXPECT_STREQ(buffer, c.text) << c.code;
  }
  // A null buffer asks for the length alone. The answer leaves out the closing null: 2 for "OK"
  // and 22 for "Driver is not started.", so a caller allocates one more.
  int length = 0;
  EXPECT_EQ(dll.VdxFormatString(0, nullptr, &length), 0);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(dll.VdxFormatString(18, nullptr, &length), 0);
  EXPECT_EQ(length, 22);
  // Without a length pointer there is neither a size nor a place for the answer, and the call
  // gives 5.
  EXPECT_EQ(dll.VdxFormatString(0, nullptr, nullptr), 5);
  char untouched[4] = "abc";
  length = 0;
  EXPECT_EQ(dll.VdxFormatString(18, untouched, &length), 0);  // length below 1: nothing written
  EXPECT_STREQ(untouched, "abc");
}
