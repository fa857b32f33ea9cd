// The scan road. First, per model and mode, a duplex batch from the emulated scanner through the
// real scanner layer and every stage of the driver, each page saved as the main job saves it
// (G4 or JPEG in TIFF): documents a minute against the model's rated speed, and per document
// the processor time of each part of the road (the emulator's drawing, magnetic waveform and
// answering, the still-image transport, the engines the layer calls, the layer (its threads and
// its command entries on the driver's threads), each driver stage without the layer, the page
// reads, encoding, file writing) against memcpy of the document's bytes; each batch in a process
// of its own (the bench itself, run with --road MODEL MODE DOCUMENTS).
// Then memory over a long batch: thousands of documents (front and back) from the emulated scanner
// through every stage of the pipeline, each page read by the application end. Reports the
// process's private memory, handles and threads after a warm-up, at the middle and as many documents
// before the end of the batch (and after it), with the end against the warm-up as the ratio (1.00
// is flat), and the time per document. "long" as the argument: 10,000 documents (else the count given, 2,000 by default).
// Then the filter stage's time per document: shorter grey batches with no filter (the stage
// passes the windows on), in block mode (negative) and in page mode (auto size); the processor
// time per document beyond the batch without a filter is the stage's, reported against memcpy
// of the document's bytes and against the whole batch's time per document, in the same run.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver_module.h"
#include "driver_process.h"
#include "image.h"
#include "osprin_scan.h"
#include "scan_pipeline.h"
#include "vdx_driver.h"
#include "vdx_exports.h"
#include "vdx_image.h"
#include "vdx_status_codes.h"
#include "emulator_host.h"
#include "export_table.h"
#include "host_tools.h"
#include "text_convert.h"
#include "emulated_qelsti.h"
#include "bench_timer.h"
#include "cdb_length.h"
#include "qel_if_obj.h"
#include "vs_tarn.h"

