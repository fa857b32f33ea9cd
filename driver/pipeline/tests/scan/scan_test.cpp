// A batch from the emulated scanner through every stage: the scan thread reads the device
// through the driver's command calls, and the page reads hand out the pages.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "block_allocator.h"
#include "driver_module.h"
#include "driver_process.h"
#include "file_save_proc.h"
#include "image.h"
#include "scan_pipeline.h"
#include "scan_thread.h"
#include "vdx_driver.h"
#include "vdx_exports.h"
#include "vdx_image.h"
#include "vdx_thread.h"
#include "vdx_status_codes.h"
#include "emulator_host.h"
#include "export_table.h"
#include "host_tools.h"
#include "emulated_qelsti.h"
#include "test_wait.h"
#include "text_convert.h"

namespace {

class EmulatedScan : public testing::Test {
 protected:
  void SetUp() override {
    folder = kt_test::MakeTempDir(L"scan-inproc");
    CopyFileW(kt_test::BinPath(L"kt_test_layer.dll").c_str(), (folder + L"\\anchor.dll").c_str(), FALSE);
    for (const wchar_t* name : {L"QelVSOsprin.DLL", L"QelVSSkerin.DLL"})
      CopyFileW(kt_test::BinPath(L"KtPassThroughVS.dll").c_str(), (folder + L"\\" + name).c_str(), FALSE);
    anchor = LoadLibraryW((folder + L"\\anchor.dll").c_str());
    ASSERT_NE(anchor, nullptr);
    SetDriverModule(anchor);
    kt_emu::HostSettings settings{"KT-70", "", kt_test::MakeTempDir(L"scan-state")};
    device = kt_emu::CreateDevice(settings);
    ASSERT_TRUE(device);
    sti = kt_emu::CreateEmulatedQelSti(device);
    ASSERT_EQ(0, VdxProbeCore(sti));
    driver = GetDriver();
    ASSERT_NE(nullptr, driver);
  }
  void TearDown() override {
    VdxTerminate();
    SetDriverModule(nullptr);
    if (anchor) FreeLibrary(anchor);
    if (sti) sti->Release();
  }

  // A pipeline with the emulator's scan thread, ready to start.
  struct Scan {
    explicit Scan(VdxOsprin* driver) : thread(driver), pipeline(driver) {
      pipeline.SetScanSource(&thread);
    }
    VdxScanThread thread;
    VdxScanPipeline pipeline;
  };

  void Load(int documents, const std::vector<std::pair<int, std::string>>& jams = {}) {
    std::vector<kt_emu::DocumentSpec> docs;
    docs.resize(size_t(documents));
    for (int i = 0; i < documents; ++i) {
      docs[size_t(i)].number = i + 1;
      docs[size_t(i)].codeLine = kt_emu::DefaultCodeLine(i + 1);
    }
    for (const auto& j : jams) docs[size_t(j.first)].jamCode = j.second;
    device->LoadHopper(docs);
  }

  // Reads every page; the heights and sides as text, and the final result.
  int ReadAll(VdxScanPipeline& pipeline, std::vector<std::string>* pages = nullptr) {
    CImage page;
    int result;
    while ((result = pipeline.ReadPage(&page)) == 0) {
      int32_t window = 0, code = 0;
      pipeline.GetFinalPageInformation(183, &window, &code);
      if (pages) pages->push_back(std::to_string(window));
    }
    return result;
  }

