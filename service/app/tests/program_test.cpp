// The program KT40_70Tool itself (the tests' edition of it, with the tests' short periods), copied
// with what it loads into a private folder (its key file and INI live beside it): the user level
// from the key file, the profile's "Key" and the Password dialog, the first window of each level,
// the log and the shipped binary's contents.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "device_line.h"
#include "dialog_driver.h"
#include "export_table.h"
#include "hang_guard.h"
#include "test_wait.h"
#include "process_start.h"
#include "text_convert.h"

using kt_test::AwaitedProcessWindow;

namespace {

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
    const std::string bin = kt_test::BinFolder();
    // The tests' edition of the program (its periods as short as in the tests' own process) under
    // the program's name, which names its key file, INI, profile key and log.
    CopyFileA((bin + "KT40_70ToolShortPeriods.exe").c_str(), (folder + "\\KT40_70Tool.exe").c_str(), FALSE);
    for (const char* f : {"KtAppFrame.dll", "sti.dll", "libstdc++-6.dll", "libgcc_s_seh-1.dll",
                          "libgcc_s_dw2-1.dll", "libwinpthread-1.dll"})
      CopyFileA((bin + f).c_str(), (folder + "\\" + f).c_str(), FALSE);
    RegDeleteTreeA(HKEY_CURRENT_USER, kProfile);
  }
  void TearDown() override {
    if (process.hProcess) {  // a case that failed half-way: the program must not outlive it
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, kt_test::HangGuardMs());
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
      process = {};
    }
    RegDeleteTreeA(HKEY_CURRENT_USER, kProfile);
    for (const char* f : {"KT40_70Tool.exe", "KtAppFrame.dll", "sti.dll", "libstdc++-6.dll", "libgcc_s_seh-1.dll",
                          "libgcc_s_dw2-1.dll", "libwinpthread-1.dll", "KT40_70TOOL.KEY", "TarnTool.log"})
      DeleteFileA((folder + "\\" + f).c_str());
    RemoveDirectoryA(folder.c_str());
  }
  void KeyFile(const std::string& line) {
    std::ofstream(folder + "\\KT40_70TOOL.KEY", std::ios::binary) << line;
  }
  // Starts the program with TEMP and TMP in its folder, and these "NAME=value" entries in place
  // of the inherited ones.
  void Start(const std::vector<std::string>& more = {}) {
    std::string block;
    std::vector<std::string> replaced = {"TEMP=", "TMP="};
    for (const std::string& entry : more) replaced.push_back(entry.substr(0, entry.find('=') + 1));
    for (const char* p = GetEnvironmentStringsA(); *p; p += std::strlen(p) + 1) {
      bool keep = true;
      for (const std::string& name : replaced) keep = keep && _strnicmp(p, name.c_str(), name.size()) != 0;
      if (keep) block += std::string(p) + '\0';
    }
    for (const std::string& entry : more) block += entry + '\0';
    block += "TEMP=" + folder + '\0' + "TMP=" + folder + '\0' + '\0';
    const std::string program = folder + "\\KT40_70Tool.exe";
    std::string line = "\"" + program + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    ASSERT_TRUE(kt_test::StartProcessA(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, &block[0], folder.c_str(), &si,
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
  const std::string program = ReadFileText(kt_test::BinFolder() + "KT40_70Tool.exe");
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

// The emulator's settings reach the program as a process of its own: the recorder file and the
// faults from its environment, the absence after a restart from the state folder's line file. The
// Test dialog's restart test: a device away for longer than the ten attempts ends the countdown at
// 0 without a box; a failed reset shows the command's error and tries nothing.
TEST_F(ProgramTest, RestartTestUnderTheEmulatorsSettings) {
  struct Case {
    const char* name;
    unsigned absenceMs;
    const char* faults;
  } cases[] = {{"away", 60000, ""}, {"reset fails", 0, "FF.C7@1=5/24/0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string state = folder + "\\state";
    CreateDirectoryA(state.c_str(), nullptr);
    const std::wstring wideState = kt_test::Widen(state);
    kt_emu::LineState line;
    line.absenceMs = c.absenceMs;
    ASSERT_TRUE(kt_emu::WriteLineState(wideState, line));
    const std::string record = folder + "\\record.txt";
    DeleteFileA(record.c_str());
    KeyFile("BEXOT");
    Start({"KT_EMULATOR_STATE=" + state, "KT_EMULATOR_RECORD=" + record, std::string("KT_EMULATOR_FAULTS=") + c.faults});
    HWND window = nullptr, test = nullptr;
    ASSERT_TRUE(AwaitedProcessWindow(process.dwProcessId, "KT-40/70Tool", &window));
    PostMessageA(window, WM_COMMAND, 1020, 0);
    ASSERT_TRUE(AwaitedProcessWindow(process.dwProcessId, "Test", &test));
    PostMessageA(test, WM_COMMAND, 1020, 0);
    if (c.absenceMs) {
      ASSERT_TRUE(kt_test::AwaitedState([&] { return kt_test::Text(test, 1138) == "0"; }, "the countdown's end"))
          << kt_test::Text(test, 1138) << "\n" << ReadFileText(record);
    } else {
      HWND box = nullptr;
      ASSERT_TRUE(AwaitedProcessWindow(process.dwProcessId, "KT40_70Tool", &box));
      EXPECT_NE("", kt_test::Text(box, 0xFFFF));
      PostMessageA(box, WM_COMMAND, IDOK, 0);
      ASSERT_TRUE(kt_test::AwaitedGone(box, "the error box"));
      EXPECT_EQ("", kt_test::Text(test, 1138));  // no attempt to reconnect
    }
    PostMessageA(test, WM_COMMAND, 8, 0);
    ASSERT_TRUE(kt_test::AwaitedGone(test, "the Test dialog"));
    PostMessageA(window, WM_COMMAND, 8, 0);
    ASSERT_TRUE(Ended());
    // The recorder file: the reset, good or failed with the fault's sense.
    const std::string recorded = "\r\n" + ReadFileText(record);
    EXPECT_NE(std::string::npos, recorded.find("\r\n12 ")) << recorded;  // the device opened first
    const std::string reset = c.absenceMs ? "FF 00 C7 00 00 00 00 00 00 00 good\r\n" : "FF 00 C7 00 00 00 00 00 00 00 check ";
    EXPECT_NE(std::string::npos, recorded.find(reset)) << recorded;
    DeleteFileA(record.c_str());
    WIN32_FIND_DATAA found;
    HANDLE each = FindFirstFileA((state + "\\*").c_str(), &found);
    if (each != INVALID_HANDLE_VALUE) {
      do DeleteFileA((state + "\\" + found.cFileName).c_str());
      while (FindNextFileA(each, &found));
      FindClose(each);
    }
    RemoveDirectoryA(state.c_str());
  }
}
