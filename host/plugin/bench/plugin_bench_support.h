// What the two plug-in benchmarks share: the emulated scanner and the run folder with the driver
// and its scanner layers in "API Files", the process's memory and processor time, and the
// reference road, the same batch through the driver alone: the windows a plug-in set (front
// bi-level TIFF, rear grey JPEG), read with VdxReadPageStart one read thread a window with the
// plug-in's encoding requests, the images released after each document.
#pragma once
#include <windows.h>
#define PSAPI_VERSION 2
#include <psapi.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_timer.h"
#include "host_tools.h"
#include "text_convert.h"
#include "qel_image_info.h"
#include "device.h"
#include "document.h"
#include "api_files.h"
#include "export_table.h"
#include "host_tools.h"

namespace kt_bench {

inline double PrivateMegabytes() {
  PROCESS_MEMORY_COUNTERS_EX counters = {};
  counters.cb = sizeof counters;
  K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
  const SIZE_T bytes = counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
  return double(bytes) / (1024.0 * 1024.0);
}

// The megabytes of the blocks in use in every heap of the process.
inline double HeapMegabytesInUse() { return double(kt_test::HeapBytesInUse()) / (1024.0 * 1024.0); }

// The time and processor time of one batch; a failed batch keeps wall -1.
struct Cost {
  double wall = -1, cpu = 0;
};

using kt_test::Narrow;
inline std::string Group(const std::string& name, const std::string& inner) {
  return "<" + name + ">" + inner + "</" + name + ">";
}

// The options both benchmarks enable: imaging with the first front and the second rear window
// (EnableOptions' generic group), the front one bi-level TIFF at 200 dpi, the rear one grey JPEG at
// 100 dpi (its unique group).
inline std::string BenchGenericOptions() {
  return Group("GenericOptions",
               Group("OptionalDevices", Group("NeedImaging", "true") + Group("NeedFrontImage1", "true") +
                                            Group("NeedRearImage2", "true")));
}
inline std::string BenchUniqueOptions() {
  return Group("UniqueOptions",
               Group("FrontBitonalImage", Group("ImageFormat", "TIFF") + Group("Resolution", "200")) +
                   Group("RearGrayscaleImage", Group("ImageFormat", "JPEG") + Group("Resolution", "100")));
}

// The emulated scanner (KT_EMULATOR_MODEL, KT-70 by default) behind the emulator's sti.dll,
// loaded first from the build so that the driver's load by name finds it, with its state in a
// folder of its own; a program folder with the driver and the scanner layers in "API Files".
struct EmulatedRun {
  kt_emu::ScannerDevice* device = nullptr;
  std::wstring program, data, api;
  wchar_t model[32] = {};

  // False with the reason written when a piece is missing.
  bool Prepare(const wchar_t* name) {
    const std::wstring state = kt_test::MakeTempDir(std::wstring(name) + L"-emu");
    SetEnvironmentVariableW(L"KT_EMULATOR_STATE", state.c_str());
    if (!GetEnvironmentVariableW(L"KT_EMULATOR_MODEL", model, 32)) SetEnvironmentVariableW(L"KT_EMULATOR_MODEL", L"KT-70");
    GetEnvironmentVariableW(L"KT_EMULATOR_MODEL", model, 32);
    HMODULE sti = LoadLibraryW(kt_test::BinPath(L"sti.dll").c_str());
    auto get = sti ? reinterpret_cast<void*(__stdcall*)()>(GetProcAddress(sti, "KtEmulatorDevice")) : nullptr;
    device = get ? static_cast<kt_emu::ScannerDevice*>(get()) : nullptr;
    // The emulator records every command for the tests by default: thousands of documents would
    // fill the process's memory with the record.
    if (device) device->Recorder().SetEnabled(false);
    program = kt_test::MakeTempDir(name);
    data = kt_test::MakeTempDir(std::wstring(name) + L"-data");
    api = program + L"\\API Files";
    if (!device || !kt_test::CopyApiFiles(program)) {
      std::printf("the emulator's sti.dll, the driver or the scanner layers are missing\n");
      return false;
    }
    return true;
  }