  std::wstring folder;
  HMODULE anchor = nullptr;
  std::shared_ptr<kt_emu::ScannerDevice> device;
  IQelSti* sti = nullptr;
  VdxOsprin* driver = nullptr;
};

TEST_F(EmulatedScan, ADuplexBatchPassesEveryStageAndEndsWith6) {
  Load(3);
  driver->ParSet(3, 1);  // "Duplex": both sides
  VdxScanThread scan(driver);
  VdxScanPipeline pipeline(driver);
  pipeline.SetScanSource(&scan);
  const unsigned long handles = kt_test::OpenHandleCount();
  ASSERT_NE(nullptr, pipeline.StartScan());
  std::vector<std::string> pages;
  EXPECT_EQ(VDX_NOPAPER, ReadAll(pipeline, &pages));
  const std::vector<std::string> expected = {"1", "-1", "1", "-1", "1", "-1"};
  EXPECT_EQ(expected, pages);
  CImage page;
  EXPECT_EQ(VDX_NOPAPER, pipeline.ReadPage(&page));
  pipeline.FlashScannedImage();
  EXPECT_EQ(0, pipeline.GetRunningStages());
  // The stage threads' handles go: each thread closes its own once it has counted itself out.
  EXPECT_TRUE(kt_test::AwaitedState([&] { return kt_test::OpenHandleCount() <= handles + 2; },
                                    "the stage threads' handles to be closed"));
  // One SCAN per document, naming both windows; the usage record at the end.
  auto scans = device->Recorder().WithOpcode(0x1B);
  EXPECT_EQ(4u, scans.size());  // the fourth finds the hopper empty
  EXPECT_EQ((std::vector<uint8_t>{0x1B, 0, 0, 0, 2, 0}), scans[0].cdb);
  EXPECT_EQ((std::vector<uint8_t>{0, 1}), scans[0].dataOut);
  // Each window's first READ asks for 65504 bytes.
  auto reads = device->Recorder().WithOpcode(0x28, 0x00);
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ((std::vector<uint8_t>{0x28, 0, 0, 0, 0, 0, 0x00, 0xFF, 0xE0, 0}), reads[0].cdb);
  auto modes = device->Recorder().WithOpcode(0x15);
  ASSERT_FALSE(modes.empty());  // the probe's, then the scan's measurement units
  EXPECT_EQ((std::vector<uint8_t>{0x15, 0x10, 0, 0, 0x0C, 0}), modes.back().cdb);
  ASSERT_EQ(12u, modes.back().dataOut.size());
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 3, 6, 0, 0}),
            std::vector<uint8_t>(modes.back().dataOut.begin(), modes.back().dataOut.begin() + 8));
  auto sends = device->Recorder().WithOpcode(0x2A, 0xA4);
  ASSERT_EQ(1u, sends.size());
  const std::vector<uint8_t> usage = sends[0].dataOut;
  ASSERT_EQ(544u, usage.size());
  EXPECT_EQ(0x59, usage[3]);
  auto item = [&](int index) {
    return uint32_t(usage[index * 8 + 4]) << 24 | uint32_t(usage[index * 8 + 5]) << 16 |
           uint32_t(usage[index * 8 + 6]) << 8 | usage[index * 8 + 7];
  };
  EXPECT_EQ(0x68, usage[15 * 8 + 3]);
  EXPECT_GE(item(15) + item(16), 3u);  // every strip of window 1 counts as a document, by feeder
  EXPECT_EQ(0u, item(4));              // 5Dh: always 0
  // Terminating the driver gives back the image blocks kept for the next batch.
  VdxTerminate();
  EXPECT_EQ(0u, BlockCacheBytes());
}

