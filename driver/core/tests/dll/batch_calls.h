// Batches through the driver library loaded by name, with the calls and faults that lost or
// held documents: the exports called from inside the per-document scan callback (each served or
// refused with 1002, never a hang or a crash), a probe or bad records in the middle of a batch,
// a failed read of a document's results. Every document fed reaches the caller or a status names
// its loss. Shared by the tests of the driver through the real layers on each model.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "qel_image_info.h"
#include "device.h"
#include "document.h"
#include "driver_dll.h"
#include "e13b.h"
#include "emulator_env.h"
#include "hang_guard.h"
#include "scsi.h"
#include "test_wait.h"

namespace kt_test {

// The model the emulated scanner of this test program is (KT_EMULATOR_MODEL, KT-70 by default).
inline std::string EmulatedModel() {
  char model[32] = {};
  if (!GetEnvironmentVariableA("KT_EMULATOR_MODEL", model, sizeof model)) return "KT-70";
  return model;
}

// The threads of this process, as the system's thread list has them.
inline int ProcessThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  CloseHandle(snapshot);
  return count;
}

// Runs `body` on a thread of its own and waits for it within the hang guard: false when it did
// not end (a deadlock).
template <class Body>
bool EndsWithinTheGuard(Body body) {
  struct Holder {
    Body* body;
    static DWORD WINAPI Run(void* p) {
      (*static_cast<Holder*>(p)->body)();
      return 0;
    }
  } holder{&body};
  HANDLE thread = CreateThread(nullptr, 0, &Holder::Run, &holder, 0, nullptr);
  if (!thread) return false;
  const bool ended = WaitForSingleObject(thread, HangGuardMs()) == WAIT_OBJECT_0;
  if (ended) CloseHandle(thread);  // a thread still running keeps its holder: the process is lost anyway
  return ended;
}

struct CallbackExports {
  typedef int(__stdcall* FnV)();
  typedef int(__stdcall* FnS)(const char*);
  typedef int(__stdcall* FnStart)(const char*, int32_t, int32_t);
  typedef int(__stdcall* FnRecord)(QELIMAGEINFO*);
  typedef int(__stdcall* FnFinal)(int32_t, void*);
  typedef int(__stdcall* FnBuffer)(void*, uint32_t*);

  explicit CallbackExports(DriverDll& d) : dll(d) {}
  bool Bound() const {
    return start && scan && onePage && countOnly && readPage && release && final && readBuffer && flash && status;
  }

  DriverDll& dll;
  FnStart start = FnStart(dll.Proc("VdxStartScan"));
  FnS scan = FnS(dll.Proc("VdxScan"));
  FnS onePage = FnS(dll.Proc("VdxScanOnePage"));
  FnV countOnly = FnV(dll.Proc("VdxCountOnly"));
  FnRecord readPage = FnRecord(dll.Proc("VdxReadPage"));
  FnRecord release = FnRecord(dll.Proc("VdxReleaseImage"));
  FnFinal final = FnFinal(dll.Proc("VdxGetFinalPageInformation"));
  FnBuffer readBuffer = FnBuffer(dll.Proc("VdxReadBuffer"));
  FnV flash = FnV(dll.Proc("VdxFlashScannedImage"));
  FnV status = FnV(dll.Proc("VdxGetStatus"));
};

// One export called from inside the callback and what it must answer there.
struct InsideCall {
  const char* name;
  int expected;
  int alsoRight = -1000;  // a second right answer, where the moment decides
};

// What the callback saw: the code line each document's callback read, and what each export
// answered inside the first document's callback.
struct CallbackRun {
  CallbackExports* calls = nullptr;
  bool callEveryExport = false;
  std::atomic<int> documents{0};
  std::vector<std::string> codeLines;  // touched only on the callback's thread while the batch runs
  std::vector<int> codeLineResults;
  std::vector<int> answers;  // in the order of InsideCalls()
};

inline CallbackRun*& CurrentCallbackRun() {
  static CallbackRun* run = nullptr;
  return run;
}

