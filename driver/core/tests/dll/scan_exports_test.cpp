// Scans from the emulated scanner through our still-image service, with the driver library
// loaded by name and the scan and read calls bound by name, as an application uses them.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "file_test_util.h"
#include "qel_image_info.h"
#include "driver_dll.h"
#include "e13b.h"
#include "emulator_env.h"
#include "emulator_host.h"
#include "host_tools.h"
#include "test_wait.h"
#include "text_convert.h"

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
  ASSERT_EQ(dll.VdxParSet(3, 1), 0);  // "Duplex": both sides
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
  ASSERT_EQ(dll.VdxParSet(3, 1), 0);  // "Duplex": both sides: four pages
  ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
  QELIMAGEINFO record = {};
  // Too short, 64-bit records packed to 4 bytes (56, 72), none: refused before a page is taken.
  for (uint32_t size : {0u, 40u, 56u, 72u}) {
    record.cbSize = size;
    EXPECT_EQ(calls.readPage(&record), 5) << size;
  }
  EXPECT_EQ(calls.readPage(nullptr), 5);
  std::vector<QELIMAGEINFO> pages;
  EXPECT_EQ(ReadAll(&pages), 6);
  EXPECT_EQ(pages.size(), 4u);  // every page is still there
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
  ASSERT_EQ(dll.VdxParSet(3, 1), 0);  // "Duplex": both sides: two pages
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
  ASSERT_EQ(dll.VdxParSet(3, 1), 0);  // "Duplex": both sides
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
  ASSERT_EQ(dll.VdxParSet(3, 1), 0);  // "Duplex": both sides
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

namespace {

// Runs `body` on a thread of its own and waits for it within a hang guard far above the slowest
// machine: false when it did not end (a deadlock).
template <class Body>
bool EndsInTime(Body body) {
  struct Holder {
    Body* body;
    static DWORD WINAPI Run(void* p) {
      (*static_cast<Holder*>(p)->body)();
      return 0;
    }
  } holder{&body};
  HANDLE thread = CreateThread(nullptr, 0, &Holder::Run, &holder, 0, nullptr);
  if (!thread) return false;
  const bool ended = WaitForSingleObject(thread, kt_test::HangGuardMs()) == WAIT_OBJECT_0;
  if (ended) CloseHandle(thread);  // a thread still running keeps its holder: the process is lost anyway
  return ended;
}

enum class Inside { Read, Stop, Abort, StopFromAnotherThread };

struct WholeBatch {
  ScanCalls* calls = nullptr;
  kt_emu::ScannerDevice* device = nullptr;
  Inside action = Inside::Read;
  std::atomic<int> documents{0}, goodReads{0}, result{-1};
  size_t hopperAtStop = 0;
};
WholeBatch* g_whole = nullptr;

DWORD WINAPI StopThread(void* p) {
  static_cast<WholeBatch*>(p)->result = static_cast<WholeBatch*>(p)->calls->stop();
  return 0;
}

void __stdcall ActInside(uint32_t reason, int32_t, int32_t) {
  if (reason != 4 || !g_whole) return;
  WholeBatch& b = *g_whole;
  const int n = ++b.documents;
  switch (b.action) {
    case Inside::Read:
      for (int i = 0; i < 2; ++i) {  // each read its own copy of the document's front
        QELIMAGEINFO r = {};
        r.cbSize = QELIMAGEINFO_SIZE;
        if (b.calls->readPage(&r) == 0 && r.lpImage && r.lWidth > 0 && r.lHeight > 0) ++b.goodReads;
        b.calls->release(&r);
      }
      break;
    case Inside::Stop:
      if (n == 1) b.result = b.calls->stop();
      break;
    case Inside::Abort:
      if (n == 2) b.result = b.calls->abort();
      break;
    case Inside::StopFromAnotherThread:
      // This thread waits inside the callback while another one stops the batch.
      if (n == 1) {
        HANDLE stopper = CreateThread(nullptr, 0, &StopThread, &b, 0, nullptr);
        if (stopper && WaitForSingleObject(stopper, kt_test::HangGuardMs()) == WAIT_OBJECT_0) b.hopperAtStop = b.device->HopperCount();
        if (stopper) CloseHandle(stopper);
      }
      break;
  }
}

// The whole batch inside VdxScan, with a per-document callback that reads, stops or aborts (on
// its own thread or from another one): the scan ends as each asks, never in a deadlock.
TEST_F(DriverScan, ABatchScannedWholeEndsAsItsCallbackAsks) {
  struct Case {
    Inside action;
    int documents;
    int result;  // of VdxScan
  } cases[] = {
      {Inside::Read, 4, 0},
      {Inside::Stop, 30, 0},
      {Inside::Abort, 4, 14},
      {Inside::StopFromAnotherThread, 30, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.action));
    WholeBatch batch;
    batch.calls = &calls;
    batch.device = device;
    batch.action = c.action;
    g_whole = &batch;
    Load(c.documents);
    ASSERT_EQ(dll.VdxParSet(269, reinterpret_cast<intptr_t>(&ActInside)), 0);
    int result = -1;
    ASSERT_TRUE(EndsInTime([&] { result = calls.scan(nullptr); })) << "VdxScan did not end";
    g_whole = nullptr;
    dll.VdxParSet(269, 0);
    EXPECT_EQ(result, c.result);
    switch (c.action) {
      case Inside::Read:
        EXPECT_EQ(batch.documents.load(), 4);
        EXPECT_EQ(batch.goodReads.load(), 8);
        break;
      case Inside::Abort:
        EXPECT_EQ(batch.documents.load(), 2);
        EXPECT_EQ(batch.result.load(), 0);
        break;
      case Inside::Stop:
      case Inside::StopFromAnotherThread:
        EXPECT_EQ(batch.result.load(), 0);
        // The feeder stopped with the hopper far from empty.
        EXPECT_GT(device->HopperCount(), 0u);
        EXPECT_LT(batch.documents.load(), 30);
        break;
    }
    if (c.action == Inside::StopFromAnotherThread) {
      // Stopped within a document: at most the one being fed went in after the stop.
      EXPECT_LE(batch.hopperAtStop, device->HopperCount() + 1);
    }
  }
  // The driver still scans.
  Load(1);
  EXPECT_EQ(calls.scan(nullptr), 0);
  EXPECT_EQ(device->HopperCount(), 0u);
}

