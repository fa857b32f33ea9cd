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
#include <cstdio>
#include <cstdlib>
#include <string>

#include "KtHostStandIn.h"
#include "PluginBenchSupport.h"

using kt_bench::Cost;
using kt_bench::Group;
using kt_bench::Narrow;

int main(int argc, char** argv) {
  const int documents = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 4;
  if (documents <= 0 || rounds <= 0 || rounds > documents) return 2;
  kt_bench::EmulatedRun run;
  if (!run.Prepare(L"plugin-bench")) return 1;
  kt_emu::ScannerDevice* device = run.device;
  const double memoryAtStart = kt_bench::PrivateMegabytes();

  kt_host::HostStandIn host;
  host.SetKeepImages(false);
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
  kt_bench::DriverAlone reference;
  if (!enable() || !reference.Bind(GetModuleHandleW((run.api + L"\\VeskOsprin.dll").c_str()))) {
    std::printf("the options or the driver's exports are missing\n");
    return 1;
  }

  // Either road's start: the options set, the documents in the hopper.
  auto prepare = [&](int documents) {
    if (!enable()) return false;
    run.Load(documents);
    return true;
  };
  // The plug-in's road: StartFeeding to DeviceIsIdle, every item confirmed and completed.
  auto throughPlugin = [&](int documents, int* items) {
    Cost c;
    if (!prepare(documents)) return c;
    host.ClearRecords();
    const double t0 = kt_bench::Now(), c0 = kt_bench::ProcessSeconds();
    if (host.Invoke({"StartFeeding", serial, "0", "0"}) != "1") return c;
    if (!host.WaitForCalls("DeviceIsIdle", 1, 3600000)) return c;
    c.wall = kt_bench::Now() - t0;
    c.cpu = kt_bench::ProcessSeconds() - c0;
    *items = int(host.CountCalls("ItemFinished"));
    host.CompleteItems(serial);
    return c;
  };

  std::printf("%d documents in %d rounds on the emulated %ls, front bi-level TIFF 200 dpi and rear grey JPEG 100 dpi\n",
              documents, rounds, run.model);
  Cost alone, plugin;
  if (!kt_bench::RunRounds(documents, rounds, reference, prepare, throughPlugin, &alone, &plugin)) return 1;
  host.Invoke({"ShutdownPlugin"});
  host.Invoke({"DeInitializeDll"});
  host.Unload();
  const double memoryAtEnd = kt_bench::PrivateMegabytes();
  kt_bench::PrintComparison(documents, alone, plugin, memoryAtStart, memoryAtEnd);
  return 0;
}