// The exports in the order the callback calls them. Served: the reads of the document being
// offered, the flush (which leaves it alone), the status and the parameters, the last error.
// Refused with 1002: every start of a scan (the batch that runs the callback is still being
// read), the raw block read, the driver's end and a new probe (they would free what runs the
// callback). The last error is read after the refusals. The status is the scanner's at that moment:
// ready, or 6 (no paper) once the feed has taken the batch's last sheet from the hopper.
inline const std::vector<InsideCall>& InsideCalls() {
  static const std::vector<InsideCall> calls = {
      {"VdxGetFinalPageInformation", 0}, {"VdxReadPage", 0},    {"VdxFlashScannedImage", 0},
      {"VdxGetStatus", 0, 6},            {"VdxParGet", 0},      {"VdxStartScan", 1002},
      {"VdxScan", 1002},                 {"VdxScanOnePage", 1002}, {"VdxCountOnly", 1002},
      {"VdxReadBuffer", 1002},           {"VdxTerminate", 1002}, {"VdxProbe", 1002},
      {"VdxGetLastError", 1002},
  };
  return calls;
}

inline int CallInside(CallbackExports& c, const std::string& name) {
  if (name == "VdxGetFinalPageInformation") {
    char code[256] = {};
    return c.final(133, code);
  }
  if (name == "VdxReadPage") {
    QELIMAGEINFO r = {};
    r.cbSize = QELIMAGEINFO_SIZE;
    const int result = c.readPage(&r);
    if (result == 0 && (!r.lpImage || r.lWidth <= 0 || r.lHeight <= 0)) return -1;
    if (result == 0) c.release(&r);
    return result;
  }
  if (name == "VdxFlashScannedImage") return c.flash();
  if (name == "VdxGetStatus") return c.status();
  if (name == "VdxParGet") {
    int32_t window = 0;
    const int result = c.dll.VdxParGet(183, &window);
    return result == 0 && window != 1 ? -1 : result;  // the document's own window
  }
  if (name == "VdxStartScan") return c.start(nullptr, 0, 0);
  if (name == "VdxScan") return c.scan(nullptr);
  if (name == "VdxScanOnePage") return c.onePage(nullptr);
  if (name == "VdxCountOnly") return c.countOnly();
  if (name == "VdxReadBuffer") {
    uint8_t block[4096];
    uint32_t length = sizeof block;
    return c.readBuffer(block, &length);
  }
  if (name == "VdxTerminate") return c.dll.VdxTerminate();
  if (name == "VdxProbe") return c.dll.VdxProbe();
  if (name == "VdxGetLastError") return c.dll.VdxGetLastError();
  return -2;
}

inline void __stdcall CallFromInside(uint32_t reason, int32_t, int32_t) {
  CallbackRun* run = CurrentCallbackRun();
  if (reason != 4 || !run) return;  // the per-document reason
  const int n = ++run->documents;
  char code[256] = {};
  run->codeLineResults.push_back(run->calls->final(133, code));
  run->codeLines.push_back(code);
  if (n == 1 && run->callEveryExport)
    for (const InsideCall& call : InsideCalls()) run->answers.push_back(CallInside(*run->calls, call.name));
}

// The code line the driver reports for a document carrying `codeLine` (blanks dropped).
inline std::string ReportedCodeLine(const std::string& codeLine) {
  std::string want = kt_emu::E13BReportedText(codeLine);
  want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
  return want;
}

inline std::vector<kt_emu::DocumentSpec> NumberedCheques(int count) {
  std::vector<kt_emu::DocumentSpec> docs(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    docs[size_t(i)].number = i + 1;
    docs[size_t(i)].codeLine = kt_emu::DefaultCodeLine(i + 1);
  }
  return docs;
}

