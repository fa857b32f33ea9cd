// Benchmark of the older plug-in's cost per document: the same batch of synthetic cheques from
// the emulated scanner fed through the older host's stand-in, the older plug-in on its hidden
// window, the driver and the scanner layer, and, as the reference in the same run, through the
// driver alone (plugin_bench_support.h). The documents go in rounds, each road a batch a round, the
// road that goes first alternating, so that a change in the machine's load weighs on both alike.
// Per document: the time and the processor time of each road, their differences and ratios; the
// process's private memory before and after. Arguments: the number of documents (200; thousands
// take long) and of rounds (4).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "older_host_stand_in.h"
#include "plugin_bench_support.h"

using kt_bench::Cost;
using kt_bench::Narrow;

int main(int argc, char** argv) {
  const int documents = argc > 1 ? std::atoi(argv[1]) : 200;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 4;
  if (documents <= 0 || rounds <= 0 || rounds > documents) return 2;
  kt_bench::EmulatedRun run;
  if (!run.Prepare(L"older-bench")) return 1;
  kt_emu::ScannerDevice* device = run.device;
  const double memoryAtStart = kt_bench::PrivateMegabytes();

  kt_host::OlderHost host;
  if (!host.Load(Narrow(kt_test::BinPath(L"Brenvik-KT40KT70.dll")))) {
    std::printf("the older plug-in does not load\n");
    return 1;
  }
  VarrowToPluginScannerInterface* plugin = host.Plugin();
  plugin->UseVarrowInterface(&host);
  const std::string initialize = "<InitializePlugin><LocalDataDirectory>" + Narrow(run.data) +
                                 "</LocalDataDirectory><LocalProgramDirectory>" + Narrow(run.program) +
                                 "\\</LocalProgramDirectory></InitializePlugin>";
  AString configuration;
  if (!plugin->InitializePlugin(initialize.c_str()) || !plugin->InitializeDevices() ||
      !plugin->GetDeviceConfiguration("", configuration)) {
    std::printf("the older plug-in does not find the emulated scanner\n");
    return 1;
  }
  const std::string serial = device->State().Serial();
  const std::string generic = kt_bench::BenchGenericOptions();
  const std::string unique = kt_bench::BenchUniqueOptions();
  auto enable = [&] {
    return plugin->PrepareToChangeOptions(serial.c_str()) &&
           plugin->EnableOptions(serial.c_str(), generic.c_str(), unique.c_str());
  };
  kt_bench::DriverAlone reference;
  if (!kt_bench::BindReference(reference, enable, L"VeskOsprin.dll")) return 1;  // the one the plug-in loaded
  const auto prepare = kt_bench::RoadStart(run, enable);
  // The plug-in's road: StartFeeding to DeviceIsIdle, every item confirmed inside NewItem and
  // completed when it is finished, the host's thread pumping the plug-in's window.
  auto throughPlugin = [&](int documents, int* items) {
    if (!prepare(documents)) return Cost();
    host.ClearCalls();
    const std::string idle = "DeviceIsIdle(" + serial + ")";
    const Cost c = kt_bench::Timed([&] {
      return plugin->StartFeeding(serial.c_str(), 0, 0) && host.PumpUntil([&] { return host.HasCall(idle); }, 3600000);
    });
    if (c.wall >= 0) *items = int(host.CallsStartingWith("ItemFinished(").size());
    return c;
  };

  std::printf("%d documents in %d rounds on the emulated %ls, front bi-level TIFF 200 dpi and rear grey JPEG 100 dpi\n",
              documents, rounds, run.model);
  Cost alone, viaPlugin;
  if (!kt_bench::RunRounds(documents, rounds, reference, prepare, throughPlugin, &alone, &viaPlugin)) return 1;
  plugin->ShutdownPlugin();
  host.Unload();
  const double memoryAtEnd = kt_bench::PrivateMegabytes();
  kt_bench::PrintComparison(documents, alone, viaPlugin, memoryAtStart, memoryAtEnd);
  return 0;
}
