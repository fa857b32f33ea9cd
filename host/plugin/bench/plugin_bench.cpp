// Benchmark of the scanner plug-in's cost per document: the same batches of synthetic cheques
// from the emulated scanner (KT_EMULATOR_MODEL, KT-70 by default) fed through the host stand-in,
// the plug-in, the driver and the scanner layer, and, as the reference in the same run, through
// the driver alone: the windows the plug-in set (front bi-level TIFF, rear grey JPEG), read with
// VdxReadPageStart one read thread a window with the plug-in's encoding requests, the images
// released after each document. The documents go in rounds, each road a batch a round, the road
// that goes first alternating, so that a change in the machine's load weighs on both alike. Per
// document: the time and the processor time of each road, their differences and ratios; the
// process's private memory before and after. Arguments: the number of documents (2000) and of
// rounds (4).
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
#include "KtHostStandIn.h"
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
  const int documents = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 4;
  if (documents <= 0 || rounds <= 0 || rounds > documents) return 2;
  const std::wstring state = kt_test::MakeTempDir(L"plugin-bench-emu");
  SetEnvironmentVariableW(L"KT_EMULATOR_STATE", state.c_str());
  wchar_t modelText[32] = {};
  if (!GetEnvironmentVariableW(L"KT_EMULATOR_MODEL", modelText, 32)) SetEnvironmentVariableW(L"KT_EMULATOR_MODEL", L"KT-70");
  GetEnvironmentVariableW(L"KT_EMULATOR_MODEL", modelText, 32);
  // The emulator's sti.dll, loaded first from the build: the driver's load by name finds it.
  HMODULE sti = LoadLibraryW(kt_test::BinPath(L"sti.dll").c_str());
  auto get = sti ? reinterpret_cast<void*(__stdcall*)()>(GetProcAddress(sti, "KtEmulatorDevice")) : nullptr;
  kt_emu::ScannerDevice* device = get ? static_cast<kt_emu::ScannerDevice*>(get()) : nullptr;
  const std::wstring program = kt_test::MakeTempDir(L"plugin-bench"), data = kt_test::MakeTempDir(L"plugin-bench-data");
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

  kt_host::HostStandIn host;
  host.SetKeepImages(false);
  std::string error;
  if (!host.Load(kt_test::BinPath(L"Brenvik-KT40KT70KTS1.dll"), &error) || host.Invoke({"InitializeDll"}) != "1") {
    std::printf("the plug-in does not load: %s\n", error.c_str());
    return 1;
  }
  host.HandOverCallbacks();
  const std::string initialize = "<InitializePlugin><LocalDataDirectory>" + Narrow(data) +
                                 "</LocalDataDirectory><LocalProgramDirectory>" + Narrow(program) +
                                 "</LocalProgramDirectory></InitializePlugin>";
  if (host.Invoke({"InitializePlugin", initialize}) != "1" || host.Invoke({"InitializeDevices"}) != "1") {
    std::printf("the plug-in does not find the emulated scanner\n");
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
    return host.Invoke({"PrepareToChangeOptions", serial}) == "1" &&
           host.Invoke({"EnableOptions", serial, generic, unique}) == "1";
  };
  HMODULE driver = GetModuleHandleW((api + L"\\VeskOsprin.dll").c_str());
  auto parSet = driver ? reinterpret_cast<ParSetFn>(GetProcAddress(driver, "VdxParSet")) : nullptr;
  auto startScan = driver ? reinterpret_cast<StartScanFn>(GetProcAddress(driver, "VdxStartScan")) : nullptr;
  auto readPageStart = driver ? reinterpret_cast<ReadPageStartFn>(GetProcAddress(driver, "VdxReadPageStart")) : nullptr;
  auto release = driver ? reinterpret_cast<ReleaseFn>(GetProcAddress(driver, "VdxReleaseImage")) : nullptr;
  if (!enable() || !parSet || !startScan || !readPageStart || !release) {
    std::printf("the options or the driver's exports are missing\n");
    return 1;
  }
  auto load = [&](int documents) {
    std::vector<kt_emu::DocumentSpec> docs(static_cast<size_t>(documents));
    for (int i = 0; i < documents; ++i) {
      docs[size_t(i)].number = i + 1;
      docs[size_t(i)].codeLine = kt_emu::DefaultCodeLine(i + 1);
    }
    device->LoadHopper(docs);
  };

  // The plug-in's road: StartFeeding to DeviceIsIdle, every item confirmed and completed.
  auto throughPlugin = [&](int documents, int* items) {
    Cost c;
    if (!enable()) return c;
    load(documents);
    host.ClearRecords();
    const double t0 = kt_bench::Now(), c0 = ProcessSeconds();
    if (host.Invoke({"StartFeeding", serial, "0", "0"}) != "1") return c;
    if (!host.WaitForCalls("DeviceIsIdle", 1, 3600000)) return c;
    c.wall = kt_bench::Now() - t0;
    c.cpu = ProcessSeconds() - c0;
    *items = int(host.CountCalls("ItemFinished"));
    host.CompleteItems(serial);
    return c;
  };
  // The driver alone, with the windows and encodings the plug-in set (its decision callback off).
  g_Reported = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  auto throughDriver = [&](int documents, int* pages) {
    Cost c;
    if (!enable() || parSet(269, 0) != 0) return c;  // VDXP_CALLBACK_FUNC
    load(documents);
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

  std::printf("%d documents in %d rounds on the emulated %ls, front bi-level TIFF 200 dpi and rear grey JPEG 100 dpi\n",
              documents, rounds, modelText);
  Cost reference, plugin;
  reference.wall = plugin.wall = 0;
  for (int round = 0; round < rounds; ++round) {
    const int n = documents / rounds + (round < documents % rounds ? 1 : 0);
    int pages = 0, items = 0;
    Cost r, p;
    if (round % 2 == 0) {
      r = throughDriver(n, &pages);
      p = throughPlugin(n, &items);
    } else {
      p = throughPlugin(n, &items);
      r = throughDriver(n, &pages);
    }
    if (r.wall < 0 || p.wall < 0 || pages != 2 * n || items != n) {
      std::printf("a batch of round %d failed (%d documents; driver alone: %d pages, plug-in: %d items)\n", round + 1, n,
                  pages, items);
      return 1;
    }
    reference.wall += r.wall;
    reference.cpu += r.cpu;
    plugin.wall += p.wall;
    plugin.cpu += p.cpu;
  }
  host.Invoke({"ShutdownPlugin"});
  host.Invoke({"DeInitializeDll"});
  host.Unload();
  const double memoryAtEnd = PrivateMegabytes();
  const double ms = 1000.0 / documents;
  std::printf("                          time a document   processor time a document\n");
  std::printf("driver alone (reference): %9.3f ms %19.3f ms\n", reference.wall * ms, reference.cpu * ms);
  std::printf("through the plug-in:      %9.3f ms %19.3f ms\n", plugin.wall * ms, plugin.cpu * ms);
  std::printf("the plug-in adds:         %9.3f ms %19.3f ms (the aim: under 5 ms)\n", (plugin.wall - reference.wall) * ms,
              (plugin.cpu - reference.cpu) * ms);
  std::printf("ratio plug-in / driver:   %9.3f %22.3f\n", plugin.wall / reference.wall, plugin.cpu / reference.cpu);
  std::printf("private memory: %.1f MB at the start, %.1f MB at the end\n", memoryAtStart, memoryAtEnd);
  return 0;
}
