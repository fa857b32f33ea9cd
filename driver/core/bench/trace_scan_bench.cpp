// Benchmark of the API trace on a scan: the same duplex KT-70 batch from the emulated scanner
// through VeskOsprin.dll (loaded by name, the emulator's sti.dll and pass-through layer beside
// it), untraced and with "Trace Log" on, the trace client streaming every traced call to the
// trace server QelTraceEXE, a process of its own. Per document: the time of the batch and the
// processor time of this process, the ratio traced / untraced, and the cost of one traced call;
// "until the log holds it" adds the release of the tracer, which waits for the server to have
// written everything. Argument: the number of documents (60 by default).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_timer.h"
#include "qel_image_info.h"
#include "device.h"
#include "document.h"
#include "driver_dll.h"
#include "export_table.h"
#include "host_tools.h"
#include "text_convert.h"
#include "process_lock.h"
#include "registry_guard.h"

namespace {

typedef int(__stdcall* FnStartScan)(const char*, int32_t, int32_t);
typedef int(__stdcall* FnRecord)(QELIMAGEINFO*);

const char kGeneralKey[] = "Software\\Brenvik Electronics Inc.\\Brenvik Scanner Driver\\Brenvik KT-70\\General";

double ProcessSeconds() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto seconds = [](const FILETIME& t) { return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 1e-7; };
  return seconds(kernel) + seconds(user);
}

void SetTrace(DWORD on, const std::string& file) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kGeneralKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  RegSetValueExA(key, "Trace Log", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
  RegSetValueExA(key, "Trace Log File", 0, REG_SZ, reinterpret_cast<const BYTE*>(file.c_str()), DWORD(file.size() + 1));
  RegCloseKey(key);
}

size_t CountOwnLines(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  std::string text;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(file);
  char own[32];
  std::snprintf(own, sizeof own, "\tID(%8X) : \t", unsigned(GetCurrentThreadId()));
  size_t lines = 0;
  for (size_t at = 0; (at = text.find(own, at)) != std::string::npos; at += std::strlen(own)) ++lines;
  return lines;
}

struct Run {
  double wall = 0, cpu = 0, through = 0;  // the batch; the batch and the release of the tracer
  int pages = 0, calls = 0, result = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int documents = argc > 1 ? std::atoi(argv[1]) : 60;
  if (documents <= 0) return 2;

  // "Trace Log" is shared with every program of the prefix: held, and put back at the end.
  kt_test::ProcessLock hold(L"Local\\KtTestsDriverTraceLogSwitch");
  kt_test::RegistryValueGuard traceLog(HKEY_CURRENT_USER, kGeneralKey, "Trace Log");
  kt_test::RegistryValueGuard traceLogFile(HKEY_CURRENT_USER, kGeneralKey, "Trace Log File");
  const std::wstring state = kt_test::MakeTempDir(L"trace-scan-emu");
  SetEnvironmentVariableW(L"KT_EMULATOR_STATE", state.c_str());
  SetEnvironmentVariableW(L"KT_EMULATOR_MODEL", L"KT-70");
  // The emulator's sti.dll, loaded first from the build: the driver's load by name finds it.
  HMODULE sti = LoadLibraryW(kt_test::BinPath(L"sti.dll").c_str());
  auto get = sti ? reinterpret_cast<void*(__stdcall*)()>(GetProcAddress(sti, "KtEmulatorDevice")) : nullptr;
  kt_emu::ScannerDevice* device = get ? static_cast<kt_emu::ScannerDevice*>(get()) : nullptr;
  DriverDll dll;
  if (!device || !dll.Loaded() || !CopyBuildFile(L"VdxTrace.dll", dll.folder, L"VdxTrace.dll") ||
      !CopyBuildFile(L"QelTraceDLL.dll", dll.folder, L"QelTraceDLL.dll") ||
      !CopyBuildFile(L"QelTraceEXE.exe", dll.folder, L"QelTraceEXE.exe")) {
    std::printf("the emulator's sti.dll, VeskOsprin.dll or the trace programs are missing\n");
    return 1;
  }
  auto start = FnStartScan(dll.Proc("VdxStartScan"));
  auto readPage = FnRecord(dll.Proc("VdxReadPage"));
  auto release = FnRecord(dll.Proc("VdxReleaseImage"));
  SetEnvironmentVariableW(L"QELTRACE_SERVER", L"start");  // the client starts the server beside it
  const std::wstring logFile = kt_test::MakeTempDir(L"trace-scan") + L"\\api.log";
  std::string narrowLog = kt_test::Narrow(logFile);