TEST_F(EmulatedScan, DeviceFaultsEndTheBatchWithTheirCodeAfterThePagesBeforeThem) {
  enum Fault { kJam, kDoubleFeed, kUnitAttention, kGone };
  struct Case {
    const char* name;
    Fault fault;
    int pagesBefore;
    int32_t code;
  } cases[] = {{"jam on the third document", kJam, 4, VDX_JAM},
               {"double feed on the second", kDoubleFeed, 2, VDX_DOUBLEFEED},
               // A power-on reported once: the command goes again and the batch is whole.
               {"unit attention at the first command", kUnitAttention, 8, VDX_NOPAPER},
               // Through a caller's device interface the sense it supplies decides: the emulated
               // interface reports a lost device as not ready.
               {"device lost at the first SCAN", kGone, 0, VDX_NOTREADY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver->ParSet(3, 1);
    Load(4);
    std::vector<kt_emu::DocumentSpec> docs;
    docs.resize(4);
    for (int i = 0; i < 4; ++i) docs[size_t(i)].number = i + 1;
    if (c.fault == kJam) docs[2].jamCode = "P004";
    if (c.fault == kDoubleFeed) docs[1].doubleFeed = true;
    device->LoadHopper(docs);
    if (c.fault == kUnitAttention) device->InjectUnitAttention();
    if (c.fault == kGone) device->SetGone(true);
    const size_t threadsBefore = VdxThreadListCount();
    const size_t imagesBefore = VdxCallerImageCount();
    Scan scan(driver);
    ASSERT_NE(nullptr, scan.pipeline.StartScan());
    std::vector<std::string> pages;
    const int result = ReadAll(scan.pipeline, &pages);
    EXPECT_EQ(size_t(c.pagesBefore), pages.size());
    EXPECT_EQ(c.code, result);
    CImage page;
    EXPECT_EQ(result, scan.pipeline.ReadPage(&page));  // and for every later read
    scan.pipeline.FlashScannedImage();
    EXPECT_EQ(0, scan.pipeline.GetRunningStages());
    // The stage threads' records go as their threads return, just after they count themselves out.
    EXPECT_TRUE(kt_test::AwaitedState([&] { return VdxThreadListCount() <= threadsBefore; },
                                      "the stage threads' records to go"));
    EXPECT_EQ(threadsBefore, VdxThreadListCount());
    EXPECT_EQ(imagesBefore, VdxCallerImageCount());
    device->SetGone(false);
    device->ClearFaults();
  }
}

TEST_F(EmulatedScan, StopAndAbortAtSeveralPointsOfABatch) {
  driver->ParSet(3, 1);
  for (int readsBefore : {0, 1, 3}) {
    for (bool abort : {false, true}) {
      SCOPED_TRACE(std::to_string(readsBefore) + (abort ? " abort" : " stop"));
      Load(30);
      Scan scan(driver);
      ASSERT_NE(nullptr, scan.pipeline.StartScan());
      CImage page;
      for (int i = 0; i < readsBefore; ++i) ASSERT_EQ(0, scan.pipeline.ReadPage(&page));
      if (abort) {
        EXPECT_EQ(0, scan.pipeline.AbortScan());
        EXPECT_EQ(0, scan.pipeline.GetRunningStages());  // joined
        EXPECT_EQ(VDX_NOPAPER, scan.pipeline.ReadPage(&page));
        EXPECT_EQ(0, scan.pipeline.AbortScan());
      } else {
        EXPECT_EQ(0, scan.pipeline.StopScan());
        std::vector<std::string> rest;
        EXPECT_EQ(VDX_NOPAPER, ReadAll(scan.pipeline, &rest));
        EXPECT_EQ(0u, (readsBefore + rest.size()) % 2);  // whole documents
        // The pages already in the pipeline arrive; the queues hold far fewer than the hopper.
        EXPECT_LT(readsBefore + rest.size(), 60u);
        scan.pipeline.FlashScannedImage();
        EXPECT_EQ(0, scan.pipeline.GetRunningStages());
      }
    }
  }
}

TEST_F(EmulatedScan, TheBatchIsSavedAsTiffAndAMissingWriterLibraryFailsWith1001) {
  const std::wstring out = kt_test::MakeTempDir(L"scan-save");
  const std::string name = kt_test::Narrow(out) + "\\doc%03d";
  driver->ParSet(3, 1);
  ASSERT_EQ(0, driver->ParSet(19, 1));
  ASSERT_EQ(0, driver->ParSet(15, reinterpret_cast<intptr_t>(name.c_str())));
  // A writer library beside the driver that lacks one of its entry points: saving fails, the
  // batch ends with 1001.
  ASSERT_TRUE(CopyFileW(kt_test::BinPath(L"broken\\QelOwTiff.dll").c_str(), (folder + L"\\QelOwIFile.dll").c_str(),
                        FALSE));
  Load(2);
  {
    Scan scan(driver);
    ASSERT_NE(nullptr, scan.pipeline.StartScan());
    EXPECT_EQ(VDX_NOTFINDMODULE, ReadAll(scan.pipeline));
    scan.pipeline.FlashScannedImage();
  }
  // Scanning still works without saving.
  ASSERT_EQ(0, driver->ParSet(19, 0));
  Load(2);
  {
    Scan scan(driver);
    ASSERT_NE(nullptr, scan.pipeline.StartScan());
    std::vector<std::string> pages;
    EXPECT_EQ(VDX_NOPAPER, ReadAll(scan.pipeline, &pages));
    EXPECT_EQ(4u, pages.size());
    scan.pipeline.FlashScannedImage();
  }
  // With the writer libraries beside the driver: one TIFF file per page.
  for (const wchar_t* lib : {L"QelOwIFile.dll", L"QelOwTiff.dll"})
    ASSERT_TRUE(CopyFileW(kt_test::BinPath(lib).c_str(), (folder + L"\\" + lib).c_str(), FALSE)) << GetLastError();
  ASSERT_EQ(0, driver->ParSet(19, 1));
  Load(2);
  {
    Scan scan(driver);
    ASSERT_NE(nullptr, scan.pipeline.StartScan());
    EXPECT_EQ(VDX_NOPAPER, ReadAll(scan.pipeline));
    scan.pipeline.FlashScannedImage();
  }
  const std::string unix = kt_test::UnixPath(out);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((name.substr(0, name.size() - 6) + "doc004.TIF").c_str()));
  std::string listing;
  ASSERT_EQ(0, kt_test::RunHost("for f in '" + unix + "'/doc00[0-3].TIF; do tiffinfo \"$f\"; done", &listing))
      << listing;
  size_t directories = 0;
  for (size_t at = listing.find("TIFF Directory"); at != std::string::npos; at = listing.find("TIFF Directory", at + 1))
    ++directories;
  EXPECT_EQ(4u, directories) << listing;
}

