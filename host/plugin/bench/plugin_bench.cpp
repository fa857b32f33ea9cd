// Benchmark of the scanner plug-in's cost per document: the same batches of synthetic cheques
// from the emulated scanner (KT_EMULATOR_MODEL, KT-70 by default) fed through the host stand-in,
// the plug-in, the driver and the scanner layer, and, as the reference in the same run, through
// the driver alone: the windows the plug-in set (front bi-level TIFF, rear grey JPEG), read with
// VdxReadPageStart one read thread a window with the plug-in's encoding requests, the images
// released after each document. A warm-up batch through each road comes first, untimed. The
// documents go in rounds, each road a batch a round, the road that goes first alternating, so
// that a change in the machine's load weighs on both alike. Per document: the time and the
// processor time of each road, their differences and ratios; the process's private memory after
// the warm-up, after each round and at the end, the plug-in still loaded. Arguments: the number
// of documents (2000) and of rounds (10). Each round prints its processor time a document of
// either road; the last lines say whether the plug-in adds at most 5 ms of processor time a
// document (over the whole run, and the median of the rounds) and whether the memory is flat (the
// end within 10% of the warm-up). Exit code 1 or 2 when the run could not be made.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kt_host_stand_in.h"
#include "plugin_bench_support.h"

using kt_bench::Cost;
using kt_bench::Narrow;

int main(int argc, char** argv) {
  const int documents = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
  if (documents <= 0 || rounds <= 0 || rounds > documents) return 2;
  kt_bench::EmulatedRun run;
  if (!run.Prepare(L"plugin-bench")) return 1;
  kt_emu::ScannerDevice* device = run.device;
  const double memoryAtStart = kt_bench::PrivateMegabytes();

  kt_host::HostStandIn host;
  host.SetKeepImages(false);
  // A host that keeps nothing of each call and item: the stand-in's record of every call's text
  // would be the memory that grows.
  host.SetKeepRecords(false);
  std::string error;
  if (!host.Load(kt_test::BinPath(L"Brenvik-KT40KT70KTS1.dll"), &error) || host.Invoke({"InitializeDll"}) != "1") {
    std::printf("the plug-in does not load: %s\n", error.c_str());
    return 1;
  }
  host.HandOverCallbacks();
  const std::string initialize = "<InitializePlugin><LocalDataDirectory>" + Narrow(run.data) +
                                 "</LocalDataDirectory><LocalProgramDirectory>" + Narrow(run.program) +
                                 "</LocalProgramDirectory></InitializePlugin>";
  if (host.Invoke({"InitializePlugin", initialize}) != "1" || host.Invoke({"InitializeDevices"}) != "1") {
    std::printf("the plug-in does not find the emulated scanner\n");
    return 1;
  }
  const std::string serial = device->State().Serial();
  const std::string generic = kt_bench::BenchGenericOptions();
  const std::string unique = kt_bench::BenchUniqueOptions();
  auto enable = [&] {
    return host.Invoke({"PrepareToChangeOptions", serial}) == "1" &&
           host.Invoke({"EnableOptions", serial, generic, unique}) == "1";
  };
  kt_bench::DriverAlone reference;
  if (!kt_bench::BindReference(reference, enable, run.api + L"\\VeskOsprin.dll")) return 1;
  const auto prepare = kt_bench::RoadStart(run, enable);
  // The plug-in's road: StartFeeding to DeviceIsIdle, every item confirmed and completed.
  auto throughPlugin = [&](int documents, int* items) {
    if (!prepare(documents)) return Cost();
    host.ClearRecords();
    const Cost c = kt_bench::Timed([&] {
      return host.Invoke({"StartFeeding", serial, "0", "0"}) == "1" && host.WaitForCalls("DeviceIsIdle", 1, 3600000);
    });
    if (c.wall < 0) return c;
    *items = int(host.CountCalls("ItemFinished"));
    host.CompleteItems(serial);
    return c;
  };

  std::printf("%d documents in %d rounds on the emulated %ls, front bi-level TIFF 200 dpi and rear grey JPEG 100 dpi\n",
              documents, rounds, run.model);
  // The warm-up: a batch through each road, so that the libraries, threads, buffers and heaps
  // the roads need are there before the memory is taken.
  const int warmUp = std::min(50, documents / rounds);
  Cost ignoredAlone, ignoredPlugin;
  if (!kt_bench::RunRounds(2 * warmUp, 2, reference, prepare, throughPlugin, &ignoredAlone, &ignoredPlugin)) return 1;
  const double memoryAfterWarmUp = kt_bench::PrivateMegabytes(), heapAfterWarmUp = kt_bench::HeapMegabytesInUse();
  std::printf("private memory: %.1f MB before the plug-in was loaded, %.1f MB after the warm-up (%d documents a road); "
              "heap blocks in use %.1f MB\n",
              memoryAtStart, memoryAfterWarmUp, 2 * warmUp, heapAfterWarmUp);
  Cost alone, plugin;
  int done = 0;
  std::vector<double> added;  // what the plug-in adds a document, each round
  auto afterRound = [&](int round, int n, const Cost& r, const Cost& p) {
    done += n;
    const double ms = 1000.0 / n;
    added.push_back((p.cpu - r.cpu) * ms);
    std::printf("round %2d: %5d documents; processor time a document: driver alone %.1f ms, through the plug-in %.1f ms, "
                "adds %.2f ms; private memory %.1f MB, heap blocks in use %.1f MB\n",
                round, done, r.cpu * ms, p.cpu * ms, added.back(), kt_bench::PrivateMegabytes(),
                kt_bench::HeapMegabytesInUse());
    std::fflush(stdout);
  };
  if (!kt_bench::RunRounds(documents, rounds, reference, prepare, throughPlugin, &alone, &plugin, afterRound)) return 1;
  const double memoryAtEnd = kt_bench::PrivateMegabytes(), heapAtEnd = kt_bench::HeapMegabytesInUse();
  host.Invoke({"ShutdownPlugin"});
  host.Invoke({"DeInitializeDll"});
  host.Unload();
  const double memoryUnloaded = kt_bench::PrivateMegabytes();
  kt_bench::PrintComparison(documents, alone, plugin, memoryAtStart, memoryUnloaded);
  std::printf("\n");
  kt_bench::PrintProcessorTime(documents, alone, plugin, added);
  std::printf("heap blocks in use after the warm-up: %.1f MB, after %d documents: %.1f MB\n", heapAfterWarmUp, documents,
              heapAtEnd);
  kt_bench::PrintMemory(documents, memoryAfterWarmUp, memoryAtEnd);
  return 0;
}