// A batch of `count` cheques, simplex, with code lines, the callback set; `whole`: inside
// VdxScan, else VdxStartScan with the pages read on this test's own thread. Every document is
// offered to the callback with its own code line, the batch ends normally with every page.
inline void ExpectABatchAroundTheCallback(DriverDll& dll, kt_emu::ScannerDevice& device, int count, bool whole,
                                          bool callEveryExport) {
  SCOPED_TRACE(std::string(whole ? "VdxScan" : "VdxStartScan and reads") + ", " + std::to_string(count) +
               " documents" + (callEveryExport ? ", every export" : ""));
  CallbackExports calls(dll);
  ASSERT_TRUE(calls.Bound());
  const std::vector<kt_emu::DocumentSpec> docs = NumberedCheques(count);
  device.LoadHopper(docs);
  ASSERT_EQ(dll.VdxParSet(3, 0), 0);    // "Simplex": a page a document
  ASSERT_EQ(dll.VdxParSet(131, 1), 0);  // code lines read
  CallbackRun run;
  run.calls = &calls;
  run.callEveryExport = callEveryExport;
  CurrentCallbackRun() = &run;
  ASSERT_EQ(dll.VdxParSet(269, reinterpret_cast<intptr_t>(&CallFromInside)), 0);
  int result = -1, pages = 0;
  const bool ended = EndsWithinTheGuard([&] {
    if (whole) {
      result = calls.scan(nullptr);
      return;
    }
    result = calls.start(nullptr, 0, 0);
    if (result != 0) return;
    for (int guard = 0; guard < 4 * count + 4; ++guard) {
      QELIMAGEINFO r = {};
      r.cbSize = QELIMAGEINFO_SIZE;
      result = calls.readPage(&r);
      if (result != 0) break;
      ++pages;
      calls.release(&r);
    }
  });
  CurrentCallbackRun() = nullptr;
  ASSERT_TRUE(ended) << "the batch did not end: a call inside the callback waits for the batch";
  dll.VdxParSet(269, 0);
  EXPECT_EQ(whole ? 0 : 6, result);
  if (!whole) {
    EXPECT_EQ(count, pages);
  }
  EXPECT_EQ(count, run.documents.load());
  EXPECT_EQ(0u, device.HopperCount());
  std::vector<std::string> want;
  for (const kt_emu::DocumentSpec& d : docs) want.push_back(ReportedCodeLine(d.codeLine));
  EXPECT_EQ(want, run.codeLines);
  EXPECT_EQ(std::vector<int>(size_t(count), 0), run.codeLineResults);
  if (callEveryExport) {
    ASSERT_EQ(InsideCalls().size(), run.answers.size());
    for (size_t k = 0; k < run.answers.size(); ++k) {
      const InsideCall& call = InsideCalls()[k];
      if (run.answers[k] != call.alsoRight) {
        EXPECT_EQ(call.expected, run.answers[k]) << call.name << " inside the callback";
      }
    }
  }
}

// Every export from inside the callback, in a batch inside VdxScan and in one read by the
// caller; then a 20-document VdxScan whose callback reads every code line.
inline void ExpectCallsInsideTheCallbackServedOrRefused(DriverDll& dll, kt_emu::ScannerDevice& device) {
  for (bool whole : {true, false}) ExpectABatchAroundTheCallback(dll, device, 3, whole, true);
  ExpectABatchAroundTheCallback(dll, device, 20, true, false);
}