// VdxCountOnly holds the batch inside the call too: a stop from another thread ends it early.
TEST_F(DriverScan, ACountOnlyBatchStopsWhenAnotherThreadAsks) {
  Load(100);
  const uint64_t fedBefore = device->Counters().documentsFed;
  int result = -1, stopResult = -1;
  std::atomic<bool> counting{true};
  size_t hopperAtStop = 0;
  bool stoppedWhileCounting = false;
  ASSERT_TRUE(EndsInTime([&] {
    struct Stopper {
      ScanCalls* calls;
      kt_emu::ScannerDevice* device;
      uint64_t fedBefore;
      std::atomic<bool>* counting;
      int* result;
      size_t* hopper;
      bool* during;
      static DWORD WINAPI Run(void* p) {
        Stopper& s = *static_cast<Stopper*>(p);
        if (!kt_test::AwaitedState([&] { return s.device->Counters().documentsFed > s.fedBefore || !s.counting->load(); },
                                   "the first document fed"))
          return 0;
        *s.result = s.calls->stop();
        *s.hopper = s.device->HopperCount();
        *s.during = s.counting->load();
        return 0;
      }
    } stopper{&calls, device, fedBefore, &counting, &stopResult, &hopperAtStop, &stoppedWhileCounting};
    HANDLE thread = CreateThread(nullptr, 0, &Stopper::Run, &stopper, 0, nullptr);
    result = calls.countOnly();
    counting = false;
    WaitForSingleObject(thread, kt_test::HangGuardMs());
    CloseHandle(thread);
  })) << "VdxCountOnly did not end";
  EXPECT_EQ(result, 0);
  EXPECT_EQ(stopResult, 0);
  EXPECT_TRUE(stoppedWhileCounting);  // the stop did not wait for the batch's end
  EXPECT_GT(device->HopperCount(), 0u);
  EXPECT_LE(hopperAtStop, device->HopperCount() + 1);
}

