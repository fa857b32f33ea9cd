// Memory over a long batch: thousands of documents (front and back) from the emulated scanner
// through every stage of the pipeline, each page read by the application end. Reports the
// process's private memory after a warm-up, at the middle and at the end of the batch, with the
// end against the warm-up as the ratio (1.00 is flat), and the time per document.
// Then the filter stage's time per document: shorter grey batches with no filter (the stage
// passes the windows on), in block mode (negative) and in page mode (auto size); the processor
// time per document beyond the batch without a filter is the stage's, reported against memcpy
// of the document's bytes and against the whole batch's time per document, in the same run.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DriverModule.h"
#include "DriverProcess.h"
#include "Image.h"
#include "OsprinScan.h"
#include "ScanPipeline.h"
#include "VdxDriver.h"
#include "VdxExports.h"
#include "VdxStatus.h"
#include "emulator_host.h"
#include "export_table.h"
#include "host_tools.h"
#include "qelsti.h"

namespace {

double PrivateMiB() {
  PROCESS_MEMORY_COUNTERS_EX counters = {};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
  // Committed private bytes (the page-file figure; Wine keeps that one).
  const SIZE_T bytes = counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
  return double(bytes) / (1024.0 * 1024.0);
}

double Now() {
  LARGE_INTEGER f, t;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&t);
  return double(t.QuadPart) / double(f.QuadPart);
}

// Processor time of the whole process (every stage thread), in seconds.
double ProcessSeconds() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto seconds = [](const FILETIME& t) { return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 1e-7; };
  return seconds(kernel) + seconds(user);
}

struct BatchTime {
  double wall = 0, cpu = 0;  // per document
  int result = 0;
  int64_t bytes = 0;  // of one document's pages
};

// One batch of `documents` read whole; the first 5 documents warm up and are not counted.
BatchTime TimeBatch(VdxOsprin* driver, kt_emu::ScannerDevice& device, int documents) {
  const int warmUp = 5;
  std::vector<kt_emu::DocumentSpec> docs(size_t(documents + warmUp));
  for (size_t i = 0; i < docs.size(); ++i) docs[i].number = int(i) + 1;
  device.LoadHopper(docs);
  BatchTime t;
  VdxOsprinScanThread scan(driver);
  VdxScanPipeline pipeline(driver);
  pipeline.SetScanSource(&scan);
  if (!pipeline.StartScan()) {
    t.result = -1;
    return t;
  }
  CImage page;
  int pages = 0;
  double wall0 = 0, cpu0 = 0;
  while ((t.result = pipeline.ReadPage(&page)) == 0) {
    if (++pages == 2 * warmUp) {
      wall0 = Now();
      cpu0 = ProcessSeconds();
    }
    if (pages <= 2) t.bytes += page.GetImageSize();
  }
  const int counted = pages / 2 - warmUp;
  if (counted > 0) {
    t.wall = (Now() - wall0) / counted;
    t.cpu = (ProcessSeconds() - cpu0) / counted;
  }
  pipeline.FlashScannedImage();
  return t;
}

