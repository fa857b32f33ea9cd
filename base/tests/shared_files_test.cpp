/*
 * Checks where a library or companion file given by its bare name is looked up: a path stored
 * under the file's name, the default folder of the shared key, a subfolder of ProgramFilesDir, a
 * subfolder of CommonFilesDir, and last the program's own folder. The fixture points HKLM at a
 * scratch key and copies one real DLL to wherever a test wants a hit. The tests then load by name
 * and read the module's path back to see which place won. The HKLM override, the current folder
 * and the report callback belong to the whole process, so they are put back after use.
 */
#include "shared_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registry_key.h"
#include "scratch.h"
#include "text_convert.h"

namespace {

// Filled by Record, which as a plain callback has no object to store into; SetUp clears it for
// each test.
std::vector<std::string> g_reports;
void Record(const char* text) { g_reports.push_back(text); }

// HKLM is remapped, for this process only, to a scratch key under HKCU, so the search reads
// registry values that the test controls.
class SharedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps two test runs at the same time from sharing, and deleting, one key.
    scratch_ = "Software\\KtBaseTests\\SharedFiles" + std::to_string(GetCurrentProcessId());
    ASSERT_EQ(ERROR_SUCCESS, machine_.CreateCurrentUser(scratch_.c_str()));
    // The scratch key must exist before it can stand in for HKLM, and the two keys below must be
    // created after this call so that they land in it and not in the real registry.
    ASSERT_EQ(ERROR_SUCCESS, RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine_));
    ASSERT_EQ(ERROR_SUCCESS, shared_.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brenvik Electronics Inc.\\Shared Files"));
    ASSERT_EQ(ERROR_SUCCESS, version_.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion"));
    // The trailing backslash lets relative names be appended directly.
    root_ = dir_.path() + "\\";
    g_reports.clear();
  }
  void TearDown() override {
    SetLoadLibraryErrorReport(nullptr);
    shared_.Close();
    version_.Close();
    // A null key ends the remapping. It comes before the scratch tree is deleted, so HKLM does not
    // point at a key that is going away.
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    machine_.Close();
    CRegistryKey hkcu;
    hkcu.Attach(HKEY_CURRENT_USER);
    hkcu.DeleteTree(scratch_.c_str());
    // The handle is a predefined one that hkcu only borrowed, so it is given up before hkcu goes
    // out of scope.
    hkcu.Detach();
  }
  // Puts a copy of the fixture module at root_ + relative (folders created); returns its path.
  std::string Place(const std::string& relative) {
    std::string path = root_ + relative;
    // Each backslash after root_ ends one folder to create, outermost first: "a\stored\f.dll"
    // makes "a" and then "a\stored". The result is ignored because the folder may exist from an
    // earlier call.
    for (size_t i = root_.size(); i < path.size(); ++i)
      if (path[i] == '\\') CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
    EXPECT_TRUE(CopyFileA((BinFolder() + "kt_fixture_version.dll").c_str(), path.c_str(), FALSE)) << path;
    return path;
  }
  static std::string LoadedPath(HMODULE h) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(h, path, MAX_PATH);
    return path;
  }

  ScratchDir dir_{L"sharedfiles"};
  std::string scratch_, root_;
  CRegistryKey machine_, shared_, version_;
};