namespace {

double PrivateMiB() {
  PROCESS_MEMORY_COUNTERS_EX counters = {};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
  // Committed private bytes (the page-file figure; Wine keeps that one).
  const SIZE_T bytes = counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
  return double(bytes) / (1024.0 * 1024.0);
}

using kt_bench::Now;

using kt_bench::ProcessSeconds;
using kt_bench::ThreadSeconds;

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


// ---- the road

// The processor time of one reading of the thread's processor time (the benchmark's own clock),
// itself read over many readings: the system counts a thread's time in steps of 10 ms, so the
// readings go on until 30 such steps have passed (the estimate within about 3 %; a fixed few
// thousand readings spanned only a handful of steps).
double ClockSeconds() {
  const double t0 = ThreadSeconds();
  double t = t0;
  long n = 0;
  while ((t = ThreadSeconds()) - t0 < 0.3) ++n;
  return n > 0 ? (t - t0) / double(n + 1) : 0.0;
}

// A still-image device that answers every command at once and does nothing.
class NullSti : public IQelSti {
 public:
  unsigned long __stdcall AddRef() override { return 1; }
  unsigned long __stdcall Release() override { return 1; }
  long __stdcall Lock(unsigned long) override { return 0; }
  long __stdcall Unlock() override { return 0; }
  long __stdcall Reset() override { return 0; }
  long __stdcall ExecWrite(const uint8_t*, const uint8_t*, unsigned long) override { return 0; }
  long __stdcall ExecRead(const uint8_t*, uint8_t*, unsigned long) override { return 0; }
  long __stdcall ExecNone(const uint8_t*, unsigned long) override { return 0; }
  long __stdcall GetSense(uint8_t*, unsigned long) override { return 0; }
};

// The emulated still-image service with the commands of a span of the batch recorded, so that
// the emulator's own processor time can be taken by replaying them on a second device (the
// threads' processor times only move in 10 ms steps here: a whole replay is timed, not a call).
class RecordingSti : public IQelSti {
 public:
  struct Command {
    int kind;  // 0 write, 1 read, 2 none, 3 sense, 4 reset
    std::vector<uint8_t> cdb, data;
    unsigned long length;
  };
  explicit RecordingSti(IQelSti* inner) : m_inner(inner) {}
  unsigned long __stdcall AddRef() override { return m_inner->AddRef(); }
  unsigned long __stdcall Release() override { return m_inner->Release(); }
  long __stdcall Lock(unsigned long timeoutMs) override { return m_inner->Lock(timeoutMs); }
  long __stdcall Unlock() override { return m_inner->Unlock(); }
  long __stdcall Reset() override {
    Note(4, nullptr, 0, nullptr, 0);
    return m_inner->Reset();
  }
  long __stdcall ExecWrite(const uint8_t* cdb, const uint8_t* data, unsigned long length) override {
    Note(0, cdb, CdbLength(cdb), data, length);
    return m_inner->ExecWrite(cdb, data, length);
  }
  long __stdcall ExecRead(const uint8_t* cdb, uint8_t* buffer, unsigned long length) override {
    Note(1, cdb, CdbLength(cdb), nullptr, length);
    return m_inner->ExecRead(cdb, buffer, length);
  }
  long __stdcall ExecNone(const uint8_t* cdb, unsigned long cdbLength) override {
    Note(2, cdb, cdbLength, nullptr, cdbLength);
    return m_inner->ExecNone(cdb, cdbLength);
  }
  long __stdcall GetSense(uint8_t* buffer, unsigned long size) override {
    Note(3, nullptr, 0, nullptr, size);
    return m_inner->GetSense(buffer, size);
  }
  // Every command from now on is recorded (all of them before are replayed bare: the replay
  // device must reach the same state).
  void Mark() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_mark = m_commands.size();
  }
  // The processor times the commands after the mark take on `sti` over `device` (the commands
  // before it run first): the whole, and the device's drawing and waveform parts.
  struct Spent {
    double whole = 0, drawing = 0, waveform = 0;
  };
  Spent Replay(IQelSti* sti, kt_emu::ScannerDevice& device) {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<uint8_t> buffer;
    Spent spent;
    device.SetPartClock(&ThreadSeconds);
    kt_emu::ScannerDevice::PartTimes before;
    for (size_t i = 0; i < m_commands.size(); ++i) {
      if (i == m_mark) {
        before = device.Parts();
        spent.whole = -ThreadSeconds();
      }
      const Command& c = m_commands[i];
      if (buffer.size() < c.length) buffer.resize(c.length);
      switch (c.kind) {
        case 0: sti->ExecWrite(c.cdb.data(), c.data.data(), c.length); break;
        case 1: sti->ExecRead(c.cdb.data(), buffer.data(), c.length); break;
        case 2: sti->ExecNone(c.cdb.data(), c.length); break;
        case 3: sti->GetSense(buffer.data(), c.length); break;
        default: sti->Reset(); break;
      }
    }
    spent.whole += ThreadSeconds();
    device.SetPartClock(nullptr);
    // Without the clock's own readings: one inside each timed call, one outside.
    const kt_emu::ScannerDevice::PartTimes after = device.Parts();
    const double clock = ClockSeconds();
    const long drawings = after.drawings - before.drawings, waveforms = after.waveforms - before.waveforms;
    spent.drawing = std::max(0.0, after.drawing - before.drawing - clock * drawings);
    spent.waveform = std::max(0.0, after.waveform - before.waveform - clock * waveforms);
    spent.whole = std::max(0.0, spent.whole - 2 * clock * (drawings + waveforms));
    return spent;
  }
  // The processor time the commands after the mark take through the driver's still-image
  // transport to a device that answers nothing (and is recorded as the batch's was): the
  // transport's own.
  double ReplayTransport() {
    std::lock_guard<std::mutex> hold(m_lock);
    NullSti null;
    RecordingSti recorded(&null);
    recorded.m_commands.reserve(m_commands.size());
    CQelIfObj transport(&recorded);
    std::vector<uint8_t> buffer;
    double spent = -ThreadSeconds();
    for (size_t i = m_mark; i < m_commands.size(); ++i) {
      const Command& c = m_commands[i];
      if (buffer.size() < c.length) buffer.resize(c.length);
      const unsigned cdbLength = c.kind < 3 ? VsCdbLength(c.cdb[0]) : 0;
      switch (c.kind) {
        case 0: transport.ExecWrite(c.cdb.data(), cdbLength, c.data.data(), c.length); break;
        case 1: transport.ExecRead(c.cdb.data(), cdbLength, buffer.data(), c.length); break;
        case 2: transport.ExecNone(c.cdb.data(), cdbLength); break;
        default: break;
      }
    }
    return spent + ThreadSeconds();
  }

