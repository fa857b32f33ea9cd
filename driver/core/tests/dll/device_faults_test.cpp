// Device faults as an application meets them through the exports: every fault the emulated
// scanner can be made to show gives a status of the API with its text, never a code from below
// the exports; a batch after a fault works at once; a device that goes away in the middle of a
// batch and comes back; a second thread that starts a scan while a batch is read; the log of a
// driver that logs only during batches.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "QelImageInfo.h"
#include "driver_dll.h"
#include "e13b.h"
#include "emulator_env.h"
#include "scsi.h"
#include "test_wait.h"

namespace {

typedef int(__stdcall* FnStartScan)(const char*, int32_t, int32_t);
typedef int(__stdcall* FnName)(const char*);
typedef int(__stdcall* FnVoid)();
typedef int(__stdcall* FnRecord)(QELIMAGEINFO*);

class DriverFaults : public testing::Test {
 public:
  void SetUp() override {
    device = ServiceDevice(L"sti.dll");
    ASSERT_NE(device, nullptr) << "the emulator's sti.dll was not loaded";
    ASSERT_TRUE(dll.Loaded());
    ASSERT_TRUE(start && scan && onePage && countOnly && readPage && release && status);
    device->ClearFaults();
    device->SetGone(false);
    ASSERT_EQ(dll.VdxProbe(), 0);
  }
  void TearDown() override {
    device->SetGone(false);
    device->ClearFaults();
    dll.VdxTerminate();
  }

  void Load(int documents, int jamAt = 0, int doubleFeedAt = 0) {
    std::vector<kt_emu::DocumentSpec> docs(static_cast<size_t>(documents));
    for (int i = 0; i < documents; ++i) {
      docs[size_t(i)].number = i + 1;
      docs[size_t(i)].codeLine = kt_emu::DefaultCodeLine(i + 1);
    }
    if (jamAt) docs[size_t(jamAt - 1)].jamCode = "P004";
    if (doubleFeedAt) docs[size_t(doubleFeedAt - 1)].doubleFeed = true;
    device->LoadHopper(docs);
  }

  // Reads pages until a nonzero result, which it returns; `pages` counts them.
  int ReadAll(int* pages) {
    for (int guard = 0; guard < 100; ++guard) {
      QELIMAGEINFO record = {};
      record.cbSize = QELIMAGEINFO_SIZE;
      int result = readPage(&record);
      if (result != 0) return result;
      ++*pages;
      release(&record);
    }
    return -1;
  }

  std::string Text(int code) {
    char text[512] = {};
    int length = int(sizeof text);
    EXPECT_EQ(dll.VdxFormatString(code, text, &length), 0);
    return text;
  }

  // A batch of two documents read whole: the driver works. (A document a call before drew in to
  // wait comes first.)
  void ExpectABatchWorks(const char* when) {
    SCOPED_TRACE(when);
    Load(2);
    ASSERT_EQ(start(nullptr, 0, 0), 0);
    int pages = 0;
    EXPECT_EQ(ReadAll(&pages), 6);
    EXPECT_GE(pages, 2);
    EXPECT_EQ(device->HopperCount(), 0u);
  }

