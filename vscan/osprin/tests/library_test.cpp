// The outside-library loader: the module's own folder, the shared-files registry entries, and a
// name with a folder that is loaded from there alone.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "qel_library.h"
#include "registry_guard.h"

using vsl::CQelLibrary;

namespace {

const char kKey[] = "SOFTWARE\\Brenvik Electronics Inc.\\Shared Files";
const char kName[] = "KtOsprinLibTest.dll";

std::string Folder(HMODULE module) {
  char path[MAX_PATH] = {0};
  GetModuleFileNameA(module, path, MAX_PATH);
  std::string s = path;
  return s.substr(0, s.rfind('\\'));
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmp[MAX_PATH] = {0};
    GetTempPathA(MAX_PATH, tmp);
    dir = std::string(tmp) + "KtOsprinLib";
    CreateDirectoryA(dir.c_str(), nullptr);
    file = dir + "\\" + kName;
    ASSERT_TRUE(CopyFileA((Folder(nullptr) + "\\kt_sample_exports.dll").c_str(), file.c_str(), FALSE));
    // The two entries the loader reads start absent; the guards put them back as they were.
    RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kKey, kName);
    RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kKey, "");
  }
  void TearDown() override {
    DeleteFileA(file.c_str());
    RemoveDirectoryA(dir.c_str());
  }
  void SetValue(const char* name, const std::string& v) {
    HKEY h = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                                             nullptr));
    RegSetValueExA(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), DWORD(v.size() + 1));
    RegCloseKey(h);
  }
  kt_test::RegistryKeyGuard key{HKEY_LOCAL_MACHINE, std::string(kKey)};
  kt_test::RegistryValueGuard named{HKEY_LOCAL_MACHINE, std::string(kKey), std::string(kName)};
  kt_test::RegistryValueGuard unnamed{HKEY_LOCAL_MACHINE, std::string(kKey), std::string()};
  std::string dir, file;
};

TEST_F(LibraryTest, SharedFilesEntriesInTurn) {
  CQelLibrary lib;
  EXPECT_FALSE(lib.LoadLibrary(nullptr, kName));  // nowhere yet: not in the system's search either
  // The value named like the file names a missing file; the default value's folder holds it.
  SetValue(kName, dir + "\\missing\\" + kName);
  SetValue("", dir);
  ASSERT_TRUE(lib.LoadLibrary(nullptr, kName));
  char path[MAX_PATH] = {0};
  ASSERT_GT(lib.GetModuleFileName(path, MAX_PATH), 0u);
  EXPECT_EQ(0, lstrcmpiA(path, file.c_str()));
  // The module's own folder (the test program's) does not hold it: the search goes on from there.
  CQelLibrary viaModule;
  EXPECT_TRUE(viaModule.LoadLibrary(GetModuleHandleA(nullptr), kName));
  // A non-string value counts as not found (once nothing holds the module any more).
  lib.FreeLibrary();
  viaModule.FreeLibrary();
  HKEY h = nullptr;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
  DWORD number = 1;
  RegSetValueExA(h, "", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
  RegCloseKey(h);
  CQelLibrary none;
  EXPECT_FALSE(none.LoadLibrary(nullptr, kName));
  EXPECT_EQ(nullptr, none.GetProcAddress("anything"));
}

TEST_F(LibraryTest, NameWithAFolderIsLoadedFromThereAlone) {
  SetValue("", dir);
  CQelLibrary lib;
  EXPECT_TRUE(lib.LoadLibrary(nullptr, file.c_str()));
  CQelLibrary other;
  EXPECT_FALSE(other.LoadLibrary(nullptr, (dir + "\\missing\\" + kName).c_str()));
  EXPECT_EQ(nullptr, other.Handle());
}

}  // namespace