// The count-only batch of VdxCountOnlyStart runs on a thread of its own and calls back per
// document (reason 2) and at its end (reason 1, with the count and the status).
struct CountInside {
  WholeBatch* batch = nullptr;
  kt_test::Monitor ended;
  int count = -1, status = -1;  // of the end callback, under the monitor
  int ends = 0;
};
CountInside* g_countInside = nullptr;

void __stdcall CountActInside(uint32_t reason, int32_t value, int32_t status) {
  if (!g_countInside) return;
  CountInside& c = *g_countInside;
  if (reason == 1) {
    c.ended.Update([&] {
      c.count = value;
      c.status = status;
      ++c.ends;
    });
    return;
  }
  if (reason == 2) ActInside(4, 0, 0);  // the same actions as inside a whole batch's callback
}

// A count-only batch whose callback reads, stops or aborts (on its own thread or from another
// one): the batch ends as each asks and calls back its end once, never in a deadlock. A page the
// callback reads is a document the batch does not count: none is lost or counted twice.
TEST_F(DriverScan, ACountOnlyStartBatchEndsAsItsCallbackAsks) {
  struct Case {
    Inside action;
    int documents;
  } cases[] = {
      {Inside::Read, 6},
      {Inside::Stop, 30},
      {Inside::Abort, 6},
      {Inside::StopFromAnotherThread, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.action));
    WholeBatch batch;
    batch.calls = &calls;
    batch.device = device;
    batch.action = c.action;
    g_whole = &batch;
    CountInside inside;
    inside.batch = &batch;
    g_countInside = &inside;
    Load(c.documents);
    ASSERT_EQ(calls.countOnlyStart(&CountActInside), 0);
    ASSERT_TRUE(inside.ended.Await([&] { return inside.ends > 0; }, "the count-only end callback"));
    // The batch's thread ends after its end callback; the next batch waits for it under the
    // driver's own locks.
    g_countInside = nullptr;
    g_whole = nullptr;
    switch (c.action) {
      case Inside::Read:
        // Each callback took the next two documents' pages: every document was counted or read.
        EXPECT_EQ(0, inside.status);
        EXPECT_EQ(c.documents, inside.count + batch.goodReads.load());
        EXPECT_EQ(c.documents / 3, inside.count);
        EXPECT_EQ(device->HopperCount(), 0u);
        break;
      case Inside::Abort:
        // Counted up to the abort, which the batch's next read meets as the end of the documents.
        EXPECT_EQ(0, batch.result.load());
        EXPECT_EQ(2, inside.count);
        EXPECT_EQ(2, batch.documents.load());
        break;
      case Inside::Stop:
      case Inside::StopFromAnotherThread:
        EXPECT_EQ(0, batch.result.load());
        EXPECT_EQ(0, inside.status);
        EXPECT_GT(device->HopperCount(), 0u);
        EXPECT_LT(inside.count, 30);
        EXPECT_EQ(inside.count, batch.documents.load());
        break;
    }
    if (c.action == Inside::StopFromAnotherThread) {
      EXPECT_LE(batch.hopperAtStop, device->HopperCount() + 1);
    }
  }
  // The driver still counts.
  Load(3);
  EXPECT_EQ(calls.countOnly(), 0);
  EXPECT_EQ(device->HopperCount(), 0u);
}

}  // namespace

namespace {

std::string TempName(const std::wstring& folder, const char* name) {
  return kt_test::Narrow(folder) + "\\" + name;
}

bool WriteBytes(const std::string& path, const void* data, size_t size) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(f, data, DWORD(size), &written, nullptr) && written == size;
  CloseHandle(f);
  return ok;
}