// Fed documents against delivered pages when the caller errs in the middle of a batch of eight:
// a probe (refused with 1002, the settings kept) or reads with records that cannot take a page
// (refused with 5, the page kept for the next read). Every document is read, in order.
inline void ExpectNoFedDocumentLostToTheCallersMistakes(DriverDll& dll, kt_emu::ScannerDevice& device) {
  CallbackExports calls(dll);
  ASSERT_TRUE(calls.Bound());
  enum What { Probe, BadRecords };
  for (What what : {Probe, BadRecords}) {
    SCOPED_TRACE(what == Probe ? "a probe in the middle of the batch" : "reads with bad records");
    const std::vector<kt_emu::DocumentSpec> docs = NumberedCheques(8);
    device.LoadHopper(docs);
    ASSERT_EQ(dll.VdxParSet(3, 0), 0);    // "Simplex": a page a document
    ASSERT_EQ(dll.VdxParSet(131, 1), 0);  // code lines read
    ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
    std::vector<std::string> codeLines;
    bool erred = false;
    int result = 0;
    for (int guard = 0; guard < 40; ++guard) {
      if (codeLines.size() == 2 && !erred) {
        erred = true;
        if (what == Probe) {
          EXPECT_EQ(1002, dll.VdxProbe());
          EXPECT_EQ(1002, dll.VdxGetLastError());
        } else {
          QELIMAGEINFO bad = {};
          // Too short, the 64-bit records packed to 4 bytes (56, 72), none at all.
          for (uint32_t size : {0u, 40u, 56u, 72u}) {
            bad.cbSize = size;
            EXPECT_EQ(5, calls.readPage(&bad)) << size;
          }
          EXPECT_EQ(5, calls.readPage(nullptr));
        }
      }
      QELIMAGEINFO r = {};
      r.cbSize = QELIMAGEINFO_SIZE;
      result = calls.readPage(&r);
      if (result != 0) break;
      char code[256] = {};
      calls.final(133, code);
      codeLines.push_back(code);
      calls.release(&r);
    }
    EXPECT_EQ(6, result);
    std::vector<std::string> want;
    for (const kt_emu::DocumentSpec& d : docs) want.push_back(ReportedCodeLine(d.codeLine));
    EXPECT_EQ(want, codeLines);
    int32_t micr = -1;
    EXPECT_EQ(0, dll.VdxParGet(131, &micr));
    EXPECT_EQ(1, micr);  // the settings as they were
  }
  // Once the batch is read, a probe is served.
  EXPECT_EQ(0, dll.VdxProbe());
}

