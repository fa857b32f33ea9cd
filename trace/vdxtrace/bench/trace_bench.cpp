// Benchmark of the API trace: traced calls (a parameter set and its status, as the driver makes
// them) through VdxTrace and the trace client to the trace server QelTraceEXE, against the same
// calls on the do-nothing tracer. Reports the caller's time per call pair and the time per pair
// until the server has written the log (the client's release waits for that), and checks that
// the log holds every line.
#include <windows.h>

#include <cstdio>
#include <string>

#include "bench_timer.h"
#include "vdx_trace.h"

namespace {

size_t CountLines(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  size_t lines = 0;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
    for (DWORD i = 0; i < got; ++i) lines += buffer[i] == '\n';
  CloseHandle(file);
  return lines;
}

}  // namespace

int main() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring bin = self;
  bin = bin.substr(0, bin.find_last_of(L'\\'));
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring log = std::wstring(temp) + L"kt_trace_bench.log";
  DeleteFileW(log.c_str());
  SetEnvironmentVariableW(L"QELTRACE_SERVER", L"start");  // the client starts the server beside it
  HMODULE library = LoadLibraryW((bin + L"\\VdxTrace.dll").c_str());
  if (!library) {
    std::printf("VdxTrace.dll is missing\n");
    return 1;
  }
  auto create = reinterpret_cast<PFN_CreateTraceLogEx>(reinterpret_cast<void*>(GetProcAddress(library, "CreateTraceLogEx")));
  auto release = reinterpret_cast<PFN_ReleaseTraceLog>(reinterpret_cast<void*>(GetProcAddress(library, "ReleaseTraceLogEx")));
  char path[MAX_PATH] = {};
  WideCharToMultiByte(CP_ACP, 0, log.c_str(), -1, path, MAX_PATH, nullptr, nullptr);
  const int calls = 2000;
  auto pairs = [&](CVdxTraceEx* tracer) {
    for (int i = 0; i < calls; ++i) {
      tracer->ParSet(6, 300);
      tracer->Status(0);
    }
  };
  CVdxTraceEx* none = create(0, path, 0);
  const double untraced = kt_bench::Best(3, [] {}, [&] { pairs(none); });
  release(none);

  // Each run: a tracer with its own server (its start is not timed), the pairs, the release.
  const int runs = 3;
  double bestCalls = 1e30, bestThrough = 1e30, serverStart = 0;
  for (int run = 0; run < runs; ++run) {
    const double t0 = kt_bench::Now();
    CVdxTraceEx* traced = create(1, path, 0);
    const double t1 = kt_bench::Now();
    pairs(traced);
    const double t2 = kt_bench::Now();
    release(traced);  // the client waits until the server has written everything and ended
    const double t3 = kt_bench::Now();
    serverStart += (t1 - t0) / runs;
    if (t2 - t1 < bestCalls) bestCalls = t2 - t1;
    if (t3 - t1 < bestThrough) bestThrough = t3 - t1;
  }
  const size_t lines = CountLines(log);
  std::printf("traced call pair, the caller's time:      %.2f us\n", bestCalls / calls * 1e6);
  std::printf("traced call pair, until the log holds it: %.2f us\n", bestThrough / calls * 1e6);
  std::printf("untraced call pair:                       %.3f us\n", untraced / calls * 1e6);
  std::printf("caller's time traced / untraced:          %.0f\n", bestCalls / (untraced > 0 ? untraced : 1e-12));
  std::printf("server start and connection:              %.1f ms\n", serverStart * 1e3);
  std::printf("log lines: %zu of %d%s\n", lines, 2 * calls * runs, lines == size_t(2 * calls * runs) ? "" : " (LOST LINES)");
  FreeLibrary(library);
  DeleteFileW(log.c_str());
  return 0;
}
