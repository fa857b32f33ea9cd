// The driver's API trace with "Trace Log" on: the tracer library beside the driver hands every
// traced call to the trace client, which streams it to the trace server, a process of its own.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "qel_image_info.h"
#include "driver_dll.h"
#include "emulator_env.h"
#include "export_table.h"
#include "hang_guard.h"
#include "process_lock.h"
#include "host_tools.h"
#include "registry_guard.h"
#include "test_wait.h"
#include "text_convert.h"
#include "file_text.h"
#include "process_start.h"

namespace {

typedef int(__stdcall* FnStartScan)(const char*, int32_t, int32_t);
typedef int(__stdcall* FnRecord)(QELIMAGEINFO*);
typedef int(__stdcall* FnReadBuffer)(void*, uint32_t*);
typedef int(__stdcall* FnDialog)(HINSTANCE, HWND, int);

using driver_test::kGeneralKey;

// "Trace Log" lives in the registry every test program of the run shares: a test that sets it
// holds this lock across the processes while it runs.
struct TraceLogSwitch : kt_test::ProcessLock {
  TraceLogSwitch() : kt_test::ProcessLock(L"Local\\KtTestsDriverTraceLogSwitch") {}
};

std::string Slurp(const std::wstring& path) {
  return kt_test::FileText(path);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// The index of the first line from `from` whose text after the header is `body` (or begins with
// it, for `prefix`), and whose code field is `code`; -1 when there is none.
int Find(const std::vector<std::string>& lines, size_t from, const std::string& body, const char* code = "00000000",
         bool prefix = false) {
  for (size_t i = from; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    size_t at = line.find(" : \t");
    if (at == std::string::npos || line.compare(0, 8, code) != 0) continue;
    std::string text = line.substr(at + 4);
    if (prefix ? text.compare(0, body.size(), body) == 0 : text == body) return int(i);
  }
  return -1;
}

class EnvironmentValue {
 public:
  EnvironmentValue(const wchar_t* name, const std::wstring& value) : m_name(name) {
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~EnvironmentValue() { SetEnvironmentVariableW(m_name, nullptr); }

 private:
  const wchar_t* m_name;
};

}  // namespace

TEST(DriverTrace, EveryTracedCallReachesTheTraceServerInOrder) {
  TraceLogSwitch hold;
  ASSERT_TRUE(hold.Held());
  kt_test::RegistryValueGuard traceLog(HKEY_CURRENT_USER, kGeneralKey, "Trace Log");
  kt_test::RegistryValueGuard traceLogFile(HKEY_CURRENT_USER, kGeneralKey, "Trace Log File");
  kt_emu::ScannerDevice* device = ServiceDevice(L"sti.dll");
  ASSERT_NE(device, nullptr);
  DriverDll dll;
  ASSERT_TRUE(dll.Loaded());
  ASSERT_TRUE(CopyBuildFile(L"VdxTrace.dll", dll.folder, L"VdxTrace.dll"));
  ASSERT_TRUE(CopyBuildFile(L"QelTraceDLL.dll", dll.folder, L"QelTraceDLL.dll"));
  const std::wstring logFile = kt_test::MakeTempDir(L"driver-trace") + L"\\api.log";

  // The server, started as a user would, named to the client by its process id.
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION server = {};
  std::wstring command = L"\"" + kt_test::BinPath(L"QelTraceEXE.exe") + L"\"";
  ASSERT_TRUE(kt_test::StartProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &server));
  struct Closer {
    PROCESS_INFORMATION& p;
    ~Closer() {
      if (WaitForSingleObject(p.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(p.hProcess, 99);
      CloseHandle(p.hProcess);
      CloseHandle(p.hThread);
    }
  } closer{server};
  EnvironmentValue serverPid(L"QELTRACE_SERVER", std::to_wstring(server.dwProcessId));

  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExA(HKEY_CURRENT_USER, kGeneralKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr));
  DWORD on = 1;
  RegSetValueExA(key, "Trace Log", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
  const std::string narrowLog = kt_test::Narrow(logFile);
  RegSetValueExA(key, "Trace Log File", 0, REG_SZ, reinterpret_cast<const BYTE*>(narrowLog.c_str()),
                 DWORD(narrowLog.size() + 1));
  RegCloseKey(key);

  // Two documents: the first is read as a page, the second through the buffer read.
  std::vector<kt_emu::DocumentSpec> documents(2);
  for (int i = 0; i < 2; ++i) {
    documents[size_t(i)].number = i + 1;
    documents[size_t(i)].codeLine = kt_emu::DefaultCodeLine(i + 1);
  }
  device->LoadHopper(documents);
  auto start = FnStartScan(dll.Proc("VdxStartScan"));
  auto readPage = FnRecord(dll.Proc("VdxReadPage"));
  auto release = FnRecord(dll.Proc("VdxReleaseImage"));
  auto readBuffer = FnReadBuffer(dll.Proc("VdxReadBuffer"));
  auto dialog = FnDialog(dll.Proc("VdxDrvDialog"));
  ASSERT_TRUE(start && readPage && release && readBuffer && dialog);

  ASSERT_EQ(dll.VdxProbe(), 0);  // the driver object binds the tracer
  ASSERT_EQ(dll.VdxParSet(6, 300), 0);
  int resolution = 0;
  ASSERT_EQ(dll.VdxParGet(6, &resolution), 0);
  EXPECT_EQ(resolution, 300);
  EXPECT_EQ(dialog(nullptr, nullptr, 2), 5);  // no such dialog type: traced, then refused
  ASSERT_EQ(start(nullptr, 0, 0), 0);
  QELIMAGEINFO record = {};
  record.cbSize = QELIMAGEINFO_SIZE;
  ASSERT_EQ(readPage(&record), 0);
  const int width = record.lWidth;
  release(&record);
  unsigned char bytes[64] = {};
  uint32_t length = sizeof bytes;
  const int bufferResult = readBuffer(bytes, &length);
  EXPECT_TRUE(bufferResult == 0 || bufferResult == 28) << bufferResult;
  EXPECT_GT(length, 0u);
  // The rest of the batch, in large reads, until the batch has ended.
  std::vector<unsigned char> rest(1 << 20);
  int restResult = 0;
  for (int i = 0; i < 8 && restResult != 6; ++i) {
    uint32_t n = uint32_t(rest.size());
    restResult = readBuffer(rest.data(), &n);
  }
  EXPECT_EQ(6, restResult);
  ASSERT_EQ(dll.VdxParSet(390, reinterpret_cast<intptr_t>("note from the application")), 0);
  // Switching the trace off releases the tracer at once: the client says goodbye, the server ends.
  ASSERT_EQ(dll.VdxParSet(227, 0), 0);
  ASSERT_TRUE(kt_test::Awaited(server.hProcess, "the trace server's end after the trace was switched off"));
  DWORD exitCode = 99;
  GetExitCodeProcess(server.hProcess, &exitCode);
  EXPECT_EQ(exitCode, 0u);
  EXPECT_EQ(dll.VdxTerminate(), 0);

  // "Trace Log" is the user's setting: the other test programs that probe the driver meanwhile
  // trace into the same file. Only this thread's lines are this test's.
  char ownId[16];
  snprintf(ownId, sizeof ownId, "ID(%8X)", unsigned(GetCurrentThreadId()));
  std::vector<std::string> lines;
  for (const std::string& line : Lines(Slurp(logFile)))
    if (line.find(std::string("\t") + ownId + " : \t") != std::string::npos) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  // The tab-separated header: code, date, time, thread.
  EXPECT_EQ(0u, lines[0].find("00000000 \t"));
  EXPECT_EQ(4u, std::count(lines[0].begin(), lines[0].end(), '\t')) << lines[0];
  auto thread = [](const std::string& line) {  // the header's last field
    const std::string head = line.substr(0, line.find(" : \t"));
    return head.substr(head.rfind('\t') + 1);
  };
  auto head = [&] {  // the log's beginning, for a failure's message
    std::string text;
    for (size_t i = 0; i < lines.size() && i < 60; ++i) text += lines[i] + "\n";
    return text;
  };
  int at = Find(lines, 0, "VdxParSet( VDXP_XRESOLUTION(6), 300 )");
  ASSERT_GE(at, 0) << head();
  EXPECT_EQ(at + 1, Find(lines, size_t(at), "Status = VDX_OK(0)"));
  at = Find(lines, size_t(at), "VdxParGet( VDXP_XRESOLUTION(6), ", "00000000", true);
  ASSERT_GE(at, 0);
  at = Find(lines, size_t(at), "VdxDrvSetDialog");
  ASSERT_GE(at, 0) << head();
  EXPECT_EQ(at + 1, Find(lines, size_t(at), "Status = VDX_BADPARM(5)")) << head();
  at = Find(lines, size_t(at), "VdxStartScan");
  ASSERT_GE(at, 0);
  at = Find(lines, size_t(at), "VdxReadPage");
  ASSERT_GE(at, 0);
  at = Find(lines, size_t(at), "QELIMAGEINFO structure (", "00000000", true);
  ASSERT_GE(at, 0) << head();
  EXPECT_EQ(at + 6, Find(lines, size_t(at), "\tlWidth = " + std::to_string(width))) << head();
  at = Find(lines, size_t(at), "VdxReleaseImage( ", "00000000", true);
  ASSERT_GE(at, 0);
  at = Find(lines, size_t(at), "VdxReadBuffer");
  ASSERT_GE(at, 0);
  at = Find(lines, size_t(at), "           +0 +1 +2 +3 +4 +5 +6 +7   +8 +9 +A +B +C +D +E +F");
  ASSERT_GE(at, 0);
  EXPECT_EQ(at + 1, Find(lines, size_t(at), std::string(60, '-')));
  const int dumped = at;
  at = Find(lines, size_t(at), "note from the application", "00000100");
  ASSERT_GE(at, 0) << [&] {
    std::string text;
    for (size_t i = size_t(dumped); i < lines.size(); ++i) text += lines[i] + "\n";
    return text;
  }();
  at = Find(lines, size_t(at), "VdxParSet( VDXP_TRACE_LOG(227), 0 )");
  ASSERT_GE(at, 0);
  // Its status is the last line of its thread and of the log: nothing is traced after the release
  // (a line of another thread may still fall between the call and its status).
  std::string tail;
  for (size_t i = size_t(at); i < lines.size(); ++i) tail += lines[i] + "\n";
  std::vector<std::string> after;
  for (size_t i = size_t(at) + 1; i < lines.size(); ++i)
    if (thread(lines[i]) == thread(lines[size_t(at)])) after.push_back(lines[i].substr(lines[i].find(" : \t") + 4));
  EXPECT_EQ(std::vector<std::string>{"Status = VDX_OK(0)"}, after) << tail;
  EXPECT_EQ("Status = VDX_OK(0)", lines.back().substr(lines.back().find(" : \t") + 4)) << tail;
  // Nothing after the release: the terminate is not traced by a released tracer.
  EXPECT_EQ(-1, Find(lines, 0, "VdxTerminate"));
}

TEST(DriverTrace, WithoutTheSwitchNothingIsBound) {
  TraceLogSwitch hold;
  ASSERT_TRUE(hold.Held());
  kt_test::RegistryValueGuard traceLog(HKEY_CURRENT_USER, kGeneralKey, "Trace Log");
  RegDeleteKeyValueA(HKEY_CURRENT_USER, kGeneralKey, "Trace Log");
  DriverDll dll;
  ASSERT_TRUE(dll.Loaded());
  ASSERT_TRUE(CopyBuildFile(L"VdxTrace.dll", dll.folder, L"VdxTrace.dll"));
  const std::wstring tracer = dll.folder + L"\\VdxTrace.dll";
  ASSERT_EQ(dll.VdxParSet(20003, 1), 0);
  ASSERT_EQ(dll.VdxProbe(), 0);
  EXPECT_EQ(GetModuleHandleW(tracer.c_str()), nullptr);
  // Switched on: bound at once; off: released at once.
  ASSERT_EQ(dll.VdxParSet(227, 1), 0);
  EXPECT_NE(GetModuleHandleW(tracer.c_str()), nullptr);
  ASSERT_EQ(dll.VdxParSet(227, 0), 0);
  EXPECT_EQ(GetModuleHandleW(tracer.c_str()), nullptr);
  ASSERT_EQ(dll.VdxParSet(227, 1), 0);
  EXPECT_NE(GetModuleHandleW(tracer.c_str()), nullptr);
  EXPECT_EQ(dll.VdxTerminate(), 0);  // the driver object's end unbinds
  EXPECT_EQ(GetModuleHandleW(tracer.c_str()), nullptr);
}