  // A hopper of synthetic cheques numbered from 1.
  void Load(int documents) const {
    std::vector<kt_emu::DocumentSpec> docs(static_cast<size_t>(documents));
    for (int i = 0; i < documents; ++i) {
      docs[size_t(i)].number = i + 1;
      docs[size_t(i)].codeLine = kt_emu::DefaultCodeLine(i + 1);
    }
    device->LoadHopper(docs);
  }
};

// The reference road through the driver a plug-in loaded, with the windows and encodings the
// plug-in set and its decision callback off.
class DriverAlone {
 public:
  // False when the driver does not give the exports the road needs.
  bool Bind(HMODULE driver) {
    if (!driver) return false;
    m_parSet = reinterpret_cast<ParSetFn>(GetProcAddress(driver, "VdxParSet"));
    m_startScan = reinterpret_cast<StartScanFn>(GetProcAddress(driver, "VdxStartScan"));
    m_readPageStart = reinterpret_cast<ReadPageStartFn>(GetProcAddress(driver, "VdxReadPageStart"));
    m_release = reinterpret_cast<ReleaseFn>(GetProcAddress(driver, "VdxReleaseImage"));
    if (!Reported()) Reported() = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return m_parSet && m_startScan && m_readPageStart && m_release && Reported();
  }

  // One batch: the plug-in's options enabled and the hopper loaded by prepare (untimed), then the
  // scan to the end of the paper; the pages read go to pages.
  Cost Run(const std::function<bool()>& prepare, int* pages) {
    Cost c;
    *pages = 0;
    if (!prepare() || m_parSet(269, 0) != 0) return c;  // VDXP_CALLBACK_FUNC
    QELIMAGEINFO2 records[2] = {};
    const int32_t fileType[2] = {1, 2}, compType[2] = {3, 4};
    Ends() = Errors() = 0;
    const double t0 = Now(), c0 = ProcessSeconds();
    if (m_startScan(nullptr, 0, 0) != 0) return c;
    for (;;) {
      Reads() = 0;
      for (int w = 0; w < 2; ++w) {
        records[w] = QELIMAGEINFO2();
        records[w].cbSize = QELIMAGEINFO2_SIZE;
        records[w].nFileType = fileType[w];
        records[w].nCompType = compType[w];
        records[w].nJpegQuality = 75;
        if (m_readPageStart(&records[w], &Callback) != 0) return c;
      }
      while (Reads() + Ends() + Errors() < 2) WaitForSingleObject(Reported(), 60000);
      if (Ends() || Errors()) break;
      *pages += 2;
      for (QELIMAGEINFO2& r : records) m_release(&r);
    }
    if (!Errors()) {
      c.wall = Now() - t0;
      c.cpu = ProcessSeconds() - c0;
    }
    return c;
  }

 private:
  using ParSetFn = int(__stdcall*)(int, intptr_t);
  using StartScanFn = int(__stdcall*)(const char*, int32_t, int32_t);
  using ReadCallback = void(__stdcall*)(uint32_t, int32_t, int32_t);
  using ReadPageStartFn = int(__stdcall*)(void*, ReadCallback);
  using ReleaseFn = int(__stdcall*)(void*);

  // The read threads report here: a window read, or the end of the paper.
  static std::atomic<int>& Reads() {
    static std::atomic<int> n{0};
    return n;
  }
  static std::atomic<int>& Ends() {
    static std::atomic<int> n{0};
    return n;
  }
  static std::atomic<int>& Errors() {
    static std::atomic<int> n{0};
    return n;
  }
  static HANDLE& Reported() {
    static HANDLE event = nullptr;
    return event;
  }
  static void __stdcall Callback(uint32_t reason, int32_t, int32_t status) {
    if (status == 6) {
      ++Ends();
    } else if (status != 0) {
      ++Errors();
    } else if (reason == 2) {
      ++Reads();
    } else {
      return;
    }
    SetEvent(Reported());
  }

