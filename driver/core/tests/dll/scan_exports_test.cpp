// Scans from the emulated scanner through our still-image service, with the driver library
// loaded by name and the scan and read calls bound by name, as an application uses them.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "QelImageInfo.h"
#include "driver_dll.h"
#include "e13b.h"
#include "emulator_env.h"
#include "emulator_host.h"
#include "test_wait.h"

namespace {

typedef int(__stdcall* FnStartScan)(const char*, int32_t, int32_t);
typedef int(__stdcall* FnName)(const char*);
typedef int(__stdcall* FnVoid)();
typedef int(__stdcall* FnRecord)(QELIMAGEINFO*);
typedef void(__stdcall* Callback)(uint32_t, int32_t, int32_t);
typedef int(__stdcall* FnRecordCallback)(QELIMAGEINFO*, Callback);
typedef int(__stdcall* FnCallback)(Callback);
typedef int(__stdcall* FnFinal)(int32_t, void*);

struct ScanCalls {
  explicit ScanCalls(const DriverDll& dll)
      : start(FnStartScan(dll.Proc("VdxStartScan"))),
        scan(FnName(dll.Proc("VdxScan"))),
        onePage(FnName(dll.Proc("VdxScanOnePage"))),
        countOnly(FnVoid(dll.Proc("VdxCountOnly"))),
        countOnlyStart(FnCallback(dll.Proc("VdxCountOnlyStart"))),
        readPage(FnRecord(dll.Proc("VdxReadPage"))),
        readPageStart(FnRecordCallback(dll.Proc("VdxReadPageStart"))),
        final(FnFinal(dll.Proc("VdxGetFinalPageInformation"))),
        status(FnVoid(dll.Proc("VdxGetStatus"))),
        stop(FnVoid(dll.Proc("VdxStopScan"))),
        abort(FnVoid(dll.Proc("VdxAbortScan"))),
        flash(FnVoid(dll.Proc("VdxFlashScannedImage"))),
        release(FnRecord(dll.Proc("VdxReleaseImage"))) {}
  bool All() const {
    return start && scan && onePage && countOnly && countOnlyStart && readPage && readPageStart && final && status &&
           stop && abort && flash && release;
  }
  FnStartScan start;
  FnName scan, onePage;
  FnVoid countOnly;
  FnCallback countOnlyStart;
  FnRecord readPage;
  FnRecordCallback readPageStart;
  FnFinal final;
  FnVoid status, stop, abort, flash;
  FnRecord release;
};

class DriverScan : public testing::Test {
 protected:
  void SetUp() override {
    device = ServiceDevice(L"sti.dll");
    ASSERT_NE(device, nullptr) << "the emulator's sti.dll was not loaded";
    ASSERT_TRUE(dll.Loaded());
    ASSERT_TRUE(calls.All());
    ASSERT_EQ(dll.VdxProbe(), 0);
  }
  void TearDown() override { dll.VdxTerminate(); }

  void Load(int documents) {
    std::vector<kt_emu::DocumentSpec> docs(static_cast<size_t>(documents));
    for (int i = 0; i < documents; ++i) {
      docs[size_t(i)].number = i + 1;
      docs[size_t(i)].codeLine = kt_emu::DefaultCodeLine(i + 1);
    }
    device->LoadHopper(docs);
  }

  // Reads pages until a nonzero result, which it returns; the records read (images released).
  int ReadAll(std::vector<QELIMAGEINFO>* pages) {
    for (int guard = 0; guard < 100; ++guard) {
      QELIMAGEINFO record = {};
      record.cbSize = QELIMAGEINFO_SIZE;
      int result = calls.readPage(&record);
      if (result != 0) return result;
      pages->push_back(record);
      calls.release(&record);
    }
    return -1;
  }

