// The program KT40_70Tool itself, copied with what it loads into a private folder (its key file
// and INI live beside it): the user level from the key file, the profile's "Key" and the Password
// dialog, the first window of each level, the log and the binary's contents.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dialog_driver.h"
#include "hang_guard.h"
#include "test_wait.h"

using kt_test::AwaitedProcessWindow;

namespace {

std::string BinFolder() {
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string path = self;
  return path.substr(0, path.find_last_of('\\'));
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const char kProfile[] = "Software\\Brenvik Electronics Inc.\\KT-40/70-ServiceTool\\KT40_70Tool\\General";

class ProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    folder = std::string(temp) + "kt tool " + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string bin = BinFolder();
    for (const char* f : {"KT40_70Tool.exe", "KtAppFrame.dll", "sti.dll", "libstdc++-6.dll", "libgcc_s_seh-1.dll",
                          "libgcc_s_dw2-1.dll", "libwinpthread-1.dll"})
      CopyFileA((bin + "\\" + f).c_str(), (folder + "\\" + f).c_str(), FALSE);
    RegDeleteTreeA(HKEY_CURRENT_USER, kProfile);
  }
  void TearDown() override {
    RegDeleteTreeA(HKEY_CURRENT_USER, kProfile);
    for (const char* f : {"KT40_70Tool.exe", "KtAppFrame.dll", "sti.dll", "libstdc++-6.dll", "libgcc_s_seh-1.dll",
                          "libgcc_s_dw2-1.dll", "libwinpthread-1.dll", "KT40_70TOOL.KEY", "TarnTool.log"})
      DeleteFileA((folder + "\\" + f).c_str());
    RemoveDirectoryA(folder.c_str());
  }
  void KeyFile(const std::string& line) {
    std::ofstream(folder + "\\KT40_70TOOL.KEY", std::ios::binary) << line;
  }
  // Starts the program with TEMP and TMP in its folder.
  void Start() {
    std::string block;
    for (const char* p = GetEnvironmentStringsA(); *p; p += std::strlen(p) + 1) {
      const std::string entry = p;
      if (_strnicmp(p, "TEMP=", 5) && _strnicmp(p, "TMP=", 4)) block += entry + '\0';
    }
    block += "TEMP=" + folder + '\0' + "TMP=" + folder + '\0' + '\0';
    const std::string program = folder + "\\KT40_70Tool.exe";
    std::string line = "\"" + program + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    ASSERT_TRUE(CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, &block[0], folder.c_str(), &si,
                               &process));
  }
  // Until the program has ended.
  testing::AssertionResult Ended() {
    const testing::AssertionResult r = kt_test::Awaited(process.hProcess, "the program's end");
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    process = {};
    return r;
  }
  std::string folder;
  PROCESS_INFORMATION process = {};
};

}  // namespace

TEST_F(ProgramTest, KeyFileLevelsOpenTheirFirstWindows) {
  struct Case {
    const char* line;
    const char* title;
    bool serial, test;
  } cases[] = {{"miruxa\r\n", "KT-40/70Tool", true, false},
               {"BEXOT", "KT-40/70Tool", true, true},
               {"Fandril\nrest", "KT40/70 Tool", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    KeyFile(c.line);
    Start();
    HWND window = nullptr;
    ASSERT_TRUE(AwaitedProcessWindow(process.dwProcessId, c.title, &window));
    if (c.title[2] == '-') {
      EXPECT_EQ(c.serial, IsWindowVisible(kt_test::Control(window, 1250)) != FALSE);
      EXPECT_EQ(c.test, IsWindowVisible(kt_test::Control(window, 1020)) != FALSE);
      PostMessageA(window, WM_COMMAND, 8, 0);
    } else {
      PostMessageA(window, WM_COMMAND, 1306, 0);
    }
    ASSERT_TRUE(Ended());
  }
}

TEST_F(ProgramTest, ProfileKeyThenPasswordDialog) {
  // A key-file line with a trailing blank matches nothing: the profile's "Key" is next.
  KeyFile("BEXOT \r\n");
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, kProfile, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
  RegSetValueExA(key, "Key", 0, REG_SZ, reinterpret_cast<const BYTE*>("glantover"), 10);
  const DWORD one = 1;
  RegSetValueExA(key, "WRITELOG", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  RegCloseKey(key);
  std::ofstream(folder + "\\TarnTool.log") << "left from an earlier run\n";
  Start();
  HWND window = nullptr;
  ASSERT_TRUE(AwaitedProcessWindow(process.dwProcessId, "KT-40/70Tool", &window));
  EXPECT_TRUE(IsWindowVisible(kt_test::Control(window, 1250)));
  EXPECT_FALSE(IsWindowVisible(kt_test::Control(window, 1020)));
  PostMessageA(window, WM_COMMAND, 8, 0);
  ASSERT_TRUE(Ended());
  const std::string log = ReadFileText(folder + "\\TarnTool.log");
  EXPECT_EQ(std::string::npos, log.find("earlier run"));
  EXPECT_NE(std::string::npos, log.find(" : User = SERVICE\r\n"));
  EXPECT_EQ(std::string::npos, log.find("LANTOVER"));
  EXPECT_EQ(std::string::npos, log.find("lantover"));
  EXPECT_EQ(std::string::npos, log.find("BEXOT"));
  // Without a key file and "Key": the Password dialog asks until a word matches; Cancel ends.
  DeleteFileA((folder + "\\KT40_70TOOL.KEY").c_str());
  RegDeleteTreeA(HKEY_CURRENT_USER, kProfile);
  Start();
  HWND password = nullptr;
  ASSERT_TRUE(AwaitedProcessWindow(process.dwProcessId, "Password", &password));
  kt_test::SetText(password, 1019, "WRONG");
  PostMessageA(password, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(kt_test::AwaitedGone(password, "the first Password dialog"));
  ASSERT_TRUE(AwaitedProcessWindow(process.dwProcessId, "Password", &password));
  EXPECT_EQ("", kt_test::Text(password, 1019));
  kt_test::SetText(password, 1019, "bexot");
  PostMessageA(password, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(AwaitedProcessWindow(process.dwProcessId, "KT-40/70Tool", &window));
  EXPECT_TRUE(IsWindowVisible(kt_test::Control(window, 1020)));
  PostMessageA(window, WM_COMMAND, 8, 0);
  ASSERT_TRUE(Ended());
  Start();
  ASSERT_TRUE(AwaitedProcessWindow(process.dwProcessId, "Password", &password));
  PostMessageA(password, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(Ended());
}

TEST_F(ProgramTest, NoAccessWordInTheBinary) {
  const std::string program = ReadFileText(BinFolder() + "\\KT40_70Tool.exe");
  ASSERT_FALSE(program.empty());
  for (const char* word : {"QUILMARD", "MIRUXA", "GLANTOVER", "WOSPERIC", "FANDRIL", "BEXOT"}) {
    std::string upper = word, lower = word, wide;
    for (char& ch : lower) ch = char(ch - 'A' + 'a');
    for (char ch : upper) wide += std::string(1, ch) + '\0';
    EXPECT_EQ(std::string::npos, program.find(upper)) << word;
    EXPECT_EQ(std::string::npos, program.find(lower)) << word;
    EXPECT_EQ(std::string::npos, program.find(wide)) << word;
  }
}
