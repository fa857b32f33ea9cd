// The dispatcher as a client application uses it: VdxHub loaded by name, its exports bound by
// name, the families' driver libraries found under the maker folder of "ProgramFilesDir".
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "export_table.h"
#include "hang_guard.h"
#include "process_lock.h"
#include "host_tools.h"
#include "registry_guard.h"
#include "text_convert.h"
#include "file_text.h"
#include "vdx_family.h"

namespace {

// The exports are called through signatures of pointer-sized integers, with pointers cast to
// intptr_t. In a 32-bit program a __stdcall function removes its own arguments from the stack, so
// the type used must have as many parameters as the export: _VdxLoadImageEx@12 takes 12 bytes,
// three arguments of 4, hence Fn3.
typedef intptr_t(__stdcall* Fn0)();
typedef intptr_t(__stdcall* Fn1)(intptr_t);
typedef intptr_t(__stdcall* Fn2)(intptr_t, intptr_t);
typedef intptr_t(__stdcall* Fn3)(intptr_t, intptr_t, intptr_t);
typedef intptr_t(__stdcall* Fn4)(intptr_t, intptr_t, intptr_t, intptr_t);

const wchar_t kVersionKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion";

std::string Slurp(const std::wstring& path) {
  return kt_test::FileText(path);
}

// Splits at line feeds and drops whatever follows the last one: "a\nb" gives just "a", and an
// empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// "ProgramFilesDir" is the machine's: a test that changes it holds this lock across the
// processes while it runs, and puts the value back.
struct ProgramFilesDirHold : kt_test::ProcessLock {
  ProgramFilesDirHold() : kt_test::ProcessLock(L"Local\\KtTestsProgramFilesDir") {}
};

// A null folder deletes the value instead of writing it. Writing under HKEY_LOCAL_MACHINE needs
// the rights for it; when the key cannot be opened, the function returns silently and the value
// stays as it was.
void SetProgramFilesDir(const std::wstring* folder) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kVersionKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  // The size of a REG_SZ value is given in bytes and includes the terminating zero: a folder of 10
  // characters is written as 22 bytes.
  if (folder)
    RegSetValueExW(key, L"ProgramFilesDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder->c_str()),
                   DWORD((folder->size() + 1) * sizeof(wchar_t)));
  else
    RegDeleteValueW(key, L"ProgramFilesDir");
  RegCloseKey(key);
}

// Sets an environment variable for the life of the object. The destructor deletes the variable and
// does not bring back an earlier value. Only the pointer to the name is kept, so the name must
// outlive the object, as a literal does.
class EnvironmentValue {
 public:
  EnvironmentValue(const wchar_t* name, const std::wstring& value) : m_name(name) {
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~EnvironmentValue() { SetEnvironmentVariableW(m_name, nullptr); }

 private:
  const wchar_t* m_name;
};

// Loads a copy of VdxHub.dll from the given folder and calls its exports by name. A failed copy or
// load shows only as a null module, so a test checks that first; the call helpers need a loaded
// module and a name that it exports.
class Hub {
 public:
  explicit Hub(const std::wstring& folder) {
    const std::wstring path = folder + L"\\VdxHub.dll";
    CopyFileW(kt_test::BinPath(L"VdxHub.dll").c_str(), path.c_str(), FALSE);
    module = LoadLibraryW(path.c_str());
  }
  ~Hub() {
    if (module) FreeLibrary(module);
  }
  template <class Fn>
  Fn Get(const char* name) const {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  int Call0(const char* name) const { return int(Get<Fn0>(name)()); }
  int Call1(const char* name, intptr_t a) const { return int(Get<Fn1>(name)(a)); }
  int Call2(const char* name, intptr_t a, intptr_t b) const { return int(Get<Fn2>(name)(a, b)); }
  int ProbeEx(const char* model) const { return Call1("VdxProbeEx", reinterpret_cast<intptr_t>(model)); }
  // Public so that a test can unload the library early; setting it to null then keeps the
  // destructor from freeing it a second time.
  HMODULE module = nullptr;
};

// The maker folder of a test with the fake family libraries where the table looks for them.
class HubTest : public testing::Test {
 public:
  // The lock is checked before the registry is touched. ProgramFilesDir then points at the
  // temporary root, which makes the still empty maker folder below it the place where the families
  // are looked for.
  void SetUp() override {
    ASSERT_TRUE(hold_.Held());
    root_ = kt_test::MakeTempDir(L"hub");
    ASSERT_FALSE(root_.empty());
    maker_ = root_ + L"\\Brenvik Electronics";
    CreateDirectoryW(maker_.c_str(), nullptr);
    log_ = root_ + L"\\calls.txt";
    SetProgramFilesDir(&root_);
  }
  // Places the fake library `variant`\`library` at `subfolder` of the maker folder.
  void Place(const wchar_t* subfolder, const wchar_t* library, const wchar_t* variant = L"full") {
    // CreateDirectoryW makes a single level, so the maker folder must exist already. A failed
    // ASSERT leaves only this helper: the test is marked as failed but runs on.
    const std::wstring folder = maker_ + L"\\" + subfolder;
    CreateDirectoryW(folder.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(kt_test::BinPath(std::wstring(L"families\\") + variant + L"\\" + library).c_str(),
                          (folder + L"\\" + library).c_str(), FALSE));
  }
  void PlaceAll() {
    Place(L"KT140", L"BrenvikKt.dll");
    Place(L"KT60", L"VeskTarn.dll");
    Place(L"KT305j", L"VeskMorva.dll");
    Place(L"KT70", L"VeskOsprin.dll");  // a fake under the KT-70 family's name
    Place(L"KT120", L"VeskRavlin.dll");
  }
  // The fakes write this log when KT_FAMILY_LOG names it, so a test that reads it sets that
  // variable before it probes.
  std::vector<std::string> Calls() { return Lines(Slurp(log_)); }