  auto batch = [&](bool traced) {
    Run run;
    DeleteFileW(logFile.c_str());
    SetTrace(traced ? 1 : 0, narrowLog);
    if (dll.VdxProbe() != 0 || dll.VdxParSet(3, 1) != 0) {  // "Duplex": both sides
      run.result = -1;
      return run;
    }
    std::vector<kt_emu::DocumentSpec> docs(static_cast<size_t>(documents));
    for (int i = 0; i < documents; ++i) {
      docs[size_t(i)].number = i + 1;
      docs[size_t(i)].codeLine = kt_emu::DefaultCodeLine(i + 1);
    }
    device->LoadHopper(docs);
    const double t0 = kt_bench::Now(), c0 = ProcessSeconds();
    run.result = start(nullptr, 0, 0);
    ++run.calls;
    while (run.result == 0) {
      QELIMAGEINFO record = {};
      record.cbSize = QELIMAGEINFO_SIZE;
      run.result = readPage(&record);
      ++run.calls;
      if (run.result != 0) break;
      ++run.pages;
      release(&record);
      ++run.calls;
    }
    run.wall = kt_bench::Now() - t0;
    run.cpu = ProcessSeconds() - c0;
    dll.VdxTerminate();  // releases the tracer: the client waits until the server has written all
    run.through = kt_bench::Now() - t0;
    return run;
  };

  const int rounds = 2;
  Run best[2];
  for (Run& r : best) r.wall = r.through = r.cpu = 1e30;
  size_t lines = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int traced = 0; traced < 2; ++traced) {
      Run r = batch(traced != 0);
      if (r.result != 6 || r.pages != 2 * documents) {
        std::printf("the batch ended with %d after %d pages (expected 6 after %d)\n", r.result, r.pages, 2 * documents);
        return 1;
      }
      if (traced) lines = CountOwnLines(logFile);
      Run& b = best[traced];
      b.pages = r.pages;
      b.calls = r.calls;
      if (r.wall < b.wall) b.wall = r.wall;
      if (r.cpu < b.cpu) b.cpu = r.cpu;
      if (r.through < b.through) b.through = r.through;
    }
  }
  const Run& u = best[0];
  const Run& t = best[1];
  std::printf("KT-70 duplex, %d documents through VeskOsprin.dll (best of %d each):\n", documents, rounds);
  std::printf("  untraced:            %7.2f ms a document, processor %7.2f ms\n", u.wall / documents * 1e3,
              u.cpu / documents * 1e3);
  std::printf("  traced to the server: %7.2f ms a document, processor %7.2f ms, until the log holds it %7.2f ms\n",
              t.wall / documents * 1e3, t.cpu / documents * 1e3, t.through / documents * 1e3);
  std::printf("  traced / untraced:   %.3f (processor %.3f, until logged %.3f)\n", t.wall / u.wall, t.cpu / u.cpu,
              t.through / u.through);
  std::printf("  %d traced calls, %zu log lines%s: %.1f us a call (processor %.1f us)\n", t.calls, lines,
              lines > size_t(t.calls) ? "" : " (TOO FEW)", (t.wall - u.wall) / t.calls * 1e6,
              (t.cpu - u.cpu) / t.calls * 1e6);
  SetEnvironmentVariableW(L"QELTRACE_SERVER", nullptr);
  return 0;
}