  kt_emu::ScannerDevice* device = nullptr;
  DriverDll dll;
  ScanCalls calls{dll};
};

TEST_F(DriverScan, ADuplexBatchGivesEveryPageWithTheSettingsAndEndsWith6) {
  Load(3);
  ASSERT_EQ(dll.VdxParSet(3, 0), 0);  // both sides
  int32_t resolution = 0;
  ASSERT_EQ(dll.VdxParGet(6, &resolution), 0);
  ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
  std::vector<QELIMAGEINFO> pages;
  EXPECT_EQ(ReadAll(&pages), 6);
  ASSERT_EQ(pages.size(), 6u);
  for (const QELIMAGEINFO& page : pages) {
    EXPECT_EQ(page.cbSize, QELIMAGEINFO_SIZE);
    EXPECT_GT(page.lWidth, 0);
    EXPECT_GT(page.lHeight, 0);
    EXPECT_EQ(page.lBps, pages[0].lBps);
    EXPECT_EQ(page.lXResolution, resolution);
    EXPECT_EQ(page.lYResolution, resolution);
    EXPECT_GE(page.tImageSize, uint32_t(page.lSync) * uint32_t(page.lHeight));
  }
  QELIMAGEINFO record = {};
  record.cbSize = QELIMAGEINFO_SIZE;
  EXPECT_EQ(calls.readPage(&record), 6);  // stays at the end
}

TEST_F(DriverScan, CallsBeforeAProbeOrWithBadRecordsAnswerWithTheirCodes) {
  Load(2);
  ASSERT_EQ(dll.VdxParSet(3, 0), 0);  // both sides: four pages
  ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
  QELIMAGEINFO record = {};
  record.cbSize = 40;
  EXPECT_EQ(calls.readPage(&record), 5);  // the page read is dropped
  EXPECT_EQ(calls.readPage(nullptr), 5);
  std::vector<QELIMAGEINFO> pages;
  EXPECT_EQ(ReadAll(&pages), 6);
  EXPECT_EQ(pages.size(), 2u);  // the two others were dropped
  dll.VdxTerminate();
  EXPECT_EQ(calls.start(nullptr, 0, 0), 18);
  EXPECT_EQ(calls.readPage(&record), 18);
  EXPECT_EQ(calls.stop(), 18);
  EXPECT_EQ(calls.abort(), 18);
  EXPECT_EQ(calls.flash(), 18);
  EXPECT_EQ(calls.status(), 18);
}

std::vector<std::vector<int32_t>> g_calls;
kt_test::Monitor g_callsMonitor;
void __stdcall Record(uint32_t reason, int32_t value, int32_t status) {
  g_callsMonitor.Update([&] { g_calls.push_back({int32_t(reason), value, status}); });
}

TEST_F(DriverScan, ReadRequestsCompleteInOrderAndTheLastMeetsTheEnd) {
  Load(1);
  ASSERT_EQ(dll.VdxParSet(3, 0), 0);  // both sides: two pages
  ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
  g_calls.clear();
  QELIMAGEINFO records[3] = {};
  for (QELIMAGEINFO& r : records) {
    r.cbSize = QELIMAGEINFO_SIZE;
    ASSERT_EQ(calls.readPageStart(&r, &Record), 0);
  }
  ASSERT_TRUE(g_callsMonitor.Await([] { return g_calls.size() >= 3; }, "the three read requests' callbacks"));
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[0][0], 2);
  EXPECT_EQ(g_calls[0][2], 0);
  EXPECT_EQ(g_calls[1][0], 2);
  EXPECT_EQ(g_calls[1][2], 0);
  EXPECT_EQ(g_calls[1][1], g_calls[0][1] + 1);  // the page counter goes up
  EXPECT_EQ(g_calls[2][0], 2);
  EXPECT_EQ(g_calls[2][2], 6);
  calls.release(&records[0]);
  calls.release(&records[1]);
}