  // Declared before programFiles_ and therefore destroyed after it: the old registry value is put
  // back while the lock is still held.
  ProgramFilesDirHold hold_;
  kt_test::RegistryValueGuard programFiles_{HKEY_LOCAL_MACHINE, kVersionKey, L"ProgramFilesDir"};
  std::wstring root_, maker_, log_;
};

// The ten cached values a family's driver receives when it is loaded, in order.
std::vector<std::string> Pushed(const std::string& library, const std::string& folder = "") {
  // Id 416 carries the folder and takes two log lines, one for the call and one for its text, so
  // the ten values give eleven lines. The other ids are expected with 0, as when the client has
  // set none of them.
  std::vector<std::string> lines;
  for (const char* id : {"415", "416", "418", "419", "435", "427", "20003", "432", "433", "434"}) {
    if (std::string(id) == "416") {
      lines.push_back(library + " VdxParSet 416");
      lines.push_back(library + " text " + folder);
    } else {
      lines.push_back(library + " VdxParSet " + id + " 0");
    }
  }
  return lines;
}

// The emulated scanner behind sti.dll keeps its state, its line and its lock in a folder; the
// default one is shared by every program that names none (a firmware upload there unplugs the
// scanner for a while): this program's scanner is its own.
class EmulatorStateOfItsOwn : public testing::Environment {
 public:
  void SetUp() override {
    SetEnvironmentVariableW(L"KT_EMULATOR_STATE", kt_test::MakeTempDir(L"hub-emu").c_str());
  }
};
// Registered during static initialization, so its SetUp runs before the first test and before a
// test loads a driver. GoogleTest owns the object and deletes it.
testing::Environment* const kEmulatorState = testing::AddGlobalTestEnvironment(new EmulatorStateOfItsOwn);

}  // namespace

TEST(HubExports, NamesAndOrdinals) {
  std::vector<kt_test::ExportEntry> entries;
  ASSERT_TRUE(kt_test::ReadExportTable(kt_test::BinPath(L"VdxHub.dll"), entries));
  // Names and ordinals are both fixed here, because a client can bind to an export by either. The
  // numbers have gaps, such as 23 and 24.
  const std::map<std::string, uint16_t> expected = {
      {"VdxCreateImageClass", 1}, {"VdxCreateImage", 2}, {"VdxCreateImageEx", 3}, {"VdxReleaseImage", 4},
      {"VdxGetLastError", 5}, {"VdxSetLastError", 6}, {"VdxGetDriverName", 7}, {"VdxGetScannerName", 8},
      {"?VdxDrvDialog2@@YGHPAUHINSTANCE__@@PAUHWND__@@H@Z", 9}, {"VdxProbe", 10}, {"VdxScan", 11},
      {"VdxStartScan", 12}, {"VdxTerminate", 13}, {"VdxScanOnePage", 14}, {"VdxReadPage", 15}, {"VdxReadBuffer", 16},
      {"VdxGetStatus", 17}, {"VdxStopScan", 18}, {"VdxAbortScan", 19}, {"VdxReadPageStart", 20},
      {"VdxCountOnlyStart", 21}, {"_VdxLoadImageEx@12", 22}, {"VdxProbe2", 25}, {"VdxGetDeviceList", 26},
      {"VdxParSet", 30}, {"VdxParGet", 31}, {"VdxParGetType", 32}, {"VdxParGetChoiceFlags", 33},
      {"VdxParGetChoiceCount", 34}, {"VdxParGetChoice", 35}, {"VdxParSaveFile", 36}, {"VdxParRestoreFile", 37},
      {"VdxParGetChoiceLen", 38}, {"VdxCountOnly", 50}, {"VdxFormatString", 51}, {"VdxFlashScannedImage", 52},
      {"VdxUploadFirmware", 53}, {"VdxDrvSetDialog", 60}, {"VdxDrvDialog", 61}, {"VdxSaveImage", 70},
      {"VdxLoadImage", 71}, {"VdxGetPageNumber", 72}, {"VdxSaveImageEx", 73}, {"VdxCompImage", 75},
      {"VdxDecompImage", 76}, {"GammaDlgFunc", 80}, {"ImpSpecialFunc", 81}, {"VdxProbeEx", 90},
      {"VdxExecCommand", 91}};
  // A map silently drops a repeated key, so the count catches a name entered twice in the list
  // above.
  EXPECT_EQ(49u, expected.size());
  // Whole maps are compared: an additional name fails the test just as a missing or renumbered one
  // does.
  EXPECT_EQ(expected, kt_test::ExportsByName(entries));
}

// The maker folder is copied only when it fits with its terminating zero.
TEST_F(HubTest, TheMakerFolderFitsWithItsZeroOrIsRefused) {
  const std::string folder = kt_test::Narrow(maker_);
  // Room for the folder, its zero and one guard byte. With a folder of 40 characters the buffer
  // has 42 bytes: a capacity of 40 is refused, 41 is accepted and fills bytes 0 to 40, and byte 41
  // must still be 'x'.
  std::vector<char> buffer(folder.size() + 2, 'x');
  EXPECT_EQ(1000, GetMakerProgramFolder(buffer.data(), DWORD(folder.size())));
  // A refusal must leave the buffer untouched, without a shortened folder in it.
  EXPECT_EQ(std::string(buffer.size(), 'x'), std::string(buffer.begin(), buffer.end()));
  ASSERT_EQ(0, GetMakerProgramFolder(buffer.data(), DWORD(folder.size() + 1)));
  EXPECT_EQ(folder, std::string(buffer.data()));
  EXPECT_EQ('x', buffer[folder.size() + 1]);
}

TEST_F(HubTest, AnswersBeforeAnyProbe) {
  Hub hub(root_);
  ASSERT_TRUE(hub.module);
  // With no family current there is no driver to forward to, and the dispatcher answers 1000
  // itself. The two image-creating exports below answer 0 instead.
  EXPECT_EQ(1000, hub.Call0("VdxGetStatus"));
  EXPECT_EQ(1000, hub.Call0("VdxTerminate"));
  EXPECT_EQ(0, int(hub.Get<Fn4>("VdxCreateImageClass")(1, 1, 1, 1)));
  EXPECT_EQ(0, int(hub.Get<Fn4>("VdxCreateImageEx")(1, 1, 1, 1)));
  // The 5 set here does not come back: without a family the read answers 1000, not a stored value.
  hub.Get<Fn1>("VdxSetLastError")(5);
  EXPECT_EQ(1000, hub.Call0("VdxGetLastError"));
  EXPECT_EQ(1000, int(hub.Get<Fn3>("?VdxDrvDialog2@@YGHPAUHINSTANCE__@@PAUHWND__@@H@Z")(0, 0, 0)));
  EXPECT_EQ(1000, int(hub.Get<Fn3>("_VdxLoadImageEx@12")(0, 0, 0)));
  // The parameter cache: the pre-probe ids 0, 417 5, anything else 1000.
  EXPECT_EQ(5, hub.Call2("VdxParSet", 417, 0));
  EXPECT_EQ(0, hub.Call2("VdxParSet", 415, 1));
  EXPECT_EQ(1000, hub.Call2("VdxParSet", 6, 300));
  EXPECT_EQ(5, hub.Call2("VdxParSet", 416, 0));  // a null folder text
  // A text of 300 characters is refused with the same 5 as a null one.
  const std::string tooLong(300, 'x');
  EXPECT_EQ(5, hub.Call2("VdxParSet", 416, reinterpret_cast<intptr_t>(tooLong.c_str())));
  const std::string folder = kt_test::Narrow(root_) + "\\debug";
  EXPECT_EQ(0, hub.Call2("VdxParSet", 416, reinterpret_cast<intptr_t>(folder.c_str())));
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(folder.c_str()));  // made at once
}

