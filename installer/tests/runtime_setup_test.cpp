// RuntimeSetup: run as a program from a test (the stand-in installer records how it was started),
// and through its core with the seams for what the program takes from its surroundings.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runtime_setup_core.h"
#include "export_table.h"
#include "hang_guard.h"
#include "host_tools.h"
#include "process_start.h"

namespace {

using namespace kt_installer;

// Hang guard of every wait for a program: far above what the slowest machine needs.
const ULONGLONG kHangGuardMs = kt_test::HangGuardMs();

std::string Utf8(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}
std::wstring Wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), &w[0], n);
  return w;
}

std::string ReadFileBytes(const std::wstring& path) {
  std::string s;
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return s;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}
bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  fwrite(bytes.data(), 1, bytes.size(), f);
  return fclose(f) == 0;
}
bool IsFolder(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}
bool SameText(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

// One run of the stand-in installer, as its log line tells it.
struct InstallerRun {
  std::wstring exe, cwd, target, show, cmd;
  // The command line after the program's name, split the way WinMain is given it.
  std::wstring Args() const {
    size_t i = 0;
    if (!cmd.empty() && cmd[0] == L'"') {
      i = cmd.find(L'"', 1);
      i = i == std::wstring::npos ? cmd.size() : i + 1;
    } else {
      while (i < cmd.size() && cmd[i] > L' ') ++i;
    }
    while (i < cmd.size() && cmd[i] <= L' ' && cmd[i]) ++i;
    return cmd.substr(i);
  }
};

std::vector<InstallerRun> ReadInstallerLog(const std::wstring& log) {
  std::vector<InstallerRun> runs;
  std::string all = ReadFileBytes(log);
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    if (end == std::string::npos) end = all.size();
    std::wstring line = Wide(all.substr(pos, end - pos));
    pos = end + 1;
    InstallerRun r;
    std::wstring* fields[] = {&r.exe, &r.cwd, &r.target, &r.show};
    size_t at = 0;
    for (auto* f : fields) {  // the command line is last: it may hold tabs itself
      size_t tab = line.find(L'\t', at);
      std::wstring field = line.substr(at, tab - at);
      *f = field.substr(field.find(L'=') + 1);
      at = tab == std::wstring::npos ? line.size() : tab + 1;
    }
    std::wstring rest = line.substr(at);
    r.cmd = rest.compare(0, 4, L"cmd=") == 0 ? rest.substr(4) : rest;
    runs.push_back(r);
  }
  return runs;
}

std::wstring CommonAppData() {
  wchar_t path[MAX_PATH] = L"";
  SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
  return path;
}

std::set<std::wstring> FolderNames(const std::wstring& dir) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring n = found.cFileName;
    if (n != L"." && n != L"..") names.insert(n);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return names;
}

std::wstring SystemText(DWORD code) {
  wchar_t* m = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<LPWSTR>(&m), 0, nullptr);
  std::wstring s = n ? std::wstring(m, n) : L"";
  if (m) LocalFree(m);
  return s;
}

// True under Wine (its loader exports its version).
bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// A folder only the current user and the administrators can reach, with no entry from its parent.
// Wine keeps a file's access list as Unix mode bits: it reports the administrators' entry as the
// system's, and no protection flag; the mode bits show that no one else gets in.
void ExpectPrivateFolder(const std::wstring& folder) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &sd),
            DWORD(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);
  HANDLE token;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  BYTE userBuf[512];
  DWORD need = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, userBuf, sizeof userBuf, &need));
  CloseHandle(token);
  PSID user = reinterpret_cast<TOKEN_USER*>(userBuf)->User.Sid;
  BYTE admins[SECURITY_MAX_SID_SIZE], system[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof admins;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
  size = sizeof system;
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size));
  bool userFull = false, adminsFull = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
    ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    PSID sid = &ace->SidStart;
    bool full = (ace->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
    if (EqualSid(sid, user)) {
      userFull = full;
    } else if (EqualSid(sid, admins) || (UnderWine() && EqualSid(sid, system))) {
      adminsFull = full;
    } else {
      LPWSTR text = nullptr;
      ConvertSidToStringSidW(sid, &text);
      ADD_FAILURE() << "also let in: " << Utf8(text ? text : L"?");
      LocalFree(text);
    }
  }
  EXPECT_TRUE(userFull);
  EXPECT_TRUE(adminsFull);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  LocalFree(sd);
  if (!UnderWine()) {
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    return;
  }
  std::string out;
  EXPECT_EQ(kt_test::RunHost("stat -c %a '" + kt_test::UnixPath(folder) + "'", &out), 0);
  // Owner: everything; group (Wine maps the administrators' entry to it): not more; others: nothing.
  ASSERT_EQ(out.size(), 4u) << out;
  EXPECT_EQ(out[0], '7') << out;
  EXPECT_EQ(out[2], '0') << out;
}

