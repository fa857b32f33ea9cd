// Benchmark of the dispatcher's forwarding: one call through VdxHub to a family's driver against
// the same call made on the driver directly. The family is the recording fake of the KT-120
// family, found by its bare name in the build's family folder.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "bench_timer.h"

typedef intptr_t(__stdcall* Fn0)();
typedef intptr_t(__stdcall* Fn1)(intptr_t);

int main() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring bin = self;
  bin = bin.substr(0, bin.find_last_of(L'\\'));
  SetDllDirectoryW((bin + L"\\families\\full").c_str());
  SetEnvironmentVariableW(L"KT_FAMILY_PROBE_VeskRavlin", L"0");
  SetEnvironmentVariableW(L"KT_FAMILY_LOG", nullptr);
  HMODULE hub = LoadLibraryW((bin + L"\\VdxHub.dll").c_str());
  HMODULE driver = LoadLibraryW(L"VeskRavlin.dll");
  if (!hub || !driver) {
    std::printf("VdxHub.dll or the family fake is missing\n");
    return 1;
  }
  auto probeEx = reinterpret_cast<Fn1>(reinterpret_cast<void*>(GetProcAddress(hub, "VdxProbeEx")));
  if (probeEx(reinterpret_cast<intptr_t>("KT-120")) != 0) {
    std::printf("the KT-120 family did not answer\n");
    return 1;
  }
  auto viaHub = reinterpret_cast<Fn0>(reinterpret_cast<void*>(GetProcAddress(hub, "VdxGetStatus")));
  auto direct = reinterpret_cast<Fn0>(reinterpret_cast<void*>(GetProcAddress(driver, "VdxGetStatus")));
  const int calls = 200000;
  auto run = [&](Fn0 f) {
    return kt_bench::Best(5, [] {}, [&] {
      for (int i = 0; i < calls; ++i) f();
    });
  };
  const double hubTime = run(viaHub), directTime = run(direct);
  std::printf("VdxGetStatus through VdxHub: %.1f ns per call\n", hubTime / calls * 1e9);
  std::printf("VdxGetStatus direct:         %.1f ns per call\n", directTime / calls * 1e9);
  std::printf("added by the forwarding:     %.1f ns per call\n", (hubTime - directTime) / calls * 1e9);
  reinterpret_cast<Fn0>(reinterpret_cast<void*>(GetProcAddress(hub, "VdxTerminate")))();
  FreeLibrary(driver);
  FreeLibrary(hub);
  return 0;
}