std::vector<std::pair<int32_t, int32_t>> g_completions;  // (page counter, result), in callback order

void __stdcall ReadCompleted(uint32_t reason, int32_t counter, int32_t result) {
  if (reason == 2) g_completions.push_back({counter, result});
}

TEST_F(EmulatedScan, AsynchronousReadsCompleteInTheOrderMadeAndHandOutCallersImages) {
  driver->ParSet(3, 1);
  Load(2);
  Scan scan(driver);
  ASSERT_NE(nullptr, scan.pipeline.StartScan());
  g_completions.clear();
  const size_t imagesBefore = VdxCallerImageCount();
  QELIMAGEINFO records[6] = {};
  for (QELIMAGEINFO& r : records) {
    r.cbSize = sizeof r;
    ASSERT_EQ(0, scan.pipeline.ReadPageStart(&r, &ReadCompleted));
  }
  ASSERT_TRUE(scan.pipeline.WaitForReadRequests(30000));
  const std::vector<std::pair<int32_t, int32_t>> expected = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 6}, {0, 6}};  // after the end no page counter is left
  EXPECT_EQ(expected, g_completions);
  EXPECT_EQ(imagesBefore + 4, VdxCallerImageCount());
  for (QELIMAGEINFO& r : records) {
    if (r.lpImage) {
      EXPECT_GT(r.lHeight, 0);
    }
    VdxReleaseImage(&r);
  }
  EXPECT_EQ(imagesBefore, VdxCallerImageCount());
  scan.pipeline.FlashScannedImage();
  EXPECT_EQ(0, scan.pipeline.GetRunningStages());
}

std::vector<std::vector<int32_t>> g_reasons;  // (reason, value, status) of the count-only callback

void __stdcall CountCallback(uint32_t reason, int32_t value, int32_t status) {
  g_reasons.push_back({int32_t(reason), value, status});
}