 private:
  static unsigned long CdbLength(const uint8_t* cdb) {
    switch (cdb[0] >> 5) {
      case 0: return 6;
      case 1:
      case 2: return 10;
      case 4: return 16;
      case 5: return 12;
      default: return 10;
    }
  }
  void Note(int kind, const uint8_t* cdb, unsigned long cdbLength, const uint8_t* data, unsigned long length) {
    std::lock_guard<std::mutex> hold(m_lock);
    Command c;
    c.kind = kind;
    if (cdb) c.cdb.assign(cdb, cdb + cdbLength);
    c.cdb.resize(16, 0);
    if (data) c.data.assign(data, data + length);
    c.length = length;
    m_commands.push_back(std::move(c));
  }
  IQelSti* m_inner;
  std::mutex m_lock;
  std::vector<Command> m_commands;
  size_t m_mark = 0;
};

double MemcpySeconds(size_t bytes) {
  std::vector<uint8_t> source(bytes, 0x5A), target(bytes);
  double best = 1e30;
  for (int i = 0; i < 15; ++i) {
    const double t0 = Now();
    std::memcpy(target.data(), source.data(), bytes);
    best = std::min(best, Now() - t0);
  }
  return best;
}

// The processor time the engines the layer calls (the MICR engine and the image library, both
// stand-ins here) spent in their entries so far, with the count of entries timed: each times
// itself when KT_ENGINE_CLOCK is set as it loads, reading the thread's times twice an entry.
struct EngineTime {
  double seconds = 0;
  long entries = 0;
};
EngineTime EngineSpent() {
  EngineTime spent;
  for (const wchar_t* name : {L"rizur.dll", L"QelMocr.dll"}) {
    HMODULE module = GetModuleHandleW(name);
    auto read = module ? reinterpret_cast<double(__stdcall*)(long*)>(
                             reinterpret_cast<void*>(GetProcAddress(module, "KtEngineSeconds")))
                       : nullptr;
    if (!read) continue;
    long entries = 0;
    spent.seconds += read(&entries);
    spent.entries += entries;
  }
  return spent;
}

// Waits until the pipeline's stage threads have all ended (each records its time as it ends);
// false, with a message, after two minutes.
bool StagesEnded(const VdxScanPipeline& pipeline) {
  const ULONGLONG start = GetTickCount64();
  while (pipeline.GetRunningStages() > 0) {
    if (GetTickCount64() - start > 120000) {
      std::printf("the pipeline's stages did not end\n");
      return false;
    }
    Sleep(1);
  }
  return true;
}