  ParSetFn m_parSet = nullptr;
  StartScanFn m_startScan = nullptr;
  ReadPageStartFn m_readPageStart = nullptr;
  ReleaseFn m_release = nullptr;
};

// After the plug-in's options are set (ENABLE), the reference road bound to the driver the plug-in
// loaded (DRIVER, its module name or path); false, with a line, when either is missing.
template <class Enable>
bool BindReference(DriverAlone& reference, Enable enable, const std::wstring& driver) {
  if (!enable() || !reference.Bind(GetModuleHandleW(driver.c_str()))) {
    std::printf("the options or the driver's exports are missing\n");
    return false;
  }
  return true;
}

// Either road's start, untimed: the plug-in's options set again (ENABLE), the documents in the
// hopper.
template <class Enable>
std::function<bool(int)> RoadStart(const EmulatedRun& run, Enable enable) {
  return [&run, enable](int documents) {
    if (!enable()) return false;
    run.Load(documents);
    return true;
  };
}

// The time and processor time of one batch through BATCH (false: the batch failed, wall -1).
template <class Batch>
Cost Timed(Batch batch) {
  Cost c;
  const double t0 = Now(), c0 = ProcessSeconds();
  if (!batch()) return c;
  c.wall = Now() - t0;
  c.cpu = ProcessSeconds() - c0;
  return c;
}

// DOCUMENTS in ROUNDS batches, each through the driver alone (REFERENCE, after PREPARE(n) has
// readied the scanner and loaded n documents) and through the plug-in, which road goes first
// alternating per round; the sums in *ALONE and *PLUGIN. False, with a line, when a batch fails
// (a road gives -1, or fewer pages or items than documents).
template <class Prepare, class PluginRoad>
bool RunRounds(int documents, int rounds, DriverAlone& reference, Prepare prepare, PluginRoad throughPlugin,
               Cost* alone, Cost* plugin,
               const std::function<void(int round, int documents, const Cost& alone, const Cost& plugin)>& afterRound = nullptr) {
  auto throughDriver = [&](int n, int* pages) { return reference.Run([&] { return prepare(n); }, pages); };
  alone->wall = plugin->wall = 0;
  alone->cpu = plugin->cpu = 0;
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
      return false;
    }
    alone->wall += r.wall;
    alone->cpu += r.cpu;
    plugin->wall += p.wall;
    plugin->cpu += p.cpu;
    if (afterRound) afterRound(round + 1, n, r, p);
  }
  return true;
}

// The process's private memory over a run of DOCUMENTS: after the warm-up and at the end, both
// with the plug-in loaded and between batches; flat when the end is within 10% of the warm-up.
// True when flat.
inline bool PrintMemory(int documents, double afterWarmUp, double atEnd) {
  const double ratio = atEnd / afterWarmUp;
  const bool flat = ratio <= 1.10;
  std::printf("private memory after the warm-up: %.1f MB, after %d documents: %.1f MB, ratio %.3f (%s)\n",
              afterWarmUp, documents, atEnd, ratio, flat ? "flat: within 10%" : "GROWS: more than 10%");
  return flat;
}

// The processor time a document of each road and what the plug-in adds over the whole run, and
// the median of what it adds in the rounds (ADDED, a document of each round: one round of a busy
// machine moves it less); true when both are at most 5 ms.
inline bool PrintProcessorTime(int documents, const Cost& alone, const Cost& plugin, std::vector<double> added) {
  const double ms = 1000.0 / documents;
  const double total = (plugin.cpu - alone.cpu) * ms;
  auto verdict = [](double v) { return v <= 5.0 ? "within the aim of 5 ms" : "OVER the aim of 5 ms"; };
  std::printf("processor time a document: through the plug-in %.3f ms, driver alone %.3f ms, the plug-in adds %.3f ms (%s)\n",
              plugin.cpu * ms, alone.cpu * ms, total, verdict(total));
  double median = total;
  if (!added.empty()) {
    std::sort(added.begin(), added.end());
    const size_t n = added.size();
    median = n % 2 ? added[n / 2] : (added[n / 2 - 1] + added[n / 2]) / 2;
    std::printf("processor time the plug-in adds a document, the median of %zu rounds: %.3f ms (%s)\n", n, median,
                verdict(median));
  }
  return total <= 5.0 && median <= 5.0;
}

// The comparison a document, and the process's memory before and after.
inline void PrintComparison(int documents, const Cost& alone, const Cost& plugin, double memoryAtStart,
                            double memoryAtEnd) {
  const double ms = 1000.0 / documents;
  std::printf("                          time a document   processor time a document\n");
  std::printf("driver alone (reference): %9.3f ms %19.3f ms\n", alone.wall * ms, alone.cpu * ms);
  std::printf("through the plug-in:      %9.3f ms %19.3f ms\n", plugin.wall * ms, plugin.cpu * ms);
  std::printf("the plug-in adds:         %9.3f ms %19.3f ms (the aim: under 5 ms)\n", (plugin.wall - alone.wall) * ms,
              (plugin.cpu - alone.cpu) * ms);
  std::printf("ratio plug-in / driver:   %9.3f %22.3f\n", plugin.wall / alone.wall, plugin.cpu / alone.cpu);
  std::printf("private memory: %.1f MB before the plug-in was loaded, %.1f MB after it was unloaded\n", memoryAtStart,
              memoryAtEnd);
}

}  // namespace kt_bench
