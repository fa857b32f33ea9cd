/*
 * These tests load the logging module, log one line through its six contexts and compare the
 * segments it opened with the settings file and the register on disk. SetupEnv isolates this
 * through environment variables, which point the module at its own object prefix, folders and user
 * name. Settings and user name must be in place before Run, because the contexts are set up only
 * once a line is logged. Run returns copies of what it saw and unloads the module, so that the
 * next Run starts afresh. The register is enciphered, so PlainRegister first writes a readable
 * copy, which Profile then queries as an ordinary ini file.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <set>

#include "blowfish_cipher.h"
#include "encrypted_ini_file.h"
#include "test_util.h"
#include "test_wait.h"
#include "process_start.h"

namespace {

using LogFromFn = int (*)(int, const char*);
using InfoFn = int (*)(int, char*, int, unsigned*, unsigned*, int*);

// What one context reported after its first line; the name is copied, so it stays valid after the
// module is unloaded.
struct Info {
  bool setUp;
  std::string name;
  unsigned count, length;
  bool dumps;
};

// One module load with its own named objects, application data folder and user name.
struct SetupEnv : testing::Test {
  std::string appData, prefix;
  void SetUp() override {
    // The counter gives each call its own prefix, even when one test calls SetUp repeatedly; the
    // process id keeps test programs that run side by side apart.
    static int n = 0;
    appData = hc_test::TempDir(L"appdata");
    // The paths below are joined with a leading backslash, so the folder is kept without its last
    // character.
    appData.pop_back();
    prefix = "kt-setup-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++n) + "-";
    SetEnvironmentVariableA("KT_LOG_PREFIX", prefix.c_str());
    SetEnvironmentVariableA("KT_LOG_APPDATA", appData.c_str());
    SetEnvironmentVariableA("KT_LOG_USER", "Scan Desk 2");
    SetEnvironmentVariableA("KT_LOG_TEMP", hc_test::TempDir(L"regtemp").c_str());
    // CreateDirectoryA makes only the last folder of a path, so the parents come first.
    CreateDirectoryA((appData + "\\Zor Labs").c_str(), nullptr);
    CreateDirectoryA((appData + "\\Zor Labs\\Logging").c_str(), nullptr);
    CreateDirectoryA((appData + "\\Zor Labs\\Logging\\Varrow").c_str(), nullptr);
  }
  void TearDown() override {
    // A null value removes the variable, so later tests in this process do not inherit it.
    for (const char* v : {"KT_LOG_PREFIX", "KT_LOG_APPDATA", "KT_LOG_USER", "KT_LOG_TEMP"}) SetEnvironmentVariableA(v, nullptr);
  }
  std::string Settings() { return appData + "\\Zor Labs\\Logging\\Varrow\\Varrow.ini"; }
  std::string Register() { return appData + "\\Zor Labs\\Logging\\ZazoZoz.ini"; }
  // Loads the module, logs once through every context and reads what they opened.
  std::vector<Info> Run(int* stored = nullptr) {
    std::vector<Info> out;
    HMODULE m = LoadLibraryA("kt_logsetup_module.dll");
    EXPECT_NE(nullptr, m);
    if (!m) return out;
    auto logFrom = reinterpret_cast<LogFromFn>(GetProcAddress(m, "LogFrom"));
    auto info = reinterpret_cast<InfoFn>(GetProcAddress(m, "ContextInfo"));
    char name[256];
    // One Info is refilled for each context; push_back stores a copy.
    Info i{};
    int dumps = 0;
    // Nothing is set up before the first line.
    EXPECT_EQ(0, info(1, name, sizeof name, &i.count, &i.length, &dumps));
    int ok = 0;
    // Each successful call adds 1, so six stored lines give 6.
    for (int c = 0; c < 6; ++c) ok += logFrom(c, "line");
    if (stored) *stored = ok;
    for (int c = 0; c < 6; ++c) {
      i.setUp = info(c, name, sizeof name, &i.count, &i.length, &dumps) != 0;
      i.name = name;
      i.dumps = dumps != 0;
      out.push_back(i);
    }
    FreeLibrary(m);
    return out;
  }
  // The register's plain text, deciphered by openssl where it is installed.
  std::string PlainRegister() {
    // The readable copy goes beside the register, which stays enciphered for the next Run to
    // extend.
    const std::string plain = Register() + ".plain";
    if (hc_test::HaveOpenssl()) {
      // Both branches use the same cipher key: openssl's bf-ecb takes 16 bytes by default, and
      // Blowfish repeats a shorter key through its key schedule, so the 8 bytes given to
      // BlowfishCipher and the same 8 written twice are equivalent. Zero padding is removed by tr
      // in one branch and by the cut at the first zero byte in the other.
      std::string out;
      EXPECT_EQ(0, kt_test::RunHost("openssl enc -d -provider legacy -provider default -bf-ecb -nopad -K " +
                                        hc_test::ToHex(reinterpret_cast<const uint8_t*>("TulvaQenTulvaQen"), 16) + " -in '" +
                                        hc_test::HostPath(Register()) + "' | tr -d '\\000' > '" + hc_test::HostPath(plain) + "'",
                                    &out))
          << out;
    } else {
      std::string b = hc_test::ReadFileBytes(Register());
      BlowfishCipher c(reinterpret_cast<const uint8_t*>("TulvaQen"), 8);
      // An empty or unreadable register has no first byte to point at, so it skips deciphering and
      // gives an empty copy.
      if (!b.empty()) c.Decrypt(reinterpret_cast<uint8_t*>(&b[0]), b.size(), 0);
      hc_test::WriteFileBytes(plain, b.substr(0, b.find('\0')));
    }
    // With all names null this call flushes the system's cached profile data. Tests rewrite the
    // same path between runs, and a cached copy could return the values of the run before.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, plain.c_str());
    return plain;
  }
  std::string Profile(const std::string& file, const char* section, const char* key) {
    char buf[256];
    GetPrivateProfileStringA(section, key, "<none>", buf, sizeof buf, file.c_str());
    return buf;
  }
};

}  // namespace

TEST_F(SetupEnv, NoSettings) {
  int stored = 0;
  std::vector<Info> info = Run(&stored);
  ASSERT_EQ(6u, info.size());
  EXPECT_EQ(6, stored);
  // Context 0 has a segment of its own with 1024-byte records; the other five share one with
  // 256-byte records.
  EXPECT_EQ("Global\\" + prefix + "UMemVw", info[0].name);
  EXPECT_EQ(10000u, info[0].count);
  EXPECT_EQ(1024u, info[0].length);
  for (int c = 1; c < 6; ++c) {
    EXPECT_TRUE(info[c].setUp);
    EXPECT_EQ("Global\\" + prefix + "Varrow", info[c].name);
    EXPECT_EQ(10000u, info[c].count);
    EXPECT_EQ(256u, info[c].length);
    EXPECT_FALSE(info[c].dumps);
  }
  EXPECT_TRUE(hc_test::FileExists(Settings()));  // created empty
  // These settings have no Meta entry, so no user is registered.
  EXPECT_FALSE(hc_test::FileExists(Register()));
}

TEST_F(SetupEnv, UserSegmentsAndRegister) {
  ASSERT_TRUE(hc_test::WriteFileBytes(Settings(), "[Logging]\r\nMeta=log for %USER% here\r\n"));
  std::vector<Info> info = Run();
  ASSERT_EQ(6u, info.size());
  // The user name is appended in lower case without its blanks: "Scan Desk 2" turns Varrow into
  // Varrowscandesk2.
  EXPECT_EQ("Global\\" + prefix + "Varrowscandesk2", info[3].name);
  std::string plain = PlainRegister();
  EXPECT_EQ("1", Profile(plain, "MetaData", "NumberOfUsers"));
  EXPECT_EQ("Scan Desk 2", Profile(plain, "VarrowUser1", "UserName"));
  EXPECT_EQ("Varrowscandesk2", Profile(plain, "VarrowUser1", "NameInterpreted"));
  EXPECT_EQ("true", Profile(plain, "VarrowUser1", "isActive"));
  // The value has 13 digits, too many for a 32-bit long, hence atoll.
  const long long first = atoll(Profile(plain, "VarrowUser1", "LastActive").c_str());
  EXPECT_GT(first, 1600000000000LL);
  // The same user again: the same section.
  Run();
  plain = PlainRegister();
  EXPECT_EQ("1", Profile(plain, "MetaData", "NumberOfUsers"));
  // Equality is allowed, since two quick runs may get the same time.
  EXPECT_GE(atoll(Profile(plain, "VarrowUser1", "LastActive").c_str()), first);
  EXPECT_EQ("<none>", Profile(plain, "VarrowUser2", "UserName"));
  // Three users known, none of them this one: a fourth section.
  {
    Zor::IniFile::EncryptedIniFile::SetTempFolder(hc_test::TempDir(L"regtemp2"));
    // The inner block destroys this object before the module works on the same register.
    Zor::IniFile::EncryptedIniFile reg(Register());
    reg.SetInt("MetaData", "NumberOfUsers", 3);
    reg.SetString("VarrowUser2", "NameInterpreted", "Varrowother");
    reg.SetString("VarrowUser3", "NameInterpreted", "VARROWSCANDESK2");
  }
  Zor::IniFile::EncryptedIniFile::SetTempFolder("");
  // Run loads the module again, so the changed name takes effect there.
  SetEnvironmentVariableA("KT_LOG_USER", "Fourth User");
  Run();
  plain = PlainRegister();
  EXPECT_EQ("4", Profile(plain, "MetaData", "NumberOfUsers"));
  EXPECT_EQ("Varrowfourthuser", Profile(plain, "VarrowUser4", "NameInterpreted"));
  // Without a user name: the plain name, registered with an empty user.
  SetEnvironmentVariableA("KT_LOG_USER", "<none>");
  info = Run();
  EXPECT_EQ("Global\\" + prefix + "Varrow", info[1].name);
  plain = PlainRegister();
  EXPECT_EQ("5", Profile(plain, "MetaData", "NumberOfUsers"));
  EXPECT_EQ("", Profile(plain, "VarrowUser5", "UserName"));
}

// (settings) -> (segment opened, count, length, dumps)
TEST_F(SetupEnv, MalformedSettings) {
  struct Case { const char* settings; bool open; unsigned count, length; bool dumps; };
  // Small or unreadable counts end at 1000 and a count of -5 at 1000000, whereas a length of -5
  // opens nothing. Digits before other text still count, so "12x" gives 12.
  const Case cases[] = {
      {"[Logging]\r\nNumberOfRecords=999\r\nLengthOfRecord=0\r\n", true, 1000, 1, false},
      {"[Logging]\r\nNumberOfRecords=abc\r\nLengthOfRecord=12x\r\n", true, 1000, 12, false},
      {"[Logging]\r\nNumberOfRecords=-5\r\n", true, 1000000, 256, false},
      {"[Logging]\r\nLengthOfRecord=-5\r\n", false, 0, 0, false},
      {"[Logging]\r\nNumberOfRecords=2000000\r\nLengthOfRecord=100000\r\n", false, 0, 0, false},
      {"[Logging]\r\nAutoLogToDiskEnabled=yes\r\n", true, 10000, 256, false},
      {"[Logging]\r\nAutoLogToDiskEnabled=TRUE\r\nName=Other\r\n", true, 10000, 256, true},
      {"[Logging]\r\nAutoLogToDiskEnabled=true\r\nName=..\\Up\r\n", false, 0, 0, false},  // no such object name
      {"[Logging]\r\nName=\r\n", true, 10000, 256, false},
      // The editor's "Enabled" box: off opens nothing (and dumps nothing); on, or any other
      // text, logs as before.
      {"[Logging]\r\nEnabled=false\r\nAutoLogToDiskEnabled=true\r\n", false, 0, 0, false},
      {"[Logging]\r\nEnabled=FALSE\r\n", false, 0, 0, false},
      {"[Logging]\r\nEnabled=true\r\nNumberOfRecords=2000\r\n", true, 2000, 256, false},
      {"[Logging]\r\nEnabled=0\r\n", true, 10000, 256, false},
  };
  for (const Case& c : cases) {
    // Each row needs a new prefix and folder, or it would meet the settings of the row before.
    SetUp();
    ASSERT_TRUE(hc_test::WriteFileBytes(Settings(), c.settings));
    std::vector<Info> info = Run();
    // Run returns an empty list if the module does not load; stopping here keeps info[2] in range.
    ASSERT_EQ(6u, info.size());
    EXPECT_EQ(c.open, info[2].count != 0) << c.settings;
    EXPECT_EQ(c.count, info[2].count) << c.settings;
    EXPECT_EQ(c.length, info[2].length) << c.settings;
    EXPECT_EQ(c.dumps, info[2].dumps) << c.settings;
  }
}

// Two processes registering at once keep both sections.
TEST_F(SetupEnv, ConcurrentRegistration) {
  ASSERT_TRUE(hc_test::WriteFileBytes(Settings(), "[Logging]\r\nMeta=%USER%\r\n"));
  PROCESS_INFORMATION pi[2];
  for (int i = 0; i < 2; ++i) {
    // A child gets its copy of the environment when it starts, so changing the name for the second
    // leaves the first one's alone.
    SetEnvironmentVariableA("KT_LOG_USER", i ? "Second User" : "First User");
    STARTUPINFOA si = {sizeof si};
    char cmd[] = "kt_loghelper.exe setup kt_logsetup_module.dll 1";
    ASSERT_TRUE(kt_test::StartProcessA(nullptr, cmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi[i]));
  }
  HANDLE h[2] = {pi[0].hProcess, pi[1].hProcess};
  ASSERT_TRUE(kt_test::AwaitedAll(h, 2, "the two registering helpers"));
  for (auto& p : pi) {
    // Starting at 1 makes the check fail if the exit code cannot be read.
    DWORD code = 1;
    GetExitCodeProcess(p.hProcess, &code);
    EXPECT_EQ(0u, code);
    CloseHandle(p.hProcess);
    CloseHandle(p.hThread);
  }
  const std::string plain = PlainRegister();
  EXPECT_EQ("2", Profile(plain, "MetaData", "NumberOfUsers"));
  std::set<std::string> names = {Profile(plain, "VarrowUser1", "NameInterpreted"), Profile(plain, "VarrowUser2", "NameInterpreted")};
  EXPECT_EQ((std::set<std::string>{"Varrowfirstuser", "Varrowseconduser"}), names);
}

// Unloading the module or ending the process while a dump runs neither hangs nor crashes.
TEST_F(SetupEnv, UnloadAndExitDuringDump) {
  const std::string logs = appData + "\\dumps";
  CreateDirectoryA(logs.c_str(), nullptr);
  ASSERT_TRUE(hc_test::WriteFileBytes(Settings(), "[Logging]\r\nNumberOfRecords=1000\r\nAutoLogToDiskEnabled=true\r\n"
                                                  "AutoLogToDiskPath=" + logs + "\r\n"));
  // The module is loaded directly because Run would unload it after six lines, long before a dump
  // is due.
  HMODULE m = LoadLibraryA("kt_logsetup_module.dll");
  ASSERT_NE(nullptr, m);
  auto logFrom = reinterpret_cast<LogFromFn>(GetProcAddress(m, "LogFrom"));
  // 900 lines in a segment of 1000 records are enough to start the automatic dump.
  for (int i = 0; i < 900; ++i) ASSERT_EQ(1, logFrom(1, "towards a dump"));
  FreeLibrary(m);  // the dump thread keeps the code until it has written its file
  // FreeLibrary can return while the dump thread still holds the module. GetModuleHandleA adds no
  // reference, so polling does not prolong its life, and the file size is read only after the
  // unload.
  ASSERT_TRUE(kt_test::AwaitedState([] { return GetModuleHandleA("kt_logsetup_module.dll") == nullptr; },
                                    "the module's unload after its dump"));
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((logs + "\\Varrow-*.log").c_str(), &fd);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  FindClose(h);
  // That makes 55800 bytes, well within the low half of the size; fd keeps its data after
  // FindClose.
  EXPECT_EQ(900u * 62, fd.nFileSizeLow);  // 900 lines of 62 bytes

  STARTUPINFOA si = {sizeof si};
  PROCESS_INFORMATION pi;
  // The helper inherits this test's environment, so it uses the same settings and dump folder. The
  // wait catches a hang, the exit code a crash.
  char cmd[] = "kt_loghelper.exe dumpexit kt_logsetup_module.dll";
  ASSERT_TRUE(kt_test::StartProcessA(nullptr, cmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  ASSERT_TRUE(kt_test::Awaited(pi.hProcess, "the helper's end during its dump"));
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(0u, code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}