TEST_F(DriverScan, CountOnlyOnePageStopAndAbort) {
  Load(3);
  EXPECT_EQ(calls.countOnly(), 0);
  EXPECT_EQ(device->HopperCount(), 0u);

  Load(2);
  EXPECT_EQ(calls.onePage(nullptr), 0);
  EXPECT_EQ(device->HopperCount(), 1u);  // exactly one document fed
  EXPECT_EQ(calls.flash(), 0);

  // More documents than the pipeline's bounded queues hold while nobody reads (about five): however
  // far the scan thread runs ahead, the feeder stops before the hopper runs empty.
  Load(30);
  ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
  QELIMAGEINFO record = {};
  record.cbSize = QELIMAGEINFO_SIZE;
  ASSERT_EQ(calls.readPage(&record), 0);
  calls.release(&record);
  EXPECT_EQ(calls.stop(), 0);
  std::vector<QELIMAGEINFO> pages;
  EXPECT_EQ(ReadAll(&pages), 6);
  EXPECT_GT(device->HopperCount(), 0u);

  Load(5);
  ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
  ASSERT_EQ(calls.readPage(&record), 0);
  calls.release(&record);
  EXPECT_EQ(calls.abort(), 0);
  EXPECT_EQ(calls.readPage(&record), 6);
  // A new batch after the abort starts cleanly.
  Load(1);
  ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
  pages.clear();
  EXPECT_EQ(ReadAll(&pages), 6);
  EXPECT_FALSE(pages.empty());
}

std::atomic<int> g_countEnd{-1};
kt_test::Monitor g_countMonitor;
void __stdcall CountEnd(uint32_t reason, int32_t value, int32_t) {
  if (reason == 1) g_countMonitor.Update([&] { g_countEnd = value; });
}

TEST_F(DriverScan, CountOnlyStartCallsBackWithTheCount) {
  Load(4);
  g_countEnd = -1;
  ASSERT_EQ(calls.countOnlyStart(&CountEnd), 0);
  ASSERT_TRUE(g_countMonitor.Await([] { return g_countEnd.load() >= 0; }, "the count-only end callback"));
  EXPECT_EQ(g_countEnd.load(), 4);  // documents, whatever the sides scanned
}

}  // namespace

namespace {

std::atomic<int> g_perDocument{0};
std::vector<int32_t> g_windowsSeen;  // touched only on the assurance thread while a batch runs
DriverDll* g_dll = nullptr;
std::vector<std::string> g_codeLinesSeen;
void __stdcall PerDocument(uint32_t reason, int32_t, int32_t) {
  if (reason != 4) return;
  ++g_perDocument;
  int32_t window = 0;  // a parameter read from inside the callback: the document's own value
  if (g_dll && g_dll->VdxParGet(183, &window) == 0) g_windowsSeen.push_back(window);
  char codeLine[128] = {0};
  if (g_dll && g_dll->VdxParGet(133, codeLine) == 0) g_codeLinesSeen.push_back(codeLine);
}

// The callback is a function of this program, which a 64-bit build loads above 4 GB: the whole
// pointer reaches the assurance stage.
TEST_F(DriverScan, TheScanCallbackReachesTheApplicationWhole) {
  Load(3);
  g_perDocument = 0;
  g_windowsSeen.clear();
  g_codeLinesSeen.clear();
  g_dll = &dll;
  ASSERT_EQ(dll.VdxParSet(131, 1), 0);  // code lines read
  ASSERT_EQ(dll.VdxParSet(269, reinterpret_cast<intptr_t>(&PerDocument)), 0);
  ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
  std::vector<QELIMAGEINFO> pages;
  EXPECT_EQ(ReadAll(&pages), 6);
  EXPECT_EQ(g_perDocument.load(), 3);  // once a document, on its front side only
  // Answered from the document being offered: its front window each time.
  EXPECT_EQ(g_windowsSeen, std::vector<int32_t>(3, 1));
  // The document's code line is there for the callback.
  EXPECT_EQ(g_codeLinesSeen, (std::vector<std::string>{kt_emu::E13BReportedText(kt_emu::DefaultCodeLine(1)),
                                                       kt_emu::E13BReportedText(kt_emu::DefaultCodeLine(2)),
                                                       kt_emu::E13BReportedText(kt_emu::DefaultCodeLine(3))}));
  dll.VdxParSet(269, 0);
  g_dll = nullptr;
}

std::atomic<int> g_flashResult{-1}, g_abortResult{-1};
ScanCalls* g_scanCalls = nullptr;
void __stdcall FlashThenAbort(uint32_t reason, int32_t, int32_t) {
  if (reason != 4 || !g_scanCalls) return;
  if (++g_perDocument == 1) g_flashResult = g_scanCalls->flash();
  else g_abortResult = g_scanCalls->abort();
}

// From inside the per-document callback: a flush does nothing (the batch goes on), an abort ends
// the batch with 14 after the pages of the documents before.
TEST_F(DriverScan, FlushAndAbortFromInsideTheCallback) {
  Load(3);
  g_perDocument = 0;
  g_flashResult = g_abortResult = -1;
  g_scanCalls = &calls;
  ASSERT_EQ(dll.VdxParSet(269, reinterpret_cast<intptr_t>(&FlashThenAbort)), 0);
  ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
  std::vector<QELIMAGEINFO> pages;
  EXPECT_EQ(ReadAll(&pages), 14);
  EXPECT_EQ(pages.size(), 2u);
  EXPECT_EQ(g_flashResult.load(), 0);
  EXPECT_EQ(g_abortResult.load(), 0);
  QELIMAGEINFO record = {};
  record.cbSize = QELIMAGEINFO_SIZE;
  EXPECT_EQ(calls.readPage(&record), 14);  // the error stays until the next scan
  dll.VdxParSet(269, 0);
  g_scanCalls = nullptr;
  Load(1);
  ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
  pages.clear();
  EXPECT_EQ(ReadAll(&pages), 6);
  EXPECT_EQ(pages.size(), 2u);
}

}  // namespace