// One duplex batch of `documents` through the real layer of `model`, mode "bw", "grey" or
// "colour", at 200 dpi; prints its rows. 0 when the batch ran to its end.
int Road(const char* model, const std::string& mode, int documents) {
  // The driver finds its layers and engines beside this module: the real ones, in the build's bin.
  HMODULE anchor = LoadLibraryW(kt_test::BinPath(L"kt_test_layer.dll").c_str());
  if (!anchor) {
    std::printf("cannot load the driver's stand-in module\n");
    return 1;
  }
  SetDriverModule(anchor);
  SetEnvironmentVariableW(L"KT_ENGINE_CLOCK", L"1");
  kt_emu::HostSettings settings{model, "", kt_test::MakeTempDir(L"scan-road-state")};
  std::shared_ptr<kt_emu::ScannerDevice> device = kt_emu::CreateDevice(settings);
  if (!device) return 1;
  device->Recorder().SetEnabled(false);
  RecordingSti sti(kt_emu::CreateEmulatedQelSti(device));
  if (VdxProbeCore(&sti) != 0 || !GetDriver()) {
    std::printf("%s: the emulated scanner could not be probed\n", model);
    return 1;
  }
  VdxOsprin* driver = GetDriver();
  const bool bw = mode == "bw";
  driver->ParSet(22, bw ? 1 : mode == "grey" ? 4 : 8);
  driver->ParSet(3, 1);     // "Duplex"
  driver->ParSet(131, 1);   // the code line (where the model reads one)
  driver->ParSet(6, 200);   // 200 dpi
  int32_t rated = 0;
  driver->ParGet(385, &rated);
  const std::wstring folder = kt_test::MakeTempDir(L"scan-road-files");
  std::string narrow = kt_test::Narrow(folder);
  const int warmUp = 5;
  std::vector<kt_emu::DocumentSpec> docs(size_t(documents + warmUp));
  for (size_t i = 0; i < docs.size(); ++i) {
    docs[i].number = int(i) + 1;
    docs[i].codeLine = kt_emu::DefaultCodeLine(int(i) + 1);
  }
  device->LoadHopper(docs);
  // The replay device: the same model and hopper, its state folder fresh like the first's; it
  // meets the commands of the probe too.
  kt_emu::HostSettings replaySettings{model, "", kt_test::MakeTempDir(L"scan-road-replay")};
  std::shared_ptr<kt_emu::ScannerDevice> replayDevice = kt_emu::CreateDevice(replaySettings);
  replayDevice->Recorder().SetEnabled(false);
  VDXOPTIONS options = {sizeof(VDXOPTIONS), VDX_FILETYPE_TIFF, bw ? VDX_COMP_G4 : VDX_COMP_JPEG, 0, 75};
  VdxOsprinScanThread scan(driver);
  VdxScanPipeline pipeline(driver);
  pipeline.SetScanSource(&scan);
  // Processor times over the whole batch; the rate over the documents after the warm-up.
  sti.Mark();
  CVSTarn::SetLayerClock(&ThreadSeconds);
  const EngineTime engines0 = EngineSpent();
  const double process0 = ProcessSeconds(), main0 = ThreadSeconds();
  if (!pipeline.StartScan()) return 1;
  int pages = 0, result, failed = 0;
  double wall0 = 0, encode = 0, save = 0;
  int64_t bytes = 0;
  for (;;) {
    QELIMAGEINFO record = {};
    record.cbSize = QELIMAGEINFO_SIZE;
    if ((result = pipeline.ReadPageRecord(&record)) != 0) break;
    if (pages == 2 * warmUp) wall0 = Now();
    ++pages;
    bytes += int64_t(record.lSync) * record.lHeight * (record.lSpp == 3 && record.dwRGBOrder == LINE_ORDER ? 3 : 1);
    char name[64];
    std::snprintf(name, sizeof name, "\\page%d.tif", pages % 64);
    // Processor time in 10 ms steps: summed over the pages, the steps even out.
    double t0 = ThreadSeconds();
    if (VdxSaveImageEx(&record, &options, (narrow + name).c_str()) != 0) ++failed;
    save += ThreadSeconds() - t0;
    // Encoding alone: the same options in memory, on the page itself once it is saved.
    t0 = ThreadSeconds();
    if (VdxCompImage(&record, &options) != 0) ++failed;
    encode += ThreadSeconds() - t0;
    VdxReleaseImage(&record);
  }
  const double wall = Now() - wall0;
  pipeline.FlashScannedImage();
  if (!StagesEnded(pipeline)) return 1;  // the stages record their times as they end
  const double process = ProcessSeconds() - process0, main = ThreadSeconds() - main0;
  const EngineTime engines1 = EngineSpent();
  CVSTarn::SetLayerClock(nullptr);
  const int scanned = pages / 2, counted = scanned - warmUp;
  if (counted <= 0 || result != VDX_NOPAPER || failed) {
    std::printf("%s %s: the batch ended with %d after %d pages (%d not saved)\n", model, mode.c_str(), result, pages,
                failed);
    return 1;
  }
  // The replay's device is loaded as the first was, then meets the same commands.
  replayDevice->LoadHopper(docs);
  IQelSti* replay = kt_emu::CreateEmulatedQelSti(replayDevice);
  const RecordingSti::Spent emulator = sti.Replay(replay, *replayDevice);
  replay->Release();
  const double transport = sti.ReplayTransport();
  // The benchmark's clock readings cost processor time of their own: each timed layer entry
  // reads the clock twice (one reading falls inside the entry's time, one outside), each page
  // read here four times (one inside saving, one inside encoding, two between).
  const double clock = ClockSeconds();
  long entries = 0;
  for (int s = 0; s < VdxScanPipeline::kStageCount; ++s) entries += pipeline.GetStageLayerEntries(s);
  // The engines' entries: one reading inside each entry's time, one outside it.
  const long engineEntries = engines1.entries - engines0.entries;
  const double engines = std::max(0.0, engines1.seconds - engines0.seconds - clock * double(engineEntries));
  const double clocks = clock * (2.0 * entries + 4.0 * pages + 2.0 * double(engineEntries));
  save = std::max(0.0, save - clock * pages);
  encode = std::max(0.0, encode - clock * pages);
  // Each stage's own time, without what it spent inside the layer's command entries.
  double stages = 0, stageOwn[VdxScanPipeline::kStageCount];
  for (int s = 0; s < VdxScanPipeline::kStageCount; ++s) {
    const double entryClocks = clock * double(pipeline.GetStageLayerEntries(s));
    stageOwn[s] = std::max(0.0, pipeline.GetStageSeconds(s) - pipeline.GetStageLayerSeconds(s) - entryClocks);
    stages += stageOwn[s];
  }
  // The layer: its own threads and its entries on the driver's threads; both call the transport
  // and through it the emulator, and the engines.
  const double layer = std::max(0.0, process - clocks - stages - main - emulator.whole - transport - engines);
  const double reads = std::max(0.0, main - 2.0 * clock * pages - save - encode);
  const double perDoc = 1.0 / scanned;
  const double copyTime = MemcpySeconds(size_t(bytes / scanned));
  struct Part {
    std::string name;
    double seconds;
  };
  std::vector<Part> parts;
  parts.push_back({"emulator: drawing", emulator.drawing});
  parts.push_back({"emulator: magnetic waveform", emulator.waveform});
  parts.push_back({"emulator: answering", std::max(0.0, emulator.whole - emulator.drawing - emulator.waveform)});
  parts.push_back({"still-image transport (and the bench's record)", transport});
  parts.push_back({"engines the layer calls (MICR, image library)", engines});
  parts.push_back({"layer (its threads and its entries)", layer});
  for (int s = 0; s < VdxScanPipeline::kStageCount; ++s)
    parts.push_back({std::string("driver: ") + VdxScanPipeline::StageName(s), stageOwn[s]});
  parts.push_back({"driver: page reads (application end)", reads});
  parts.push_back({"encoding", encode});
  parts.push_back({"file writing (and the save's copy)", std::max(0.0, save - encode)});
  const double driverAndLayer = layer + transport + stages + reads;
  const double perMinute = 60.0 * counted / wall;
  std::printf("\n%s %s duplex 200 dpi, %d documents (%.2f MB a document): %.0f documents a minute, %.1f x the "
              "rated %d\n",
              model, mode.c_str(), scanned, double(bytes) * perDoc / 1e6, perMinute,
              rated > 0 ? perMinute / rated : 0.0, int(rated));
  std::printf("  %-46s %9s %10s\n", "part of the road (processor time)", "ms/doc", "x memcpy");
  for (const Part& p : parts)
    std::printf("  %-46s %9.2f %10.0f\n", p.name.c_str(), p.seconds * perDoc * 1e3, p.seconds * perDoc / copyTime);
  std::printf("  %-46s %9.2f %10.0f\n", "driver and layer alone (no emulator, engines)",
              driverAndLayer * perDoc * 1e3, driverAndLayer * perDoc / copyTime);
  std::printf("  %-46s %9.2f %10.0f\n", "the benchmark's clock readings (not above)", clocks * perDoc * 1e3,
              clocks * perDoc / copyTime);
  std::printf("  %-46s %9.2f %10.0f\n", "whole process", process * perDoc * 1e3, process * perDoc / copyTime);
  std::printf("  %-46s %9.2f %10.0f\n", "wall time a document (after the warm-up)", wall / counted * 1e3,
              wall / counted / copyTime);
  VdxTerminate();
  SetDriverModule(nullptr);
  return 0;
}