// Each row uses its own file name and folders, so a module or file from an earlier row cannot
// satisfy a later one. For sf_c.dll only places 3 and 4 hold a copy, and place 3 must win.
TEST_F(SharedFilesTest, EachPlaceIsSearchedInOrder) {
  // One row per case: the places holding the file (by step), and the step that must win.
  struct Case {
    const char* name;
    std::vector<int> steps;
    int winner;
  } cases[] = {
      {"sf_a.dll", {1, 2, 3, 4}, 1},
      {"sf_b.dll", {2, 3, 4}, 2},
      {"sf_c.dll", {3, 4}, 3},
      {"sf_d.dll", {4}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string base = root_ + c.name + "_";
    // Indexed by the step number itself, 1 to 4.
    std::string paths[5];
    for (int step : c.steps) {
      std::string folder = std::string(c.name) + "_" + std::to_string(step);
      switch (step) {
        case 1:
          paths[1] = Place(folder + "\\stored\\" + c.name);
          // The value comes first and its name second: the file's name is the value name, the full
          // path its text.
          shared_.SetStringValue(paths[1].c_str(), c.name);
          break;
        case 2:
          paths[2] = Place(folder + "\\" + c.name);
          // A null name writes the key's default value. base + "2" is the folder that Place has
          // just filled.
          shared_.SetStringValue((base + "2").c_str(), nullptr);
          break;
        case 3:
          paths[3] = Place(folder + "\\Brenvik Electronics\\Shared Files\\" + c.name);
          // The value names only the parent folder; the search has to add the two subfolders
          // itself.
          version_.SetStringValue((base + "3").c_str(), "ProgramFilesDir");
          break;
        case 4:
          paths[4] = Place(folder + "\\Brenvik Electronics\\" + c.name);
          version_.SetStringValue((base + "4").c_str(), "CommonFilesDir");
          break;
      }
    }
    HMODULE h = LoadSharedFilesLibraryEx(c.name, nullptr, 0);
    ASSERT_NE(nullptr, h);
    EXPECT_STRCASEEQ(paths[c.winner].c_str(), LoadedPath(h).c_str());
    FreeLibrary(h);
    // Clears what this row set, so that the next row sees only its own places. Names the row never
    // set are simply not there to delete.
    shared_.DeleteValue(c.name);
    shared_.DeleteValue(nullptr);
    version_.DeleteValue("ProgramFilesDir");
    version_.DeleteValue("CommonFilesDir");
  }
}

TEST_F(SharedFilesTest, WideNamesAreSearchedInTheSameOrder) {
  // A stored path with characters outside the ANSI code page, then the key's folder, then the
  // bare name in the program's folder; never the current folder.
  const std::wstring wideRoot = kt_test::Widen(root_);
  const std::wstring folder = wideRoot + L"\u0416\u03a9";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring stored = folder + L"\\sf_wide.dll";
  ASSERT_TRUE(CopyFileW(kt_test::BinPath(L"kt_fixture_version.dll").c_str(), stored.c_str(), FALSE));
  // Opened with the wide API because the stored path may not survive a conversion to narrow text.
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Brenvik Electronics Inc.\\Shared Files", 0,
                                         KEY_SET_VALUE, &key));
  // The size is in bytes and includes the terminator: a path of 20 characters gives 42.
  RegSetValueExW(key, L"sf_wide.dll", 0, REG_SZ, reinterpret_cast<const BYTE*>(stored.c_str()),
                 DWORD((stored.size() + 1) * sizeof(wchar_t)));
  HMODULE h = LoadSharedFilesLibraryEx(L"sf_wide.dll", nullptr, 0);
  ASSERT_NE(nullptr, h);
  wchar_t loaded[MAX_PATH] = {};
  GetModuleFileNameW(h, loaded, MAX_PATH);
  EXPECT_EQ(0, _wcsicmp(stored.c_str(), loaded));
  FreeLibrary(h);
  RegDeleteValueW(key, L"sf_wide.dll");

  std::string second = Place("wide2\\sf_wide2.dll");
  shared_.SetStringValue((root_ + "wide2").c_str(), nullptr);
  h = LoadSharedFilesLibraryEx(L"sf_wide2.dll", nullptr, 0);
  ASSERT_NE(nullptr, h);
  EXPECT_STRCASEEQ(second.c_str(), LoadedPath(h).c_str());
  FreeLibrary(h);
  shared_.DeleteValue(nullptr);
  RegCloseKey(key);

  // No registry value leads to this file by now, so only the bare name can find it.
  h = LoadSharedFilesLibraryEx(L"kt_fixture_noversion.dll", nullptr, 0);
  ASSERT_NE(nullptr, h);
  EXPECT_STRCASEEQ((BinFolder() + "kt_fixture_noversion.dll").c_str(), LoadedPath(h).c_str());
  FreeLibrary(h);
  Place("wcwd\\sf_wplanted.dll");
  char old[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, old);
  ASSERT_TRUE(SetCurrentDirectoryA((root_ + "wcwd").c_str()));
  h = LoadSharedFilesLibraryEx(L"sf_wplanted.dll", nullptr, 0);
  // Put back before the result is checked, because the current folder belongs to the process and a
  // folder in use as such cannot be removed.
  SetCurrentDirectoryA(old);
  EXPECT_EQ(nullptr, h);
  if (h) FreeLibrary(h);

  // A path is loaded as it is; a missing one fails with the system's error.
  h = LoadSharedFilesLibraryEx(stored.c_str(), nullptr, 0);
  ASSERT_NE(nullptr, h);
  FreeLibrary(h);
  EXPECT_EQ(nullptr, LoadSharedFilesLibraryEx((wideRoot + L"none.dll").c_str(), nullptr, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
  EXPECT_EQ(nullptr, LoadSharedFilesLibraryEx(L"", nullptr, 0));
  // Deleted with the wide functions, since ScratchDir lists and deletes by ANSI names, which may
  // not be able to express this folder.
  DeleteFileW(stored.c_str());
  RemoveDirectoryW(folder.c_str());
}

TEST_F(SharedFilesTest, ValuesOfAnotherTypeDoNotCount) {
  std::string path = Place("typed\\sf_typed.dll");
  // The length counts the terminator, so the bytes equal those of a string value and only the type
  // differs.
  shared_.SetBinaryValue(path.c_str(), "sf_typed.dll", static_cast<DWORD>(path.size() + 1));
  shared_.SetStringValue((root_ + "typed").c_str(), nullptr);
  shared_.SetBinaryValue("x", "sf_other.dll", 2);
  HMODULE h = LoadSharedFilesLibraryEx("sf_typed.dll", nullptr, 0);
  ASSERT_NE(nullptr, h);
  EXPECT_STRCASEEQ(path.c_str(), LoadedPath(h).c_str());  // found by step 2, not step 1
  FreeLibrary(h);
}

TEST_F(SharedFilesTest, BareNameSearchesTheProgramFolderButNotTheCurrentFolder) {
  HMODULE h = LoadSharedFilesLibraryEx("kt_fixture_noversion.dll", nullptr, 0);
  ASSERT_NE(nullptr, h);
  EXPECT_STRCASEEQ((BinFolder() + "kt_fixture_noversion.dll").c_str(), LoadedPath(h).c_str());
  FreeLibrary(h);

  // The copy lies in the current folder alone; neither the registry nor the program's folder leads
  // to it.
  Place("cwd\\sf_planted.dll");
  char old[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, old);
  ASSERT_TRUE(SetCurrentDirectoryA((root_ + "cwd").c_str()));
  h = LoadSharedFilesLibraryEx("sf_planted.dll", nullptr, 0);
  SetCurrentDirectoryA(old);
  EXPECT_EQ(nullptr, h);
  if (h) FreeLibrary(h);
}

TEST_F(SharedFilesTest, PathsAreLoadedUnchangedAndFailuresReported) {
  std::string path = Place("direct\\sf_direct.dll");
  HMODULE h = LoadSharedFilesLibraryEx(path.c_str(), nullptr, 0);
  ASSERT_NE(nullptr, h);
  FreeLibrary(h);

  SetLoadLibraryErrorReport(Record);
  // The folder "empty" is never created. The value gives step 2 a path to try, and that attempt
  // must fail and be reported.
  shared_.SetStringValue((root_ + "empty").c_str(), nullptr);
  EXPECT_EQ(nullptr, LoadSharedFilesLibraryEx("sf_missing.dll", nullptr, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
  ASSERT_GE(g_reports.size(), 2u);  // the folder of step 2, and the bare name
  EXPECT_EQ("Failed to load \"" + root_ + "empty\\sf_missing.dll\". Error 126", g_reports.front());
  EXPECT_EQ("Failed to load \"sf_missing.dll\". Error 126", g_reports.back());

  // Without this the earlier reports would be counted with the single one expected below.
  g_reports.clear();
  EXPECT_EQ(nullptr, LoadLibraryExWithReport((root_ + "nothing.dll").c_str(), nullptr, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
  ASSERT_EQ(1u, g_reports.size());
}

TEST_F(SharedFilesTest, CompanionFilesAreFoundBesideTheModuleThenInTheSharedPlacesNeverInTheCurrentFolder) {
  char path[MAX_PATH];
  const std::string beside = BinFolder() + "kt_fixture_version.dll";
  // On success the result is the path's length without its terminator. The executable's module
  // handle supplies the folder that is searched first.
  EXPECT_EQ(beside.size(), SearchSharedFilesPath("kt_fixture_version.dll", GetModuleHandleA(nullptr), path, MAX_PATH));
  EXPECT_STRCASEEQ(beside.c_str(), path);

  // A copy of the DLL under an .exe name is enough, because the file is only looked for and not
  // run.
  const std::string shared = Place("companion\\sf_companion.exe");
  shared_.SetStringValue((root_ + "companion").c_str(), nullptr);
  EXPECT_EQ(shared.size(), SearchSharedFilesPath("sf_companion.exe", GetModuleHandleA(nullptr), path, MAX_PATH));
  EXPECT_STRCASEEQ(shared.c_str(), path);
  // The buffer holds the characters but not the terminator: a path of 50 characters needs room for
  // 51.
  EXPECT_EQ(0u, SearchSharedFilesPath("sf_companion.exe", nullptr, path, DWORD(shared.size())));  // no room

  // A full path is not searched for: it comes back if the file exists and gives 0 if it does not.
  EXPECT_EQ(shared.size(), SearchSharedFilesPath(shared.c_str(), nullptr, path, MAX_PATH));
  EXPECT_EQ(0u, SearchSharedFilesPath((root_ + "none\\sf_companion.exe").c_str(), nullptr, path, MAX_PATH));

  Place("cwd\\sf_planted.exe");
  char old[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, old);
  ASSERT_TRUE(SetCurrentDirectoryA((root_ + "cwd").c_str()));
  DWORD found = SearchSharedFilesPath("sf_planted.exe", nullptr, path, MAX_PATH);
  SetCurrentDirectoryA(old);
  EXPECT_EQ(0u, found);
}

}  // namespace