// --- Running the program ------------------------------------------------------------------

struct BoxSearch {
  DWORD pid;
  HWND box;
};
BOOL CALLBACK FindBoxOf(HWND w, LPARAM p) {
  auto* s = reinterpret_cast<BoxSearch*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  wchar_t cls[32] = L"";
  GetClassNameW(w, cls, 32);
  if (pid == s->pid && IsWindowVisible(w) && wcscmp(cls, L"#32770") == 0) {
    s->box = w;
    return FALSE;
  }
  return TRUE;
}
BOOL CALLBACK LongestStatic(HWND w, LPARAM p) {
  auto* text = reinterpret_cast<std::wstring*>(p);
  wchar_t cls[32] = L"";
  GetClassNameW(w, cls, 32);
  if (_wcsicmp(cls, L"Static") != 0) return TRUE;
  int n = GetWindowTextLengthW(w);
  std::wstring t(size_t(n) + 1, L'\0');
  t.resize(size_t(GetWindowTextW(w, &t[0], n + 1)));
  if (t.size() > text->size()) *text = t;
  return TRUE;
}

// Finds a message box of the process `pid`, reads its caption and text (when asked) and answers
// it with OK. False when the process shows none.
bool AnswerBox(DWORD pid, std::wstring* caption, std::wstring* text) {
  BoxSearch search{pid, nullptr};
  EnumWindows(FindBoxOf, reinterpret_cast<LPARAM>(&search));
  if (!search.box) return false;
  if (caption) {
    wchar_t buf[256] = L"";
    GetWindowTextW(search.box, buf, 256);
    *caption = buf;
  }
  if (text) {
    text->clear();
    EnumChildWindows(search.box, LongestStatic, reinterpret_cast<LPARAM>(text));
    if (text->empty()) *text = L"(a box without text)";
  }
  PostMessageW(search.box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return true;
}

// Answers every message box this test process shows while it lives (the core runs in-process:
// a box of the system's own would otherwise wait for a click), and keeps their texts.
class BoxWatch {
 public:
  BoxWatch() : m_stop(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    m_thread = CreateThread(nullptr, 0, &BoxWatch::Run, this, 0, nullptr);
  }
  ~BoxWatch() {
    SetEvent(m_stop);
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    CloseHandle(m_stop);
  }
  std::vector<std::wstring> Texts() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_texts;
  }

 private:
  static DWORD WINAPI Run(void* p) {
    auto* self = static_cast<BoxWatch*>(p);
    while (WaitForSingleObject(self->m_stop, 50) == WAIT_TIMEOUT) {
      std::wstring caption, text;
      if (AnswerBox(GetCurrentProcessId(), &caption, &text)) {
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_texts.push_back(caption + L": " + text);
      }
    }
    return 0;
  }
  HANDLE m_stop, m_thread;
  std::mutex m_lock;
  std::vector<std::wstring> m_texts;
};

struct ProgramRun {
  bool ended = false;
  DWORD exitCode = 0xDEADBEEF;
  std::wstring boxCaption, boxText;  // a message box the program showed (it was then closed)
};