TEST_F(HubTest, ProbeTriesTheFamiliesInOrderAndForwardsToTheOneThatAnswers) {
  PlaceAll();
  EnvironmentValue log(L"KT_FAMILY_LOG", log_);
  // Only the last family in the order is told to succeed, so the probe has to load and reject the
  // four before it.
  EnvironmentValue probe(L"KT_FAMILY_PROBE_VeskRavlin", L"0");
  Hub hub(root_);
  ASSERT_TRUE(hub.module);
  const std::string folder = kt_test::Narrow(root_) + "\\debug";
  // The parameters are set before the probe because the cached values are handed to a driver when
  // it is loaded, ahead of its VdxProbe.
  ASSERT_EQ(0, hub.Call2("VdxParSet", 416, reinterpret_cast<intptr_t>(folder.c_str())));
  ASSERT_EQ(0, hub.Call2("VdxParSet", 20002, 7));  // reaches each driver as 427
  // Checks two answers in one: ProbeEx with a null model must give 1000, and only then is VdxProbe
  // called, whose 0 is what the assertion wants. Any other answer to the null model yields -1 and
  // fails.
  ASSERT_EQ(0, hub.ProbeEx(nullptr) == 1000 ? hub.Call0("VdxProbe") : -1);
  EXPECT_EQ(1002, hub.Call0("VdxProbe"));  // a family is current: it stays
  EXPECT_EQ(1002, hub.ProbeEx("KT-70"));
  EXPECT_EQ(1002, int(hub.Get<Fn3>("VdxGetDeviceList")(1, 2, 3)));
  EXPECT_EQ(0, hub.Call0("VdxGetStatus"));
  EXPECT_EQ(0, hub.Call2("VdxParSet", 6, 300));
  EXPECT_EQ(0, int(hub.Get<Fn3>("VdxStartScan")(0, 1, 2)));
  ASSERT_EQ(0, hub.Call0("VdxTerminate"));
  // GetModuleHandleW adds no reference, so asking does not keep the library loaded. The full path
  // matters, since it matches this copy and not a library of the same name from another folder.
  EXPECT_EQ(nullptr, GetModuleHandleW((maker_ + L"\\KT120\\VeskRavlin.dll").c_str()));
  EXPECT_EQ(1000, hub.Call0("VdxGetStatus"));

  std::vector<std::string> expected;
  // The client gave the folder without a closing backslash; the drivers are expected to receive it
  // with one.
  const std::string withSlash = folder + "\\";
  for (const char* library : {"BrenvikKt", "VeskTarn", "VeskMorva", "VeskOsprin", "VeskRavlin"}) {
    for (std::string line : Pushed(library, withSlash)) {
      // The 7 stored under 20002 replaces the default 0 of id 427 for each family, including those
      // whose probe fails.
      if (line == std::string(library) + " VdxParSet 427 0") line = std::string(library) + " VdxParSet 427 7";
      expected.push_back(line);
    }
    expected.push_back(std::string(library) + " VdxProbe");
  }
  for (const char* line : {"VeskRavlin VdxGetStatus", "VeskRavlin VdxParSet 6 300", "VeskRavlin VdxStartScan 0 1 2",
                           "VeskRavlin VdxTerminate"})
    expected.push_back(line);
  // The log must match line for line: five families with eleven parameter lines and one probe each
  // make 60, and the four forwarded calls make 64. The repeated probes answered with 1002 must
  // therefore leave no line, and no VdxTerminate is expected for the four rejected families.
  EXPECT_EQ(expected, Calls());
}

