// Benchmark of the older plug-in's cost per document: the same batch of synthetic cheques from
// the emulated scanner (KT_EMULATOR_MODEL, KT-70 by default) fed through the older host's
// stand-in, the older plug-in on its hidden window, the driver and the scanner layer, and, as the
// reference in the same run, through the driver alone: the windows the plug-in set (front bi-level TIFF, rear grey JPEG), read with
// VdxReadPageStart one read thread a window with the plug-in's encoding requests, the images
// released after each document. Per document: the time and the processor time of each road, their
// differences and ratios; the process's private memory before and after. Argument: the number of
// documents (200; thousands take long: the road itself takes about half a second a document here).
#include <windows.h>
#define PSAPI_VERSION 2
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchTimer.h"
#include "OlderHostStandIn.h"
#include "QelImageInfo.h"
#include "device.h"
#include "document.h"
#include "export_table.h"
#include "host_tools.h"

namespace {

using ParSetFn = int(__stdcall*)(int, intptr_t);
using StartScanFn = int(__stdcall*)(const char*, int32_t, int32_t);
using ReadCallback = void(__stdcall*)(uint32_t, int32_t, int32_t);
using ReadPageStartFn = int(__stdcall*)(void*, ReadCallback);
using ReleaseFn = int(__stdcall*)(void*);

double PrivateMegabytes() {
  PROCESS_MEMORY_COUNTERS_EX counters = {};
  counters.cb = sizeof counters;
  K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
  const SIZE_T bytes = counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
  return double(bytes) / (1024.0 * 1024.0);
}

double ProcessSeconds() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto seconds = [](const FILETIME& t) { return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 1e-7; };
  return seconds(kernel) + seconds(user);
}

// The time and processor time of one batch.
struct Cost {
  double wall = -1, cpu = 0;
};

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }
std::string Group(const std::string& name, const std::string& inner) { return "<" + name + ">" + inner + "</" + name + ">"; }

// The reference's read threads report here: a window read, or the end of the paper.
std::atomic<int> g_Reads{0}, g_Ends{0}, g_Errors{0};
HANDLE g_Reported = nullptr;

void __stdcall ReferenceCallback(uint32_t reason, int32_t, int32_t status) {
  if (status == 6) {
    ++g_Ends;
  } else if (status != 0) {
    ++g_Errors;
  } else if (reason == 2) {
    ++g_Reads;
  } else {
    return;
  }
  SetEvent(g_Reported);
}

}  // namespace