// Starts `program` with `args` (what follows its name) and waits for it to end. A message box of
// the program is read and answered with OK, so nothing waits for a click.
ProgramRun RunProgram(const std::wstring& program, const std::wstring& args, WORD show = SW_SHOWNORMAL) {
  ProgramRun run;
  std::wstring line = L"\"" + program + L"\"";
  if (!args.empty()) line += L" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = show;
  PROCESS_INFORMATION pi{};
  if (!kt_test::StartProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    ADD_FAILURE() << "cannot start " << Utf8(program) << ", error " << GetLastError();
    return run;
  }
  CloseHandle(pi.hThread);
  ULONGLONG deadline = GetTickCount64() + kHangGuardMs;
  for (;;) {
    // The process ending is the event waited for; the slices only let a box be answered.
    if (WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) {
      run.ended = true;
      GetExitCodeProcess(pi.hProcess, &run.exitCode);
      break;
    }
    if (run.boxText.empty()) AnswerBox(pi.dwProcessId, &run.boxCaption, &run.boxText);
    else AnswerBox(pi.dwProcessId, nullptr, nullptr);
    if (GetTickCount64() > deadline) {
      ADD_FAILURE() << Utf8(program) << " did not end";
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, 10000);
      break;
    }
  }
  CloseHandle(pi.hProcess);
  return run;
}

// Sets an environment variable for the programs this test starts, restored at the end of the scope.
class EnvSetting {
 public:
  EnvSetting(const wchar_t* name, const std::wstring& value) : m_name(name) {
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~EnvSetting() { SetEnvironmentVariableW(m_name, nullptr); }

 private:
  const wchar_t* m_name;
};

// A folder with a copy of a RuntimeSetup build, the stand-in's log, and the working folders the
// runs left in the common application data folder (removed at the end).
class ProgramFolder {
 public:
  explicit ProgramFolder(const wchar_t* build = L"RuntimeSetup.exe")
      : m_dir(kt_test::MakeTempDir(L"rtsetup")),
        m_log(m_dir + L"\\installer.log"),
        m_logSetting(L"KT_RUNTIME_INSTALLER_LOG", m_log),
        m_company(CommonAppData() + L"\\Brenvik Electronics"),
        m_before(FolderNames(m_company)) {
    EXPECT_TRUE(CopyFileW(kt_test::BinPath(build).c_str(), Program().c_str(), FALSE));
  }
  ~ProgramFolder() {
    for (const std::wstring& path : NewFolders()) kt_test::RemoveTree(path);
  }
  std::wstring Program() const { return m_dir + L"\\RuntimeSetup.exe"; }
  std::wstring Installer() const { return m_dir + L"\\RuntimeSetup_org.exe"; }
  const std::wstring& Dir() const { return m_dir; }
  const std::wstring& Company() const { return m_company; }
  std::vector<InstallerRun> Runs() const { return ReadInstallerLog(m_log); }
  // Working folders made since this folder was set up. Other programs of the maker keep folders
  // of their own beside them (test programs running at the same time make some): only names of
  // the working folders' form ("IXPnnnn.TMP") count.
  std::vector<std::wstring> NewFolders() const {
    std::vector<std::wstring> v;
    for (const auto& name : FolderNames(m_company))
      if (!m_before.count(name) && IsWorkingFolderName(name)) v.push_back(m_company + L"\\" + name);
    return v;
  }
  static bool IsWorkingFolderName(const std::wstring& name) {
    return name.size() > 7 && name.compare(0, 3, L"IXP") == 0 && name.compare(name.size() - 4, 4, L".TMP") == 0;
  }

 private:
  std::wstring m_dir, m_log;
  EnvSetting m_logSetting;
  std::wstring m_company;
  std::set<std::wstring> m_before;
};

std::wstring StandIn() { return kt_test::BinPath(L"runtime_installer.exe"); }

// The written installer is byte for byte the stand-in, as `cmp` sees it.
void ExpectWrittenIsStandIn(const std::wstring& written) {
  std::string a = kt_test::UnixPath(written), b = kt_test::UnixPath(StandIn()), out;
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(kt_test::RunHost("cmp '" + a + "' '" + b + "'", &out), 0) << out;
}

TEST(RuntimeSetupProgram, WritesStartsAndPassesTheCommandLineOn) {
  ProgramFolder folder;
  ProgramRun run = RunProgram(folder.Program(), L"/Q \"a b\"", SW_SHOWMINNOACTIVE);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.boxText, L"");
  EXPECT_EQ(run.exitCode, 0u);
  ExpectWrittenIsStandIn(folder.Installer());