// A page read with the 68-byte record comes compressed as the record asks, and the host's tools
// read the bytes as that kind of file.
TEST_F(DriverScan, AnExtendedReadCompressesThePageAsTheRecordAsks) {
  typedef int(__stdcall * FnDecomp)(QELIMAGEINFO*);
  FnDecomp decompress = FnDecomp(dll.Proc("VdxDecompImage"));
  ASSERT_NE(decompress, nullptr);
  const std::wstring folder = kt_test::MakeTempDir(L"readex");
  struct Case {
    int32_t mode;  // 1 black and white, 4 grey
    int32_t fileType, compression, quality;
    const char* file;
    const char* tool;  // host command on the file; its output holds `expect`
    const char* expect;
  } cases[] = {
      {1, 1, 3, 0, "g4.tif", "tiffinfo", "CCITT Group 4"},
      {1, 0, 3, 0, "bare.g4", nullptr, nullptr},
      {4, 1, 4, 80, "jpeg.tif", "tiffinfo", "JPEG"},
      {4, 1, 0, 0, "plain.tif", "tiffinfo", "Compression Scheme: None"},
      {4, 2, 4, 60, "page.jpg", "djpeg -pnm", "P5\n"},
      {1, 2, 4, 75, "bits.jpg", "djpeg -pnm", "P5\n"},  // a bi-level page widened to grey
      {4, 8, 0, 0, "page.bmp", "identify -format '%m %z'", " 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(dll.VdxParSet(22, c.mode), 0);
    Load(1);
    ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
    QELIMAGEINFO2 r = {};
    r.cbSize = QELIMAGEINFO2_SIZE;
    r.nFileType = c.fileType;
    r.nCompType = c.compression;
    r.nJpegQuality = c.quality;
    ASSERT_EQ(calls.readPage(reinterpret_cast<QELIMAGEINFO*>(&r)), 0);
    EXPECT_EQ(r.cbSize, QELIMAGEINFO2_SIZE);
    EXPECT_EQ(r.nFileType, c.fileType);
    EXPECT_EQ(r.nCompType, c.compression);
    EXPECT_EQ(r.nJpegQuality, c.quality);
    EXPECT_EQ(r.lSync, 0);  // a stream, not lines
    ASSERT_NE(r.lpImage, nullptr);
    ASSERT_GT(r.tImageSize, 0u);
    const int32_t width = r.lWidth, height = r.lHeight;
    EXPECT_GT(width, 0);
    const std::string path = TempName(folder, c.file);
    ASSERT_TRUE(WriteBytes(path, r.lpImage, r.tImageSize));
    if (c.tool) {
      std::string out;
      const std::string host = kt_test::UnixPath(kt_test::Widen(path));
      ASSERT_EQ(kt_test::RunHost(std::string(c.tool) + " '" + host + "'", &out), 0) << out;
      EXPECT_NE(out.find(c.expect), std::string::npos) << out;
      if (std::string(c.tool) == "tiffinfo") {
        EXPECT_NE(out.find("Image Width: " + std::to_string(width) + " Image Length: " + std::to_string(height)),
                  std::string::npos)
            << out;
      }
      if (std::string(c.tool).rfind("djpeg", 0) == 0) {
        EXPECT_NE(out.find(std::to_string(width) + " " + std::to_string(height) + "\n"), std::string::npos);
      }
    } else {
      // The bare stream decompresses to the page it was.
      QELIMAGEINFO back = {};
      std::memcpy(&back, &r, sizeof back);
      ASSERT_EQ(decompress(&back), 0);
      EXPECT_EQ(back.lWidth, width);
      EXPECT_EQ(back.lHeight, height);
      EXPECT_EQ(back.lBps, 1);
      std::memcpy(&r, &back, sizeof back);
    }
    calls.release(reinterpret_cast<QELIMAGEINFO*>(&r));
    std::vector<QELIMAGEINFO> rest;
    EXPECT_EQ(ReadAll(&rest), 6);
  }
  kt_test::RemoveTree(folder);
}

// A bad record for the last page's results gives 5, whatever the number.
TEST_F(DriverScan, TheLastPagesResultsIntoNoRecordGive5) {
  Load(1);
  ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
  QELIMAGEINFO r = {};
  r.cbSize = QELIMAGEINFO_SIZE;
  ASSERT_EQ(calls.readPage(&r), 0);
  for (int32_t id : {183, 133, 1029, 180}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(calls.final(id, nullptr), 5);
  }
  int32_t window = 0;
  EXPECT_EQ(calls.final(183, &window), 0);
  calls.release(&r);
  std::vector<QELIMAGEINFO> rest;
  EXPECT_EQ(ReadAll(&rest), 6);
}

// The value a new handle gets: the lowest free slot of the handle table, which every handle left
// open pushes up (the process's handle count is not kept by every system this runs on).
uintptr_t LowestFreeHandle() {
  HANDLE probe = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(probe);
  return reinterpret_cast<uintptr_t>(probe);
}

std::atomic<int> g_asyncDone{0};
HANDLE g_asyncStep = nullptr;  // set at each page's callback
void __stdcall AsyncDone(uint32_t, int32_t, int32_t) {
  ++g_asyncDone;
  SetEvent(g_asyncStep);
}

// Scanning does not cost handles: asynchronous reads and one-page scans leave the count flat.
TEST_F(DriverScan, HandlesStayFlatOverManyReadsAndScans) {
  // Small pages, so that the many documents go through quickly.
  ASSERT_EQ(dll.VdxParSet(22, 4), 0);
  ASSERT_EQ(dll.VdxParSet(6, 100), 0);
  ASSERT_EQ(dll.VdxParSet(7, 100), 0);
  ASSERT_EQ(dll.VdxParSet(1, 100), 0);
  ASSERT_EQ(dll.VdxParSet(2, 100), 0);
  // Whatever a first scan makes once (thread pools, cached objects) is made before counting.
  Load(2);
  ASSERT_EQ(calls.onePage(nullptr), 0);
  ASSERT_EQ(calls.flash(), 0);
  const uintptr_t before = LowestFreeHandle();

  // Both sides of each document: two pages a document. The counts find a handle lost per read
  // or per scan many times over, and stay within the slow machines' time.
  const int pages = 60;
  ASSERT_EQ(dll.VdxParSet(3, 0), 0);
  Load(pages / 2);
  std::vector<QELIMAGEINFO> records(pages);
  g_asyncDone = 0;
  g_asyncStep = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
  for (QELIMAGEINFO& r : records) {
    r.cbSize = QELIMAGEINFO_SIZE;
    ASSERT_EQ(calls.readPageStart(&r, &AsyncDone), 0);
  }
  // The batch as long as it takes; the guard bounds each page's wait.
  while (g_asyncDone < pages)
    ASSERT_EQ(WaitForSingleObject(g_asyncStep, kt_test::HangGuardMs()), WAIT_OBJECT_0)
        << g_asyncDone << " of " << pages << " pages read";
  CloseHandle(g_asyncStep);
  for (QELIMAGEINFO& r : records) calls.release(&r);
  std::vector<QELIMAGEINFO> rest;
  EXPECT_EQ(ReadAll(&rest), 6);

  const int scans = 12;
  Load(scans);
  for (int i = 0; i < scans; ++i) ASSERT_EQ(calls.onePage(nullptr), 0) << i;
  ASSERT_EQ(calls.flash(), 0);
  // The driver's reader and scan threads close their handles as they end, which on a loaded
  // machine can be a moment after the last call returned: the handles must come back, a lost one
  // per read or per scan never does.
  uintptr_t after = 0;
  EXPECT_TRUE(kt_test::AwaitedState(
      [&] {
        after = LowestFreeHandle();
        return after <= before + 16 * 4;
      },
      "the handles of the reads and scans to be closed"))
      << "before " << before << ", after " << after;
}

}  // namespace