// The outcomes of one probe or device list each, against the libraries placed for it.
TEST_F(HubTest, ProbeOutcomes) {
  // One row per outcome. The lambdas capture nothing and so convert to plain function pointers;
  // place receives the fixture and call the loaded hub. In the results, 1001 means that no usable
  // library was found, while 2 is the answer of a fake that was loaded and probed.
  struct Case {
    const char* what;
    void (*place)(HubTest&);
    int (*call)(const Hub&);
    int result;
    const char* loadedAfter;  // a library path under the maker folder still loaded after the call
  } cases[] = {
      {"no family of that name", [](HubTest&) {}, [](const Hub& h) { return h.ProbeEx("KT-7"); }, 1001, nullptr},
      {"model names are compared with their case", [](HubTest& t) { t.PlaceAll(); },
       [](const Hub& h) { return h.ProbeEx("kt-70"); }, 1001, nullptr},
      {"a blank after the name", [](HubTest& t) { t.PlaceAll(); }, [](const Hub& h) { return h.ProbeEx("KT-140 "); },
       1001, nullptr},
      {"no library anywhere", [](HubTest&) {}, [](const Hub& h) { return h.ProbeEx("TAR"); }, 1001, nullptr},
      {"a failed probe leaves nothing loaded", [](HubTest& t) { t.Place(L"KT60", L"VeskTarn.dll"); },
       [](const Hub& h) { return h.ProbeEx("KT-20"); }, 2, nullptr},
      {"a library without GammaDlgFunc is refused and freed",
       [](HubTest& t) { t.Place(L"KT60", L"VeskTarn.dll", L"nogamma"); },
       [](const Hub& h) { return h.ProbeEx("TARN"); }, 1001, nullptr},
      {"KT-305j found in the KT2410 folder", [](HubTest& t) { t.Place(L"KT2410", L"VeskMorva.dll"); },
       [](const Hub& h) { return h.ProbeEx("MORVA") == 2 ? 77 : -1; }, 77, nullptr},
      {"no VdxProbe2 ends the second probe at the KT-120 family",
       [](HubTest& t) {
         // VeskMorva.dll is placed as a complete fake on purpose: if the search went on past the
         // KT-120 family, its 2 would come back instead of 1001.
         t.Place(L"KT120", L"VeskRavlin.dll", L"noprobe2");
         t.Place(L"KT305j", L"VeskMorva.dll");
       },
       [](const Hub& h) { return int(h.Get<Fn2>("VdxProbe2")(1, 2)); }, 1001, nullptr},
      {"the second probe tries three families and returns the last result",
       [](HubTest& t) { t.PlaceAll(); }, [](const Hub& h) { return int(h.Get<Fn2>("VdxProbe2")(1, 2)); }, 2, nullptr},
      {"the device list of the KT-120 family", [](HubTest& t) { t.Place(L"KT120", L"VeskRavlin.dll"); },
       [](const Hub& h) { return int(h.Get<Fn3>("VdxGetDeviceList")(4, 5, 6)); }, 0, nullptr},
      {"no device list without its entry", [](HubTest& t) { t.Place(L"KT120", L"VeskRavlin.dll", L"noprobe2"); },
       [](const Hub& h) { return int(h.Get<Fn3>("VdxGetDeviceList")(4, 5, 6)); }, 1001, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from an empty maker folder and no log. Windows does not delete a DLL that is
    // still loaded, so this relies on the hub of the row before having been unloaded at the end of
    // its loop pass.
    kt_test::RemoveTree(maker_);
    // Place makes only the subfolder, so its parent has to be there again.
    CreateDirectoryW(maker_.c_str(), nullptr);
    DeleteFileW(log_.c_str());
    c.place(*this);
    EnvironmentValue log(L"KT_FAMILY_LOG", log_);
    Hub hub(root_);
    ASSERT_TRUE(hub.module);
    EXPECT_EQ(c.result, c.call(hub));
    // The four paths are checked in each row, even where nothing was placed: whether the call
    // succeeded or failed, no family library may stay loaded.
    for (const wchar_t* path : {L"\\KT120\\VeskRavlin.dll", L"\\KT60\\VeskTarn.dll", L"\\KT305j\\VeskMorva.dll",
                                L"\\KT2410\\VeskMorva.dll"})
      EXPECT_EQ(nullptr, GetModuleHandleW((maker_ + path).c_str())) << kt_test::Narrow(path);
    EXPECT_EQ(1000, hub.Call0("VdxGetStatus"));  // no family became current
  }
}

TEST_F(HubTest, WithoutProgramFilesDirOnlyBareNamesAreTried) {
  PlaceAll();
  // The libraries are still in the maker folder, but with the value deleted the dispatcher has no
  // path that leads to them.
  SetProgramFilesDir(nullptr);
  Hub hub(root_);
  ASSERT_TRUE(hub.module);
  EXPECT_EQ(1001, hub.ProbeEx("KT-60"));  // no VeskTarn.dll on the search path
  // A library beside the program is found by its bare name.
  ASSERT_TRUE(CopyFileW(kt_test::BinPath(L"families\\full\\VeskTarn.dll").c_str(), (root_ + L"\\VeskTarn.dll").c_str(),
                        FALSE));
  // Adds the root folder to the process's DLL search path, which is what lets the bare name be
  // found.
  SetDllDirectoryW(root_.c_str());
  // The 2 comes from the fake's own probe and so proves that the library was loaded; 1001 would
  // mean that it was not found.
  EXPECT_EQ(2, hub.ProbeEx("KT-60"));
  // The search path belongs to the whole process; null restores the default order for the tests
  // that follow.
  SetDllDirectoryW(nullptr);
}

TEST_F(HubTest, AFailedTerminateKeepsTheFamily) {
  Place(L"KT60", L"VeskTarn.dll");
  EnvironmentValue probe(L"KT_FAMILY_PROBE_VeskTarn", L"0");
  // 17 stands out from the codes the dispatcher gives in these tests, so seeing it below shows
  // that the driver's own answer was passed on.
  EnvironmentValue terminate(L"KT_FAMILY_TERMINATE_VeskTarn", L"17");
  Hub hub(root_);
  ASSERT_TRUE(hub.module);
  ASSERT_EQ(0, hub.ProbeEx("KT-60"));
  EXPECT_EQ(17, hub.Call0("VdxTerminate"));
  EXPECT_EQ(0, hub.Call0("VdxGetStatus"));  // still forwarded
  EXPECT_NE(nullptr, GetModuleHandleW((maker_ + L"\\KT60\\VeskTarn.dll").c_str()));
  // Unloading the dispatcher frees the family's library, whatever its terminate answers.
  FreeLibrary(hub.module);
  // The library is already unloaded; a null module stops the Hub destructor from freeing it again.
  hub.module = nullptr;
  EXPECT_EQ(nullptr, GetModuleHandleW((maker_ + L"\\KT60\\VeskTarn.dll").c_str()));
}

// The real KT-70 driver library under its family's folder, over the emulated scanner: the hub
// binds every entry it needs, probes through it and forwards the calls that follow.
TEST_F(HubTest, TheRealKt70DriverLoadsAndAnswersThroughTheHub) {
  const std::wstring folder = maker_ + L"\\KT70";
  CreateDirectoryW(folder.c_str(), nullptr);
  // Place would bring the fake of the same name from the families folder, so the real library is
  // copied here directly from the build's folder.
  ASSERT_TRUE(CopyFileW(kt_test::BinPath(L"VeskOsprin.dll").c_str(), (folder + L"\\VeskOsprin.dll").c_str(), FALSE));
  Hub hub(root_);
  ASSERT_TRUE(hub.module);
  ASSERT_EQ(0, hub.ProbeEx("KT-70"));
  EXPECT_NE(nullptr, GetModuleHandleW((folder + L"\\VeskOsprin.dll").c_str()));
  EXPECT_EQ(0, hub.Call2("VdxParSet", 6, 300));
  // Starts at 0 so that the 300 can only come from the driver, which writes it through the address
  // passed as an integer.
  int32_t resolution = 0;
  EXPECT_EQ(0, hub.Call2("VdxParGet", 6, reinterpret_cast<intptr_t>(&resolution)));
  EXPECT_EQ(300, resolution);
  EXPECT_EQ(0, hub.Call0("VdxGetStatus"));
  ASSERT_EQ(0, hub.Call0("VdxTerminate"));
  // A terminate that answers 0 also unloads the driver, in contrast to the failed one in the test
  // above.
  EXPECT_EQ(nullptr, GetModuleHandleW((folder + L"\\VeskOsprin.dll").c_str()));
}
