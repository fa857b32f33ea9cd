// Device faults as an application meets them through the exports: every fault the emulated
// scanner can be made to show gives a status of the API with its text, never a code from below
// the exports; a batch after a fault works at once; a device that goes away in the middle of a
// batch and comes back; a second thread that starts a scan while a batch is read; the log of a
// driver that logs only during batches.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "qel_image_info.h"
#include "driver_dll.h"
#include "e13b.h"
#include "emulator_env.h"
#include "fault_sweep.h"
#include "test_wait.h"

namespace {

typedef int(__stdcall* FnStartScan)(const char*, int32_t, int32_t);
typedef int(__stdcall* FnVoid)();
typedef int(__stdcall* FnRecord)(QELIMAGEINFO*);

class DriverFaults : public testing::Test {
 public:
  void SetUp() override {
    device = ServiceDevice(L"sti.dll");
    ASSERT_NE(device, nullptr) << "the emulator's sti.dll was not loaded";
    ASSERT_TRUE(dll.Loaded());
    ASSERT_TRUE(start && readPage && release && status);
    device->ClearFaults();
    device->SetGone(false);
    ASSERT_EQ(dll.VdxProbe(), 0);
  }
  void TearDown() override {
    device->SetGone(false);
    device->ClearFaults();
    dll.VdxTerminate();
  }

  void Load(int documents) { device->LoadHopper(kt_test::Cheques(documents)); }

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

  kt_emu::ScannerDevice* device = nullptr;
  DriverDll dll;
  FnStartScan start = FnStartScan(dll.Proc("VdxStartScan"));
  FnRecord readPage = FnRecord(dll.Proc("VdxReadPage"));
  FnRecord release = FnRecord(dll.Proc("VdxReleaseImage"));
  FnVoid status = FnVoid(dll.Proc("VdxGetStatus"));
};

// Each fault once per scan call: the status each call answers is a status of the API with its
// text; a batch read page by page gives the pages before the fault, then the fault's status; the
// next batch works.
TEST_F(DriverFaults, EveryInjectedFaultGivesAStatusWithItsText) {
  kt_test::ExpectAsTheFaultTableSays(kt_test::SweepDeviceFaults(dll, *device));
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
  std::function<int()> start;
  DriverDll::FnV lastError;
  int result = -1;
  int error = -1;
};
DWORD WINAPI StartFromAnotherThread(void* argument) {
  SecondStart* second = static_cast<SecondStart*>(argument);
  second->result = second->start();
  second->error = second->lastError();
  return 0;
}

int StartOnAnotherThread(std::function<int()> start, DriverDll& dll, int* lastError) {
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
  // Every kind of start from another thread is refused.
  typedef int(__stdcall * FnName)(const char*);
  typedef int(__stdcall * FnVoid)();
  typedef int(__stdcall * FnCountStart)(void*);
  FnName scan = FnName(dll.Proc("VdxScan")), scanOne = FnName(dll.Proc("VdxScanOnePage"));
  FnVoid countOnly = FnVoid(dll.Proc("VdxCountOnly"));
  FnCountStart countStart = FnCountStart(dll.Proc("VdxCountOnlyStart"));
  ASSERT_TRUE(scan && scanOne && countOnly && countStart);
  const struct {
    const char* call;
    std::function<int()> start;
  } starts[] = {
      {"VdxStartScan", [&] { return start(nullptr, 0, 0); }},
      {"VdxScan", [&] { return scan(nullptr); }},
      {"VdxScanOnePage", [&] { return scanOne(nullptr); }},
      {"VdxCountOnly", [&] { return countOnly(); }},
      {"VdxCountOnlyStart", [&] { return countStart(nullptr); }},
  };
  int error = 0;
  for (const auto& s : starts) {
    error = 0;
    EXPECT_EQ(StartOnAnotherThread(s.start, dll, &error), 1002) << s.call;
    EXPECT_EQ(error, 1002) << s.call;
  }
  EXPECT_EQ(Text(1002), "Driver busy.");
  int pages = 1;
  EXPECT_EQ(ReadAll(&pages), 6);
  EXPECT_EQ(pages, documents);  // the batch whole
  // The batch has been read: the other thread starts the next.
  Load(2);
  EXPECT_EQ(StartOnAnotherThread([&] { return start(nullptr, 0, 0); }, dll, &error), 0);
  pages = 0;
  EXPECT_EQ(ReadAll(&pages), 6);
  EXPECT_EQ(pages, 2);
  // A batch that ended with an error is no longer being read: another thread may start.
  std::vector<kt_emu::DocumentSpec> jammed = kt_test::Cheques(3);
  jammed[1].jamCode = "P004";
  device->LoadHopper(jammed);
  ASSERT_EQ(start(nullptr, 0, 0), 0);
  pages = 0;
  EXPECT_EQ(ReadAll(&pages), 7);
  Load(2);
  EXPECT_EQ(StartOnAnotherThread([&] { return start(nullptr, 0, 0); }, dll, &error), 0);
  pages = 0;
  EXPECT_EQ(ReadAll(&pages), 6);
  EXPECT_GE(pages, 2);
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