  auto runs = folder.Runs();
  ASSERT_EQ(runs.size(), 1u);
  auto made = folder.NewFolders();
  ASSERT_EQ(made.size(), 1u);
  const std::wstring work = made[0];
  EXPECT_TRUE(SameText(runs[0].exe, folder.Installer())) << Utf8(runs[0].exe);
  EXPECT_EQ(runs[0].Args(), L"/T:\"" + work + L"\" /Q \"a b\"");
  EXPECT_EQ(runs[0].target, L"yes");
  EXPECT_TRUE(IsFolder(work));
  EXPECT_TRUE(FolderNames(work).empty());
  ExpectPrivateFolder(work);
  EXPECT_EQ(runs[0].show, std::to_wstring(SW_SHOWMINNOACTIVE));
  // The name has the form of a unique temporary name.
  std::wstring name = work.substr(folder.Company().size() + 1);
  EXPECT_EQ(name.substr(0, 3), L"IXP");
  EXPECT_EQ(name.substr(name.size() - 4), L".TMP");

  // A second run gets a new folder of its own; the installer file is written again.
  EXPECT_TRUE(WriteFileBytes(folder.Installer(), "old"));
  ProgramRun again = RunProgram(folder.Program(), L"");
  EXPECT_EQ(again.exitCode, 0u);
  ExpectWrittenIsStandIn(folder.Installer());
  runs = folder.Runs();
  ASSERT_EQ(runs.size(), 2u);
  made = folder.NewFolders();
  ASSERT_EQ(made.size(), 2u);
  std::wstring second = SameText(made[0], work) ? made[1] : made[0];
  EXPECT_EQ(runs[1].Args(), L"/T:\"" + second + L"\" ");
}

TEST(RuntimeSetupProgram, HandsTheInstallersExitCodeBack) {
  ProgramFolder folder;
  for (DWORD code : {0u, 1u, 3010u, 0x80070005u}) {
    EnvSetting exit(L"KT_RUNTIME_INSTALLER_EXIT", std::to_wstring(code));
    ProgramRun run = RunProgram(folder.Program(), L"/Q");
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.boxText, L"");
    EXPECT_EQ(run.exitCode, code);
  }
  EXPECT_EQ(folder.Runs().size(), 4u);
}

TEST(RuntimeSetupProgram, LongCommandLineArrivesWhole) {
  ProgramFolder folder;
  std::wstring args = L"/Q \"a b\"";
  for (int i = 0; args.size() < 5000; ++i) args += L" /opt" + std::to_wstring(i) + L":\"x y z\"";
  args.resize(5000);
  args.back() = L'x';
  ProgramRun run = RunProgram(folder.Program(), args);
  EXPECT_EQ(run.exitCode, 0u);
  auto runs = folder.Runs();
  auto made = folder.NewFolders();
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(runs[0].Args(), L"/T:\"" + made[0] + L"\" " + args);
}

// A folder in the installer file's place fails the write as a read-only folder would (the tests
// run with rights that a read-only folder does not stop).
TEST(RuntimeSetupProgram, ExtractionErrorIsShownAndReturned) {
  ProgramFolder folder;
  ASSERT_TRUE(CreateDirectoryW(folder.Installer().c_str(), nullptr));
  ProgramRun run = RunProgram(folder.Program(), L"/Q");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(run.boxCaption, L"RuntimeSetup");
  std::wstring system = SystemText(ERROR_ACCESS_DENIED);
  ASSERT_FALSE(system.empty());
  EXPECT_EQ(run.boxText, L"ExtractFile Error!\r\n" + system + L" : 00000005");
  EXPECT_TRUE(folder.Runs().empty());
  EXPECT_TRUE(folder.NewFolders().empty());
}

TEST(RuntimeSetupProgram, PayloadThatIsNoProgramEndsSilentlyWithTheSystemCode) {
  ProgramFolder folder(L"RuntimeSetup_notexe.exe");
  ProgramRun run = RunProgram(folder.Program(), L"/Q");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.boxText, L"") << Utf8(run.boxText);
  EXPECT_EQ(run.exitCode, DWORD(ERROR_BAD_EXE_FORMAT));
  EXPECT_TRUE(folder.Runs().empty());
  const char* data = getenv("KT_TEST_DATA");
  ASSERT_NE(data, nullptr);
  std::string payload = ReadFileBytes(kt_test::WindowsPath(std::string(data) + "/not_a_program.txt"));
  ASSERT_FALSE(payload.empty());
  EXPECT_EQ(ReadFileBytes(folder.Installer()), payload);
}