namespace {

// Calls in the orders an application gets wrong: a read before any scan, a second start over a
// batch nobody read, stop and abort with nothing running, the driver ended in the middle of a
// batch and probed again.
TEST_F(DriverScan, CallsInOddOrdersKeepTheDriverUsable) {
  QELIMAGEINFO record = {};
  record.cbSize = QELIMAGEINFO_SIZE;
  EXPECT_EQ(calls.readPage(&record), 6);  // no scan yet
  EXPECT_EQ(calls.stop(), 0);
  EXPECT_EQ(calls.abort(), 0);
  EXPECT_EQ(calls.flash(), 0);

  Load(4);
  ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
  ASSERT_EQ(calls.start(nullptr, 0, 0), 0);  // the first batch is drained
  std::vector<QELIMAGEINFO> pages;
  EXPECT_EQ(ReadAll(&pages), 6);

  Load(4);
  ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
  ASSERT_EQ(calls.readPage(&record), 0);
  calls.release(&record);
  EXPECT_EQ(dll.VdxTerminate(), 0);  // ends the batch with its driver
  EXPECT_EQ(calls.readPage(&record), 18);
  ASSERT_EQ(dll.VdxProbe(), 0);
  Load(1);
  ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
  pages.clear();
  EXPECT_EQ(ReadAll(&pages), 6);
  EXPECT_FALSE(pages.empty());
}

}  // namespace

namespace {

// A one-page scan feeds one document and hands its front page over, whether it is the first scan
// of the driver or follows a whole batch, and leaves the batch settings as they were.
TEST_F(DriverScan, OnePageFeedsOneDocumentWhateverCameBefore) {
  for (bool afterBatch : {false, true}) {
    SCOPED_TRACE(afterBatch ? "after a batch" : "first scan");
    if (afterBatch) {
      Load(2);
      ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
      std::vector<QELIMAGEINFO> pages;
      ASSERT_EQ(ReadAll(&pages), 6);
    }
    int32_t feeder = -1;
    ASSERT_EQ(dll.VdxParGet(3, &feeder), 0);
    Load(3);
    EXPECT_EQ(calls.onePage(nullptr), 0);
    EXPECT_EQ(device->HopperCount(), 2u);
    int32_t after = -2;
    ASSERT_EQ(dll.VdxParGet(3, &after), 0);
    EXPECT_EQ(after, feeder);
    // The next batch takes the rest, both sides each.
    ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
    std::vector<QELIMAGEINFO> pages;
    EXPECT_EQ(ReadAll(&pages), 6);
    EXPECT_EQ(pages.size(), 4u);
    EXPECT_EQ(device->HopperCount(), 0u);
  }
}

}  // namespace