TEST_F(EmulatedScan, CountOnlyCountsThePagesAndLeavesEveryParameterAsItWas) {
  ASSERT_EQ(0, driver->ParSet(6, 300));
  ASSERT_EQ(0, driver->ParSet(22, 1));
  Load(3);
  g_reasons.clear();
  Scan scan(driver);
  int32_t count = -1;
  EXPECT_EQ(0, scan.pipeline.ScanCountOnly(&count, &CountCallback));
  EXPECT_GE(count, 3);
  ASSERT_EQ(size_t(count) + 2, g_reasons.size());
  EXPECT_EQ((std::vector<int32_t>{3, 0, 0}), g_reasons.front());
  for (int32_t i = 1; i <= count; ++i) EXPECT_EQ((std::vector<int32_t>{2, i, 0}), g_reasons[size_t(i)]);
  EXPECT_EQ((std::vector<int32_t>{1, count, 0}), g_reasons.back());
  EXPECT_EQ(300, driver->GetLong(6));
  EXPECT_EQ(1, driver->GetLong(22));
  scan.pipeline.FlashScannedImage();
  EXPECT_EQ(0, scan.pipeline.GetRunningStages());
}

TEST_F(EmulatedScan, OnePageScanReadsTheFirstPageAndRestoresItsSettings) {
  driver->ParSet(3, 1);
  const long documentsBefore = driver->GetMemberLong("wMaximumDocuments");
  const long duplexBefore = driver->GetMemberLong("bDuplex");
  Load(3);
  Scan scan(driver);
  CImage page;
  EXPECT_EQ(0, scan.pipeline.ScanOneImage(&page));
  EXPECT_GT(page.GetHeight(), 10);
  EXPECT_EQ(documentsBefore, driver->GetMemberLong("wMaximumDocuments"));
  EXPECT_EQ(duplexBefore, driver->GetMemberLong("bDuplex"));
  scan.pipeline.FlashScannedImage();
  EXPECT_EQ(0, scan.pipeline.GetRunningStages());
  EXPECT_EQ(1u, device->Recorder().WithOpcode(0x1B).size());  // one document fed
}

DWORD g_tick = 0;
void StepClock(DWORD ms) { g_tick += ms; }
DWORD ReadClock() { return g_tick; }

TEST_F(EmulatedScan, AutomaticStartWaitsForTheKeysOrTheWaitTime) {
  // The model offers remote (0) and automatic start (2).
  struct Case {
    const char* name;
    int32_t option;
    bool start, stop;  // the panel keys held
    bool scans;
    DWORD waited;      // the clock at the end, at least
  } cases[] = {{"start key", 2, true, false, true, 0},
               {"documents lie for the wait time", 2, false, false, true, 2000},
               {"stop key", 2, false, true, false, 0},
               {"remote", 0, false, true, true, 0}};
  VdxTagBaseC* keyCheck = driver->FindTagByMemberName("bKeyStart_KeyCheckAtFirstBatch");
  ASSERT_NE(nullptr, keyCheck);
  keyCheck->SetRawLong(1, 0);  // the first batch waits for the keys as well
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, driver->ParSet(14, c.option));
    if (c.option == 2) {  // offered with automatic start, in whole seconds
      ASSERT_EQ(0, driver->ParSet(196, 2000));
    }
    Load(1);
    device->SetPanelKeys(c.start, c.stop);
    device->Recorder().Clear();
    g_tick = 0;
    Scan scan(driver);
    VdxScanThread::Waits waits;
    waits.sleep = &StepClock;
    waits.tick = &ReadClock;
    scan.thread.SetWaits(waits);
    ASSERT_NE(nullptr, scan.pipeline.StartScan());
    std::vector<std::string> pages;
    CImage first;
    const int firstRead = scan.pipeline.ReadPage(&first);
    EXPECT_EQ(c.scans ? 0 : VDX_NOPAPER, firstRead);
    // Automatic start would wait for the feeder's next load: the application stops it.
    scan.pipeline.StopScan();
    EXPECT_EQ(VDX_NOPAPER, ReadAll(scan.pipeline, &pages));
    EXPECT_EQ(c.scans, !device->Recorder().WithOpcode(0x1B).empty());
    EXPECT_GE(g_tick, c.waited);
    scan.pipeline.FlashScannedImage();
    EXPECT_EQ(0, scan.pipeline.GetRunningStages());
  }
  keyCheck->SetRawLong(0, 0);
  device->SetPanelKeys(false, false);
  ASSERT_EQ(0, driver->ParSet(14, 0));
}

}  // namespace