// Runs this program again for one road batch; what it prints comes through a pipe to this output.
int RoadProcess(const char* model, const char* mode, int documents) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --road " + std::wstring(model, model + std::strlen(model)) +
                         L" " + std::wstring(mode, mode + std::strlen(mode)) + L" " + std::to_wstring(documents);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return -1;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi = {};
  const BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return -1;
  }
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    std::fwrite(buffer, 1, got, stdout);
    std::fflush(stdout);
  }
  CloseHandle(readEnd);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return int(code);
}

// The value a new handle gets: the lowest free slot of the handle table (Wine keeps no count of
// the process's handles).
uintptr_t LowestFreeHandle() {
  HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const uintptr_t v = reinterpret_cast<uintptr_t>(h);
  CloseHandle(h);
  return v;
}

// The process's threads, as the system's process list counts them.
int ThreadCount() {
  typedef LONG(WINAPI * QuerySystem)(ULONG, void*, ULONG, ULONG*);
  const QuerySystem query =
      reinterpret_cast<QuerySystem>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return -1;
  std::vector<uint8_t> list(1 << 20);
  ULONG needed = 0;
  for (int i = 0; i < 4 && query(5 /* processes */, list.data(), ULONG(list.size()), &needed) != 0; ++i)
    list.resize(std::max<size_t>(list.size() * 2, needed));
  // Each entry: the offset of the next (0 ends), the thread count, ..., the process id at 80
  // (64-bit) or 68 (32-bit).
  const size_t idAt = sizeof(void*) == 8 ? 80 : 68;
  for (size_t at = 0;;) {
    const uint8_t* entry = list.data() + at;
    ULONG next, threads;
    std::memcpy(&next, entry, 4);
    std::memcpy(&threads, entry + 4, 4);
    uintptr_t id;
    std::memcpy(&id, entry + idAt, sizeof id);
    if (id == GetCurrentProcessId()) return int(threads);
    if (next == 0 || at + next >= list.size()) return -1;
    at += next;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--road") == 0) return Road(argv[2], argv[3], std::atoi(argv[4]));
  const bool longMode = argc > 1 && std::strcmp(argv[1], "long") == 0;
  const int documents = longMode ? 10000 : argc > 1 ? std::atoi(argv[1]) : 2000;
  struct RoadBatch {
    const char *model, *mode;
  } const roads[] = {{"KT-70", "bw"}, {"KT-70", "grey"}, {"KT-40", "grey"}, {"KT-S1", "colour"}};
  std::printf("the road through the real layers: documents a minute, and per document the processor time of\n"
              "each part (the emulator's from its commands replayed on a second device after the batch)\n");
  int failedRoads = 0;
  for (const RoadBatch& r : roads)
    if (RoadProcess(r.model, r.mode, 100) != 0) ++failedRoads;
  std::printf("\nmemory, handles and threads over a long batch through the pass-through layer\n");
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
  const uintptr_t handlesBefore = LowestFreeHandle();
  const int threadsBefore = ThreadCount();
  if (!pipeline.StartScan()) {
    std::printf("the pipeline could not be started\n");
    return 1;
  }
  CImage page;
  int pages = 0, result;
  // The memory in the same state at both ends of the run: the stages busy, pages in flight (after
  // the warm-up, and as many documents before the last); the figure after the batch is lower, the
  // stages then holding nothing.
  double atWarmUp = 0, atMiddle = 0, atEnd = 0, start = 0;
  while ((result = pipeline.ReadPage(&page)) == 0) {
    ++pages;
    if (pages == warmUp * 2) {
      atWarmUp = PrivateMiB();
      start = Now();
    }
    if (pages == documents) atMiddle = PrivateMiB();
    if (pages == (documents - warmUp) * 2) atEnd = PrivateMiB();
  }
  const double end = Now();
  const double afterBatch = PrivateMiB();
  pipeline.FlashScannedImage();
  if (!StagesEnded(pipeline)) return 1;  // the stage threads end
  const uintptr_t handlesAfter = LowestFreeHandle();
  const int threadsAfter = ThreadCount();
  std::printf("%-34s %10s\n", "documents (front and back)", std::to_string(pages / 2).c_str());
  std::printf("%-34s %10s\n", "batch result", std::to_string(result).c_str());
  std::printf("%-34s %10.1f\n", "private MiB after warm-up", atWarmUp);
  std::printf("%-34s %10.1f\n", "private MiB at the middle", atMiddle);
  std::printf("%-34s %10.1f\n", "private MiB near the end", atEnd);
  std::printf("%-34s %10.2f\n", "end / warm-up (1.00 = flat)", atWarmUp > 0 ? atEnd / atWarmUp : 0.0);
  std::printf("%-34s %10.1f\n", "private MiB after the batch", afterBatch);
  // Before the batch and after its stage threads ended: the lowest free handle slot (every handle
  // left open keeps one) and the process's threads.
  std::printf("%-34s %10s\n", "lowest free handle before / after",
              (std::to_string(handlesBefore) + " / " + std::to_string(handlesAfter)).c_str());
  std::printf("%-34s %10s\n", "threads before / after",
              (std::to_string(threadsBefore) + " / " + std::to_string(threadsAfter)).c_str());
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
  return result == VDX_NOPAPER && failedRoads == 0 ? 0 : 1;
}