TEST(RuntimeSetupText, ExtractionErrorInBothForms) {
  EXPECT_EQ(ExtractErrorText(ERROR_ACCESS_DENIED), L"ExtractFile Error!\r\n" + SystemText(5) + L" : 00000005");
  EXPECT_EQ(ExtractErrorText(ERROR_DISK_FULL), L"ExtractFile Error!\r\n" + SystemText(112) + L" : 00000070");
  // A code the system has no text for.
  ASSERT_TRUE(SystemText(0x2000BEEF).empty());
  EXPECT_EQ(ExtractErrorText(0x2000BEEF), L"ExtractFile Error!\r\nERRORCODE : 2000beef");
}

// --- The core, with its seams ---------------------------------------------------------------

// Runs the core as RuntimeSetup would from a temporary folder, with the installer resource of this
// tree's RuntimeSetup and a private common application data folder.
class RuntimeSetupCore : public ::testing::Test {
 protected:
  void SetUp() override {
    m_module = LoadLibraryExW(kt_test::BinPath(L"RuntimeSetup.exe").c_str(), nullptr,
                              LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(m_module, nullptr);
    m_dir = kt_test::MakeTempDir(L"rtcore");
    m_appData = kt_test::MakeTempDir(L"rtdata");
    m_log = m_dir + L"\\installer.log";
    SetEnvironmentVariableW(L"KT_RUNTIME_INSTALLER_LOG", m_log.c_str());
    c.resources = m_module;
    c.programPath = m_dir + L"\\RuntimeSetup.exe";
    c.commandLine = L"/Q \"a b\"";
    c.show = SW_SHOWNORMAL;
    c.commonAppData = [this](std::wstring* f) {
      *f = m_appData;
      return DWORD(0);
    };
    c.showMessage = [this](const std::wstring& text) { m_messages.push_back(text); };
  }
  void TearDown() override {
    for (const auto& box : m_boxes.Texts()) ADD_FAILURE() << "a message box appeared: " << Utf8(box);
    SetEnvironmentVariableW(L"KT_RUNTIME_INSTALLER_LOG", nullptr);
    if (m_module) FreeLibrary(m_module);
  }
  std::wstring Installer() const { return m_dir + L"\\" + kInstallerFileName; }
  std::wstring Company() const { return m_appData + L"\\Brenvik Electronics"; }
  std::vector<InstallerRun> Runs() const { return ReadInstallerLog(m_log); }

  HMODULE m_module = nullptr;
  std::wstring m_dir, m_appData, m_log;
  std::vector<std::wstring> m_messages;
  RuntimeSetupContext c;
  BoxWatch m_boxes;
};

TEST_F(RuntimeSetupCore, WithoutCommonAppDataTheInstallerGetsTheCommandLineAlone) {
  c.commonAppData = [](std::wstring*) { return DWORD(ERROR_FILE_NOT_FOUND); };
  EXPECT_EQ(RunRuntimeSetup(c), 0u);
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].Args(), L"/Q \"a b\"");
  EXPECT_EQ(runs[0].target, L"none");
  EXPECT_TRUE(m_messages.empty());
}