  kt_emu::ScannerDevice* device = nullptr;
  DriverDll dll;
  FnStartScan start = FnStartScan(dll.Proc("VdxStartScan"));
  FnName scan = FnName(dll.Proc("VdxScan"));
  FnName onePage = FnName(dll.Proc("VdxScanOnePage"));
  FnVoid countOnly = FnVoid(dll.Proc("VdxCountOnly"));
  FnRecord readPage = FnRecord(dll.Proc("VdxReadPage"));
  FnRecord release = FnRecord(dll.Proc("VdxReleaseImage"));
  FnVoid status = FnVoid(dll.Proc("VdxGetStatus"));
};

kt_emu::Sense SenseOf(uint8_t key, uint8_t asc, uint8_t ascq) { return kt_emu::Sense::Make(key, asc, ascq); }

// Each fault once per scan call: the status the call answers is a status of the API with a text,
// and the next batch works.
TEST_F(DriverFaults, EveryInjectedFaultGivesAStatusWithItsText) {
  struct Fault {
    const char* name;
    int pagesBefore;  // of a batch of three documents, one page each
    int code;         // at the end of that batch
  };
  const Fault faults[] = {
      {"no paper", 0, 6},
      {"jam on the second document", 1, 7},
      {"double feed on the second document", 1, 20},
      {"cover open at the image read", 0, 8},
      {"hardware error at the image read", 0, 17},
      {"a sense without a status at the image read", 0, 27},
      {"a short read of the scan's results", 0, 27},
      {"a short read at the SCAN", 0, 27},
      {"power-on reset before the batch", 3, 6},
      {"the device gone", 0, 2},
  };
  auto inject = [&](const Fault& f) {
    const std::string name = f.name;
    Load(3, name.find("jam") != std::string::npos ? 2 : 0, name.find("double") != std::string::npos ? 2 : 0);
    if (name == "no paper") device->InjectNoPaper();
    if (name.find("cover open") == 0) device->InjectSenseOnOpcode(0x28, SenseOf(3, 0x80, 0x01), 1, 0x00);
    if (name.find("hardware") == 0) device->InjectSenseOnOpcode(0x28, SenseOf(4, 0x44, 0x00), 1, 0x00);
    if (name.find("a sense without") == 0) device->InjectSenseOnOpcode(0x28, SenseOf(2, 0x04, 0x00), 1, 0x00);
    if (name.find("a short read of") == 0) device->InjectSenseOnOpcode(0x28, kt_emu::Sense::IncorrectLength(8), 1, 0x84);
    if (name.find("a short read at") == 0) device->InjectSenseOnOpcode(0x1B, kt_emu::Sense::IncorrectLength(8), 1);
    if (name.find("power-on") == 0) device->InjectUnitAttention();
    if (name.find("gone") != std::string::npos) device->SetGone(true);
  };
  auto clear = [&] {
    device->SetGone(false);
    device->ClearFaults();
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    // A batch read page by page.
    inject(f);
    int seen = start(nullptr, 0, 0);
    int pages = 0;
    if (seen == 0) seen = ReadAll(&pages);
    EXPECT_FALSE(Text(seen).empty()) << seen;
    EXPECT_EQ(seen, f.code);
    EXPECT_EQ(pages, f.pagesBefore);
    EXPECT_EQ(dll.VdxGetLastError(), seen);
    clear();
    // The other calls that reach the device.
    struct Call {
      const char* name;
      int (*run)(DriverFaults&);
    };
    const Call others[] = {
        {"VdxScan", [](DriverFaults& t) { return t.scan(nullptr); }},
        {"VdxScanOnePage", [](DriverFaults& t) { return t.onePage(nullptr); }},
        {"VdxCountOnly", [](DriverFaults& t) { return t.countOnly(); }},
        {"VdxGetStatus", [](DriverFaults& t) { return t.status(); }},
    };
    for (const Call& call : others) {
      inject(f);
      int code = call.run(*this);
      EXPECT_GE(code, 0) << call.name;
      EXPECT_FALSE(Text(code).empty()) << call.name << " answered " << code;
      clear();
      // Whatever a call left pending of the fault goes with the batch that follows.
      Load(0);
    }
    ExpectABatchWorks(f.name);
  }
}

// The device goes away while the first document is offered to the application: the pages
// scanned before it, then 2 for every later read. Once it is back (a restarted device, whose first
// command reports its power-on), the next batch works at once.
kt_emu::ScannerDevice* g_vanishing = nullptr;
void __stdcall VanishAtTheFirstDocument(uint32_t reason, int32_t, int32_t) {
  if (reason == 4 && g_vanishing) {
    g_vanishing->SetGone(true);
    g_vanishing = nullptr;
  }
}

TEST_F(DriverFaults, ADeviceGoneMidBatchIs2AndTheNextBatchAfterItsReturnWorks) {
  const int documents = 30;
  Load(documents);
  g_vanishing = device;
  ASSERT_EQ(dll.VdxParSet(269, reinterpret_cast<intptr_t>(&VanishAtTheFirstDocument)), 0);
  ASSERT_EQ(start(nullptr, 0, 0), 0);
  int pages = 0;
  EXPECT_EQ(ReadAll(&pages), 2);
  EXPECT_GE(pages, 1);
  EXPECT_LT(pages, documents);
  QELIMAGEINFO record = {};
  record.cbSize = QELIMAGEINFO_SIZE;
  EXPECT_EQ(readPage(&record), 2);
  EXPECT_EQ(dll.VdxGetLastError(), 2);
  EXPECT_EQ(Text(2), "No Devices Found.");
  EXPECT_EQ(status(), 2);
  ASSERT_EQ(dll.VdxParSet(269, 0), 0);

  device->SetGone(false);
  Load(3);
  ASSERT_EQ(start(nullptr, 0, 0), 0);
  pages = 0;
  EXPECT_EQ(ReadAll(&pages), 6);
  EXPECT_GE(pages, 3);
  EXPECT_EQ(device->HopperCount(), 0u);
}

// A second thread's start while the first thread's batch is read answers 1002 and leaves the batch
// alone; once that batch has been read to its end, the second thread may start.
struct SecondStart {
  FnStartScan start;
  DriverDll::FnV lastError;
  int result = -1;
  int error = -1;
};
DWORD WINAPI StartFromAnotherThread(void* argument) {
  SecondStart* second = static_cast<SecondStart*>(argument);
  second->result = second->start(nullptr, 0, 0);
  second->error = second->lastError();
  return 0;
}

int StartOnAnotherThread(FnStartScan start, DriverDll& dll, int* lastError) {
  SecondStart second{start, dll.VdxGetLastError};
  HANDLE thread = CreateThread(nullptr, 0, &StartFromAnotherThread, &second, 0, nullptr);
  EXPECT_NE(thread, nullptr);
  if (!thread) return -1;
  EXPECT_TRUE(kt_test::Awaited(thread, "the second thread's start"));
  CloseHandle(thread);
  *lastError = second.error;
  return second.result;
}

TEST_F(DriverFaults, AStartFromAnotherThreadDuringABatchIs1002AndTheBatchGoesOn) {
  const int documents = 8;
  Load(documents);
  ASSERT_EQ(start(nullptr, 0, 0), 0);
  QELIMAGEINFO record = {};
  record.cbSize = QELIMAGEINFO_SIZE;
  ASSERT_EQ(readPage(&record), 0);
  release(&record);
  int error = 0;
  EXPECT_EQ(StartOnAnotherThread(start, dll, &error), 1002);
  EXPECT_EQ(error, 1002);
  EXPECT_EQ(Text(1002), "Driver busy.");
  int pages = 1;
  EXPECT_EQ(ReadAll(&pages), 6);
  EXPECT_EQ(pages, documents);  // the batch whole
  // The batch has been read: the other thread starts the next.
  Load(2);
  EXPECT_EQ(StartOnAnotherThread(start, dll, &error), 0);
  pages = 0;
  EXPECT_EQ(ReadAll(&pages), 6);
  EXPECT_EQ(pages, 2);
  // The thread that started a batch may start it anew (its pages flushed).
  Load(4);
  ASSERT_EQ(start(nullptr, 0, 0), 0);
  ASSERT_EQ(start(nullptr, 0, 0), 0);
  pages = 0;
  EXPECT_EQ(ReadAll(&pages), 6);
}

// With the log silent when idle, a batch is logged and nothing else is: not the probe, not the
// calls before the batch, not the calls once the batch has ended.
std::mutex g_logLock;
std::vector<std::string> g_log;
void __stdcall CollectLog(const char*, int, const char* text) {
  std::lock_guard<std::mutex> guard(g_logLock);
  g_log.push_back(text);
}
size_t LogCount() {
  std::lock_guard<std::mutex> guard(g_logLock);
  return g_log.size();
}

TEST_F(DriverFaults, SilentWhenIdleLogsTheBatchOnly) {
  dll.VdxTerminate();
  {
    std::lock_guard<std::mutex> guard(g_logLock);
    g_log.clear();
  }
  ASSERT_EQ(dll.VdxParSet(432, 1), 0);
  ASSERT_EQ(dll.VdxParSet(433, reinterpret_cast<intptr_t>(&CollectLog)), 0);
  ASSERT_EQ(dll.VdxParSet(434, 1), 0);
  ASSERT_EQ(dll.VdxProbe(), 0);
  int value = 0;
  dll.VdxParGet(6, &value);
  dll.VdxGetLastError();
  EXPECT_EQ(LogCount(), 0u);  // idle
  Load(2);
  ASSERT_EQ(start(nullptr, 0, 0), 0);
  int pages = 0;
  EXPECT_EQ(ReadAll(&pages), 6);
  EXPECT_GT(LogCount(), 0u);  // the batch
  // Once the batch is over (settings are taken again), idle calls log nothing.
  EXPECT_TRUE(kt_test::AwaitedState([&] { return dll.VdxParSet(6, 200) == 0; }, "the end of the batch"));
  const size_t afterBatch = LogCount();
  dll.VdxParGet(6, &value);
  dll.VdxGetLastError();
  char text[64] = {};
  int length = int(sizeof text);
  dll.VdxFormatString(5, text, &length);
  EXPECT_EQ(LogCount(), afterBatch);
  dll.VdxTerminate();
  dll.VdxParSet(433, 0);
  dll.VdxParSet(432, 0);
  dll.VdxParSet(434, 0);
}

}  // namespace