int main(int argc, char** argv) {
  const int documents = argc > 1 ? std::atoi(argv[1]) : 200;
  if (documents <= 0) return 2;
  const std::wstring state = kt_test::MakeTempDir(L"older-bench-emu");
  SetEnvironmentVariableW(L"KT_EMULATOR_STATE", state.c_str());
  wchar_t modelText[32] = {};
  if (!GetEnvironmentVariableW(L"KT_EMULATOR_MODEL", modelText, 32)) SetEnvironmentVariableW(L"KT_EMULATOR_MODEL", L"KT-70");
  GetEnvironmentVariableW(L"KT_EMULATOR_MODEL", modelText, 32);
  // The emulator's sti.dll, loaded first from the build: the driver's load by name finds it.
  HMODULE sti = LoadLibraryW(kt_test::BinPath(L"sti.dll").c_str());
  auto get = sti ? reinterpret_cast<void*(__stdcall*)()>(GetProcAddress(sti, "KtEmulatorDevice")) : nullptr;
  kt_emu::ScannerDevice* device = get ? static_cast<kt_emu::ScannerDevice*>(get()) : nullptr;
  const std::wstring program = kt_test::MakeTempDir(L"older-bench"), data = kt_test::MakeTempDir(L"older-bench-data");
  const std::wstring api = program + L"\\API Files";
  CreateDirectoryW(api.c_str(), nullptr);
  auto copy = [](const std::wstring& from, const std::wstring& to) {
    return CopyFileW(kt_test::BinPath(from).c_str(), to.c_str(), FALSE) != FALSE;
  };
  if (!device || !copy(L"VeskOsprin.dll", api + L"\\VeskOsprin.dll") || !copy(L"QelVSOsprin.dll", api + L"\\QelVSOsprin.DLL") ||
      !copy(L"QelVSSkerin.dll", api + L"\\QelVSSkerin.DLL")) {
    std::printf("the emulator's sti.dll, the driver or the scanner layers are missing\n");
    return 1;
  }
  const double memoryAtStart = PrivateMegabytes();

  kt_host::OlderHost host;
  if (!host.Load(Narrow(kt_test::BinPath(L"Brenvik-KT40KT70.dll")))) {
    std::printf("the older plug-in does not load\n");
    return 1;
  }
  VarrowToPluginScannerInterface* plugin = host.Plugin();
  plugin->UseVarrowInterface(&host);
  const std::string initialize = "<InitializePlugin><LocalDataDirectory>" + Narrow(data) +
                                 "</LocalDataDirectory><LocalProgramDirectory>" + Narrow(program) +
                                 "\\</LocalProgramDirectory></InitializePlugin>";
  AString configuration;
  if (!plugin->InitializePlugin(initialize.c_str()) || !plugin->InitializeDevices() ||
      !plugin->GetDeviceConfiguration("", configuration)) {
    std::printf("the older plug-in does not find the emulated scanner\n");
    return 1;
  }
  const std::string serial = device->State().Serial();
  const std::string generic = Group("GenericOptions", Group("OptionalDevices", Group("NeedImaging", "true") +
                                                                                   Group("NeedFrontImage1", "true") +
                                                                                   Group("NeedRearImage2", "true")));
  const std::string unique =
      Group("UniqueOptions", Group("FrontBitonalImage", Group("ImageFormat", "TIFF") + Group("Resolution", "200")) +
                                 Group("RearGrayscaleImage", Group("ImageFormat", "JPEG") + Group("Resolution", "100")));
  auto enable = [&] {
    return plugin->PrepareToChangeOptions(serial.c_str()) &&
           plugin->EnableOptions(serial.c_str(), generic.c_str(), unique.c_str());
  };
  HMODULE driver = GetModuleHandleW(L"VeskOsprin.dll");  // the one the plug-in loaded
  auto parSet = driver ? reinterpret_cast<ParSetFn>(GetProcAddress(driver, "VdxParSet")) : nullptr;
  auto startScan = driver ? reinterpret_cast<StartScanFn>(GetProcAddress(driver, "VdxStartScan")) : nullptr;
  auto readPageStart = driver ? reinterpret_cast<ReadPageStartFn>(GetProcAddress(driver, "VdxReadPageStart")) : nullptr;
  auto release = driver ? reinterpret_cast<ReleaseFn>(GetProcAddress(driver, "VdxReleaseImage")) : nullptr;
  if (!enable() || !parSet || !startScan || !readPageStart || !release) {
    std::printf("the options or the driver's exports are missing\n");
    return 1;
  }
  auto load = [&] {
    std::vector<kt_emu::DocumentSpec> docs(static_cast<size_t>(documents));
    for (int i = 0; i < documents; ++i) {
      docs[size_t(i)].number = i + 1;
      docs[size_t(i)].codeLine = kt_emu::DefaultCodeLine(i + 1);
    }
    device->LoadHopper(docs);
  };

  // The plug-in's road: StartFeeding to DeviceIsIdle, every item confirmed inside NewItem and
  // completed when it is finished, the host's thread pumping the plug-in's window.
  auto throughPlugin = [&](int* items) {
    Cost c;
    if (!enable()) return c;
    load();
    host.ClearCalls();
    const std::string idle = "DeviceIsIdle(" + serial + ")";
    const double t0 = kt_bench::Now(), c0 = ProcessSeconds();
    if (!plugin->StartFeeding(serial.c_str(), 0, 0)) return c;
    if (!host.PumpUntil([&] { return host.HasCall(idle); }, 3600000)) return c;
    c.wall = kt_bench::Now() - t0;
    c.cpu = ProcessSeconds() - c0;
    *items = int(host.CallsStartingWith("ItemFinished(").size());
    return c;
  };
  // The driver alone, with the windows and encodings the plug-in set (its decision callback off).
  g_Reported = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  auto throughDriver = [&](int* pages) {
    Cost c;
    if (!enable() || parSet(269, 0) != 0) return c;  // VDXP_CALLBACK_FUNC
    load();
    QELIMAGEINFO2 records[2] = {};
    const int32_t fileType[2] = {1, 2}, compType[2] = {3, 4};
    *pages = 0;
    g_Ends = g_Errors = 0;
    const double t0 = kt_bench::Now(), c0 = ProcessSeconds();
    if (startScan(nullptr, 0, 0) != 0) return c;
    for (;;) {
      g_Reads = 0;
      for (int w = 0; w < 2; ++w) {
        records[w] = QELIMAGEINFO2();
        records[w].cbSize = QELIMAGEINFO2_SIZE;
        records[w].nFileType = fileType[w];
        records[w].nCompType = compType[w];
        records[w].nJpegQuality = 75;
        if (readPageStart(&records[w], &ReferenceCallback) != 0) return c;
      }
      while (g_Reads + g_Ends + g_Errors < 2) WaitForSingleObject(g_Reported, 60000);
      if (g_Ends || g_Errors) break;
      *pages += 2;
      for (QELIMAGEINFO2& r : records) release(&r);
    }
    if (!g_Errors) {
      c.wall = kt_bench::Now() - t0;
      c.cpu = ProcessSeconds() - c0;
    }
    return c;
  };

  std::printf("%d documents on the emulated %ls, front bi-level TIFF 200 dpi and rear grey JPEG 100 dpi\n", documents,
              modelText);
  int pages = 0, items = 0;
  const Cost reference = throughDriver(&pages);
  const Cost viaPlugin = throughPlugin(&items);
  if (reference.wall < 0 || viaPlugin.wall < 0 || pages != 2 * documents || items != documents) {
    std::printf("a batch failed (driver alone: %d pages, plug-in: %d items)\n", pages, items);
    return 1;
  }
  plugin->ShutdownPlugin();
  host.Unload();
  const double memoryAtEnd = PrivateMegabytes();
  const double ms = 1000.0 / documents;
  std::printf("                          time a document   processor time a document\n");
  std::printf("driver alone (reference): %9.3f ms %19.3f ms\n", reference.wall * ms, reference.cpu * ms);
  std::printf("through the plug-in:      %9.3f ms %19.3f ms\n", viaPlugin.wall * ms, viaPlugin.cpu * ms);
  std::printf("the plug-in adds:         %9.3f ms %19.3f ms (the aim: under 5 ms)\n", (viaPlugin.wall - reference.wall) * ms,
              (viaPlugin.cpu - reference.cpu) * ms);
  std::printf("ratio plug-in / driver:   %9.3f %22.3f\n", viaPlugin.wall / reference.wall, viaPlugin.cpu / reference.cpu);
  std::printf("private memory: %.1f MB at the start, %.1f MB at the end\n", memoryAtStart, memoryAtEnd);
  return 0;
}