namespace {

using driver_test::Narrow;

// Scanning side (parameter 3): "Simplex" (0, the default) gives each document's front page,
// "Duplex" (1) its front and back pages.
TEST_F(DriverScan, SimplexGivesTheFrontAndDuplexBothSides) {
  struct Case {
    int side;
    std::vector<int32_t> windows;
  } cases[] = {{-1, {1, 1, 1}}, {0, {1, 1, 1}}, {1, {1, -1, 1, -1, 1, -1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    if (c.side >= 0) {
      ASSERT_EQ(dll.VdxParSet(3, c.side), 0);
    }
    Load(3);
    ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
    std::vector<int32_t> windows;
    int result;
    for (;;) {
      QELIMAGEINFO record = {};
      record.cbSize = QELIMAGEINFO_SIZE;
      if ((result = calls.readPage(&record)) != 0) break;
      int32_t window = 0;
      EXPECT_EQ(calls.final(183, &window), 0);
      windows.push_back(window);
      calls.release(&record);
      ASSERT_LT(windows.size(), 20u);
    }
    EXPECT_EQ(result, 6);
    EXPECT_EQ(windows, c.windows);
  }
}

// VdxGetStatus: 18 before a probe, 0 with documents in the feeder, the no-paper status without.
TEST_F(DriverScan, StatusOfTheScanner) {
  device->LoadHopper({});
  EXPECT_EQ(calls.status(), 6);
  EXPECT_EQ(dll.VdxGetLastError(), 6);
  Load(2);
  EXPECT_EQ(calls.status(), 0);
  dll.VdxTerminate();
  EXPECT_EQ(calls.status(), 18);
  ASSERT_EQ(dll.VdxProbe(), 0);
}

std::atomic<int> g_setInCallback{-1}, g_setAfterBusy{-1};
DriverDll* g_busyDll = nullptr;
void __stdcall SetFromTheCallback(uint32_t reason, int32_t, int32_t) {
  if (reason == 4 && g_busyDll && g_setInCallback.load() < 0) g_setInCallback = g_busyDll->VdxParSet(22, 4);
}

// While a batch runs, a set answers 1002 and changes nothing, also from inside the per-document
// callback; once the batch has ended, sets work again.
TEST_F(DriverScan, SettingsWaitForTheEndOfTheBatch) {
  Load(3);
  int32_t mode = 0, resolution = 0;
  ASSERT_EQ(dll.VdxParGet(22, &mode), 0);
  ASSERT_EQ(dll.VdxParGet(6, &resolution), 0);
  ASSERT_NE(mode, 4);
  g_busyDll = &dll;
  g_setInCallback = -1;
  ASSERT_EQ(dll.VdxParSet(269, reinterpret_cast<intptr_t>(&SetFromTheCallback)), 0);
  ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
  QELIMAGEINFO record = {};
  record.cbSize = QELIMAGEINFO_SIZE;
  ASSERT_EQ(calls.readPage(&record), 0);
  calls.release(&record);
  EXPECT_EQ(dll.VdxParSet(22, 4), 1002);
  EXPECT_EQ(dll.VdxGetLastError(), 1002);
  EXPECT_EQ(dll.VdxParSet(6, resolution == 300 ? 200 : 300), 1002);
  EXPECT_EQ(dll.VdxParSetAscii("VDXP_MODE", "4"), 1002);
  int32_t now = 0;
  ASSERT_EQ(dll.VdxParGet(22, &now), 0);
  EXPECT_EQ(now, mode);
  ASSERT_EQ(dll.VdxParGet(6, &now), 0);
  EXPECT_EQ(now, resolution);
  std::vector<QELIMAGEINFO> pages;
  EXPECT_EQ(ReadAll(&pages), 6);
  EXPECT_EQ(g_setInCallback.load(), 1002);
  g_busyDll = nullptr;
  EXPECT_EQ(dll.VdxParSet(269, 0), 0);
  EXPECT_EQ(dll.VdxParSet(22, 4), 0);
  ASSERT_EQ(dll.VdxParGet(22, &now), 0);
  EXPECT_EQ(now, 4);
}

// During a batch the values of the page read last answer VdxParGet as they answer
// VdxGetFinalPageInformation: the code line (133), its length (132) and the page counter (1029).
TEST_F(DriverScan, TheLastPagesValuesAnswerParGet) {
  Load(2);
  ASSERT_EQ(dll.VdxParSet(131, 1), 0);
  ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
  for (int page = 1; page <= 2; ++page) {
    SCOPED_TRACE(page);
    QELIMAGEINFO record = {};
    record.cbSize = QELIMAGEINFO_SIZE;
    ASSERT_EQ(calls.readPage(&record), 0);
    char viaGet[512] = {}, viaFinal[512] = {};
    EXPECT_EQ(dll.VdxParGet(133, viaGet), 0);
    EXPECT_EQ(calls.final(133, viaFinal), 0);
    EXPECT_STREQ(viaGet, viaFinal);
    EXPECT_EQ(std::string(viaGet), kt_emu::E13BReportedText(kt_emu::DefaultCodeLine(page)));
    int32_t length = -1, finalLength = -2, counter = -1, finalCounter = -2;
    EXPECT_EQ(dll.VdxParGet(132, &length), 0);
    EXPECT_EQ(calls.final(132, &finalLength), 0);
    EXPECT_EQ(length, finalLength);
    EXPECT_EQ(dll.VdxParGet(1029, &counter), 0);
    EXPECT_EQ(calls.final(1029, &finalCounter), 0);
    EXPECT_EQ(counter, finalCounter);
    EXPECT_EQ(counter, page - 1);  // pages handed over before this one
    calls.release(&record);
  }
  std::vector<QELIMAGEINFO> pages;
  EXPECT_EQ(ReadAll(&pages), 6);
  // Without a page: the empty code line, and 1029 is unknown.
  char none[16] = "x";
  EXPECT_EQ(dll.VdxParGet(133, none), 0);
  EXPECT_STREQ(none, "");
  int32_t counter = 0;
  EXPECT_EQ(dll.VdxParGet(1029, &counter), 27);
}

typedef int(__stdcall* FnSave)(QELIMAGEINFO*, const void*, const char*);

// The special reads of a batch: 199 counts the documents in a batch of its own, 319 takes in the
// next page (6 at the end of the batch), 251 gives the page count of an image file.
TEST_F(DriverScan, CountNextPageAndPageNumberReads) {
  Load(4);
  int32_t count = -1;
  EXPECT_EQ(dll.VdxParGet(199, &count), 0);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(device->HopperCount(), 0u);
  EXPECT_EQ(dll.VdxParGet(199, nullptr), 5);

  Load(3);
  ASSERT_EQ(dll.VdxParSet(131, 1), 0);  // code lines, to tell the documents apart
  ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
  // The next page is taken in: its values are there before the page is read.
  EXPECT_EQ(dll.VdxParGet(319, nullptr), 0);
  char codeLine[512] = {};
  EXPECT_EQ(dll.VdxParGet(133, codeLine), 0);
  EXPECT_EQ(std::string(codeLine), kt_emu::E13BReportedText(kt_emu::DefaultCodeLine(1)));
  QELIMAGEINFO record = {};
  record.cbSize = QELIMAGEINFO_SIZE;
  ASSERT_EQ(calls.readPage(&record), 0);
  const std::string file = Narrow(kt_test::MakeTempDir(L"page-number")) + "\\page.tif";
  const uint32_t options[5] = {20, 1, record.lBps == 1 ? 3u : 4u, 0, 75};
  FnSave save = FnSave(dll.Proc("VdxSaveImageEx"));
  ASSERT_NE(save, nullptr);
  ASSERT_EQ(save(&record, options, file.c_str()), 0);
  calls.release(&record);
  int next = 0;
  for (int guard = 0; guard < 10 && next == 0; ++guard) next = dll.VdxParGet(319, nullptr);
  EXPECT_EQ(next, 6);  // the end of the batch
  struct PageNumber {
    uint32_t size;
    const char* path;
    int32_t argument;
    int32_t pageNumber;
  } request = {uint32_t(sizeof(PageNumber)), file.c_str(), 1, -1};
  EXPECT_EQ(dll.VdxParGet(251, &request), 0);
  EXPECT_EQ(request.pageNumber, 1);
  request.size = 8;
  EXPECT_EQ(dll.VdxParGet(251, &request), 27);
  const std::string missing = file + ".none";
  request = {uint32_t(sizeof(PageNumber)), missing.c_str(), 1, -1};
  EXPECT_EQ(dll.VdxParGet(251, &request), 4);
}

}  // namespace

namespace {

std::vector<std::string> g_addonCountersSeen;  // touched only on the assurance thread
void __stdcall AddonCounterAtEachDocument(uint32_t reason, int32_t, int32_t) {
  if (reason != 4 || !g_dll) return;
  int32_t number = -1;
  char text[64] = "unread";
  const int a = g_dll->VdxParGet(327, &number), b = g_dll->VdxParGet(328, text);
  g_addonCountersSeen.push_back(std::to_string(a) + " " + std::to_string(number) + " " + std::to_string(b) + " " + text);
}

}  // namespace

// The add-on counter as an application reads it through VdxParGet (327 a number, 328 the 32-digit
// text), from inside the per-document callback and after the batch, agreeing with the text drawn
// on each back page (348): after a restart with start 100 and step 5 the documents show 100, 105,
// 110, and the next batch goes on with 115, 120.
TEST_F(DriverScan, TheAddonCounterReadsAsTheBackPagesShowIt) {
  auto digits = [](const char* n) { return std::string(32 - std::strlen(n), '0') + n; };
  auto number = [&] {
    int32_t value = -1;
    EXPECT_EQ(dll.VdxParGet(327, &value), 0);
    return value;
  };
  auto text = [&] {
    char value[64] = "unread";
    EXPECT_EQ(dll.VdxParGet(328, value), 0);
    return std::string(value);
  };
  ASSERT_EQ(dll.VdxParSet(3, 1), 0);  // both sides: the add-on goes on the backs
  ASSERT_EQ(dll.VdxParSet(61, 1), 0);
  ASSERT_EQ(dll.VdxParSet(349, reinterpret_cast<intptr_t>("No.<C3>")), 0);
  ASSERT_EQ(dll.VdxParSet(344, reinterpret_cast<intptr_t>("100")), 0);
  ASSERT_EQ(dll.VdxParSet(346, reinterpret_cast<intptr_t>("5")), 0);
  ASSERT_EQ(dll.VdxParSet(347, 0), 0);
  g_dll = &dll;
  ASSERT_EQ(dll.VdxParSet(269, reinterpret_cast<intptr_t>(&AddonCounterAtEachDocument)), 0);
  auto batch = [&](int documents) {
    g_addonCountersSeen.clear();
    Load(documents);
    std::vector<std::string> drawn;
    EXPECT_EQ(calls.start(nullptr, 0, 0), 0);
    for (int guard = 0; guard < 2 * documents + 1; ++guard) {
      QELIMAGEINFO record = {};
      record.cbSize = QELIMAGEINFO_SIZE;
      const int result = calls.readPage(&record);
      if (result != 0) {
        EXPECT_EQ(result, 6);
        break;
      }
      char text[256] = {0};
      if (calls.final(348, text) == 0) drawn.push_back(text);
      calls.release(&record);
    }
    return drawn;
  };
  EXPECT_EQ(batch(3), (std::vector<std::string>{"No.100", "No.105", "No.110"}));
  // Each document's front is offered before its back is drawn: the counter of the one before
  // (the start value before the first).
  EXPECT_EQ(g_addonCountersSeen, (std::vector<std::string>{"0 100 0 " + digits("100"), "0 100 0 " + digits("100"),
                                                          "0 105 0 " + digits("105")}));
  EXPECT_EQ(number(), 110);
  EXPECT_EQ(text(), digits("110"));
  EXPECT_EQ(batch(2), (std::vector<std::string>{"No.115", "No.120"}));
  EXPECT_EQ(g_addonCountersSeen, (std::vector<std::string>{"0 110 0 " + digits("110"), "0 115 0 " + digits("115")}));
  EXPECT_EQ(number(), 120);
  EXPECT_EQ(text(), digits("120"));
  dll.VdxParSet(269, 0);
  g_dll = nullptr;
}
