// Benchmark of the API trace: traced calls (a parameter set and its status, as the driver makes
// them) through VdxTrace and the trace client to the trace server QelTraceEXE, against the same
// calls on the do-nothing tracer.
#include <windows.h>

#include <cstdio>
#include <string>

#include "BenchTimer.h"
#include "vdx_trace.h"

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
  auto run = [&](CVdxTraceEx* tracer) {
    return kt_bench::Best(3, [] {}, [&] {
      for (int i = 0; i < calls; ++i) {
        tracer->ParSet(6, 300);
        tracer->Status(0);
      }
    });
  };
  CVdxTraceEx* none = create(0, path, 0);
  const double untraced = run(none);
  const double start = kt_bench::Now();
  CVdxTraceEx* traced = create(1, path, 0);
  const double traceTime = run(traced);
  release(traced);  // the client waits until the server has written everything
  const double total = kt_bench::Now() - start;
  std::printf("traced call pair to the server: %.2f us\n", traceTime / calls * 1e6);
  std::printf("untraced call pair:             %.3f us\n", untraced / calls * 1e6);
  std::printf("server start, 3 x %d pairs and drain: %.2f s\n", calls, total);
  FreeLibrary(library);
  DeleteFileW(log.c_str());
  return 0;
}