// A hardware or medium error on the device's READ of the first document's page results (data
// type 0x80), simplex, duplex and with auto size: the batch ends with the error's status (17) after at most the
// pages before it, at once rather than after a wait; the next batch scans every document.
inline void ExpectAResultsReadErrorEndsTheBatch(DriverDll& dll, kt_emu::ScannerDevice& device) {
  CallbackExports calls(dll);
  ASSERT_TRUE(calls.Bound());
  auto readAll = [&](int* pages) {
    int result = -1;
    for (int guard = 0; guard < 40; ++guard) {
      QELIMAGEINFO r = {};
      r.cbSize = QELIMAGEINFO_SIZE;
      result = calls.readPage(&r);
      if (result != 0) break;
      ++*pages;
      calls.release(&r);
    }
    return result;
  };
  struct Case {
    const char* what;
    int duplex, autoSize;
    uint8_t key, asc;  // hardware error 4/44 00, medium error 3/60 00: both 17
  } cases[] = {
      {"simplex", 0, 0, 4, 0x44},
      {"duplex", 1, 0, 4, 0x44},
      {"duplex, auto size", 1, 1, 4, 0x44},
      {"duplex, a medium error", 1, 0, 3, 0x60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device.LoadHopper(NumberedCheques(3));
    ASSERT_EQ(dll.VdxParSet(3, c.duplex), 0);
    ASSERT_EQ(dll.VdxParSet(12, c.autoSize), 0);
    ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
    device.InjectSenseOnOpcode(0x28, kt_emu::Sense::Make(c.key, c.asc, 0x00), 1, 0x80);
    int result = -1, pages = 0;
    ASSERT_TRUE(EndsWithinTheGuard([&] { result = readAll(&pages); })) << "the batch did not end";
    EXPECT_EQ(17, result);
    EXPECT_LE(pages, 2 * (1 + c.duplex));
    device.ClearFaults();
    device.LoadHopper(NumberedCheques(2));
    ASSERT_EQ(dll.VdxParSet(12, 0), 0);
    ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
    pages = 0;
    EXPECT_EQ(6, readAll(&pages));
    EXPECT_EQ(2 * (1 + c.duplex), pages);
  }
}

// The scanner unplugged as the second of three documents is fed (it goes with the device): the
// batch gives at most the first document's pages, then 2 (no device) at once and on every read
// after; once the scanner is back, the next batch scans every document.
inline void ExpectTheScannerUnpluggedMidFeedGives2(DriverDll& dll, kt_emu::ScannerDevice& device) {
  CallbackExports calls(dll);
  ASSERT_TRUE(calls.Bound());
  std::vector<kt_emu::DocumentSpec> docs = NumberedCheques(3);
  docs[1].gone = true;
  device.LoadHopper(docs);
  ASSERT_EQ(dll.VdxParSet(3, 1), 0);  // "Duplex"
  device.Recorder().Clear();
  const int threadsBefore = ProcessThreadCount();
  ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
  int result = -1, pages = 0;
  ASSERT_TRUE(EndsWithinTheGuard([&] {
    for (int guard = 0; guard < 20; ++guard) {
      QELIMAGEINFO r = {};
      r.cbSize = QELIMAGEINFO_SIZE;
      result = calls.readPage(&r);
      if (result != 0) break;
      ++pages;
      calls.release(&r);
    }
  })) << "the batch did not end";
  EXPECT_EQ(2, result);
  EXPECT_LE(pages, 2);
  if (result != 2)
    for (const std::string& l : CommandLines(device)) printf("%s\n", l.substr(0, 100).c_str());
  QELIMAGEINFO r = {};
  r.cbSize = QELIMAGEINFO_SIZE;
  EXPECT_EQ(2, calls.readPage(&r));  // it stays
  // The batch's threads end with the scanner still away.
  EXPECT_TRUE(AwaitedState([&] { return ProcessThreadCount() <= threadsBefore; }, "the batch's threads to end"));
  device.SetGone(false);
  device.ClearFaults();
  device.LoadHopper(NumberedCheques(2));
  ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
  pages = 0;
  for (int guard = 0; guard < 20; ++guard) {
    QELIMAGEINFO page = {};
    page.cbSize = QELIMAGEINFO_SIZE;
    result = calls.readPage(&page);
    if (result != 0) break;
    ++pages;
    calls.release(&page);
  }
  EXPECT_EQ(6, result);
  EXPECT_EQ(4, pages);
}

// Reads the batch to its end: its result, and each page's code line (empty for a back page).
inline int ReadCodeLines(CallbackExports& calls, std::vector<std::string>* codeLines) {
  for (int guard = 0; guard < 40; ++guard) {
    QELIMAGEINFO r = {};
    r.cbSize = QELIMAGEINFO_SIZE;
    const int result = calls.readPage(&r);
    if (result != 0) return result;
    char code[256] = {};
    calls.final(133, code);
    codeLines->push_back(code);
    calls.release(&r);
  }
  return -1;
}

// The second of four documents carries a front picture that will not decode (simplex and
// duplex): the batch gives the first document's pages, then an error status for the second; the
// third and fourth are not fed with it (none read ahead and dropped) and the next batch gives
// them both.
inline void ExpectACorruptSideLosesNoDocument(DriverDll& dll, kt_emu::ScannerDevice& device) {
  CallbackExports calls(dll);
  ASSERT_TRUE(calls.Bound());
  ASSERT_EQ(dll.VdxParSet(131, 1), 0);  // code lines read
  for (int duplex : {0, 1}) {
    SCOPED_TRACE(duplex ? "Duplex" : "Simplex");
    std::vector<kt_emu::DocumentSpec> docs = NumberedCheques(4);
    docs[1].corruptFront = true;
    device.LoadHopper(docs);
    ASSERT_EQ(dll.VdxParSet(3, duplex), 0);
    ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
    std::vector<std::string> first;
    const int result = ReadCodeLines(calls, &first);
    EXPECT_NE(6, result);
    EXPECT_GT(result, 0);
    ASSERT_EQ(size_t(1 + duplex), first.size());
    EXPECT_EQ(ReportedCodeLine(docs[0].codeLine), first[0]);
    EXPECT_EQ(2u, device.HopperCount());  // the third and fourth documents wait in the hopper
    ASSERT_EQ(calls.start(nullptr, 0, 0), 0);
    std::vector<std::string> next;
    EXPECT_EQ(6, ReadCodeLines(calls, &next));
    ASSERT_EQ(size_t(2 * (1 + duplex)), next.size());
    for (size_t k = 0; k < 2; ++k) EXPECT_EQ(ReportedCodeLine(docs[2 + k].codeLine), next[k * size_t(1 + duplex)]);
    EXPECT_EQ(0u, device.HopperCount());
  }
}

}  // namespace kt_test