// The filter stage's time per document in grey batches: none, block mode, page mode.
void FilterStageTimes(VdxOsprin* driver, kt_emu::ScannerDevice& device) {
  const int documents = 100;
  driver->ParSet(22, 4);  // grey
  driver->ParSet(19, 0);  // no image file
  struct Setting {
    const char* name;
    int32_t negative, autoSize;
  } const settings[] = {
      {"no filter (reference)", 0, 0}, {"block mode: negative", 1, 0}, {"page mode: auto size", 0, 1}};
  BatchTime times[3];
  for (int i = 0; i < 3; ++i) {
    driver->ParSet(108, settings[i].negative);
    driver->ParSet(12, settings[i].autoSize);
    times[i] = TimeBatch(driver, device, documents);
  }
  driver->ParSet(108, 0);
  driver->ParSet(12, 0);
  const size_t bytes = size_t(times[0].bytes > 0 ? times[0].bytes : 1);
  std::vector<uint8_t> source(bytes, 0x5A), target(bytes);
  double copy = 1e30;
  for (int i = 0; i < 15; ++i) {
    const double t0 = Now();
    std::memcpy(target.data(), source.data(), bytes);
    copy = std::min(copy, Now() - t0);
  }
  std::printf("\nfilter stage in grey batches of %d documents (front and back, %.1f MB a document)\n", documents,
              double(bytes) / 1e6);
  std::printf("%-26s %8s %10s %10s %14s %12s\n", "", "result", "ms/doc", "cpu ms/doc", "stage x memcpy",
              "stage/batch");
  for (int i = 0; i < 3; ++i) {
    const double stage = times[i].cpu - times[0].cpu;
    std::printf("%-26s %8d %10.2f %10.2f %14.1f %12.3f\n", settings[i].name, times[i].result, times[i].wall * 1e3,
                times[i].cpu * 1e3, i ? stage / copy : 0.0, i && times[i].cpu > 0 ? stage / times[i].cpu : 0.0);
  }
  std::printf("memcpy of a document's bytes: %.3f ms; stage = processor time per document beyond the reference\n",
              copy * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  const int documents = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int warmUp = 50;
  const std::wstring folder = kt_test::MakeTempDir(L"scan-bench");
  CopyFileW(kt_test::BinPath(L"kt_test_layer.dll").c_str(), (folder + L"\\anchor.dll").c_str(), FALSE);
  for (const wchar_t* name : {L"QelVSOsprin.DLL", L"QelVSSkerin.DLL"})
    CopyFileW(kt_test::BinPath(L"KtPassThroughVS.dll").c_str(), (folder + L"\\" + name).c_str(), FALSE);
  HMODULE anchor = LoadLibraryW((folder + L"\\anchor.dll").c_str());
  if (!anchor) {
    std::printf("cannot load the driver's stand-in module\n");
    return 1;
  }
  SetDriverModule(anchor);
  kt_emu::HostSettings settings{"KT-70", "", kt_test::MakeTempDir(L"scan-bench-state")};
  std::shared_ptr<kt_emu::ScannerDevice> device = kt_emu::CreateDevice(settings);
  IQelSti* sti = kt_emu::CreateEmulatedQelSti(device);
  if (VdxProbeCore(sti) != 0 || !GetDriver()) {
    std::printf("the emulated scanner could not be probed\n");
    return 1;
  }
  VdxOsprin* driver = GetDriver();
  driver->ParSet(3, 1);    // "Duplex": both sides
  driver->ParSet(131, 1);  // each document's code line read
  device->Recorder().SetEnabled(false);
  std::vector<kt_emu::DocumentSpec> docs;
  docs.resize(size_t(documents));
  for (int i = 0; i < documents; ++i) docs[size_t(i)].number = i + 1;
  device->LoadHopper(docs);

  VdxOsprinScanThread scan(driver);
  VdxScanPipeline pipeline(driver);
  pipeline.SetScanSource(&scan);
  if (!pipeline.StartScan()) {
    std::printf("the pipeline could not be started\n");
    return 1;
  }
  CImage page;
  int pages = 0, result;
  double atWarmUp = 0, atMiddle = 0, start = 0;
  while ((result = pipeline.ReadPage(&page)) == 0) {
    ++pages;
    if (pages == warmUp * 2) {
      atWarmUp = PrivateMiB();
      start = Now();
    }
    if (pages == documents) atMiddle = PrivateMiB();
  }
  const double end = Now();
  const double atEnd = PrivateMiB();
  pipeline.FlashScannedImage();
  std::printf("%-34s %10s\n", "documents (front and back)", std::to_string(pages / 2).c_str());
  std::printf("%-34s %10s\n", "batch result", std::to_string(result).c_str());
  std::printf("%-34s %10.1f\n", "private MiB after warm-up", atWarmUp);
  std::printf("%-34s %10.1f\n", "private MiB at the middle", atMiddle);
  std::printf("%-34s %10.1f\n", "private MiB at the end", atEnd);
  std::printf("%-34s %10.2f\n", "end / warm-up (1.00 = flat)", atWarmUp > 0 ? atEnd / atWarmUp : 0.0);
  const int measured = pages / 2 - warmUp;
  const double msPerDocument = measured > 0 ? (end - start) * 1000.0 / measured : 0.0;
  std::printf("%-34s %10.2f\n", "ms per document", msPerDocument);
  // The KT-70 feeds 80 documents a minute; the emulator here takes no feeding time.
  const double perMinute = msPerDocument > 0 ? 60000.0 / msPerDocument : 0.0;
  std::printf("%-34s %10.0f\n", "documents per minute", perMinute);
  std::printf("%-34s %10.1f\n", "x the KT-70's rated 80 a minute", perMinute / 80.0);
  FilterStageTimes(driver, *device);
  VdxTerminate();
  SetDriverModule(nullptr);
  sti->Release();
  return result == VDX_NOPAPER ? 0 : 1;
}