TEST_F(RuntimeSetupCore, WorkingFolderIsNewAndPrivate) {
  // The first names are taken: a folder with content and a file.
  c.firstUnique = 0x1234;
  ASSERT_TRUE(CreateDirectoryW(Company().c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((Company() + L"\\IXP1234.TMP").c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(Company() + L"\\IXP1234.TMP\\keep", "keep"));
  ASSERT_TRUE(WriteFileBytes(Company() + L"\\IXP1235.TMP", "taken"));
  EXPECT_EQ(RunRuntimeSetup(c), 0u);
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  std::wstring work = Company() + L"\\IXP1236.TMP";
  EXPECT_EQ(runs[0].Args(), L"/T:\"" + work + L"\" /Q \"a b\"");
  EXPECT_EQ(runs[0].target, L"yes");
  EXPECT_EQ(ReadFileBytes(Company() + L"\\IXP1234.TMP\\keep"), "keep");
  EXPECT_EQ(ReadFileBytes(Company() + L"\\IXP1235.TMP"), "taken");

  // Only the current user and the administrators are let in; nothing comes from the parent.
  ExpectPrivateFolder(work);
}

// While the checked installer waits to be started, nobody can replace, change or remove it.
TEST_F(RuntimeSetupCore, WrittenInstallerCannotBeSwappedBeforeItStarts) {
  std::wstring other = m_dir + L"\\other.exe";
  ASSERT_TRUE(WriteFileBytes(other, "not the installer"));
  std::map<std::string, DWORD> errors;
  c.beforeStart = [&](const std::wstring& file) {
    errors["delete"] = DeleteFileW(file.c_str()) ? 0 : GetLastError();
    errors["replace"] = MoveFileExW(other.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : GetLastError();
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    errors["write"] = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    errors["move away"] = MoveFileW(file.c_str(), (m_dir + L"\\moved.exe").c_str()) ? 0 : GetLastError();
  };
  EXPECT_EQ(RunRuntimeSetup(c), 0u);
  // The codes Windows gives for a file open for reading that denies writes and deletion.
  const std::map<std::string, DWORD> expected = {{"delete", ERROR_SHARING_VIOLATION},
                                                 {"replace", ERROR_ACCESS_DENIED},
                                                 {"write", ERROR_SHARING_VIOLATION},
                                                 {"move away", ERROR_SHARING_VIOLATION}};
  EXPECT_EQ(errors, expected);
  ASSERT_EQ(Runs().size(), 1u);
  EXPECT_TRUE(SameText(Runs()[0].exe, Installer()));
  ExpectWrittenIsStandIn(Installer());
  EXPECT_TRUE(m_messages.empty());
}

// A file changed between the write and the check is never started: an extraction error.
TEST_F(RuntimeSetupCore, InstallerChangedAfterTheWriteIsNeverStarted) {
  const std::string standIn = ReadFileBytes(StandIn());
  ASSERT_FALSE(standIn.empty());
  std::string oneByte = standIn;
  oneByte[oneByte.size() / 2] ^= 0x5A;
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {{"another file", "not the installer"}, {"one byte changed", oneByte}, {"longer", standIn + "x"}};
  for (const auto& swap : cases) {
    m_messages.clear();
    c.afterWrite = [&](const std::wstring& file) { ASSERT_TRUE(WriteFileBytes(file, swap.content)); };
    EXPECT_EQ(RunRuntimeSetup(c), DWORD(ERROR_FILE_INVALID)) << swap.what;
    ASSERT_EQ(m_messages.size(), 1u) << swap.what;
    EXPECT_EQ(m_messages[0], ExtractErrorText(ERROR_FILE_INVALID));
    EXPECT_TRUE(Runs().empty()) << swap.what;
  }
  EXPECT_FALSE(IsFolder(Company()));  // nothing past the extraction happened
}

// The parameters are never cut: a command line that fits arrives whole, one character more ends
// with the system's code for a command line that is too long, and nothing is started.
TEST_F(RuntimeSetupCore, ParametersAreNeverCut) {
  c.commonAppData = [](std::wstring*) { return DWORD(ERROR_PATH_NOT_FOUND); };  // parameters = command line
  const size_t fits = 32766 - (Installer().size() + 3);  // "<installer>" <parameters>
  std::wstring line = L"/Q \"a b\" ";
  line += std::wstring(fits - line.size() - 1, L'x') + L"y";
  c.commandLine = line;
  EXPECT_EQ(RunRuntimeSetup(c), 0u);
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].Args().size(), line.size());
  EXPECT_TRUE(runs[0].Args() == line);

  c.commandLine = line + L"z";
  EXPECT_EQ(RunRuntimeSetup(c), DWORD(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(Runs().size(), 1u);
  EXPECT_TRUE(m_messages.empty());
}

// A company folder that another user made (or that is no folder) is not worked in: that user
// could rename or replace the working folder once it was made. The installer then gets the
// command line alone.
TEST_F(RuntimeSetupCore, AnotherUsersCompanyFolderIsNotWorkedIn) {
  struct Case {
    const char* what;
    const char* owner;  // SID of the folder's owner; null: a file of that name
  } cases[] = {{"a file of that name", nullptr}, {"another user's folder", "S-1-5-21-1004336348-1177238915-682003330-1001"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    if (!k.owner) {
      ASSERT_TRUE(WriteFileBytes(Company(), "not a folder"));
    } else {
      ASSERT_TRUE(CreateDirectoryW(Company().c_str(), nullptr));
      PSID other = nullptr;
      ASSERT_TRUE(ConvertStringSidToSidA(k.owner, &other));
      const DWORD set = SetNamedSecurityInfoW(&Company()[0], SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, other,
                                              nullptr, nullptr, nullptr);
      PSID owner = nullptr;
      PSECURITY_DESCRIPTOR sd = nullptr;
      const bool kept = set == 0 &&
                        GetNamedSecurityInfoW(Company().c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                              nullptr, nullptr, nullptr, &sd) == 0 &&
                        EqualSid(owner, other);
      if (sd) LocalFree(sd);
      LocalFree(other);
      if (!kept) {
        RemoveDirectoryW(Company().c_str());
        GTEST_SKIP() << "a folder's owner cannot be set here (error " << set << ")";
      }
      EXPECT_EQ(CheckCompanyFolder(Company()), DWORD(ERROR_INVALID_OWNER));
    }
    const size_t before = Runs().size();
    EXPECT_EQ(RunRuntimeSetup(c), 0u);
    auto runs = Runs();
    ASSERT_EQ(runs.size(), before + 1);
    EXPECT_EQ(runs.back().Args(), L"/Q \"a b\"");
    EXPECT_EQ(runs.back().target, L"none");
    if (k.owner) {
      EXPECT_TRUE(IsFolder(Company()));
      RemoveDirectoryW(Company().c_str());
    } else {
      EXPECT_EQ(ReadFileBytes(Company()), "not a folder");
      DeleteFileW(Company().c_str());
    }
  }
}

// Whose folders the program works in.
TEST(RuntimeSetupOwner, OnlyTheUserTheAdministratorsTheSystemAndTheInstallerServiceAreTrusted) {
  const char kUser[] = "S-1-5-21-1004336348-1177238915-682003330-1000";
  struct Case {
    const char* sid;
    bool trusted;
  } cases[] = {
      {kUser, true},
      {"S-1-5-32-544", true},  // the administrators
      {"S-1-5-18", true},      // the system
      {"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", true},  // the installer service
      {"S-1-5-21-1004336348-1177238915-682003330-1001", false},                  // another user
      {"S-1-5-32-545", false},                                                   // the users
      {"S-1-1-0", false},                                                        // everyone
      {"S-1-5-11", false},                                                       // authenticated users
  };
  PSID user = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidA(kUser, &user));
  for (const Case& c : cases) {
    PSID owner = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidA(c.sid, &owner)) << c.sid;
    EXPECT_EQ(IsTrustedOwner(owner, user), c.trusted) << c.sid;
    LocalFree(owner);
  }
  EXPECT_FALSE(IsTrustedOwner(nullptr, user));
  LocalFree(user);
}

// --- The files as an outside tool reads them --------------------------------------------------

TEST(RuntimeSetupFile, InstallerResourceListedWithItsSize) {
  if (kt_test::RunHost("command -v wrestool") != 0)
    GTEST_SKIP() << "wrestool is not installed here (the 64-bit run reads the 32-bit file too)";
  std::vector<std::pair<std::wstring, std::wstring>> files = {
      {kt_test::BinPath(L"RuntimeSetup.exe"), kt_test::BinPath(L"runtime_installer.exe")}};
  std::wstring x86 = kt_test::X86BinPath(L"RuntimeSetup.exe");
  if (kt_test::IsOtherFile(x86, files[0].first))
    files.push_back({x86, kt_test::X86BinPath(L"runtime_installer.exe")});
  for (const auto& f : files) {
    std::string out;
    ASSERT_EQ(kt_test::RunHost("wrestool -l '" + kt_test::UnixPath(f.first) + "'", &out), 0) << out;
    size_t line = out.find("--type='BINARY' --name=102 ");
    ASSERT_NE(line, std::string::npos) << out;
    size_t size = out.find("size=", line);
    ASSERT_NE(size, std::string::npos) << out;
    unsigned long listed = strtoul(out.c_str() + size + 5, nullptr, 10);
    EXPECT_EQ(listed, ReadFileBytes(f.second).size()) << out;
  }
}

}  // namespace
